#pragma once
// The UDP endpoint of client mode: a connected socket to one host and port, so that the
// kernel passes only that peer's datagrams and an ICMP port unreachable comes back as an
// error to report. Each datagram is one reception, kept whole. Passive like qrClient.
#include "net/datagram.h"
#include "net/qrSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class udpClient : public qrSocket {
public:
    explicit udpClient(net::SocketReport report = {});
    ~udpClient();

    // Lets the peer be a broadcast address; takes effect at the next Connect.
    void SetBroadcast(bool on) { broadcast = on; }
    // host: a numeric IPv4 or IPv6 address, or a name (looked up at once, first address).
    bool Connect(const char* host, int port);
    // One datagram; a block larger than a datagram holds is refused whole (kDatagramTooLarge).
    bool Send(const uint8_t* data, size_t count);
    bool SendByte(uint8_t value);
    // Datagrams now in Datagrams() (0 if none), or -1 when the socket failed and was closed.
    // A port unreachable is reported (kPortUnreachable) and the socket stays: the peer may
    // start later.
    int Receive();
    const net::DatagramBatch& Datagrams() const { return batch; }
    bool MoreWaiting() const { return moreWaiting; }
    void Close();
    bool IsConnected() const { return connected; }
    size_t PendingBytes() const;
    uint32_t KernelDrops() const { return kernelDrops; }
    int LocalPort() const;

private:
    struct Impl;
    bool Fail(net::SocketStep step); // reports, answers false; a refused port is not a failure

    bool connected = false;
    bool broadcast = false;
    bool moreWaiting = false;
    uint32_t kernelDrops = 0;
    net::DatagramBatch batch;
    std::unique_ptr<Impl> impl; // receive buffer, outgoing queue
};
