#pragma once
// Common base of the two endpoints: where errors go (a report function the owner gives, so
// that the owner decides what the user sees), the workstation names, and the endpoint's own
// socket.
#include "net/sendQueue.h"
#include "net/socketErrors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include "net/hostList.h"
#include "net/socketAddress.h"
#include <string>
#include <vector>

namespace net {

// Answers 0 and the addresses of a host name in the order to try them (the port left 0), or
// a table code (kHostNotFound ...). It runs on a thread of its own, so it may take its time.
using HostResolver = std::function<int(const std::string& host, std::vector<SocketAddress>& addresses)>;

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
    // A connect that ran out its time, told with where it went.
    bool ReportConnectTimeOut(const std::string& host, int port);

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
    // The resolver now in place (the default when none was set).
    static net::HostResolver CurrentResolver();
    // The default: getaddrinfo, IPv4 and IPv6 addresses in the order it sorts them.
    static int DefaultResolve(const std::string& host, std::vector<net::SocketAddress>& addresses);

protected:
    net::SocketReport report;
    int wsaVersion = 0; // what StartSockets obtained; stands in for WSADATA.wVersion
    char16_t workgroupName[256] = {};
    char16_t computerName[256] = {};
    int sock = -1;
};
