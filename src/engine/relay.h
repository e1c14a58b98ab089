#pragma once
// The pass-through relay's forwarding step: what the main connection received on the shown
// channel goes on, one way, to the relay endpoint. The settings dialog holds what the user
// edits; the engine reads it from the session as a value.
#include "net/slotReceive.h"

class EngineUi;
class QString;
class Session;

// One pass's new bytes of the shown channel (or of the server, in client mode).
void ForwardToRelay(Session& session, const SlotReceive& newData);

// Switching on: shows "データスルー[host][port]" in the status bar and opens the chosen endpoint
// (listen on port, or connect to host:port); false when the open failed (its box shown).
bool SwitchRelayOn(Session& session, EngineUi& ui, bool serverForm, const QString& host, const QString& port);
// Switching off: closes the endpoint of the form chosen now and empties the status panel.
void SwitchRelayOff(Session& session, EngineUi& ui, bool serverForm);

// Each idle pass while the relay is on: accepts waiting relay clients, moves queued bytes out,
// and reads and drops what relay peers send, so that a peer that talks back never stalls it.
void ServeRelay(Session& session);
