#include "net/qrClient.h"

#include "net/hostLookup.h"
#include "net/sendQueue.h"
#include "net/socketErrors.h"
#include "net/tlsSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared by all clients and read when a connect begins, so a change leaves the deadline of a
// connect under way as it is.
int connectTimeoutMs = qrClient::kDefaultConnectTimeoutMs;

int64_t NowMs() {
    return net::MonotonicNowMs();
}

int64_t RealtimeUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The family the socket was made for. AF_UNSPEC, for a descriptor that cannot be asked, matches no
// IPv4 or IPv6 address, so TryAddresses then makes a new socket.
int SocketFamily(int fd) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return AF_UNSPEC;
    return local.ss_family;
}
} // namespace

struct qrClient::Impl {
    net::SendQueues queues{1};
    enum class Phase { Idle, Resolving, Connecting } phase = Phase::Idle;
    std::shared_ptr<net::HostLookup> lookup;
    std::vector<net::SocketAddress> addresses;
    size_t next = 0;  // the address to try next
    int port = 0;
    int64_t deadlineMs = 0;
    int lastErrno = 0; // of the last address tried
    bool socketUsed = false; // a failed connect leaves a socket that cannot connect again
    std::string host; // as given to BeginConnect: the TLS server name
    std::unique_ptr<net::TlsContext> tlsContext; // null: plain TCP
    std::unique_ptr<net::TlsSession> tls;
    net::TlsReport tlsReport;
    int handshakeLimitMs = net::kHandshakeLimitMs;
    int64_t handshakeEndMs = 0;
    bool handshakeFailed = false;
    std::string failedReason;
    // What one read took beyond the record it filled: the next Receives hand it on first.
    size_t readSize = qrClient::kDefaultReadSize;
    std::vector<uint8_t> stage;
    size_t stageAt = 0, stageEnd = 0;
    int64_t stageTimeUs = 0;
};

qrClient::qrClient(net::SocketReport report) : qrSocket(std::move(report)), impl(std::make_unique<Impl>()) {}

qrClient::~qrClient() {
    Close();
}

bool qrClient::Open() {
    if (!StartSockets())
        return false;
    // A socket left from an earlier attempt is replaced, not leaked.
    Close();
    // Made for IPv4 before the address is known; TryAddresses replaces it when the first address
    // is of another family.
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        net::SetLastSocketErrorFromErrno();
        sock = -1;
        return ReportSocketError(net::SocketStep::Open);
    }
    return true;
}

bool qrClient::BeginConnect(const char* host, int port) {
    Impl& m = *impl;
    const std::string name = host != nullptr ? host : "";
    m.phase = Impl::Phase::Idle;
    m.lookup.reset();
    m.addresses.clear();
    m.next = 0;
    m.port = port;
    m.lastErrno = 0;
    m.socketUsed = false;
    // One deadline for the lookup and all addresses together: each further address gets only the
    // time the earlier ones left.
    m.deadlineMs = NowMs() + connectTimeoutMs;
    m.host = name;
    m.handshakeFailed = false;
    m.failedReason.clear();
    net::SocketAddress numeric;
    if (net::ParseNumericAddress(name, port, numeric)) {
        m.addresses.push_back(numeric);
        return TryAddresses() >= 0;
    }
    m.lookup = net::StartHostLookup(name);
    if (!m.lookup)
        return Fail(net::SocketStep::Connect);
    m.phase = Impl::Phase::Resolving;
    // Asked at once because the lookup may be finished already, as it is when it had to run on
    // this thread.
    return ContinueConnect() >= 0;
}

int qrClient::ContinueConnect() {
    Impl& m = *impl;
    if (m.phase == Impl::Phase::Resolving) {
        int code = net::kNoError;
        std::vector<net::SocketAddress> found;
        if (!m.lookup->Take(code, found)) {
            if (NowMs() < m.deadlineMs)
                return 0;
            ReportConnectTimeOut(m.host, m.port);
            Close();
            return -1;
        }
        m.lookup.reset();
        if (code == net::kNoError && found.empty())
            code = net::kNoData;
        if (code != net::kNoError) {
            net::SetLastSocketError(code);
            Fail(net::SocketStep::Connect);
            return -1;
        }
        m.addresses = std::move(found);
        for (net::SocketAddress& a : m.addresses)
            a.SetPort(m.port);
        m.next = 0;
        return TryAddresses();
    }
    if (m.phase != Impl::Phase::Connecting)
        return connected ? 1 : -1;
    pollfd p{sock, POLLOUT, 0};
    int rc;
    do
        rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        if (NowMs() < m.deadlineMs)
            return 0;
        ReportConnectTimeOut(m.host, m.port);
        Close();
        return -1;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (rc < 0)
        err = errno;
    else if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
        err = errno;
    if (err == 0)
        return Connected();
    m.lastErrno = err;
    ++m.next;
    return TryAddresses();
}

// The socket is connected: over TLS the handshake starts (and goes on in Receive).
int qrClient::Connected() {
    // The phase ends before TLS starts, so IsConnecting is false during the handshake and the
    // connect deadline no longer applies.
    impl->phase = Impl::Phase::Idle;
    connected = true;
    return StartTls(impl->host) ? 1 : -1;
}

// Starts a connect to each address from next on until one succeeds or is in progress. An address
// that fails at once is passed over in the same call; one that fails later brings ContinueConnect
// back here with next moved on. When the list is used up, the errno of the last failure is
// reported.
int qrClient::TryAddresses() {
    Impl& m = *impl;
    for (; m.next < m.addresses.size(); ++m.next) {
        const net::SocketAddress& a = m.addresses[m.next];
        // The socket from Open serves the first address if the family fits; after one connect
        // attempt it is replaced.
        if (sock < 0 || m.socketUsed || SocketFamily(sock) != a.Family()) {
            if (sock >= 0)
                ::close(sock);
            sock = ::socket(a.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (sock < 0) {
                m.lastErrno = errno;
                continue; // this family may be missing here; the next address may do
            }
        }
        m.socketUsed = true;
        const int flags = ::fcntl(sock, F_GETFL);
        if (flags >= 0)
            ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        if (::connect(sock, a.Get(), a.length) == 0)
            return Connected();
        const int err = errno;
        // A connect interrupted by a signal goes on in the background just as one in progress
        // does, so both are waited for in the same way.
        if (err == EINPROGRESS || err == EINTR) {
            m.phase = Impl::Phase::Connecting;
            return 0;
        }
        m.lastErrno = err;
    }
    // ENOTSOCK stands in when no attempt has left an errno.
    net::SetLastSocketError(net::TranslateErrno(m.lastErrno != 0 ? m.lastErrno : ENOTSOCK));
    Fail(net::SocketStep::Connect);
    return -1;
}

bool qrClient::IsConnecting() const {
    return impl->phase != Impl::Phase::Idle;
}

int qrClient::ConnectWaitHandle() const {
    switch (impl->phase) {
    case Impl::Phase::Resolving:
        return impl->lookup ? impl->lookup->readyFd : -1;
    case Impl::Phase::Connecting:
        return sock;
    default:
        return -1;
    }
}

bool qrClient::ConnectWaitsForWrite() const {
    return impl->phase == Impl::Phase::Connecting;
}

int qrClient::ConnectDueInMs() const {
    if (!IsConnecting())
        return -1;
    const int64_t left = impl->deadlineMs - NowMs();
    // Clamped to what poll takes as a time-out: with the deadline at 21000 and the clock at 20400
    // it is 600, and from 21000 on it is 0, so that a caller never gets a negative, endless wait.
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
}

bool qrClient::Connect(const char* host, int port) {
    if (!BeginConnect(host, port))
        return false;
    while (IsConnecting()) {
        // The result of poll is not needed: whether the handle is ready, the time is up or a
        // signal came, ContinueConnect finds out which and the loop waits again if nothing is
        // decided.
        pollfd p{ConnectWaitHandle(), short(ConnectWaitsForWrite() ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, ConnectDueInMs());
        if (ContinueConnect() < 0)
            return false;
    }
    return connected;
}

void qrClient::SetConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }
int qrClient::ConnectTimeout() { return connectTimeoutMs; }

bool qrClient::Fail(net::SocketStep step) {
    ReportSocketError(step);
    Close();
    return false;
}

bool qrClient::Send(const uint8_t* data, size_t count) {
    // Bad arguments are refused without touching the connection, while a failed send below reports
    // and closes it. A null pointer is accepted with a count of 0.
    if (count > static_cast<size_t>(PTRDIFF_MAX) || (count > 0 && data == nullptr))
        return false;
    if (sock < 0) {
        net::SetLastSocketError(net::TranslateErrno(ENOTSOCK));
        return Fail(net::SocketStep::Send);
    }
    if (!impl->queues.Send(0, sock, data, count))
        return Fail(net::SocketStep::Send);
    return true;
}

bool qrClient::SendByte(uint8_t value) {
    return Send(&value, 1);
}

int qrClient::Receive() {
    if (sock < 0) {
        net::SetLastSocketError(net::TranslateErrno(ENOTSOCK));
        Fail(net::SocketStep::Receive);
        return -1;
    }
    if (impl->tls && !impl->tls->Established()) {
        const int step = StepHandshake();
        if (step <= 0) {
            lastReceive.length = 0;
            return step;
        }
    }
    // What earlier sends left behind goes out first.
    if (!impl->queues.Flush(0, sock)) {
        Fail(net::SocketStep::Send);
        return -1;
    }
    Impl& m = *impl;
    if (m.stageAt < m.stageEnd) {
        const size_t take = std::min(m.stageEnd - m.stageAt, kReceiveSize);
        std::memcpy(lastReceive.data, m.stage.data() + m.stageAt, take);
        m.stageAt += take;
        lastReceive.length = static_cast<int32_t>(take);
        lastReceive.timeUs = m.stageTimeUs;
        return static_cast<int>(take);
    }
    const bool staging = m.readSize > kReceiveSize;
    if (staging && m.stage.size() < m.readSize)
        m.stage.resize(m.readSize);
    uint8_t* into = staging ? m.stage.data() : lastReceive.data;
    const size_t want = staging ? m.readSize : kReceiveSize;
    long n = m.tls ? m.tls->Read(into, want) : ::recv(sock, into, want, 0);
    if (n > 0) {
        lastReceive.timeUs = RealtimeUs();
        if (staging) {
            m.stageTimeUs = lastReceive.timeUs;
            m.stageEnd = size_t(n);
            m.stageAt = std::min(size_t(n), kReceiveSize);
            std::memcpy(lastReceive.data, m.stage.data(), m.stageAt);
            n = long(m.stageAt);
        }
    }
    if (n == 0) {
        // The server closed, perhaps only its sending side: it gets what is queued, and
        // the caller tells the user about the close, not us.
        if (!impl->queues.FlushBeforeClose(0, sock))
            ReportSocketError(net::SocketStep::Send);
        Close();
        return -1;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            net::SetLastSocketErrorFromErrno();
            Fail(net::SocketStep::Receive);
            return -1;
        }
        n = 0;
    }
    lastReceive.length = static_cast<int32_t>(n);
    return static_cast<int>(n);
}

void qrClient::Close() {
    if (impl->tls) {
        impl->tls->Close();
        impl->tls.reset();
        impl->queues.SetTls(0, nullptr);
    }
    impl->phase = Impl::Phase::Idle;
    impl->lookup.reset(); // its thread finishes into nothing
    if (sock >= 0) {
        if (!resetting) // a shutdown would send a FIN before the reset
            ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        sock = -1;
    }
    connected = false;
    impl->queues.Drop(0);
    impl->stageAt = impl->stageEnd = 0;
}

bool qrClient::HasStaged() const {
    return impl->stageAt < impl->stageEnd;
}

void qrClient::SetReadSize(size_t bytes) {
    // Whole records: a read that ends inside one would cut the next reception short.
    impl->readSize = std::clamp(bytes, kReceiveSize, kMaxReadSize) / kReceiveSize * kReceiveSize;
}

void qrClient::Reset() {
    if (sock >= 0) {
        const linger hard{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    resetting = true;
    Close();
    resetting = false;
}

size_t qrClient::PendingBytes() const {
    return impl->queues.Pending(0);
}

void qrClient::SetSendQueueLimits(size_t perConnection, size_t total) {
    impl->queues.SetLimits(perConnection, total);
}

bool qrClient::SetTls(const net::TlsSettings& settings, std::string* reason) {
    if (!settings.enabled) {
        impl->tlsContext.reset();
        return true;
    }
    // Configured on the side and put in place only when that succeeds, so a failure leaves the
    // former context in use.
    auto context = std::make_unique<net::TlsContext>();
    if (!context->Configure(false, settings, reason))
        return false;
    impl->tlsContext = std::move(context);
    return true;
}

bool qrClient::UsesTls() const {
    return impl->tlsContext != nullptr;
}

void qrClient::SetTlsReport(net::TlsReport report) {
    impl->tlsReport = std::move(report);
}

bool qrClient::IsHandshaking() const {
    return impl->tls && !impl->tls->Established();
}

bool qrClient::HandshakeFailed() const {
    return impl->handshakeFailed;
}

const std::string& qrClient::HandshakeReason() const {
    return impl->failedReason;
}

const net::TlsHandshake* qrClient::Tls() const {
    // Points into the session, so it is valid only until Close destroys that.
    return impl->tls && impl->tls->Established() ? &impl->tls->Info() : nullptr;
}

bool qrClient::WantsWrite() const {
    return impl->tls && impl->tls->WantsWrite();
}

void qrClient::SetHandshakeLimit(int milliseconds) {
    // A negative limit counts as 0. The end time of a handshake is fixed in StartTls, so one under
    // way keeps its own.
    impl->handshakeLimitMs = std::max(0, milliseconds);
}

int qrClient::HandshakeDueInMs() const {
    if (!IsHandshaking())
        return -1;
    const int64_t left = impl->handshakeEndMs - NowMs();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
}

// The handshake starts at once and goes on in Receive, so that the connect never waits for it.
bool qrClient::StartTls(const std::string& host) {
    impl->handshakeFailed = false;
    impl->failedReason.clear();
    if (!impl->tlsContext)
        return true;
    // The session is handed to the queue before the handshake begins, so that sends made meanwhile
    // go through it and not as plain bytes.
    impl->tls = std::make_unique<net::TlsSession>();
    impl->queues.SetTls(0, impl->tls.get());
    impl->handshakeEndMs = NowMs() + impl->handshakeLimitMs;
    if (!impl->tls->Begin(*impl->tlsContext, sock, host)) {
        impl->handshakeFailed = true;
        // The reason is copied and the report made before Close, which destroys the session that
        // holds them.
        impl->failedReason = impl->tls->Info().reason;
        if (impl->tlsReport)
            impl->tlsReport(impl->tls->Info());
        Close();
        return false;
    }
    // The client speaks first: its hello goes out now, the rest as the server answers.
    return StepHandshake() >= 0;
}

int qrClient::StepHandshake() {
    // The step is taken before the clock is read, so a handshake that completes just past its
    // limit still counts as done.
    const net::TlsSession::Step step = impl->tls->Handshake();
    const bool pending = step == net::TlsSession::Step::WantRead || step == net::TlsSession::Step::WantWrite;
    if (pending && NowMs() < impl->handshakeEndMs)
        return 0;
    if (pending)
        impl->tls->GiveUp(impl->handshakeLimitMs);
    // Copied after GiveUp, so that it describes the time-out as well, and kept apart from the
    // session, which a report may cause to be closed.
    net::TlsHandshake info = impl->tls->Info();
    if (pending || step == net::TlsSession::Step::Failed) {
        impl->handshakeFailed = true;
        impl->failedReason = info.reason;
        if (impl->tlsReport)
            impl->tlsReport(info);
        Close();
        return -1;
    }
    if (impl->tlsReport)
        impl->tlsReport(info);
    return 1;
}
