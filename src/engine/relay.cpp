#include "engine/relay.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/session.h"
#include "engine/socketErrorBox.h"
#include "log/logModel.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

namespace {

// More than one pass produces: a relay slot fails once and is closed, the endpoint's own
// socket a few times at most.
constexpr size_t kMaxWaitingErrors = 2 * qrServer::kSlotCount;

// Every fault reaches the capture first, whatever becomes of it afterwards. The switching flag is
// set only around the calls that open or connect the endpoint, so a box shown here belongs to
// switching on.
void Take(Session& s, const net::SocketFault& fault) {
    CaptureFault(s, fault, true);
    RelayErrors& e = s.relayErrors;
    if (e.switching) {
        ShowSocketErrorBox(fault);
        return;
    }
    // Past the limit only the number is kept, so the list stays bounded while the panel's total
    // still counts every error.
    if (e.waiting.size() >= kMaxWaitingErrors) {
        ++e.dropped;
        return;
    }
    RelayError error{fault, {}};
    // The address is looked up now, because the slot may be closed or taken by another client
    // before the notice is written.
    if (fault.slot >= 0)
        error.peer = s.relayServer.PeerAddress(fault.slot);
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
    QTimer::singleShot(
        0, [text = QCoreApplication::translate("Engine", "データスルーで通信エラーが発生しました\n%1")
                       .arg(message)] {
            platform::BoxRequest box;
            box.caption = SocketCaption();
            box.text = text.toStdString();
            box.icon = platform::BoxIcon::Error;
            box.keepPasses = true;
            platform::ShowMessageBox(box);
        });
}

} // namespace

// The callback holds the session by reference, so the session must outlive the endpoints that
// report through it.
net::SocketReport RelayErrorReport(Session& s) {
    return [&s](const net::SocketFault& fault) { Take(s, fault); };
}

void TellRelayErrors(Session& s, EngineUi& ui) {
    RelayErrors& e = s.relayErrors;
    if (e.waiting.empty() && e.dropped == 0)
        return;
    std::vector<RelayError> errors;
    errors.swap(e.waiting);
    const size_t dropped = std::exchange(e.dropped, 0);
    e.count += errors.size() + dropped;
    if (LogModel& log = ui.Log(); log.IsRecording()) {
        for (const RelayError& error : errors)
            log.AddNotice(NoticeText(error));
        if (dropped > 0)
            log.AddNotice(QStringLiteral("データスルー:ほか%1件のエラー").arg(dropped));
    }
    for (const RelayError& error : errors) {
        if (error.fault.slot < 0 && !e.boxRaised) {
            e.boxRaised = true;
            RaiseRelayBox(QString::fromUtf8(net::ErrorMessage(error.fault.code)));
        }
    }
    if (s.relay.on)
        ui.SetStatusText(kPanelRelay,
                         QCoreApplication::translate("Engine", "%1 エラー%2件").arg(e.panel).arg(e.count));
}

// Leaves panel and switching alone; SwitchRelayOn sets both after calling this.
void ClearRelayErrors(Session& s) {
    RelayErrors& e = s.relayErrors;
    e.waiting.clear();
    e.dropped = 0;
    e.count = 0;
    e.boxRaised = false;
}

void ForwardToRelay(Session& s, const SlotReceive& newData) {
    // A negative length must stop here: cast to size_t it would become a huge count.
    if (newData.length > 0)
        ForwardToRelay(s, newData.data, size_t(newData.length));
}

// Bytes that come while the endpoint is not listening or connected are dropped, not kept for
// later. The capture records a send only when the endpoint accepted it.
void ForwardToRelay(Session& s, const uint8_t* data, size_t count) {
    if (!s.relay.on || count == 0)
        return;
    if (s.relay.serverForm) {
        if (!s.relayServer.IsListening())
            return;
        int active[qrServer::kSlotCount];
        // The slots are listed before the first Send, so one that drops out during the loop does
        // not shift the rest.
        for (int k = 0, n = s.relayServer.ActiveSlots(active); k < n; ++k)
            if (s.relayServer.Send(active[k], data, count))
                CaptureRelaySend(s, active[k], data, count);
    } else if (s.relayClient.IsConnected() && s.relayClient.Send(data, count)) {
        CaptureRelaySend(s, SessionCapture::kRelayClient, data, count);
    }
}

bool SwitchRelayOn(Session& s, EngineUi& ui, bool serverForm, const QString& host, const QString& port,
                   std::function<void()> failed) {
    ClearRelayErrors(s);
    RelayErrors& errors = s.relayErrors;
    errors.panel = QCoreApplication::translate("Engine", "データスルー[%1][%2]").arg(host, port);
    ui.SetStatusText(kPanelRelay, errors.panel);
    errors.switching = true;
    bool opened;
    if (serverForm) {
        s.relayServer.Open();
        opened = s.relayServer.Listen(PortFromText(port));
    } else {
        s.relayClient.Open();
        const std::string ansiHost = platform::WideToAnsi(host.toStdU16String());
        opened = s.relayClient.BeginConnect(ansiHost.c_str(), PortFromText(port));
        if (opened && s.relayClient.IsConnected())
            CaptureRelayConnected(s, SessionCapture::kRelayClient);
    }
    errors.switching = false;
    if (opened) {
        s.relay = RelaySettings{true, serverForm};
        s.relayConnectFailed = std::move(failed);
    }
    RequestIdlePass();
    return opened;
}

// Drops the failure callback without calling it: switching off by hand is no failure.
void SwitchRelayOff(Session& s, EngineUi& ui, bool serverForm) {
    if (serverForm)
        s.relayServer.CloseAll();
    else
        s.relayClient.Close();
    CaptureRelayClosedAll(s);
    s.relay.on = false;
    s.relayConnectFailed = {};
    ClearRelayErrors(s);
    ui.SetStatusText(kPanelRelay, QString());
    RequestIdlePass();
}

void ServeRelayConnecting(Session& s, EngineUi& ui) {
    if (!s.relay.on || s.relay.serverForm || !s.relayClient.IsConnecting())
        return;
    // The rest of switching on: a failure is its box, as a failed open's.
    s.relayErrors.switching = true;
    // Above 0 the connection is up, 0 means still under way, and below 0 it has failed.
    const int outcome = s.relayClient.ContinueConnect();
    s.relayErrors.switching = false;
    if (outcome > 0)
        CaptureRelayConnected(s, SessionCapture::kRelayClient);
    if (outcome >= 0)
        return;
    // Taken out first because SwitchRelayOff clears it, and called last so that the callback finds
    // the relay already off.
    const auto failed = std::exchange(s.relayConnectFailed, {});
    SwitchRelayOff(s, ui, false);
    if (failed)
        failed();
}

void ServeRelay(Session& s) {
    if (!s.relay.on)
        return;
    if (s.relay.serverForm) {
        if (!s.relayServer.IsListening())
            return;
        s.relayServer.Poll(); // accept, flush, receive; nobody but the capture reads what it received
        // Slot changes are captured ahead of the bytes, so a client accepted by this poll is
        // recorded before its first data.
        CaptureRelaySlots(s);
        int active[qrServer::kSlotCount];
        for (int k = 0, n = s.relayServer.ActiveSlots(active); k < n; ++k) {
            const SlotReceive& r = s.relayServer.Received(active[k]);
            CaptureRelayReception(s, active[k], r.data, r.length);
        }
    } else if (s.relayClient.IsConnected()) {
        // A closing target ends the connection quietly.
        if (s.relayClient.Receive() == -1)
            CaptureRelayClosed(s, SessionCapture::kRelayClient, false);
        else
            CaptureRelayReception(s, SessionCapture::kRelayClient, s.relayClient.LastReceive().data,
                                  s.relayClient.LastReceive().length);
    }
}
