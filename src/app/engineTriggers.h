#pragma once
// The custom send's trigger check over the engine's channels, for the window and the headless
// runner alike.
class EngineUi;

// One trigger check over the channels the engine holds: the listed lines in server mode
// (answered where selected), the server's stream in client mode.
void CheckEngineTriggers(EngineUi& ui);
