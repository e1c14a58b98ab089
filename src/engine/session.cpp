#include "engine/session.h"

#include "engine/relay.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/socketErrorBox.h"

#include <utility>

namespace {

// The main endpoints' errors: their box, and a reset's end of its connection in the capture.
net::SocketReport MainErrorReport(Session& s) {
    // The report holds the session by reference, which stays valid because a Session cannot be
    // copied or moved.
    return [&s](const net::SocketFault& fault) {
        CaptureFault(s, fault, false);
        ShowSocketErrorBox(fault);
    };
}

// The settings with one value changed, for the setters of a single value.
template <typename T, typename V>
ConnectionSettings With(ConnectionSettings s, T ConnectionSettings::*field, V&& value) {
    s.*field = std::forward<V>(value);
    return s;
}

} // namespace

Session::Session()
    : mainServer(MainErrorReport(*this)), mainClient(MainErrorReport(*this)),
      relayServer(RelayErrorReport(*this)), relayClient(RelayErrorReport(*this)), mainUdpServer(SocketErrorBox()),
      mainUdpClient(SocketErrorBox()) {
    SetCaptureLimit(*this, kCaptureLimitDefaultMiB);
    auto keep = [this](const net::TlsHandshake& h) { handshakes.push_back(h); };
    mainServer.SetTlsReport(keep);
    mainClient.SetTlsReport(keep);
    mainServer.SetParallelReads([this](size_t count, const std::function<void(size_t)>& job) { helpers.ForEach(count, job); });
}

Session::~Session() = default;

ByteBuffer& Session::ChannelBufferToRewrite(int ch) {
    ++channelRewrites;
    bufferBound.dropped[size_t(ch)] = 0; // its contents are the user's now
    return channelBuffers[size_t(ch)];
}

void Session::SetConnection(const ConnectionSettings& settings) {
    // Equal settings end here, so an observer that sets the same value again does not start
    // another round.
    if (settings == connection)
        return;
    connection = settings;
    const auto observing = observers; // an observer may stop observing while told
    for (const Observer& o : observing)
        o.observe(connection);
}

void Session::SetServerMode(bool on) {
    SetConnection(With(connection, &ConnectionSettings::serverMode, on));
}

void Session::SetAddress(const QString& text) {
    SetConnection(With(connection, &ConnectionSettings::address, text));
}

void Session::SetPort(const QString& text) {
    SetConnection(With(connection, &ConnectionSettings::port, text));
}

void Session::SetUdp(bool on) {
    SetConnection(With(connection, &ConnectionSettings::udp, on));
}

void Session::SetChannelCount(int n) {
    // Runs even when n is the current count, where SetConnection returns early without telling
    // anyone.
    ForgetPeers();
    SetConnection(With(connection, &ConnectionSettings::channelCount, n));
}

void Session::SetListenAddress(const QString& address) {
    SetConnection(With(connection, &ConnectionSettings::listenAddress, address));
}

void Session::ObserveConnection(const void* owner, std::function<void(const ConnectionSettings&)> observer) {
    observers.push_back(Observer{owner, std::move(observer)});
}

void Session::StopObserving(const void* owner) {
    std::erase_if(observers, [owner](const Observer& o) { return o.owner == owner; });
}

void Session::ForgetPeers() {
    for (int i = 0; i < qrServer::kSlotCount; ++i)
        peers[size_t(i)] = ChannelPeer{};
    udpLinesSyncedAt = ~uint64_t(0); // the lines are drawn again from the slots
    const std::vector<int> live = rules.live;
    for (const int ch : live)
        if (ch < qrServer::kSlotCount)
            RulesClientLeft(*this, ch);
    if (script.device)
        for (const int ch : script.device->OpenChannels())
            if (ch < qrServer::kSlotCount)
                ScriptClientLeft(*this, ch);
}

void Session::CloseEndpoints() {
    mainServer.CloseAll();
    mainClient.Close();
    relayServer.CloseAll();
    relayClient.Close();
    mainUdpServer.CloseAll();
    mainUdpClient.Close();
}
