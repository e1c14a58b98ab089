#include "engine/udpConnection.h"

#include "engine/captureTap.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/relay.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "net/socketErrors.h"
#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/messageBox.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <string>

namespace {

void Warn(const Session& s, const std::string& text) {
    platform::ShowMessageBox(s.boxOwner, QCoreApplication::translate("Engine", "警告").toStdString(), text,
                             platform::BoxIcon::Warning);
}

void RecordPeer(const Session& s, EngineUi& ui, uint32_t type, int channel) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Client(type, channel, QString::fromLatin1(s.mainUdpServer.PeerAddress(channel))));
}

void RecordConnection(const Session& s, EngineUi& ui, uint32_t type) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Connection(type, LogSourceText(s.Connection().serverMode, s.Connection().address)));
}

int ListedLines(const Session& s) {
    return std::clamp(s.Connection().channelCount, 0, udpServer::kSlotCount);
}

// One past the last listed line: with 20 lines the server uses 0 to 19 and the client 20. The
// clamp keeps a larger count inside the buffer and peer arrays.
int ClientIndex(const Session& s) {
    return std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
}

// Brings channel line i and its peer entry in line with the peer table, logging a peer that
// took the channel or gave it up.
bool SyncUdpLine(Session& s, EngineUi& ui, int i) {
    const udpServer& server = s.mainUdpServer;
    const bool inUse = server.IsSlotInUse(i);
    const ChannelPeer& now = s.Peer(i);
    const QString address = inUse ? QString::fromLatin1(server.PeerAddress(i)) : QString();
    const int port = inUse ? server.PeerPort(i) : 0;
    if (inUse == now.connected && (!inUse || (now.address == address && now.port == port)))
        return inUse;
    ChannelPeer& peer = s.PeerToChange(i);
    if (now.connected) { // the peer went (or another sender took the freed slot in one pass)
        CaptureClosed(s, i, !inUse);
        ScriptClientLeft(s, i);
        RulesClientLeft(s, i);
    }
    if (now.connected && inUse)
        RecordPeer(s, ui, LOG_PEER_OUT, i);
    peer = ChannelPeer{};
    if (inUse) {
        peer.connected = true;
        peer.address = address;
        peer.port = port;
        peer.connectedSince = QDateTime::currentDateTime();
        ui.SetChannelLine(i, PeerChannelText(i, address));
    } else {
        ui.SetChannelLine(i, BareChannelText(i));
    }
    RecordPeer(s, ui, inUse ? LOG_PEER_IN : LOG_PEER_OUT, i);
    if (inUse) {
        ScriptClientArrived(s, ui, i);
        RulesClientArrived(s, ui, i); // the greeting goes to the new sender
    }
    return inUse;
}

// Each datagram is appended as it came and logged as one reception.
void Store(Session& s, EngineUi& ui, int channel, int32_t logChannel, const uint8_t* data, size_t length) {
    ByteBuffer& buffer = s.channelBuffers[size_t(channel)];
    buffer.append(data, length);
    s.bufferBound.appended += length;
    s.PeerToChange(channel).bytesReceived += length;
    CaptureReception(s, channel, data, int32_t(length));
    if (LogModel& log = ui.Log(); log.IsRecording()) // an empty datagram is a row of its own
        log.Add(LogEntry::Datagram(LOG_RECEIVE, logChannel, data, int32_t(length)));
    ScriptReceivedWhole(s, ui, channel, data, int32_t(length));
    RulesReceivedWhole(s, ui, channel, data, int32_t(length));
}

void Notice(EngineUi& ui, const QString& text) {
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.AddNotice(text);
    ui.TellNotice(text);
}

uint32_t KernelDrops(const Session& s) {
    return s.Connection().serverMode ? s.mainUdpServer.KernelDrops() : s.mainUdpClient.KernelDrops();
}

// Datagrams the kernel dropped are never hidden: a notice once the count grew, at most one a
// second while a flood goes on (the pass wakes for the last one, WatchUdp).
void TellKernelDrops(Session& s, EngineUi& ui) {
    const uint32_t drops = KernelDrops(s);
    const uint32_t now = platform::TickCount();
    if (drops == s.udpDropsTold || (s.udpDropsToldMs != 0 && now - s.udpDropsToldMs < kUdpDropNoticeMs))
        return;
    Notice(ui, QCoreApplication::translate(
                   "Engine", "UDP: 受信バッファがあふれたため、データグラム%1個が破棄されました（累計%2個）")
                   .arg(drops - s.udpDropsTold)
                   .arg(drops));
    s.udpDropsTold = drops;
    s.udpDropsToldMs = now == 0 ? 1 : now;
}

void ShowGrowth(Session& s, EngineUi& ui, int shown, size_t shownBefore) {
    if (shown < 0)
        return;
    // Compared with the size from before the poll, so the view is extended once per poll however
    // many datagrams arrived.
    const ByteBuffer& buffer = s.channelBuffers[size_t(shown)];
    if (buffer.size() == shownBefore)
        return;
    ui.ReceiveViewGrew(buffer, shownBefore);
    ui.SetStatusText(kPanelReceived, ReceivedCountText(buffer.size()));
}

void PollUdpServer(Session& s, EngineUi& ui) {
    udpServer& server = s.mainUdpServer;
    const int shown = SelectedChannel(s, ui);
    const size_t shownBefore = shown >= 0 ? s.channelBuffers[size_t(shown)].size() : 0;
    server.SetSlotLimit(ListedLines(s));
    // Peers on slots the list no longer shows (it was shortened) go quietly.
    int active[udpServer::kSlotCount];
    for (int k = 0, n = server.ActiveSlots(active); k < n; ++k)
        if (active[k] >= ListedLines(s))
            server.CloseSlot(active[k]);
    server.Poll();
    // A server must not stop for a peer that went away: a record, not a box.
    for (const udpServer::UnreachablePeer& u : server.TakeUnreachablePeers())
        if (LogModel& log = ui.Log(); log.IsRecording())
            log.AddNotice(
                QStringLiteral("UDP ch%1: %2 %3")
                    .arg(u.slot)
                    .arg(QString::fromStdString(u.address), QString::fromUtf8(net::ErrorMessage(u.code))));
    const int lines = ListedLines(s);
    // Most polls bring datagrams of known senders only: the lines stay as they are.
    if (server.SlotChanges() != s.udpLinesSyncedAt || lines != s.udpLinesListed) {
        int connected = 0;
        for (int i = 0; i < lines; ++i)
            connected += SyncUdpLine(s, ui, i);
        ui.SetConnectionCountText(QCoreApplication::translate("Engine", "接続数:%1").arg(connected));
        s.udpLinesSyncedAt = server.SlotChanges();
        s.udpLinesListed = lines;
    }
    // After the arrivals, senders past the channels are told once per episode, as notices: a box
    // per sender would stop the server while they go on sending.
    for (const udpServer::OverLimit& e : server.TakeOverLimit())
        Notice(ui, e.begins
                       ? QCoreApplication::translate(
                             "Engine",
                             "UDP: 全チャンネルが使用中のため、新しい送信元のデータグラムを破棄しています"
                             "（最初の送信元 %1）")
                             .arg(QString::fromStdString(e.firstSender))
                       : QCoreApplication::translate(
                             "Engine", "UDP: チャンネルに空きができました（破棄したデータグラム %1個）")
                             .arg(qulonglong(e.dropped)));
    TellKernelDrops(s, ui);
    const net::DatagramBatch& batch = server.Datagrams();
    for (const net::Datagram& d : batch.items)
        if (d.slot < lines) {
            Store(s, ui, d.slot, d.slot, batch.Data(d), d.length);
            if (d.slot == shown)
                ForwardToRelay(s, batch.Data(d), d.length);
        }
    ShowGrowth(s, ui, shown, shownBefore);
}

// Fills the client's entry from the settings, so the address is the one the user entered and the
// connected time starts now.
void NoteUdpServerPeer(Session& s) {
    ChannelPeer& peer = s.PeerToChange(ClientIndex(s));
    peer = ChannelPeer{};
    peer.connected = true;
    peer.address = s.Connection().address;
    peer.port = PortFromText(s.Connection().port);
    peer.connectedSince = QDateTime::currentDateTime();
}

void PollUdpClient(Session& s, EngineUi& ui) {
    const int index = ClientIndex(s);
    const size_t before = s.channelBuffers[size_t(index)].size();
    if (s.mainUdpClient.Receive() == -1) {
        s.PeerToChange(index) = ChannelPeer{};
        ScriptClientLeft(s, index);
        RulesClientLeft(s, index);
        UpdateConnectionStatus(s, ui);
        RecordConnection(s, ui, LOG_SERVER_LOST);
        return;
    }
    TellKernelDrops(s, ui);
    const net::DatagramBatch& batch = s.mainUdpClient.Datagrams();
    for (const net::Datagram& d : batch.items) {
        Store(s, ui, index, -1, batch.Data(d), d.length);
        ForwardToRelay(s, batch.Data(d), d.length);
    }
    ShowGrowth(s, ui, index, before);
}

} // namespace

bool IsUdpOpen(const Session& s) {
    return s.Connection().serverMode ? s.mainUdpServer.IsListening() : s.mainUdpClient.IsConnected();
}

bool IsChannelInUse(const Session& s, int i) {
    return s.Connection().udp ? s.mainUdpServer.IsSlotInUse(i) : s.mainServer.IsSlotInUse(i);
}

void ServeUdpConnecting(Session& s, EngineUi& ui) {
    const int outcome = s.mainUdpClient.ContinueConnect(); // a failure shows its box here
    if (outcome == 0)
        return;
    if (outcome > 0)
        NoteUdpServerPeer(s);
    RecordConnection(s, ui, outcome > 0 ? LOG_START : LOG_ERROR);
    if (outcome > 0) {
        ScriptClientArrived(s, ui, ClientIndex(s));
        RulesClientArrived(s, ui, ClientIndex(s));
    }
    UpdateConnectionStatus(s, ui);
    RequestIdlePass(); // the passes serve the socket now, or nothing
}

bool PollUdp(Session& s, EngineUi& ui) {
    if (s.Connection().serverMode) {
        PollUdpServer(s, ui);
        return s.mainUdpServer.MoreWaiting();
    }
    PollUdpClient(s, ui);
    // The poll may just have lost the connection, so that is checked before asking for more data.
    return s.mainUdpClient.IsConnected() && s.mainUdpClient.MoreWaiting();
}

bool ToggleUdpConnection(Session& s, EngineUi& ui) {
    const ConnectionSettings& settings = s.Connection();
    const auto record = [&s, &ui](uint32_t type) { RecordConnection(s, ui, type); };
    if (!settings.serverMode && s.mainUdpClient.IsConnecting()) {
        s.mainUdpClient.Close(); // the lookup is given up
        record(LOG_STOP);
        return true;
    }
    if (IsUdpOpen(s)) {
        CaptureClosedAll(s);
        if (settings.serverMode) {
            s.mainUdpServer.CloseAll();
            s.ForgetPeers();
            for (int i = 0, n = ListedLines(s); i < n; ++i)
                ui.SetChannelLine(i, BareChannelText(i));
        } else {
            s.mainUdpClient.Close();
            s.PeerToChange(ClientIndex(s)) = ChannelPeer{};
            ScriptClientLeft(s, ClientIndex(s));
            RulesClientLeft(s, ClientIndex(s));
        }
        record(LOG_STOP);
        return true;
    }
    const int port = PortFromText(settings.port);
    s.udpDropsTold = s.udpDropsToldMs = 0; // the new socket counts from 0
    bool result;
    if (settings.serverMode) {
        udpServer& server = s.mainUdpServer;
        result = server.Listen(port, settings.listenAddress.trimmed().toStdString());
        if (result) {
            server.SetBroadcast(settings.broadcast);
            const QString group = settings.multicastGroup.trimmed();
            // A group that cannot be joined is reported; the port stays bound for unicast.
            if (!group.isEmpty())
                server.JoinGroup(group.toStdString());
        }
    } else {
        s.mainUdpClient.SetBroadcast(settings.broadcast);
        const std::string host = platform::WideToAnsi(settings.address.toStdU16String());
        result = s.mainUdpClient.BeginConnect(host.c_str(), port);
        if (result && s.mainUdpClient.IsConnecting())
            return true; // a name: the passes wait on its lookup, which tells the outcome
        if (result)
            NoteUdpServerPeer(s);
    }
    record(result ? LOG_START : LOG_ERROR);
    if (result && !settings.serverMode) {
        ScriptClientArrived(s, ui, ClientIndex(s));
        RulesClientArrived(s, ui, ClientIndex(s));
    }
    return result;
}

void FreeUdpChannel(Session& s, EngineUi& ui, int channel) {
    if (!s.Connection().serverMode || channel < 0 || channel >= ListedLines(s))
        return;
    s.mainUdpServer.CloseSlot(channel);
    // Synced at once, so the line, the peer entry and the rule state do not wait for the next
    // poll.
    SyncUdpLine(s, ui, channel);
}

bool UdpBlockFits(const Session& s, size_t count) {
    if (count <= net::kMaxDatagram)
        return true;
    Warn(s, QCoreApplication::translate("Engine", "送信データが1データグラムに収まりません（最大%1バイト）\n"
                                                  "%2バイトのデータは送信しませんでした")
                .arg(qulonglong(net::kMaxDatagram))
                .arg(qulonglong(count))
                .toStdString());
    return false;
}

bool SendUdpDatagram(Session& s, int channel, const uint8_t* data, size_t count) {
    const bool sent = s.Connection().serverMode ? s.mainUdpServer.Send(channel, data, count)
                                                : s.mainUdpClient.Send(data, count);
    // A client sends whatever the channel, which then only says where to count. With a negative
    // channel the datagram goes out uncounted and uncaptured.
    if (sent && channel >= 0) {
        s.PeerToChange(channel).bytesSent += count;
        CaptureSend(s, channel, data, count);
    }
    return sent;
}

QString UdpDropSummary(const Session& s) {
    if (!s.Connection().udp || !IsUdpOpen(s))
        return {};
    const uint32_t drops = KernelDrops(s);
    const uint64_t refused = s.Connection().serverMode ? s.mainUdpServer.RefusedDatagrams() : 0;
    QStringList parts;
    if (drops > 0)
        parts << QCoreApplication::translate("Engine", "受信バッファあふれ %1個").arg(drops);
    if (refused > 0)
        parts << QCoreApplication::translate("Engine", "チャンネル不足 %1個").arg(qulonglong(refused));
    return parts.isEmpty() ? QString()
                           : QCoreApplication::translate("Engine", "破棄したデータグラム: ") +
                                 parts.join(QCoreApplication::translate("Engine", "、"));
}

void WatchUdp(const Session& s, PassWait& wait) {
    if (IsUdpOpen(s) && KernelDrops(s) != s.udpDropsTold) {
        const uint32_t since = platform::TickCount() - s.udpDropsToldMs;
        const int due = since >= kUdpDropNoticeMs ? 0 : int(kUdpDropNoticeMs - since);
        if (wait.dueInMs < 0 || wait.dueInMs > due)
            wait.dueInMs = due;
    }
    if (s.Connection().serverMode) {
        const udpServer& server = s.mainUdpServer;
        wait.Watch(server.WaitHandle(), server.PendingBytes() > 0);
        wait.again = wait.again || server.MoreWaiting();
        const int idleDue = server.IdleDueInMs(); // a quiet peer's release
        if (idleDue >= 0 && (wait.dueInMs < 0 || wait.dueInMs > idleDue))
            wait.dueInMs = idleDue;
    } else if (s.mainUdpClient.IsConnecting()) {
        wait.Watch(s.mainUdpClient.ConnectWaitHandle());
        const int due = s.mainUdpClient.ConnectDueInMs();
        if (due >= 0 && (wait.dueInMs < 0 || wait.dueInMs > due))
            wait.dueInMs = due;
    } else {
        const udpClient& client = s.mainUdpClient;
        wait.Watch(client.Socket(), client.PendingBytes() > 0);
        wait.again = wait.again || client.MoreWaiting();
    }
}
