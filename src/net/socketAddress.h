#pragma once
// Socket addresses of either family: the numeric forms users type, the text shown for a
// peer, and the machine's own addresses (the choices for a listening address).
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace net {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    void SetPort(int port);
    int Port() const;
};

// The usual text form: "192.0.2.1", "2001:db8::1", an IPv4-mapped IPv6 address as plain IPv4;
// empty for another family.
std::string AddressText(const sockaddr* address);

// A numeric address as typed: dotted IPv4 (with the short forms "127.1" that users type), or
// IPv6 with or without brackets ("::1", "[::1]", "fe80::1%eth0"). No name is looked up.
bool ParseNumericAddress(const std::string& text, int port, SocketAddress& out);

// Every address of the machine's interfaces that are up, IPv4 first, each once.
std::vector<std::string> LocalAddresses();

} // namespace net
