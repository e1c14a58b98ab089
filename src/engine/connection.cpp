#include "engine/connection.h"

#include "data/codec.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/moduleObjects.h"
#include "engine/relay.h"
#include "log/logEvents.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <climits>

ConnectOptions connectOptions;

namespace {

const QString& CachedBareText(int channel) {
    // Built once: the poll cycle compares up to 1000 lines every pass.
    static const std::array<QString, qrServer::kSlotCount> texts = [] {
        std::array<QString, qrServer::kSlotCount> t;
        for (int i = 0; i < qrServer::kSlotCount; ++i)
            t[i] = QString::asprintf("%2d:", i);
        return t;
    }();
    return texts[channel];
}

// Behind the address while the client's answer still goes out after its request ended.
const QString kClosingMark = QStringLiteral("（切断中）");

bool LineShowsPeer(const QString& line, const QString& bare, const char* address, bool closing) {
    const QLatin1StringView peer(address);
    if (line.size() != bare.size() + peer.size() + (closing ? kClosingMark.size() : 0))
        return false;
    return QStringView(line).left(bare.size()) == bare &&
           QStringView(line).mid(bare.size(), peer.size()) == peer &&
           (!closing || QStringView(line).right(kClosingMark.size()) == kClosingMark);
}

void Warn(const char* text) {
    platform::ShowMessageBox(appWindow, "警告", text, platform::BoxIcon::Warning);
}

void RecordEvent(EngineUi& ui, uint32_t type) {
    if (ui.IsLogShown())
        ui.AddLog(type, -1, 0, nullptr);
}


void AppendNewData(EngineUi& ui, int shown, size_t shownBefore, const SlotReceive& newData) {
    ForwardToRelay(newData);
    if (shown < 0)
        return;
    if (newData.length > 0) {
        const ByteBuffer& buffer = channelBuffers[shown];
        ui.ReceiveViewGrew(buffer, shownBefore);
        ui.SetStatusText(kPanelReceived, ReceivedCountText(buffer.size()));
    } else if (newData.length == -1) {
        ReportCommError(ui, shown);
    }
}

void PollServer(EngineUi& ui) {
    const int shown = SelectedChannel(ui);

    int lines = std::min(ui.ChannelLineCount(), qrServer::kSlotCount);
    int connected = 0;
    for (int i = 0; i < lines; ++i) {
        const QString& bare = CachedBareText(i);
        const QString& line = ui.ChannelLine(i);
        const bool inUse = mainServer.IsSlotInUse(i);
        if (inUse) {
            ++connected;
            const bool closing = mainServer.IsSlotClosing(i);
            if (LineShowsPeer(line, bare, mainServer.PeerAddress(i), closing))
                continue;
            // The line showed this client already: only the mark changes.
            const bool known = LineShowsPeer(line, bare, mainServer.PeerAddress(i), !closing);
            ui.SetChannelLine(i, bare + QString::fromLatin1(mainServer.PeerAddress(i)) +
                                     (closing ? kClosingMark : QString()));
            if (known)
                continue;
        } else {
            if (line == bare)
                continue;
            ui.SetChannelLine(i, bare);
        }
        if (ui.IsLogShown())
            ui.AddLog(inUse ? LOG_CLIENT_IN : LOG_CLIENT_OUT, i, 0, nullptr);
    }

    // A client in a slot without a line is turned away. (Its bytes would never be stored,
    // so it goes whether or not the listed slots are all in use.)
    int active[qrServer::kSlotCount];
    const int activeCount = mainServer.ActiveSlots(active);
    for (int k = 0; k < activeCount; ++k) {
        const int s = active[k];
        if (s < lines)
            continue;
        mainServer.CloseSlot(s);
        const std::string text = std::string("最大チャンネル以上の接続要求がありました\n\"") + mainServer.PeerAddress(s) + "\"";
        Warn(text.c_str());
    }

    ui.SetConnectionCountText(QString::asprintf("接続数:%d", connected));

    mainServer.Poll();
    if (mainServer.TakeBacklogNotice())
        Warn("全チャンネルが使用中のため、接続要求を空きができるまで待たせています");

    SlotReceive newData;
    newData.length = 0;
    size_t shownBefore = 0;
    if (shown >= 0) {
        newData = mainServer.Received(shown);
        shownBefore = channelBuffers[shown].size();
    }

    lines = std::min(ui.ChannelLineCount(), qrServer::kSlotCount);
    for (int i = 0; i < lines; ++i) {
        const SlotReceive& r = mainServer.Received(i);
        if (r.length <= 0)
            continue;
        channelBuffers[i].insert(channelBuffers[i].end(), r.data, r.data + r.length);
        if (ui.IsLogShown())
            ui.AddLog(LOG_RECEIVE, i, r.length, r.data);
    }

    AppendNewData(ui, shown, shownBefore, newData);
}

void PollClient(EngineUi& ui) {
    const int shown = SelectedChannel(ui);
    if (mainClient.Receive() == -1) {
        UpdateConnectionStatus(ui);
        RecordEvent(ui, LOG_SERVER_LOST);
        Warn("サーバから切断されました");
        return;
    }
    const SlotReceive& newData = mainClient.LastReceive();
    ByteBuffer& buffer = channelBuffers[shown];
    const size_t shownBefore = buffer.size();
    if (newData.length > 0) {
        buffer.insert(buffer.end(), newData.data, newData.data + newData.length);
        if (ui.IsLogShown())
            ui.AddLog(LOG_RECEIVE, -1, newData.length, newData.data);
    }
    AppendNewData(ui, shown, shownBefore, newData);
}

} // namespace

// 64-bit: a channel may hold more than 2 GiB.
QString ReceivedCountText(size_t bytes) {
    return QString::asprintf("受信：%lluバイト", static_cast<unsigned long long>(bytes));
}

QString BareChannelText(int channel) {
    if (channel >= 0 && channel < qrServer::kSlotCount)
        return CachedBareText(channel);
    return QString::asprintf("%2d:", channel);
}

bool IsConnectionOpen(const EngineUi& ui) {
    return ui.IsServerMode() ? mainServer.IsListening() : mainClient.IsConnected();
}

bool IsConnecting(const EngineUi& ui) {
    return !ui.IsServerMode() && mainClient.IsConnecting();
}

int SelectedChannel(const EngineUi& ui) {
    return ui.IsServerMode() ? ui.FocusedChannelLine() : ui.ChannelLineCount();
}

void UpdateConnectionStatus(EngineUi& ui) {
    if (IsConnecting(ui)) {
        ui.ShowConnectionState(ConnectionState::Connecting);
        ui.SetStatusText(kPanelConnection, QStringLiteral("接続中"));
        return;
    }
    const bool open = IsConnectionOpen(ui);
    ui.ShowConnectionState(open ? ConnectionState::Open : ConnectionState::Closed);
    ui.SetStatusText(kPanelConnection, open ? QStringLiteral("接続") : QStringLiteral("切断"));
}

void ShowFocusedChannel(EngineUi& ui) {
    const int i = ui.FocusedChannelLine();
    if (i < 0) {
        ui.SetReceiveTitle(QStringLiteral("受信データ"));
        ui.SetStatusText(kPanelReceived, QString());
        return;
    }
    ui.SetReceiveTitle(QString::asprintf("受信データ:CH%2d", i));
    ui.ShowInReceiveView(channelBuffers[i]);
    ui.SetStatusText(kPanelReceived, ReceivedCountText(channelBuffers[i].size()));
}

void PollCycle(EngineUi& ui) {
    if (ui.IsServerMode())
        PollServer(ui);
    else
        PollClient(ui);
}

void ServeConnecting(EngineUi& ui) {
    if (!IsConnecting(ui))
        return;
    const int outcome = mainClient.ContinueConnect(); // a failure shows its box here
    if (outcome == 0)
        return;
    RecordEvent(ui, outcome > 0 ? LOG_START : LOG_ERROR);
    UpdateConnectionStatus(ui);
    RequestIdlePass(); // the passes serve the connection now, or nothing
}

int PortFromText(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok ? port : 1024;
}

bool ToggleConnection(EngineUi& ui) {
    bool result = true;
    if (ui.IsServerMode()) {
        if (mainServer.IsListening()) {
            mainServer.CloseAll();
            RecordEvent(ui, LOG_STOP);
            for (int i = 0, n = ui.ChannelLineCount(); i < n; ++i)
                ui.SetChannelLine(i, BareChannelText(i));
        } else {
            mainServer.Open();
            mainServer.SetListenAddress(connectOptions.listenAddress.toStdString());
            result = mainServer.Listen(PortFromText(ui.PortText()));
            RecordEvent(ui, result ? LOG_START : LOG_ERROR);
        }
    } else {
        if (mainClient.IsConnected() || mainClient.IsConnecting()) {
            mainClient.Close(); // a connect under way is given up
            RecordEvent(ui, LOG_STOP);
        } else {
            mainClient.Open();
            const std::string host = platform::WideToAnsi(ui.AddressText().toStdU16String());
            result = mainClient.BeginConnect(host.c_str(), PortFromText(ui.PortText()));
            if (!result || mainClient.IsConnected())
                RecordEvent(ui, result ? LOG_START : LOG_ERROR);
        }
    }
    UpdateConnectionStatus(ui);
    ui.SetConnectionCountText(QStringLiteral("接続数:"));
    RequestIdlePass(); // the loop waits on other sockets now
    return result;
}

void ModeChanged(EngineUi& ui) {
    RequestIdlePass();
    if (ui.IsServerMode()) {
        ui.ShowModeControls(true);
        ShowFocusedChannel(ui);
    } else {
        ui.ShowModeControls(false);
        ui.SetReceiveTitle(QStringLiteral("受信データ"));
        // The client's stream lives at index N, the channel count.
        ui.ShowInReceiveView(channelBuffers[SelectedChannel(ui)]);
    }
}

void SendToChannels(EngineUi& ui) {
    const size_t count = sendBuffer.size();
    if (count == 0)
        return;
    RequestIdlePass(); // what the kernel did not take waits for room to write
    // A log record's count is 32-bit; the block itself goes out whole.
    const int32_t logCount = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    const uint8_t* data = sendBuffer.data();
    if (ui.IsServerMode()) {
        for (int i = 0, n = std::min(ui.ChannelLineCount(), qrServer::kSlotCount); i < n; ++i) {
            if (!ui.IsChannelLineSelected(i))
                continue;
            mainServer.Send(i, data, count);
            if (ui.IsLogShown())
                ui.AddLog(LOG_SEND, i, logCount, data);
        }
    } else {
        mainClient.Send(data, count);
        if (ui.IsLogShown())
            ui.AddLog(LOG_SEND, -1, logCount, data);
    }
}

bool SendByteToChannels(EngineUi& ui, uint8_t value) {
    if (ui.IsServerMode()) {
        bool result = true;
        for (int i = 0, n = std::min(ui.ChannelLineCount(), qrServer::kSlotCount); i < n; ++i) {
            if (!ui.IsChannelLineSelected(i))
                continue;
            if (!mainServer.SendByte(i, value))
                result = false;
            if (ui.IsLogShown())
                ui.AddLog(LOG_SEND, i, 1, &value);
        }
        return result;
    }
    if (!mainClient.SendByte(value))
        return false;
    if (ui.IsLogShown())
        ui.AddLog(LOG_SEND, -1, 1, &value);
    return true;
}

void ReportCommError(EngineUi& ui, int channel) {
    std::string text;
    if (ui.IsServerMode()) {
        text = channel < 0 ? std::string("カスタム送信でエラーが発生しました\nケーブルを確認してください")
                           : "ch" + std::to_string(channel) + "の接続で通信エラーが発生しました\nケーブルを確認してください";
    } else {
        text = "通信エラーが発生しました\nケーブルを確認してください";
    }
    platform::ShowMessageBox(appWindow, "通信エラー", text, platform::BoxIcon::Error);
    QR_ASSERT(channel < qrServer::kSlotCount);
    if (channel >= 0)
        mainServer.CloseSlot(channel);
}
