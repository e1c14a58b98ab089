#pragma once
// The pass-through relay's forwarding step: what the main connection received on the shown
// channel goes on, one way, to the relay endpoint. The settings dialog holds what the user
// edits; the engine reads it here as a value.
#include "net/slotReceive.h"

struct RelaySettings {
    bool on = false;         // "受信データをスルーする"
    bool serverForm = true;  // the relay listens ("サーバモード") or connects ("クライアントモード")
};

extern RelaySettings relaySettings;

// One pass's new bytes of the shown channel (or of the server, in client mode).
void ForwardToRelay(const SlotReceive& newData);
