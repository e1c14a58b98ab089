#include "engine/relay.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/moduleObjects.h"
#include "engine/socketErrorBox.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"

#include <QTimer>
#include <string>
#include <utility>
#include <vector>

RelaySettings relaySettings;

namespace {

// More than one pass produces: a relay slot fails once and is closed, the endpoint's own
// socket a few times at most.
constexpr size_t kMaxWaitingErrors = 2 * qrServer::kSlotCount;

struct RelayError {
    net::SocketFault fault;
    std::string peer; // the relay client's address, for an error of one
};

struct RelayErrors {
    bool switching = false; // SwitchRelayOn is opening the endpoint: a failure is its box
    std::vector<RelayError> waiting;
    size_t dropped = 0; // past kMaxWaitingErrors in one pass: counted, not told one by one
    uint64_t count = 0; // since the relay was switched on
    bool boxRaised = false;
    QString panel; // "データスルー[host][port]"
};

RelayErrors& Errors() {
    static RelayErrors errors;
    return errors;
}

void Take(const net::SocketFault& fault) {
    RelayErrors& e = Errors();
    if (e.switching) {
        ShowSocketErrorBox(fault);
        return;
    }
    if (e.waiting.size() >= kMaxWaitingErrors) {
        ++e.dropped;
        return;
    }
    RelayError error{fault, {}};
    if (fault.slot >= 0)
        error.peer = relayServer.PeerAddress(fault.slot);
    e.waiting.push_back(std::move(error));
}

// Short, so that the reason fits the log's text column: "データスルー(peer):reason" for a
// relay client, "データスルー:reason" for the relay's own connection.
QString NoticeText(const RelayError& error) {
    const QString message = QString::fromUtf8(net::ErrorMessage(error.fault.code));
    if (error.fault.slot >= 0)
        return QStringLiteral("データスルー(%1):%2").arg(QString::fromStdString(error.peer), message);
    return QStringLiteral("データスルー:%1").arg(message);
}

// After the pass, from the event loop: a box raised inside the pass would stop the passes for
// as long as it is up.
void RaiseRelayBox(const QString& message) {
    QTimer::singleShot(0, [text = QStringLiteral("データスルーで通信エラーが発生しました\n%1").arg(message)] {
        platform::BoxRequest box;
        box.caption = net::kSocketCaption;
        box.text = text.toStdString();
        box.icon = platform::BoxIcon::Error;
        box.keepPasses = true;
        platform::ShowMessageBox(box);
    });
}

} // namespace

net::SocketReport RelayErrorReport() {
    return Take;
}

void TellRelayErrors(EngineUi& ui) {
    RelayErrors& e = Errors();
    if (e.waiting.empty() && e.dropped == 0)
        return;
    std::vector<RelayError> errors;
    errors.swap(e.waiting);
    const size_t dropped = std::exchange(e.dropped, 0);
    e.count += errors.size() + dropped;
    if (ui.IsLogShown()) {
        for (const RelayError& error : errors)
            ui.AddNotice(NoticeText(error));
        if (dropped > 0)
            ui.AddNotice(QStringLiteral("データスルー:ほか%1件のエラー").arg(dropped));
    }
    for (const RelayError& error : errors) {
        if (error.fault.slot < 0 && !e.boxRaised) {
            e.boxRaised = true;
            RaiseRelayBox(QString::fromUtf8(net::ErrorMessage(error.fault.code)));
        }
    }
    if (relaySettings.on)
        ui.SetStatusText(kPanelRelay, QStringLiteral("%1 エラー%2件").arg(e.panel).arg(e.count));
}

void ClearRelayErrors() {
    RelayErrors& e = Errors();
    e.waiting.clear();
    e.dropped = 0;
    e.count = 0;
    e.boxRaised = false;
}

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
    ClearRelayErrors();
    RelayErrors& errors = Errors();
    errors.panel = QStringLiteral("データスルー[%1][%2]").arg(host, port);
    ui.SetStatusText(kPanelRelay, errors.panel);
    errors.switching = true;
    bool opened;
    if (serverForm) {
        relayServer.Open();
        opened = relayServer.Listen(PortFromText(port));
    } else {
        relayClient.Open();
        const std::string ansiHost = platform::WideToAnsi(host.toStdU16String());
        opened = relayClient.Connect(ansiHost.c_str(), PortFromText(port));
    }
    errors.switching = false;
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
    ClearRelayErrors();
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
