/*
 * Converts between socket addresses and their numeric text, and lists the machine's own addresses,
 * all without a name lookup. Parsing builds its result in a local address and hands it to the
 * caller only on success, so a refused text leaves the caller's address as it was. The interface
 * list goes through the same text conversion as any other address, so equal addresses read alike
 * wherever they are shown.
 */
#include "net/socketAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace net {

// The family must be set before the call, because it selects the field to write; on a
// default-constructed address nothing happens. The port must lie in 0 to 65535, as the cast keeps
// only the low 16 bits.
void SocketAddress::SetPort(int port) {
    const uint16_t p = htons(static_cast<uint16_t>(port));
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = p;
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = p;
}

// Answers in host byte order. 0 means either that no port is set or that the address is of neither
// IP family.
int SocketAddress::Port() const {
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(address);
        return ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) ? text : "";
    }
    if (address->sa_family != AF_INET6)
        return {};
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    // A dual-stack listener sees IPv4 clients as ::ffff:a.b.c.d; users know them as a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
        return ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text) ? text : "";
    if (!::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
        return {};
    std::string result = text;
    // A link-local address is ambiguous without its interface, so the scope is added as a name:
    // "fe80::1%eth0", a form ParseNumericAddress reads back. If the index has no name, the bare
    // address is returned.
    char name[IF_NAMESIZE] = {};
    if (a->sin6_scope_id != 0 && ::if_indextoname(a->sin6_scope_id, name) != nullptr)
        result += std::string("%") + name;
    return result;
}

bool ParseNumericAddress(const std::string& text, int port, SocketAddress& out) {
    std::string host = text;
    // "[::1]" becomes "::1"; "[]" becomes empty and is refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return false;
    SocketAddress result;
    in_addr v4{};
    if (host.find(':') == std::string::npos) {
        if (::inet_pton(AF_INET, host.c_str(), &v4) != 1) {
            // inet_addr takes "127.1" and the like; INADDR_NONE doubles as 255.255.255.255,
            // which inet_pton has already taken.
            const in_addr_t value = ::inet_addr(host.c_str());
            if (value == INADDR_NONE)
                return false;
            v4.s_addr = value;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&result.storage);
        a->sin_family = AF_INET;
        a->sin_addr = v4;
        result.length = sizeof(sockaddr_in);
    } else {
        // getaddrinfo with a numeric host never asks the network, and it reads a scope ("%eth0").
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
            return false;
        std::memcpy(&result.storage, found->ai_addr, found->ai_addrlen);
        result.length = found->ai_addrlen;
        ::freeaddrinfo(found);
    }
    // The port goes in last, since SetPort does nothing until the family is there.
    result.SetPort(port);
    out = result;
    return true;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before the
        // family is read.
        if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP))
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        const std::string text = AddressText(i->ifa_addr);
        auto& into = family == AF_INET ? v4 : v6;
        if (!text.empty() && std::find(into.begin(), into.end(), text) == into.end())
            into.push_back(text);
    }
    ::freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

} // namespace net
