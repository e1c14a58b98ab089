#pragma once
// The UDP endpoint of server mode: one bound socket, and a peer table that gives every
// distinct sender (address and port) the next free channel slot, as an accepted client would
// take one. Each datagram is one reception, kept whole. Driven from outside like qrServer:
// nothing happens until Poll.
#include "net/datagram.h"
#include "net/qrSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class udpServer : public qrSocket {
public:
    static constexpr int kSlotCount = 1000;
    // A peer that sends nothing for this long gives its slot up.
    static constexpr int kDefaultIdleLimitMs = 60000;
    // With every slot taken, a new sender takes the slot of the one quiet the longest, once that
    // one has sent nothing for this long; until then the new sender's datagrams are dropped.
    static constexpr int kDefaultGiveWayMs = 10000;

    explicit udpServer(net::SocketReport report = {});
    ~udpServer();

    // address: "" binds every IPv4 and IPv6 address (IPv4 alone where the machine has no
    // IPv6); otherwise a numeric address of either family.
    bool Listen(int port, const std::string& address = {});
    // Joins a multicast group (IPv4 or IPv6, matching the bound family) on the interface with
    // the given address ("" lets the kernel choose; an IPv6 group takes an interface name).
    bool JoinGroup(const std::string& group, const std::string& interface = {});
    // Lets sends go to broadcast addresses (SO_BROADCAST).
    void SetBroadcast(bool on);
    // Slots a new peer may take (the channel list's lines).
    void SetSlotLimit(int slots);
    void SetIdleLimit(int milliseconds);
    void SetGiveWayLimit(int milliseconds);

    // Receives what waits (at most net::kDatagramsPerPoll datagrams), frees idle peers and
    // sends what earlier sends queued; answers the number of slots in use.
    int Poll();
    // This Poll's datagrams in arrival order.
    const net::DatagramBatch& Datagrams() const { return batch; }
    // The last Poll stopped at its budget: more is likely waiting.
    bool MoreWaiting() const { return moreWaiting; }

    // One datagram to the slot's peer (index < 0: every peer). A block larger than a datagram
    // holds is refused whole (kDatagramTooLarge), never cut.
    bool Send(int index, const uint8_t* data, size_t count);
    bool SendByte(int index, uint8_t value);
    // Frees a slot; the peer's next datagram takes a slot again.
    void CloseSlot(int index);
    void CloseAll();
    bool IsListening() const { return listening; }
    int ActiveSlots(int* indices) const;
    // The slot's peer, or the last one after it left ("" when none ever came).
    const char* PeerAddress(int index) const;
    int PeerPort(int index) const;
    // The slot's peer as a socket address; null when the slot is free.
    const net::PeerAddress* Peer(int index) const;
    bool IsSlotInUse(int index) const;
    int LocalPort() const;
    // The socket to wait on between Polls (-1 when not listening); watch it for writing too
    // while PendingBytes() > 0.
    int WaitHandle() const { return listening ? sock : -1; }
    size_t PendingBytes() const;
    // Counts peers taking and giving up slots.
    uint64_t SlotChanges() const { return slotChanges; }
    // Milliseconds until the first peer's idle time is up (0: now), -1 with no peer.
    int IdleDueInMs() const;
    // Every slot taken and no peer quiet long enough to give way: a new sender's datagrams are
    // dropped. An episode begins with the first one dropped and ends when a slot is free again
    // (a peer left, or gave way to a new one); each begin and end is told once.
    struct OverLimit {
        bool begins = true;
        std::string firstSender; // begins: "address:port"
        uint64_t dropped = 0;    // ends: datagrams dropped in the episode
    };
    std::vector<OverLimit> TakeOverLimit();
    // Datagrams of new senders dropped since Listen.
    uint64_t RefusedDatagrams() const { return refusedDatagrams; }
    // A peer an ICMP error came back for after a send (its port has closed, its host cannot
    // be reached): once per peer until it sends again.
    struct UnreachablePeer {
        int slot = -1;
        std::string address; // "address:port"
        int code = 0;        // net::kPortUnreachable, or the translated error
    };
    std::vector<UnreachablePeer> TakeUnreachablePeers();
    // Datagrams the kernel dropped because the receive buffer was full (SO_RXQ_OVFL).
    uint32_t KernelDrops() const { return kernelDrops; }
    void SetSendQueueLimit(size_t bytes);

private:
    struct Impl;
    int SlotOf(const net::PeerAddress& from, int64_t now);
    void Take(int slot, const net::PeerAddress& from, int64_t now);
    void TakeErrorQueue();

    void EndOverLimit();

    bool listening = false;
    bool moreWaiting = false;
    uint64_t slotChanges = 0;
    uint64_t refusedDatagrams = 0;
    uint32_t kernelDrops = 0;
    net::DatagramBatch batch;
    std::unique_ptr<Impl> impl; // peer table, receive buffer, outgoing queue
};
