#include "engine/relay.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/moduleObjects.h"
#include "platform/codePage.h"

RelaySettings relaySettings;

void ForwardToRelay(const SlotReceive& newData) {
    if (!relaySettings.on || newData.length <= 0)
        return;
    if (relaySettings.serverForm) {
        if (relayServer.IsListening())
            relayServer.Send(-1, newData.data, newData.length);
    } else if (relayClient.IsConnected()) {
        relayClient.Send(newData.data, newData.length);
    }
}

bool SwitchRelayOn(EngineUi& ui, bool serverForm, const QString& host, const QString& port) {
    ui.SetStatusText(kPanelRelay, QStringLiteral("データスルー[%1][%2]").arg(host, port));
    bool opened;
    if (serverForm) {
        relayServer.Open();
        opened = relayServer.Listen(PortFromText(port));
    } else {
        relayClient.Open();
        const std::string ansiHost = platform::WideToAnsi(host.toStdU16String());
        opened = relayClient.Connect(ansiHost.c_str(), PortFromText(port));
    }
    if (opened)
        relaySettings = RelaySettings{true, serverForm};
    RequestIdlePass();
    return opened;
}

void SwitchRelayOff(EngineUi& ui, bool serverForm) {
    if (serverForm)
        relayServer.CloseAll();
    else
        relayClient.Close();
    relaySettings.on = false;
    ui.SetStatusText(kPanelRelay, QString());
    RequestIdlePass();
}

void ServeRelay() {
    if (!relaySettings.on)
        return;
    if (relaySettings.serverForm) {
        if (relayServer.IsListening())
            relayServer.Poll(); // accept, flush, receive; nobody reads what it received
    } else if (relayClient.IsConnected()) {
        relayClient.Receive(); // a closing target ends the connection quietly
    }
}
