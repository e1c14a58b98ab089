#pragma once
// The pass-through relay's forwarding step: what the main connection received on the shown
// channel goes on, one way, to the relay endpoint. The settings dialog holds what the user
// edits; the engine reads it from the session as a value.
#include "net/slotReceive.h"
#include "net/socketErrors.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class EngineUi;
class QString;
class Session;

// One pass's new bytes of the shown channel (or of the server, in client mode).
void ForwardToRelay(Session& session, const SlotReceive& newData);
// The same for bytes that came otherwise (a datagram of the shown channel).
void ForwardToRelay(Session& session, const uint8_t* data, size_t count);

// Switching on: shows "データスルー[host][port]" in the status bar and opens the chosen endpoint
// (listen on port, or connect to host:port); false when the open failed (its box shown). A
// connect goes on in the background: when it fails later, its box is shown, the relay is
// switched off and failed is called (the dialog clears its check box).
bool SwitchRelayOn(Session& session, EngineUi& ui, bool serverForm, const QString& host, const QString& port,
                   std::function<void()> failed = {});
// Switching off: closes the endpoint of the form chosen now and empties the status panel.
void SwitchRelayOff(Session& session, EngineUi& ui, bool serverForm);

// Each idle pass while the relay's connect is under way: takes its outcome.
void ServeRelayConnecting(Session& session, EngineUi& ui);
// Each idle pass while the relay is on: accepts waiting relay clients, moves queued bytes out,
// and reads and drops what relay peers send, so that a peer that talks back never stalls it.
void ServeRelay(Session& session);

// The report function of the session's two relay endpoints. While the relay is being switched
// on, a failed open shows the socket layer's box, as for the main connection. Afterwards an
// error only waits, for TellRelayErrors: a relay peer that resets must not raise a box, which
// would stop every pass (and so the main connection) until someone clicks it.
net::SocketReport RelayErrorReport(Session& session);

// After each idle pass: every waiting relay error becomes a notice record in the log (while it
// records) and counts in the relay's status bar panel. The first error of the relay's own
// connection (its target in the client form, its listener in the server form) since it was
// switched on also raises one box that names the relay; the box is shown after the pass, and
// the passes go on while it is up. Errors of the server form's clients never raise a box.
void TellRelayErrors(Session& session, EngineUi& ui);

// Forgets waiting errors and the count.
void ClearRelayErrors(Session& session);
