#pragma once
// The custom send's engine side, for the window and the headless runner alike: the ports that
// connect a ticker to a session, and the trigger check over the session's channels.
#include "customsend/sendTick.h"

class EngineUi;
class Session;

// One trigger check over the channels the session holds: the listed lines in server mode
// (answered where selected), the server's stream in client mode.
void CheckEngineTriggers(Session& session, EngineUi& ui);

// The connection state, bytes to the selected channels, the error of a failed byte and the
// trigger check; the caller adds the rest (parseData, sendingChanged, random).
CustomSendPorts CustomSendEnginePorts(Session& session, EngineUi& ui);

// Installs a tick and its due query in the session's pass for as long as it lives.
class SendTickInstall {
public:
    SendTickInstall(Session& session, std::function<void()> tick, std::function<int(uint32_t)> due);
    ~SendTickInstall();
    SendTickInstall(const SendTickInstall&) = delete;
    SendTickInstall& operator=(const SendTickInstall&) = delete;
    // Removes them before the end of life (the window's close).
    void Remove();

private:
    Session& session;
};
