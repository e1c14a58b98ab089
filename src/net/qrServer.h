#pragma once
// The listening endpoint of server mode: 1000 client slots, each slot a channel.
// Driven from outside: nothing happens until Poll is called, once per idle pass.
#include "net/qrSocket.h"
#include "net/slotReceive.h"
#include "net/tlsContext.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>

class qrServer : public qrSocket {
public:
    static constexpr int kSlotCount = 1000;
    // One read takes up to this much of a slot's bytes; Poll hands them on a record
    // (1 KiB) at a time, as if each came from a read of its own. kReceiveSize (1 KiB) reads
    // each record from the socket and asks epoll on every Poll, as before the stage.
    static constexpr size_t kReceiveSize = sizeof(SlotReceive::data);
    static constexpr size_t kMaxReadSize = size_t(64) << 10;
    static constexpr size_t kDefaultReadSize = kMaxReadSize;

    explicit qrServer(net::SocketReport report = {});
    ~qrServer();

    bool Open();
    // Listens on the address set by SetListenAddress: by default every address of both
    // families (IPv4 only where the machine has no IPv6).
    bool Listen(int port);
    // A numeric local address ("127.0.0.1", "::1"); empty for every address. Taken by the
    // next Listen; an address that is not numeric fails there with the lookup's text.
    void SetListenAddress(const std::string& address) { listenAddress = address; }
    const std::string& ListenAddress() const { return listenAddress; }
    // Accepts at most one client, then receives once on every slot in use; answers the
    // number of slots in use during the receive step, 0 when the accept failed. Running
    // out of descriptors is no such failure: the waiting client is turned away, one box
    // tells the user, and the slots are still read.
    int Poll();
    // index < 0: every slot in use. A failing slot is reported and closed alone. What
    // the kernel cannot take at once is queued; a count past PTRDIFF_MAX (a negative
    // count converted) is refused.
    bool Send(int index, const uint8_t* data, size_t count);
    bool SendByte(int index, uint8_t value);
    void CloseSlot(int index);
    // Closes the slot once its queued bytes are out (at once when none wait); it reads nothing
    // more: an answer that ends its connection.
    void CloseWhenSent(int index);
    // Closes the slot at once with a reset (RST, no FIN first); what is queued is dropped.
    void ResetSlot(int index);
    void CloseAll();
    bool IsListening() const { return listening; }
    // Fills indices (room for kSlotCount) ascending; answers the count.
    int ActiveSlots(int* indices) const;
    // The client's address in its usual text form (an IPv4 client of a dual-stack listener
    // as plain IPv4).
    const char* PeerAddress(int index) const;
    // The port the slot's client connects from, 0 when free.
    int PeerPort(int index) const;
    bool IsSlotInUse(int index) const;
    // The socket of a slot, -1 when free.
    int SlotHandle(int index) const;
    const SlotReceive& Received(int index) const;
    // Fills indices (room for kSlotCount) ascending with the slots whose record the last Poll
    // set (bytes or a failure); answers the count. The other records are empty.
    int ReceivedSlots(int* indices) const;
    // The port actually bound (useful after Listen(0) in tests).
    int LocalPort() const;
    // Bytes waiting in a slot's outgoing queue.
    size_t PendingBytes(int index) const;
    // Lowers (or raises) the outgoing queues' bounds: per slot, and over all slots.
    void SetSendQueueLimits(size_t perSlot, size_t total);
    // The descriptor to wait on between Polls while listening (-1 otherwise): readable when a
    // client waits, a slot has something to read, or a slot with queued bytes can take more.
    int WaitHandle() const;
    // Counts accepts and closes of slots, so a caller sees that the slot set changed.
    uint64_t SlotChanges() const;
    // The last Poll filled some slot's whole record, or a slot's stage still holds bytes:
    // more is likely waiting there.
    bool FilledARecord() const;
    // Bytes read from a socket and not yet handed on (the kernel no longer tells of them).
    bool HasStaged() const;
    // Clamped to [kReceiveSize, kMaxReadSize], whole records; set while no slot is in use.
    void SetReadSize(size_t bytes);
    size_t ReadSize() const;
    // Runs job(0) .. job(count - 1), on other threads too, and returns when all are done: a
    // Poll whose slots' stages ran dry reads them at once, then goes on in slot order. Unset
    // (the default), one after another.
    using ParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& job)>;
    void SetParallelReads(ParallelFor run);
    // Out of descriptors with no spare left, the listener is not watched until the next Poll
    // tries again; a caller that sleeps on WaitHandle should come back soon (a millisecond).
    bool RetriesListener() const;

    // A client that shut its sending side keeps its slot while its queue still holds an
    // answer: the slot only writes until the queue is empty, then frees. At the time limit the
    // rest is dropped as at any close with bytes queued (reported, kSendQueueFull).
    static constexpr int kClosingLimitMs = 30000;
    bool IsSlotClosing(int index) const;
    // Milliseconds until the first closing slot reaches its limit (0: now), -1 with none: a
    // caller that sleeps on WaitHandle wakes for it, since a peer that reads nothing more
    // never wakes it.
    int ClosingDueInMs() const;
    void SetClosingLimit(int milliseconds);
    // True once per episode in which every slot is taken and a client waits in the backlog
    // (it gets the next slot that frees); the episode ends when a Poll finds no one waiting.
    bool TakeBacklogNotice();

    // TLS on every slot accepted from now on (settings.enabled false: plain TCP again). False
    // with *reason when the files cannot be used; the server then stays as it was.
    bool SetTls(const net::TlsSettings& settings, std::string* reason = nullptr);
    bool UsesTls() const;
    // Each handshake, done (with the slot it took) or failed (slot -1, closed before the report).
    void SetTlsReport(net::TlsReport report);
    // A TLS client holds no slot until its handshake is through: accepted connections wait
    // apart, at most kHandshakeRoom at once. Past that, a new one takes the place of the oldest
    // that has sent nothing (else the oldest), which fails with that reason. Each one under way
    // keeps a slot in reserve, so that it finds one when it is through.
    static constexpr int kHandshakeRoom = 64;
    int HandshakesInProgress() const;
    // The slot's handshake as the report told it (empty before).
    const net::TlsHandshake* SlotTls(int index) const;
    // A handshake not through within the limit (from the accept on) fails with that reason and
    // is closed.
    void SetHandshakeLimit(int milliseconds);
    // Milliseconds until the first handshake under way reaches its limit (0: now), -1 with none:
    // a caller that sleeps on WaitHandle wakes for it, since a silent peer never wakes it.
    int HandshakeDueInMs() const;

private:
    struct Impl;
    bool SendToSlot(int index, const uint8_t* data, size_t count);
    bool FailSlot(int index); // reports the last error, closes the slot, answers false
    void StartClosing(int index);
    void FlushClosingSlots();
    void ShedWaitingClient();
    bool BeginHandshake(int fd, const sockaddr_storage& peer, socklen_t peerSize);
    void StepHandshakes();
    void EndHandshake(int k, bool through); // into a slot, or failed and closed; then the report
    void ExpireHandshakes();
    long ReceiveFrom(int index, uint8_t* data, size_t count);
    long Take(int index, SlotReceive& record);
    void ReadAtOnce(); // the reads of this Poll's dry stages, on several threads

    std::array<int, kSlotCount> slots;
    std::array<std::array<char, 64>, kSlotCount> peerAddresses{}; // IPv6 with a scope fits
    std::array<int, kSlotCount> peerPorts{};
    std::string listenAddress;
    bool listening = false;
    std::array<SlotReceive, kSlotCount> slotReceive{};
    std::unique_ptr<Impl> impl; // epoll set, outgoing queues, spare descriptor
};
