#pragma once
// The program's run state: the four endpoints, the per-channel received data and peers, the
// send block, the relay and connection settings, the relay's errors, the custom send's data,
// and the custom send tick's place in the pass. One session lives as long as the main window
// (or a headless run, or a test); everything of the engine takes it by reference.
#include "platform/codePage.h"
#include "customsend/customSendData.h"
#include "data/byteBuffer.h"
#include "engine/ruleState.h"
#include "engine/bufferBound.h"
#include "engine/scriptState.h"
#include "engine/captureTap.h"
#include "engine/helperPool.h"
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/socketErrors.h"
#include "net/udpClient.h"
#include "net/udpServer.h"
#include "net/tlsContext.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class EngineUi;

// Index 0..999: server channels; client-mode data lives at index N (the channel count).
inline constexpr int kChannelBufferCount = 1001;
static_assert(kTriggerMarkCount == kChannelBufferCount, "one trigger mark per channel buffer");
static_assert(kRuleChannelCount == kChannelBufferCount, "one rule state per channel buffer");
static_assert(std::tuple_size_v<decltype(BufferBound::dropped)> == kChannelBufferCount, "one count per channel buffer");

// What the main window's connection boxes hold: the engine reads them here when it connects.
struct ConnectionSettings {
    bool serverMode = true;
    QString address;
    QString port = QStringLiteral("1024");
    int channelCount = 0; // the channel list's lines (server mode)
    QString listenAddress = {}; // server mode: a local numeric address; empty for every address
    bool udp = false;     // datagrams instead of a TCP stream
    bool broadcast = false; // UDP: sends to broadcast addresses allowed
    QString multicastGroup; // UDP server mode: a group to join, empty for none

    bool operator==(const ConnectionSettings&) const = default;
};

// The pass-through relay's form, as the settings dialog switched it on.
struct RelaySettings {
    bool on = false;        // "受信データをスルーする"
    bool serverForm = true; // the relay listens ("サーバモード") or connects ("クライアントモード")
};

// One error of a relay endpoint, waiting to be told after the pass.
struct RelayError {
    net::SocketFault fault;
    std::string peer; // the relay client's address, for an error of one
};

// The relay's errors since it was switched on.
struct RelayErrors {
    bool switching = false; // the relay's endpoint is being opened: a failure is its box
    std::vector<RelayError> waiting;
    size_t dropped = 0; // past the waiting limit in one pass: counted, not told one by one
    uint64_t count = 0;
    bool boxRaised = false;
    QString panel; // "データスルー[host][port]"
};

// Who is on a channel: the server's client on a channel line, or, at index N in client mode,
// the server we connected to. A new client on the channel starts its entry afresh.
struct ChannelPeer {
    bool connected = false;
    bool closing = false; // its request ended; its answer still goes out
    QString address;
    int port = 0;
    QDateTime connectedSince; // invalid while no one is connected
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    QString tls; // the TLS version once its handshake is through ("TLSv1.3"); empty over plain TCP
};

// The custom send tick; it has one owner, the custom send, which installs it once.
using SendTickHook = std::function<void(EngineUi&)>;
// When the tick will next act: the milliseconds from nowMs (0: at once), or -1 when no tick
// will act until something changes.
using SendTickDueHook = std::function<int(uint32_t nowMs)>;

// The tick's place in the pass: the owner's hooks and the last millisecond a tick ran.
struct PassTick {
    SendTickHook tick;
    SendTickDueHook due;
    bool ticked = false;
    uint32_t lastTickMs = 0;
};

// How much one pass may receive before it goes back to the event loop, which then paints and
// answers input. Tests set receptions to 1 for the pass of one reception.
struct ReceiveBudget {
    int receptions = 1 << 20;
    size_t bytes = size_t(4) << 20;
    int64_t microseconds = 4000;
};

// Large (the endpoints hold a receive record per slot): make it on the heap.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Before the endpoints: the relay endpoints report into it until they are gone.
    RelayErrors relayErrors;

    qrServer mainServer;
    qrClient mainClient;
    qrServer relayServer;
    qrClient relayClient;
    // The UDP transport's endpoints, used instead of mainServer / mainClient when the
    // connection settings ask for UDP.
    udpServer mainUdpServer;
    udpClient mainUdpClient;
    // The UDP server's slot changes and listed lines the channel lines were last brought in line
    // with (~0: never since it opened): the lines are looked at again only when either moves.
    uint64_t udpLinesSyncedAt = ~uint64_t(0);
    int udpLinesListed = -1;
    // The kernel's drop count of the UDP socket as the log last told it, and when (TickCount).
    uint32_t udpDropsTold = 0;
    uint32_t udpDropsToldMs = 0;

    std::array<ByteBuffer, kChannelBufferCount> channelBuffers;
    // Counts the changes of channel buffers other than the poll cycle's appends (a clear, a
    // load, a copy into one): what remembers a buffer's contents by its length asks this first.
    uint64_t channelRewrites = 0;
    // Channel ch's buffer, for such a change.
    ByteBuffer& ChannelBufferToRewrite(int ch);

    ByteBuffer sendBuffer;
    RelaySettings relay;
    // TLS over the main endpoint, read when it opens; its handshakes wait here to be told.
    net::TlsSettings tls;
    // What rule texts are written in for the peer, and its bytes read in (ruleAnswers' SetTextCode).
    platform::TextCode textCode = platform::TextCode::Cp932;
    std::vector<net::TlsHandshake> handshakes;
    // Server mode without files of its own: the owner fills in its first certificate (false
    // with *reason). Unset, such a server cannot start.
    std::function<bool(net::TlsSettings&, QString* reason)> fillServerFiles;
    // Told when the relay's connect, under way since it was switched on, fails (its box shown
    // and the relay off): the settings dialog clears its check box.
    std::function<void()> relayConnectFailed;
    CustomSendData custom;
    PassTick passTick;
    // The response rules and their per-connection state (engine/ruleAnswers.h changes them).
    RuleState rules;
    // The device script (engine/scriptAnswers.h changes it).
    ScriptState script;
    ReceiveBudget receiveBudget;
    // The other cores' part of a pass with many connections: their reads, and the first touch
    // of the channel buffers' pages their appends are about to write.
    HelperPool helpers{HelperPool::DefaultThreads()};
    // Every reception and send with its time and peers, kept whether or not the log is shown.
    SessionCapture capture;
    // What the channel buffers may hold together, and what it took from each.
    BufferBound bufferBound;
    // Owner of the engine's message boxes (the main window), null without one.
    void* boxOwner = nullptr;

    // A device simulation answers the peers: response rules are on, or a device script runs. Its
    // communication events are then notices rather than boxes, by default.
    bool DeviceSimulationActive() const { return rules.compiled != nullptr || script.device != nullptr; }

    // The connection settings; a change is told to every observer.
    const ConnectionSettings& Connection() const { return connection; }
    void SetConnection(const ConnectionSettings& settings);
    void SetServerMode(bool on);
    void SetAddress(const QString& text);
    void SetPort(const QString& text);
    void SetUdp(bool on);
    // The channel list starts anew with n lines: every listed peer is shown again by the next pass.
    void SetChannelCount(int n);
    void SetListenAddress(const QString& address);
    // An observer is known by its owner, which stops observing before it goes.
    void ObserveConnection(const void* owner, std::function<void(const ConnectionSettings&)> observer);
    void StopObserving(const void* owner);

    // The per-channel peer table, one entry per channel buffer.
    const ChannelPeer& Peer(int channel) const { return peers[size_t(channel)]; }
    std::span<const ChannelPeer> Peers() const { return peers; }
    ChannelPeer& PeerToChange(int channel) { return peers[size_t(channel)]; }
    // Every entry as no one connected (the list was drawn bare).
    void ForgetPeers();

    // Closes the four endpoints (the window's close, the end of a headless run).
    void CloseEndpoints();

private:
    ConnectionSettings connection;
    struct Observer {
        const void* owner;
        std::function<void(const ConnectionSettings&)> observe;
    };
    std::vector<Observer> observers;
    std::array<ChannelPeer, kChannelBufferCount> peers;
};
