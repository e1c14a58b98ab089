#pragma once
// One pass of the idle loop's network work: while a connection is open, the poll cycle and
// then the custom send tick. When the next pass is due is the pass loop's business
// (engine/passLoop.h); the pass tells it what to wait for.
#include "engine/passLoop.h"
#include "engine/session.h"

#include <cstdint>

class EngineUi;

// Installs the custom send tick; it has one owner, the custom send, which installs it once.
// An empty hook removes it. The pass calls it at most once per millisecond of
// platform::TickCount, however fast passes run, so that an interval of 0 still means one value
// per millisecond.
void SetSendTick(Session& session, SendTickHook hook);

// When the tick will next act, asked after each pass while a connection is open. The owner of
// the tick installs it next to the tick and asks for a pass (RequestIdlePass) when that answer
// changes otherwise than by time: sending switched, the interval edited. Without it the loop
// does not wake for the tick. With it installed, the pass calls the tick only when this
// answers 0 (the tick would do nothing otherwise).
void SetSendTickDue(Session& session, SendTickDueHook hook);

// One pass; answers what the loop waits for next: the sockets it served (with room to write
// while bytes are queued), the tick's time, or at once when the pass changed the slot set
// (the next pass updates the channel list, closes clients over the limit, counts).
PassWait IdlePass(Session& session, EngineUi& ui);
