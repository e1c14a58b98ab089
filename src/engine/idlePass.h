#pragma once
// One pass of the idle loop's network work: while a connection is open, the poll cycle and
// then the custom send tick. The loop itself (its timer and sleep) belongs to the application.
#include <functional>

class EngineUi;

// The custom send tick; it has one owner, the custom send, which installs it once. An empty
// hook removes it.
using SendTickHook = std::function<void(EngineUi&)>;
void SetSendTick(SendTickHook hook);

void IdlePass(EngineUi& ui);
