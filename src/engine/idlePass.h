#pragma once
// One pass of the idle loop's network work: while a connection is open, the poll cycle and
// then the custom send tick. When the next pass is due is the pass loop's business
// (engine/passLoop.h); the pass tells it what to wait for.
#include <cstdint>
#include <functional>

class EngineUi;
struct PassWait;

// The custom send tick; it has one owner, the custom send, which installs it once. An empty
// hook removes it. The pass calls it at most once per millisecond of platform::TickCount,
// however fast passes run, so that an interval of 0 still means one value per millisecond.
using SendTickHook = std::function<void(EngineUi&)>;
void SetSendTick(SendTickHook hook);

// When the tick will next act, asked after each pass while a connection is open: the
// milliseconds from nowMs (0: at once), or -1 when no tick will act until something changes
// (sending off). The owner of the tick installs it next to the tick and asks for a pass
// (RequestIdlePass) when that answer changes otherwise than by time: sending switched, the
// interval edited. Without it the loop does not wake for the tick. With it installed, the pass
// calls the tick only when this answers 0 (the tick would do nothing otherwise).
using SendTickDueHook = std::function<int(uint32_t nowMs)>;
void SetSendTickDue(SendTickDueHook hook);

void IdlePass(EngineUi& ui);

// What the last IdlePass leaves the loop to wait for: the sockets it served (with room to
// write while bytes are queued), the tick's time, or at once when the pass changed the slot
// set (the next pass updates the channel list, closes clients over the limit, counts).
PassWait LastIdlePassWait();

// Something a pass serves changed outside a pass (a connect, a send, a mode switch, the relay,
// the channel count, custom sending): every running pass loop runs a pass soon.
void RequestIdlePass();
