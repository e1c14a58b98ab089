#pragma once
// The pass-through relay's forwarding step: what the main connection received on the shown
// channel goes on, one way, to the relay endpoint. The settings dialog holds what the user
// edits; the engine reads it here as a value.
#include "net/slotReceive.h"
#include "net/socketErrors.h"

struct RelaySettings {
    bool on = false;         // "受信データをスルーする"
    bool serverForm = true;  // the relay listens ("サーバモード") or connects ("クライアントモード")
};

extern RelaySettings relaySettings;

class EngineUi;
class QString;

// One pass's new bytes of the shown channel (or of the server, in client mode).
void ForwardToRelay(const SlotReceive& newData);

// Switching on: shows "データスルー[host][port]" in the status bar and opens the chosen endpoint
// (listen on port, or connect to host:port); false when the open failed (its box shown).
bool SwitchRelayOn(EngineUi& ui, bool serverForm, const QString& host, const QString& port);
// Switching off: closes the endpoint of the form chosen now and empties the status panel.
void SwitchRelayOff(EngineUi& ui, bool serverForm);

// Each idle pass while the relay is on: accepts waiting relay clients, moves queued bytes out,
// and reads and drops what relay peers send, so that a peer that talks back never stalls it.
void ServeRelay();

// The report function of the relay's two endpoints. While the relay is being switched on, a
// failed open shows the socket layer's box, as for the main connection. Afterwards an error
// only waits, for TellRelayErrors: a relay peer that resets must not raise a box, which would
// stop every pass (and so the main connection) until someone clicks it.
net::SocketReport RelayErrorReport();

// After each idle pass: every waiting relay error becomes a notice record in the log (while it
// records) and counts in the relay's status bar panel. The first error of the relay's own
// connection (its target in the client form, its listener in the server form) since it was
// switched on also raises one box that names the relay; the box is shown after the pass, and
// the passes go on while it is up. Errors of the server form's clients never raise a box.
void TellRelayErrors(EngineUi& ui);

// Forgets waiting errors and the count (tests, and the engine's reset).
void ClearRelayErrors();
