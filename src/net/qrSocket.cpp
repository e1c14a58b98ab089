#include "net/qrSocket.h"

#include "net/socketErrors.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kRequestedVersion = 0x0101;

// Host and domain names are UTF-8 on Linux; stored as zero-terminated UTF-16 like the
// names the network host list expects. Broken sequences become '?'.
void CopyUtf8ToUtf16(const char* text, char16_t (&out)[256]) {
    size_t o = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    auto put = [&](char32_t c) {
        if (c >= 0x10000) {
            if (o + 2 >= 256)
                return false;
            c -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            return true;
        }
        if (o + 1 >= 256)
            return false;
        out[o++] = static_cast<char16_t>(c);
        return true;
    };
    while (*s) {
        char32_t c = *s;
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0) {
            ++s;
            if (!put(u'?'))
                break;
            continue;
        }
        if (extra > 0)
            c &= 0x3F >> extra;
        int i = 1;
        for (; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i] & 0x3F);
        }
        if (i <= extra || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            ++s;
            if (!put(u'?'))
                break;
            continue;
        }
        s += extra + 1;
        if (!put(c))
            break;
    }
    out[o] = 0;
}

// Windows lets a process hold far more sockets than Linux's usual soft limit of 1024 fds,
// and a full server needs 1000 client sockets and the listening one besides whatever
// the rest of the process opens. Raise the soft limit once, as far as the hard limit allows.
void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr rlim_t kWanted = 4096;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted)
            return;
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWanted ? kWanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    });
}

net::HostResolver& Resolver() {
    static net::HostResolver resolver;
    return resolver;
}

} // namespace

qrSocket::qrSocket(net::SocketReport report) : report(std::move(report)) {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0)
        CopyUtf8ToUtf16(name, computerName);
    // The NIS/YP domain is the nearest thing Linux has to a LAN group; unset it reads
    // "(none)" or empty, and then there is no group.
    char domain[256] = {};
    if (getdomainname(domain, sizeof domain - 1) == 0 && domain[0] != 0 && std::strcmp(domain, "(none)") != 0)
        CopyUtf8ToUtf16(domain, workgroupName);
}

// Nothing to clean up: Linux has no socket interface start-up to balance, and closing
// the socket is the owning endpoint's business.
qrSocket::~qrSocket() = default;

bool qrSocket::StartSockets() {
    // The socket interface is always there on Linux, so start-up cannot fail; record the
    // version asked for, as a successful start-up would.
    RaiseDescriptorLimit();
    wsaVersion = kRequestedVersion;
    return true;
}

bool qrSocket::ReportSocketError(net::SocketStep step, int slot) {
    const int code = net::LastSocketError();
    if (code != net::kWouldBlock && report)
        report({code, step, slot});
    return false;
}

bool qrSocket::ReportConnectTimeOut(const std::string& host, int port) {
    net::SetLastSocketError(net::kConnectTimedOut);
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    if (report)
        report({net::kConnectTimedOut, net::SocketStep::Connect, -1,
                (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port)});
    return false;
}

void qrSocket::SetResolver(net::HostResolver resolver) {
    Resolver() = std::move(resolver);
}

net::HostResolver qrSocket::CurrentResolver() {
    if (Resolver())
        return Resolver();
    return &qrSocket::DefaultResolve;
}

int qrSocket::DefaultResolve(const std::string& host, std::vector<net::SocketAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return net::TranslateResolverError(rc);
    addresses.clear();
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addr == nullptr ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        net::SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses.empty() ? net::kNoData : net::kNoError;
}
