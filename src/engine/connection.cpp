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
#include <ctime>
#include <utility>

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

bool LineShowsPeer(const QString& line, const QString& bare, const char* address) {
    return line.size() > bare.size() && QStringView(line).left(bare.size()) == bare &&
           QStringView(line).mid(bare.size()) == QLatin1StringView(address);
}

void Warn(const char* text) {
    platform::ShowMessageBox(appWindow, "警告", text, platform::BoxIcon::Warning);
}

void RecordEvent(EngineUi& ui, uint32_t type) {
    if (ui.IsLogShown())
        ui.AddLog(type, -1, 0, nullptr);
}


int64_t NowUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

ReceiveBudget receiveBudget;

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

int SelectedChannel(const EngineUi& ui) {
    return ui.IsServerMode() ? ui.FocusedChannelLine() : ui.ChannelLineCount();
}

void UpdateConnectionStatus(EngineUi& ui) {
    const bool open = IsConnectionOpen(ui);
    ui.ShowConnectionState(open);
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
    PassReceptions receptions(ui);
    receptions.ReceiveOnce();
    receptions.Finish();
}

void SetReceiveBudget(const ReceiveBudget& budget) {
    receiveBudget = budget;
}

const ReceiveBudget& CurrentReceiveBudget() {
    return receiveBudget;
}

PassReceptions::PassReceptions(EngineUi& ui)
    : ui(ui), serverMode(ui.IsServerMode()), shown(SelectedChannel(ui)), boxesAtStart(platform::ShownBoxCount()),
      rewritesAtStart(channelRewrites), startUs(NowUs()) {}

bool PassReceptions::MayGoOn() const {
    return !lost && receptions < receiveBudget.receptions && bytes < receiveBudget.bytes &&
           platform::ShownBoxCount() == boxesAtStart && NowUs() - startUs < receiveBudget.microseconds;
}

bool PassReceptions::ReceiveOnce() {
    ++receptions;
    return serverMode ? ReceiveServer() : ReceiveClient();
}

// The lines follow the slots. Within a pass only the slot set changes them (nothing else runs
// between receptions, and a box ends the pass), so after the pass's first look they are
// compared again only when a client came or went.
void PassReceptions::SyncChannelLines() {
    const uint64_t changes = mainServer.SlotChanges();
    if (synced && changes == syncedChanges)
        return;
    const int lines = std::min(ui.ChannelLineCount(), qrServer::kSlotCount);
    int connected = 0;
    for (int i = 0; i < lines; ++i) {
        const QString& bare = CachedBareText(i);
        const QString& line = ui.ChannelLine(i);
        const bool inUse = mainServer.IsSlotInUse(i);
        if (inUse) {
            ++connected;
            if (LineShowsPeer(line, bare, mainServer.PeerAddress(i)))
                continue;
            ui.SetChannelLine(i, bare + QString::fromLatin1(mainServer.PeerAddress(i)));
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
    synced = true;
    syncedChanges = mainServer.SlotChanges();
}

void PassReceptions::Appended(int channel, size_t before, int32_t length) {
    bytes += size_t(length);
    if (channel == shown && viewFrom == SIZE_MAX)
        viewFrom = before;
}

bool PassReceptions::ReceiveServer() {
    SyncChannelLines();
    mainServer.Poll();

    const int lines = std::min(ui.ChannelLineCount(), qrServer::kSlotCount);
    int received[qrServer::kSlotCount];
    const int count = mainServer.ReceivedSlots(received);
    const bool logging = ui.IsLogShown();
    for (int k = 0; k < count; ++k) {
        const int i = received[k];
        const SlotReceive& r = mainServer.Received(i);
        if (i >= lines || r.length <= 0)
            continue;
        ByteBuffer& buffer = channelBuffers[i];
        Appended(i, buffer.size(), r.length);
        buffer.append(r.data, size_t(r.length));
        if (logging)
            ui.AddLog(LOG_RECEIVE, i, r.length, r.data);
    }

    if (shown >= 0) {
        const SlotReceive& newData = mainServer.Received(shown);
        ForwardToRelay(newData);
        if (newData.length == -1) {
            Finish(); // what came before the failure is shown behind its box
            ReportCommError(ui, shown);
        }
    }
    return mainServer.FilledARecord() || mainServer.SlotChanges() != syncedChanges;
}

bool PassReceptions::ReceiveClient() {
    if (mainClient.Receive() == -1) {
        lost = true;
        Finish();
        UpdateConnectionStatus(ui);
        RecordEvent(ui, LOG_SERVER_LOST);
        Warn("サーバから切断されました");
        return false;
    }
    const SlotReceive& newData = mainClient.LastReceive();
    if (newData.length > 0) {
        ByteBuffer& buffer = channelBuffers[shown];
        Appended(shown, buffer.size(), newData.length);
        buffer.append(newData.data, size_t(newData.length));
        if (ui.IsLogShown())
            ui.AddLog(LOG_RECEIVE, -1, newData.length, newData.data);
    }
    ForwardToRelay(newData);
    if (newData.length == -1) {
        Finish();
        ReportCommError(ui, shown);
    }
    return newData.length == static_cast<int32_t>(sizeof(SlotReceive::data));
}

// What the pass appended to the shown channel goes to the view in one step. A box during the
// pass may have shown another channel (its click showed it whole) or rewritten this one (the
// rewrite showed it): then the view is shown the buffer again, or left as the click left it.
void PassReceptions::Finish() {
    if (shown < 0 || viewFrom == SIZE_MAX)
        return;
    const size_t from = std::exchange(viewFrom, SIZE_MAX);
    if (SelectedChannel(ui) != shown)
        return;
    const ByteBuffer& buffer = channelBuffers[shown];
    if (channelRewrites != rewritesAtStart)
        ui.ShowInReceiveView(buffer);
    else
        ui.ReceiveViewGrew(buffer, from);
    ui.SetStatusText(kPanelReceived, ReceivedCountText(buffer.size()));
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
            result = mainServer.Listen(PortFromText(ui.PortText()));
            RecordEvent(ui, result ? LOG_START : LOG_ERROR);
        }
    } else {
        if (mainClient.IsConnected()) {
            mainClient.Close();
            RecordEvent(ui, LOG_STOP);
        } else {
            mainClient.Open();
            const std::string host = platform::WideToAnsi(ui.AddressText().toStdU16String());
            result = mainClient.Connect(host.c_str(), PortFromText(ui.PortText()));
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
