#pragma once
// Common base of the two endpoints: where errors go (a report function the owner gives, so
// that the owner decides what the user sees), the workstation names, and the endpoint's own
// socket.
#include "net/sendQueue.h"
#include "net/socketErrors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include "net/hostList.h"
#include <string>

namespace net {

// Answers 0 and the IPv4 address of a host name, or a table code (kHostNotFound ...).
using HostResolver = std::function<int(const std::string& host, in_addr& address)>;

} // namespace net

class qrSocket {
public:
    // Bytes a connection may hold in its outgoing queue, and all connections of one
    // endpoint together; a send beyond either fails and closes that connection.
    static constexpr size_t kSendQueueLimit = net::kConnectionQueueLimit;
    static constexpr size_t kEndpointQueueLimit = net::kEndpointQueueLimit;

    // Without a report function errors are not reported.
    explicit qrSocket(net::SocketReport report = {});
    ~qrSocket();
    qrSocket(const qrSocket&) = delete;
    qrSocket& operator=(const qrSocket&) = delete;

    bool StartSockets();
    // Reports net::LastSocketError() (never kWouldBlock) as a fault of step on slot (-1: the
    // endpoint's own socket); always answers false.
    bool ReportSocketError(net::SocketStep step, int slot = -1);

    const char16_t* WorkgroupName() const { return workgroupName; }
    // The computers of the LAN group `container`, comma-separated in UNC form; none when no
    // computer was found. A failing service is reported as kNetworkUnavailable.
    std::optional<std::u16string> EnumNetworkHosts(const char16_t* container) {
        return net::EnumNetworkHosts(container, [this](const char*, const char*) {
            if (report)
                report({net::kNetworkUnavailable, net::SocketStep::Browse, -1});
        });
    }
    const char16_t* ComputerName() const { return computerName; }
    int Socket() const { return sock; }
    int WsaVersion() const { return wsaVersion; }

    // Tests replace name resolution so that no lookup leaves the machine; an empty
    // resolver restores the default.
    static void SetResolver(net::HostResolver resolver);
    static int Resolve(const std::string& host, in_addr& address);
    // The default: getaddrinfo for IPv4, first address.
    static int DefaultResolve(const std::string& host, in_addr& address);

protected:
    net::SocketReport report;
    int wsaVersion = 0; // what StartSockets obtained; stands in for WSADATA.wVersion
    char16_t workgroupName[256] = {};
    char16_t computerName[256] = {};
    int sock = -1;
};
