#pragma once
// The data editors' options as one value: what the settings dialog edits and a project keeps.
// The defaults are the windows' start state.
struct EditorOptions {
    bool receiveWordWrap = true; // "右淵で折り返す" of the receive window
    bool receiveReadOnly = true; // "編集禁止"
    bool sendWordWrap = true;    // "右淵で折り返す" of the send window

    bool operator==(const EditorOptions&) const = default;
};
