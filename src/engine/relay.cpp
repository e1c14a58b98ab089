#include "engine/relay.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/session.h"
#include "platform/codePage.h"

void ForwardToRelay(Session& s, const SlotReceive& newData) {
    if (!s.relay.on || newData.length <= 0)
        return;
    if (s.relay.serverForm) {
        if (s.relayServer.IsListening())
            s.relayServer.Send(-1, newData.data, newData.length);
    } else if (s.relayClient.IsConnected()) {
        s.relayClient.Send(newData.data, newData.length);
    }
}

bool SwitchRelayOn(Session& s, EngineUi& ui, bool serverForm, const QString& host, const QString& port) {
    ui.SetStatusText(kPanelRelay, QStringLiteral("データスルー[%1][%2]").arg(host, port));
    bool opened;
    if (serverForm) {
        s.relayServer.Open();
        opened = s.relayServer.Listen(PortFromText(port));
    } else {
        s.relayClient.Open();
        const std::string ansiHost = platform::WideToAnsi(host.toStdU16String());
        opened = s.relayClient.Connect(ansiHost.c_str(), PortFromText(port));
    }
    if (opened)
        s.relay = RelaySettings{true, serverForm};
    RequestIdlePass();
    return opened;
}

void SwitchRelayOff(Session& s, EngineUi& ui, bool serverForm) {
    if (serverForm)
        s.relayServer.CloseAll();
    else
        s.relayClient.Close();
    s.relay.on = false;
    ui.SetStatusText(kPanelRelay, QString());
    RequestIdlePass();
}

void ServeRelay(Session& s) {
    if (!s.relay.on)
        return;
    if (s.relay.serverForm) {
        if (s.relayServer.IsListening())
            s.relayServer.Poll(); // accept, flush, receive; nobody reads what it received
    } else if (s.relayClient.IsConnected()) {
        s.relayClient.Receive(); // a closing target ends the connection quietly
    }
}
