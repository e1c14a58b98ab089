#include "engine/connection.h"
#include "engine/captureTap.h"

#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/relay.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "engine/udpConnection.h"
#include "engine/tlsRecord.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <utility>

namespace {

const QString& CachedBareText(int channel) {
    // Built once: the channel list shows up to 1000 of them.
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

// The engine's texts, in the language chosen (Japanese unless English was).
QString Tr(const char* text) {
    return QCoreApplication::translate("Engine", text);
}

// text: already translated.
void Warn(const Session& s, const QString& text) {
    platform::ShowMessageBox(s.boxOwner, Tr(QT_TRANSLATE_NOOP("Engine", "警告")).toStdString(),
                             text.toStdString(), platform::BoxIcon::Warning);
}

// The client's handshake failed: the server is not lost, it was never reached.
void WarnHandshakeFailed(const Session& s) {
    Warn(s, Tr(QT_TRANSLATE_NOOP("Engine", "TLSのハンドシェイクに失敗しました\n")) +
                ShownTlsReason(s.mainClient.HandshakeReason()));
}

// The log's records of an event are built only while the log records.
void RecordEvent(const Session& s, EngineUi& ui, uint32_t type) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Connection(type, LogSourceText(s.Connection().serverMode, s.Connection().address)));
}

void RecordClient(EngineUi& ui, uint32_t type, int channel, const QString& address) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Client(type, channel, address));
}

void RecordClient(const Session& s, EngineUi& ui, uint32_t type, int channel) {
    RecordClient(ui, type, channel, QString::fromLatin1(s.mainServer.PeerAddress(channel)));
}

void RecordTraffic(EngineUi& ui, uint32_t type, int channel, const uint8_t* bytes, int32_t count,
                   int64_t timeUs = 0) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Traffic(type, channel, bytes, count, timeUs));
}

int ListedLines(const Session& s) {
    return std::clamp(s.Connection().channelCount, 0, qrServer::kSlotCount);
}

// A slot's client as the peer table holds it: a line whose entry differs is drawn again.
bool PeerShown(const ChannelPeer& peer, bool inUse, const char* address, int port, bool closing) {
    if (!inUse)
        return !peer.connected;
    return peer.connected && peer.closing == closing && (port == 0 || peer.port == port) &&
           peer.address == QLatin1StringView(address);
}

// Brings channel line i and its peer entry in line with its slot, logging an arrival or a
// departure; answers whether the slot is in use.
bool SyncChannelLine(Session& s, EngineUi& ui, int i) {
    qrServer& mainServer = s.mainServer;
    const bool inUse = mainServer.IsSlotInUse(i);
    const char* address = inUse ? mainServer.PeerAddress(i) : "";
    const int port = inUse ? mainServer.PeerPort(i) : 0;
    if (PeerShown(s.Peer(i), inUse, address, port, inUse && mainServer.IsSlotClosing(i)))
        return inUse;
    ChannelPeer& peer = s.PeerToChange(i);
    if (inUse) {
        const bool closing = mainServer.IsSlotClosing(i);
        // The line showed this client already: only the mark changes. (Another client from the
        // same address comes from another port; a reset socket no longer tells its port.)
        const bool known =
            peer.connected && (port == 0 || peer.port == port) && peer.address == QLatin1StringView(address);
        if (!known) {
            // Another client took the slot between two looks at it: the earlier one left first.
            if (peer.connected) {
                RecordClient(ui, LOG_CLIENT_OUT, i, peer.address);
                RulesClientLeft(s, i);
            }
            // What arrived in the pass that accepted it is already counted (an entry
            // without a client counts nothing else).
            const ChannelPeer counted = peer.connected ? ChannelPeer{} : peer;
            peer = ChannelPeer{};
            peer.bytesReceived = counted.bytesReceived;
            peer.bytesSent = counted.bytesSent;
            peer.tls = counted.tls;
            peer.connected = true;
            peer.address = QString::fromLatin1(address);
            peer.port = mainServer.PeerPort(i);
            peer.connectedSince = QDateTime::currentDateTime();
            CaptureConnected(s, i);
        }
        peer.closing = closing;
        ui.SetChannelLine(i, PeerChannelText(i, peer.address) + (closing ? kClosingMark : QString()));
        if (known)
            return inUse;
    } else {
        CaptureClosed(s, i, peer.closing);
        peer = ChannelPeer{};
        ui.SetChannelLine(i, CachedBareText(i));
    }
    RecordClient(s, ui, inUse ? LOG_CLIENT_IN : LOG_CLIENT_OUT, i);
    if (inUse) {
        ScriptClientArrived(s, ui, i);
        RulesClientArrived(s, ui, i);
    } else {
        ScriptClientLeft(s, i);
        RulesClientLeft(s, i);
    }
    return inUse;
}

int64_t NowUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The server we connected to, at the client's index.
void NoteServerPeer(Session& s, int port) {
    ChannelPeer& peer = s.PeerToChange(std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1));
    peer = ChannelPeer{};
    peer.connected = true;
    peer.address = s.Connection().address;
    peer.port = port;
    peer.connectedSince = QDateTime::currentDateTime();
    CaptureConnected(s, std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1));
}

} // namespace

// 64-bit: a channel may hold more than 2 GiB.
QString ReceivedCountText(size_t bytes) {
    return Tr(QT_TRANSLATE_NOOP("Engine", "受信：%1バイト")).arg(static_cast<unsigned long long>(bytes));
}

QString BareChannelText(int channel) {
    if (channel >= 0 && channel < qrServer::kSlotCount)
        return CachedBareText(channel);
    return QString::asprintf("%2d:", channel);
}

QString PeerChannelText(int channel, const QString& address) {
    if (address.contains(QLatin1Char(':')))
        return BareChannelText(channel) + QLatin1Char(' ') + address;
    return BareChannelText(channel) + address;
}

bool IsConnectionOpen(const Session& s) {
    if (s.Connection().udp)
        return IsUdpOpen(s);
    return s.Connection().serverMode ? s.mainServer.IsListening() : s.mainClient.IsConnected();
}

bool IsConnecting(const Session& s) {
    if (s.Connection().serverMode)
        return false;
    return s.Connection().udp ? s.mainUdpClient.IsConnecting() : s.mainClient.IsConnecting();
}

int SelectedChannel(const Session& s, const EngineUi& ui) {
    return s.Connection().serverMode ? ui.FocusedChannelLine() : s.Connection().channelCount;
}

void UpdateConnectionStatus(Session& s, EngineUi& ui) {
    if (IsConnecting(s)) {
        ui.ShowConnectionState(ConnectionState::Connecting);
        ui.SetStatusText(kPanelConnection, Tr(QT_TRANSLATE_NOOP("Engine", "接続中")));
        return;
    }
    const bool open = IsConnectionOpen(s);
    ui.ShowConnectionState(open ? ConnectionState::Open : ConnectionState::Closed);
    ui.SetStatusText(kPanelConnection, open ? Tr(QT_TRANSLATE_NOOP("Engine", "接続"))
                                            : Tr(QT_TRANSLATE_NOOP("Engine", "切断")));
}

void ShowFocusedChannel(Session& s, EngineUi& ui) {
    const int i = ui.FocusedChannelLine();
    if (i < 0) {
        ui.SetReceiveTitle(Tr(QT_TRANSLATE_NOOP("Engine", "受信データ")));
        ui.SetStatusText(kPanelReceived, QString());
        return;
    }
    ui.SetReceiveTitle(ReceiveTitle(s, i, true));
    ui.ShowInReceiveView(s.channelBuffers[i]);
    ui.SetStatusText(kPanelReceived, ReceivedCountText(s.channelBuffers[i].size()));
}

void PollCycle(Session& s, EngineUi& ui) {
    if (s.Connection().udp) {
        PollUdp(s, ui);
        if (BoundChannelBuffers(s) && s.Connection().serverMode)
            ShowFocusedChannel(s, ui);
        return;
    }
    PassReceptions receptions(s, ui);
    receptions.ReceiveOnce();
    receptions.Finish();
}

// A failed TLS set-up opens nothing: its reason is the box.
static bool TlsReady(Session& s) {
    QString reason;
    if (ApplyTlsSettings(s, &reason))
        return true;
    platform::ShowMessageBox(s.boxOwner, Tr(QT_TRANSLATE_NOOP("Engine", "TLSエラー")).toStdString(),
                             reason.toStdString(), platform::BoxIcon::Error);
    return false;
}

PassReceptions::PassReceptions(Session& s, EngineUi& ui)
    : s(s), ui(ui), serverMode(s.Connection().serverMode), shown(SelectedChannel(s, ui)),
      boxesAtStart(platform::ShownBoxCount()), rewritesAtStart(s.channelRewrites), startUs(NowUs()),
      heldAtStart(ChannelBytesHeld(s)) {}

bool PassReceptions::MayGoOn() const {
    const ReceiveBudget& receiveBudget = s.receiveBudget;
    // The clock every few receptions: a reception costs about a microsecond, a read of the
    // clock a tenth of it.
    return !lost && receptions < receiveBudget.receptions && bytes < receiveBudget.bytes &&
           platform::ShownBoxCount() == boxesAtStart &&
           (receptions % 8 != 0 || NowUs() - startUs < receiveBudget.microseconds);
}

bool PassReceptions::ReceiveOnce() {
    ++receptions;
    // UDP: up to a Poll's datagrams, each its own reception.
    const bool more = s.Connection().udp ? PollUdp(s, ui) : serverMode ? ReceiveServer() : ReceiveClient();
    // Between receptions only this pass's appends change the buffers (TCP counts them): the
    // sum of all 1001 is looked at again only once it may pass the bound.
    if (s.Connection().udp || heldAtStart + bytes > ChannelBytesLimit(s)) {
        if (BoundChannelBuffers(s))
            bounded = true; // Finish shows the shown buffer again, whoever lost bytes
        heldAtStart = ChannelBytesHeld(s) - std::min<uint64_t>(ChannelBytesHeld(s), bytes);
    }
    return more;
}

// The lines follow the slots. Within a pass only the slot set changes them (nothing else runs
// between receptions, and a box ends the pass), so after the pass's first look they are
// looked at again only when a client came, went or began closing.
void PassReceptions::SyncChannelLines() {
    qrServer& mainServer = s.mainServer;
    if (synced && mainServer.SlotChanges() == syncedChanges)
        return;
    const int lines = ListedLines(s);
    connected = 0;
    for (int i = 0; i < lines; ++i)
        connected += SyncChannelLine(s, ui, i);

    // A client in a slot without a line is turned away. (Its bytes would never be stored,
    // so it goes whether or not the listed slots are all in use.)
    int active[qrServer::kSlotCount];
    const int activeCount = mainServer.ActiveSlots(active);
    for (int k = 0; k < activeCount; ++k) {
        const int slot = active[k];
        if (slot < lines)
            continue;
        mainServer.CloseSlot(slot);
        const std::string text =
            Tr(QT_TRANSLATE_NOOP("Engine", "最大チャンネル以上の接続要求がありました\n\"")).toStdString() +
            mainServer.PeerAddress(slot) + "\"";
        Warn(s, QString::fromStdString(text));
    }

    ui.SetConnectionCountText(Tr(QT_TRANSLATE_NOOP("Engine", "接続数:%1")).arg(connected));
    synced = true;
    syncedChanges = mainServer.SlotChanges();
}

// The buffers that are about to need fresh pages get them on several cores at once, ahead of
// this and the next receptions (a read's worth); the appends then write pages that are in.
void PassReceptions::PrefaultAppends(const int* slots, int count, int lines) {
    ranges.clear();
    for (int k = 0; k < count; ++k) {
        const int i = slots[k];
        if (i >= lines || s.mainServer.Received(i).length <= 0)
            continue;
        HelperPool::Range r;
        r.bytes = s.channelBuffers[size_t(i)].ReserveAhead(qrServer::kMaxReadSize, &r.from);
        if (r.bytes > 0)
            ranges.push_back(r);
    }
    s.helpers.Prefault(ranges);
}

void PassReceptions::Appended(int channel, size_t before, int32_t length) {
    bytes += size_t(length);
    if (channel == shown && viewFrom == SIZE_MAX)
        viewFrom = before;
}

bool PassReceptions::ReceiveServer() {
    qrServer& mainServer = s.mainServer;
    SyncChannelLines();
    mainServer.Poll();
    TellHandshakes(s, ui); // before what the new connections sent
    if (mainServer.TakeBacklogNotice())
        Warn(s, Tr(QT_TRANSLATE_NOOP(
                    "Engine", "全チャンネルが使用中のため、接続要求を空きができるまで待たせています")));

    const int lines = ListedLines(s);
    int received[qrServer::kSlotCount];
    const int count = mainServer.ReceivedSlots(received);
    PrefaultAppends(received, count, lines);
    bool arrived = false;
    for (int k = 0; k < count; ++k) {
        const int i = received[k];
        const SlotReceive& r = mainServer.Received(i);
        if (i >= lines || r.length <= 0)
            continue;
        // A client accepted by this Poll may have sent already: its arrival comes first.
        if (!s.Peer(i).connected && mainServer.IsSlotInUse(i)) {
            SyncChannelLine(s, ui, i);
            ++connected;
            arrived = true;
        }
        ByteBuffer& buffer = s.channelBuffers[i];
        Appended(i, buffer.size(), r.length);
        buffer.append(r.data, size_t(r.length));
        s.bufferBound.appended += size_t(r.length);
        s.PeerToChange(i).bytesReceived += uint64_t(r.length);
        CaptureReception(s, i, r.data, r.length, r.timeUs);
        RecordTraffic(ui, LOG_RECEIVE, i, r.data, r.length, r.timeUs);
        ScriptReceived(s, ui, i, r.data, r.length);
        RulesReceived(s, ui, i, r.data, r.length);
    }
    if (arrived)
        ui.SetConnectionCountText(Tr(QT_TRANSLATE_NOOP("Engine", "接続数:%1")).arg(connected));

    if (shown >= 0) {
        const SlotReceive& newData = mainServer.Received(shown);
        ForwardToRelay(s, newData);
        if (newData.length == -1) {
            Finish(); // what came before the failure is shown behind its box
            ReportCommError(s, shown);
        }
    }
    return mainServer.FilledARecord() || mainServer.SlotChanges() != syncedChanges;
}

bool PassReceptions::ReceiveClient() {
    const int got = s.mainClient.Receive();
    TellHandshakes(s, ui); // before the bytes that came with the handshake's end
    if (got == -1) {
        lost = true;
        Finish();
        CaptureClosed(s, shown, false);
        s.PeerToChange(shown) = ChannelPeer{};
        ScriptClientLeft(s, shown);
        RulesClientLeft(s, shown);
        UpdateConnectionStatus(s, ui);
        RecordEvent(s, ui, LOG_SERVER_LOST);
        if (s.mainClient.HandshakeFailed())
            WarnHandshakeFailed(s);
        else
            Warn(s, Tr(QT_TRANSLATE_NOOP("Engine", "サーバから切断されました")));
        return false;
    }
    const SlotReceive& newData = s.mainClient.LastReceive();
    if (newData.length > 0) {
        ByteBuffer& buffer = s.channelBuffers[shown];
        Appended(shown, buffer.size(), newData.length);
        buffer.append(newData.data, size_t(newData.length));
        s.bufferBound.appended += size_t(newData.length);
        s.PeerToChange(shown).bytesReceived += uint64_t(newData.length);
        CaptureReception(s, shown, newData.data, newData.length, newData.timeUs);
        RecordTraffic(ui, LOG_RECEIVE, -1, newData.data, newData.length, newData.timeUs);
        ScriptReceived(s, ui, shown, newData.data, newData.length);
        RulesReceived(s, ui, shown, newData.data, newData.length);
    }
    ForwardToRelay(s, newData);
    if (newData.length == -1) {
        Finish();
        ReportCommError(s, shown);
    }
    return newData.length == static_cast<int32_t>(sizeof(SlotReceive::data)) || s.mainClient.HasStaged();
}

// What the pass appended to the shown channel goes to the view in one step. A box during the
// pass may have shown another channel (its click showed it whole) or rewritten this one (the
// rewrite showed it): then the view is shown the buffer again, or left as the click left it.
void PassReceptions::Finish() {
    // Clients that left in this pass are told before the pass's boxes, at the time they left.
    if (serverMode && !s.Connection().udp && !lost && platform::WaitingBoxCount() > 0 && s.mainServer.IsListening())
        SyncChannelLines();
    if (std::exchange(bounded, false) && shown >= 0 && SelectedChannel(s, ui) == shown) {
        viewFrom = SIZE_MAX;
        ui.SetReceiveTitle(ReceiveTitle(s, shown, serverMode));
        ui.ShowInReceiveView(s.channelBuffers[shown]);
        ui.SetStatusText(kPanelReceived, ReceivedCountText(s.channelBuffers[shown].size()));
        return;
    }
    if (shown < 0 || viewFrom == SIZE_MAX)
        return;
    const size_t from = std::exchange(viewFrom, SIZE_MAX);
    if (SelectedChannel(s, ui) != shown)
        return;
    const ByteBuffer& buffer = s.channelBuffers[shown];
    if (s.channelRewrites != rewritesAtStart)
        ui.ShowInReceiveView(buffer);
    else
        ui.ReceiveViewGrew(buffer, from);
    ui.SetStatusText(kPanelReceived, ReceivedCountText(buffer.size()));
}

void ServeConnecting(Session& s, EngineUi& ui) {
    if (!IsConnecting(s))
        return;
    if (s.Connection().udp) {
        ServeUdpConnecting(s, ui);
        return;
    }
    const int outcome = s.mainClient.ContinueConnect(); // a failure shows its box here
    if (outcome == 0)
        return;
    if (outcome > 0)
        NoteServerPeer(s, PortFromText(s.Connection().port));
    TellHandshakes(s, ui);
    if (outcome < 0 && s.mainClient.HandshakeFailed())
        WarnHandshakeFailed(s); // the server answered at once, inside the connect
    RecordEvent(s, ui, outcome > 0 ? LOG_START : LOG_ERROR);
    if (outcome > 0) {
        ScriptClientArrived(s, ui, SelectedChannel(s, ui));
        RulesClientArrived(s, ui, SelectedChannel(s, ui));
    }
    UpdateConnectionStatus(s, ui);
    RequestIdlePass(); // the passes serve the connection now, or nothing
}

int PortFromText(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok ? port : 1024;
}

bool ToggleConnection(Session& s, EngineUi& ui) {
    bool result = true;
    const ConnectionSettings& settings = s.Connection();
    if (settings.udp) {
        result = ToggleUdpConnection(s, ui);
    } else if (settings.serverMode) {
        if (s.mainServer.IsListening()) {
            s.mainServer.CloseAll();
            CaptureClosedAll(s);
            RecordEvent(s, ui, LOG_STOP);
            s.ForgetPeers();
            for (int i = 0, n = settings.channelCount; i < n; ++i)
                ui.SetChannelLine(i, BareChannelText(i));
        } else {
            result = TlsReady(s) && (s.mainServer.Open(), s.mainServer.SetListenAddress(settings.listenAddress.toStdString()),
                                     s.mainServer.Listen(PortFromText(settings.port)));
            RecordEvent(s, ui, result ? LOG_START : LOG_ERROR);
        }
    } else {
        const int index = std::clamp(settings.channelCount, 0, kChannelBufferCount - 1);
        if (s.mainClient.IsConnected() || s.mainClient.IsConnecting()) {
            const bool wasConnected = s.mainClient.IsConnected();
            s.mainClient.Close(); // a connect under way is given up
            if (wasConnected)
                CaptureClosedAll(s);
            s.PeerToChange(index) = ChannelPeer{};
            ScriptClientLeft(s, index);
            RulesClientLeft(s, index);
            RecordEvent(s, ui, LOG_STOP);
        } else {
            const std::string host = platform::WideToAnsi(settings.address.toStdU16String());
            const int port = PortFromText(settings.port);
            result = TlsReady(s) && (s.mainClient.Open(), s.mainClient.BeginConnect(host.c_str(), port));
            if (!result && s.mainClient.HandshakeFailed())
                WarnHandshakeFailed(s);
            if (result && s.mainClient.IsConnected())
                NoteServerPeer(s, port);
            if (!result || s.mainClient.IsConnected())
                RecordEvent(s, ui, result ? LOG_START : LOG_ERROR);
            if (result && s.mainClient.IsConnected()) {
                ScriptClientArrived(s, ui, index);
                RulesClientArrived(s, ui, index);
            }
        }
    }
    TellHandshakes(s, ui);
    UpdateConnectionStatus(s, ui);
    ui.SetConnectionCountText(Tr(QT_TRANSLATE_NOOP("Engine", "接続数:")));
    RequestIdlePass(); // the loop waits on other sockets now
    return result;
}

void ModeChanged(Session& s, EngineUi& ui) {
    RequestIdlePass();
    if (s.Connection().serverMode) {
        ui.ShowModeControls(true);
        ShowFocusedChannel(s, ui);
    } else {
        ui.ShowModeControls(false);
        ui.SetReceiveTitle(ReceiveTitle(s, -1, false));
        // The client's stream lives at index N, the channel count.
        ui.ShowInReceiveView(s.channelBuffers[SelectedChannel(s, ui)]);
    }
}

void SendToChannels(Session& s, EngineUi& ui) {
    const size_t count = s.sendBuffer.size();
    if (count == 0)
        return;
    RequestIdlePass(); // what the kernel did not take waits for room to write
    // A log record's count is 32-bit; the block itself goes out whole.
    const int32_t logCount = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    const uint8_t* data = s.sendBuffer.data();
    const bool udp = s.Connection().udp;
    if (udp && !UdpBlockFits(s, count))
        return;
    if (s.Connection().serverMode) {
        for (int i = 0, n = ListedLines(s); i < n; ++i) {
            if (!ui.IsChannelLineSelected(i))
                continue;
            if (udp) {
                if (!IsChannelInUse(s, i))
                    continue; // a line without a peer has no one to send to
                SendUdpDatagram(s, i, data, count);
            } else if (s.mainServer.Send(i, data, count)) {
                s.PeerToChange(i).bytesSent += count;
                CaptureSend(s, i, data, count);
            }
            RecordTraffic(ui, LOG_SEND, i, data, logCount);
        }
    } else if (udp) {
        SendUdpDatagram(s, SelectedChannel(s, ui), data, count);
        RecordTraffic(ui, LOG_SEND, -1, data, logCount);
    } else {
        if (s.mainClient.Send(data, count)) {
            s.PeerToChange(SelectedChannel(s, ui)).bytesSent += count;
            CaptureSend(s, SelectedChannel(s, ui), data, count);
        }
        RecordTraffic(ui, LOG_SEND, -1, data, logCount);
    }
}

bool SendByteToChannels(Session& s, EngineUi& ui, uint8_t value) {
    const bool udp = s.Connection().udp;
    if (s.Connection().serverMode) {
        bool result = true;
        for (int i = 0, n = ListedLines(s); i < n; ++i) {
            if (!ui.IsChannelLineSelected(i))
                continue;
            if (udp) {
                // Each value is one datagram; a line without a peer has no one to send to.
                if (!IsChannelInUse(s, i))
                    continue;
                if (!SendUdpDatagram(s, i, &value, 1))
                    result = false;
            } else if (!s.mainServer.SendByte(i, value)) {
                result = false;
            } else {
                ++s.PeerToChange(i).bytesSent;
                CaptureSend(s, i, &value, 1);
            }
            RecordTraffic(ui, LOG_SEND, i, &value, 1);
        }
        return result;
    }
    if (udp) {
        if (!SendUdpDatagram(s, SelectedChannel(s, ui), &value, 1))
            return false;
        RecordTraffic(ui, LOG_SEND, -1, &value, 1);
        return true;
    }
    if (!s.mainClient.SendByte(value))
        return false;
    ++s.PeerToChange(SelectedChannel(s, ui)).bytesSent;
    CaptureSend(s, SelectedChannel(s, ui), &value, 1);
    RecordTraffic(ui, LOG_SEND, -1, &value, 1);
    return true;
}

void SendAnswer(Session& s, int channel, const ByteBuffer& answer) {
    if (s.Connection().udp) {
        // To the datagram's sender: the channel's peer. (Too large: the endpoint reports it.)
        SendUdpDatagram(s, channel, answer.data(), answer.size());
        return;
    }
    const bool sent = s.Connection().serverMode ? s.mainServer.Send(channel, answer.data(), answer.size())
                                                : s.mainClient.Send(answer.data(), answer.size());
    if (sent) {
        s.PeerToChange(channel).bytesSent += answer.size();
        CaptureSend(s, channel, answer.data(), answer.size());
    }
}

int CloseSelectedChannels(Session& s, EngineUi& ui) {
    if (!s.Connection().serverMode || !IsConnectionOpen(s))
        return 0;
    const int lines = ListedLines(s);
    int closed = 0, connected = 0;
    for (int i = 0; i < lines; ++i) {
        if (ui.IsChannelLineSelected(i) && IsChannelInUse(s, i)) {
            if (s.Connection().udp) {
                FreeUdpChannel(s, ui, i);
            } else {
                s.mainServer.CloseSlot(i);
                SyncChannelLine(s, ui, i);
            }
            ++closed;
        }
        connected += IsChannelInUse(s, i);
    }
    if (closed > 0) {
        ui.SetConnectionCountText(Tr(QT_TRANSLATE_NOOP("Engine", "接続数:%1")).arg(connected));
        RequestIdlePass();
    }
    return closed;
}

void ReportCommError(Session& s, int channel) {
    std::string text;
    if (s.Connection().serverMode) {
        text = channel < 0
                   ? Tr(QT_TRANSLATE_NOOP("Engine",
                                          "カスタム送信でエラーが発生しました\nケーブルを確認してください"))
                         .toStdString()
                   : Tr(QT_TRANSLATE_NOOP("Engine",
                                          "ch%1の接続で通信エラーが発生しました\nケーブルを確認してください"))
                         .arg(channel)
                         .toStdString();
    } else {
        text = Tr(QT_TRANSLATE_NOOP("Engine", "通信エラーが発生しました\nケーブルを確認してください"))
                   .toStdString();
    }
    platform::ShowMessageBox(s.boxOwner, Tr(QT_TRANSLATE_NOOP("Engine", "通信エラー")).toStdString(), text,
                             platform::BoxIcon::Error);
    QR_ASSERT(channel < qrServer::kSlotCount);
    if (channel >= 0)
        s.mainServer.CloseSlot(channel);
}
