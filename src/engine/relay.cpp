#include "engine/relay.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/moduleObjects.h"
#include "platform/codePage.h"

#include <utility>

RelaySettings relaySettings;

namespace {
std::function<void()> relayConnectFailed;
} // namespace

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

bool SwitchRelayOn(EngineUi& ui, bool serverForm, const QString& host, const QString& port,
                   std::function<void()> failed) {
    ui.SetStatusText(kPanelRelay, QStringLiteral("データスルー[%1][%2]").arg(host, port));
    bool opened;
    if (serverForm) {
        relayServer.Open();
        opened = relayServer.Listen(PortFromText(port));
    } else {
        relayClient.Open();
        const std::string ansiHost = platform::WideToAnsi(host.toStdU16String());
        opened = relayClient.BeginConnect(ansiHost.c_str(), PortFromText(port));
    }
    if (opened) {
        relaySettings = RelaySettings{true, serverForm};
        relayConnectFailed = std::move(failed);
    }
    RequestIdlePass();
    return opened;
}

void SwitchRelayOff(EngineUi& ui, bool serverForm) {
    if (serverForm)
        relayServer.CloseAll();
    else
        relayClient.Close();
    relaySettings.on = false;
    relayConnectFailed = {};
    ui.SetStatusText(kPanelRelay, QString());
    RequestIdlePass();
}

void ServeRelayConnecting(EngineUi& ui) {
    if (!relaySettings.on || relaySettings.serverForm || !relayClient.IsConnecting())
        return;
    if (relayClient.ContinueConnect() >= 0) // a failure shows its box here
        return;
    const auto failed = std::exchange(relayConnectFailed, {});
    SwitchRelayOff(ui, false);
    if (failed)
        failed();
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
