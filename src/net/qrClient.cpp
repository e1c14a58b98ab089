#include "net/qrClient.h"

#include "net/sendQueue.h"
#include "net/socketErrors.h"
#include "net/tlsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr size_t kReceiveSize = sizeof(SlotReceive::data);

// Dotted text is an address as it stands; inet_addr also takes the short forms
// ("127.1") that users type.
bool ParseDotted(const std::string& host, in_addr& address) {
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    in_addr_t value = ::inet_addr(host.c_str());
    if (value == INADDR_NONE)
        return false;
    address.s_addr = value;
    return true;
}

int connectTimeoutMs = qrClient::kDefaultConnectTimeoutMs;

// Connects as a blocking call would, but gives up after connectTimeoutMs: Linux retries an
// unanswered SYN for about two minutes, and the window does not respond meanwhile.
int ConnectBlocking(int fd, const sockaddr_in& remote) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do
                rc = ::poll(&p, 1, connectTimeoutMs);
            while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                err = ETIMEDOUT;
            } else if (rc < 0) {
                err = errno;
            } else {
                socklen_t size = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
                    err = errno;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return err;
}
} // namespace

struct qrClient::Impl {
    net::SendQueues queues{1};
    std::unique_ptr<net::TlsContext> tlsContext; // null: plain TCP
    std::unique_ptr<net::TlsSession> tls;
    net::TlsReport tlsReport;
    bool handshakeFailed = false;
    std::string failedReason;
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
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        net::SetLastSocketErrorFromErrno();
        sock = -1;
        return ReportSocketError(net::SocketStep::Open);
    }
    return true;
}

bool qrClient::Connect(const char* host, int port) {
    std::string name = host != nullptr ? host : "";
    in_addr address{};
    if (!ParseDotted(name, address)) {
        int code = Resolve(name, address);
        if (code != net::kNoError) {
            net::SetLastSocketError(code);
            return Fail(net::SocketStep::Connect);
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr = address;
    // Still blocking: the call waits until the platform has connected or given up.
    int err = ConnectBlocking(sock, remote);
    if (err != 0) {
        net::SetLastSocketError(net::TranslateErrno(err));
        return Fail(net::SocketStep::Connect);
    }
    int flags = ::fcntl(sock, F_GETFL);
    if (flags >= 0)
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    connected = true;
    return StartTls(name);
}

void qrClient::SetConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }

bool qrClient::Fail(net::SocketStep step) {
    ReportSocketError(step);
    Close();
    return false;
}

bool qrClient::Send(const uint8_t* data, size_t count) {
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
    long n = impl->tls ? impl->tls->Read(lastReceive.data, kReceiveSize)
                       : ::recv(sock, lastReceive.data, kReceiveSize, 0);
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
    if (sock >= 0) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        sock = -1;
    }
    connected = false;
    impl->queues.Drop(0);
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
    return impl->tls && impl->tls->Established() ? &impl->tls->Info() : nullptr;
}

bool qrClient::WantsWrite() const {
    return impl->tls && impl->tls->WantsWrite();
}

// The handshake starts at once and goes on in Receive, so that the connect never waits for it.
bool qrClient::StartTls(const std::string& host) {
    impl->handshakeFailed = false;
    impl->failedReason.clear();
    if (!impl->tlsContext)
        return true;
    impl->tls = std::make_unique<net::TlsSession>();
    impl->queues.SetTls(0, impl->tls.get());
    if (!impl->tls->Begin(*impl->tlsContext, sock, host)) {
        impl->handshakeFailed = true;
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
    const net::TlsSession::Step step = impl->tls->Handshake();
    if (step == net::TlsSession::Step::WantRead || step == net::TlsSession::Step::WantWrite)
        return 0;
    net::TlsHandshake info = impl->tls->Info();
    if (step == net::TlsSession::Step::Failed) {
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
