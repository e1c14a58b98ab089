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

    // Lets the peer be a broadcast address; takes effect at the next Connect. A broadcast or
    // multicast peer leaves the socket unconnected: sends go to it, and datagrams from any
    // sender are received (the devices' answers), with no ICMP errors to report.
    void SetBroadcast(bool on) { broadcast = on; }
    // host: a numeric IPv4 or IPv6 address, or a name, looked up in the background (its
    // first address) within the TCP client's connect time limit. False when it failed at
    // once (reported); true when the socket is connected or the lookup goes on (IsConnecting).
    bool BeginConnect(const char* host, int port);
    // While looking up: 1 connected, 0 still looking up, -1 failed (reported; a time-out too).
    int ContinueConnect();
    bool IsConnecting() const;
    // Readable once the lookup answers; -1 when none goes on.
    int ConnectWaitHandle() const;
    int ConnectDueInMs() const; // -1 when none goes on
    // BeginConnect, then waits for the outcome: for callers without a loop of their own.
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
    // The broadcast or multicast address sends go to while the socket is unconnected; null
    // while it is connected to one peer.
    const net::PeerAddress* Target() const;

private:
    struct Impl;
    bool Fail(net::SocketStep step); // reports, answers false; a refused port is not a failure
    bool ConnectTo(const net::PeerAddress& remote);

    bool connected = false;
    bool broadcast = false;
    bool moreWaiting = false;
    uint32_t kernelDrops = 0;
    net::DatagramBatch batch;
    std::unique_ptr<Impl> impl; // receive buffer, outgoing queue
};
