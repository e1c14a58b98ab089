#pragma once
// The device script in the poll cycle: called for connections and receptions in the pass that
// saw them, before the response rules; its answers go out in the same pass, counted, captured
// and logged as rule answers are. Its timers are in the pass loop's wait set.
#include <cstdint>
#include <string>

class EngineUi;
class Session;

// Applies text as the session's device script (blank: none). The device table, the connections
// and their state stay from the script before. False with *message (the error with its line,
// also logged) when it does not compile or its first run fails: the script before goes on.
bool SetDeviceScript(Session& session, EngineUi& ui, const std::string& text, std::string* message);
// A script is applied: the session simulates a device.
bool DeviceScriptActive(const Session& session);
// Reads a .lua file for --script: false with *problem when it cannot be read or is too large.
bool ReadScriptFile(const std::string& path, std::string& text, std::string* problem);
inline constexpr size_t kMaxScriptBytes = size_t(4) << 20;

void ScriptClientArrived(Session& session, EngineUi& ui, int channel);
// The connection is gone; the script is told in the pass (on_close).
void ScriptClientLeft(Session& session, int channel);
void ScriptReceived(Session& session, EngineUi& ui, int channel, const uint8_t* bytes, int32_t count);
// One datagram: one call, its answers to its sender.
void ScriptReceivedWhole(Session& session, EngineUi& ui, int channel, const uint8_t* bytes, int32_t count);
// Tells the departures, runs the due timers; answers the milliseconds until the next one, -1
// with none.
int ScriptTimers(Session& session, EngineUi& ui);
