#pragma once
// The connecting endpoint of client mode. Passive like the server: Receive is called
// once per idle pass. A connect runs in the background: the name is looked up on a thread
// of its own and the socket connects without blocking, so the caller's loop goes on and
// waits on ConnectWaitHandle until ContinueConnect tells the outcome.
#include "net/qrSocket.h"
#include "net/slotReceive.h"
#include "net/tlsContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class qrClient : public qrSocket {
public:
    explicit qrClient(net::SocketReport report = {});
    ~qrClient();

    // One read takes up to the read size; Receive hands it on a record (1 KiB) at a time, as
    // if each came from a read of its own. kReceiveSize reads each record from the socket.
    static constexpr size_t kReceiveSize = sizeof(SlotReceive::data);
    static constexpr size_t kMaxReadSize = size_t(64) << 10;
    static constexpr size_t kDefaultReadSize = kMaxReadSize;
    void SetReadSize(size_t bytes); // clamped to [kReceiveSize, kMaxReadSize], whole records
    // Bytes read from the socket and not yet handed on (the kernel no longer tells of them).
    bool HasStaged() const;

    // How long a connect may take, the lookup and every address tried included (Windows
    // gives up after about 21 s).
    static constexpr int kDefaultConnectTimeoutMs = 21000;
    static void SetConnectTimeout(int milliseconds);
    static int ConnectTimeout(); // also the UDP client's lookup's limit

    bool Open();
    // host: zero-terminated text in the ANSI code page: a numeric IPv4 or IPv6 address
    // ("::1" or "[::1]") or a name, whose addresses are tried in the resolver's order.
    // Starts the connect; false when it failed at once (reported, closed), true when it
    // connected or goes on in the background (IsConnecting).
    bool BeginConnect(const char* host, int port);
    // While connecting: call when ConnectWaitHandle is ready or ConnectDueInMs has passed.
    // Answers 1 connected, 0 still connecting, -1 failed (reported, closed; a time-out too).
    int ContinueConnect();
    bool IsConnecting() const;
    // What to wait on while connecting: readable (the lookup's answer) or writable (the
    // socket's connect), and the milliseconds left until the time limit.
    int ConnectWaitHandle() const;
    bool ConnectWaitsForWrite() const;
    int ConnectDueInMs() const;
    // BeginConnect, then waits for the outcome: for callers without a loop of their own.
    bool Connect(const char* host, int port);
    // What the kernel cannot take at once is queued; a count past PTRDIFF_MAX (a negative
    // count converted) is refused.
    bool Send(const uint8_t* data, size_t count);
    bool SendByte(uint8_t value);
    // Bytes now in lastReceive (0 if none), or -1 when the connection ended or failed.
    int Receive();
    // Also ends a connect in progress, without a report.
    void Close();
    // Closes at once with a reset (RST, no FIN first); what is queued is dropped.
    void Reset();
    bool IsConnected() const { return connected; }
    const SlotReceive& LastReceive() const { return lastReceive; }
    size_t PendingBytes() const;
    // Lowers (or raises) the outgoing queue's bounds; the client has one connection, so
    // the lower of the two counts.
    void SetSendQueueLimits(size_t perConnection, size_t total);

    // TLS on the connections made from now on (settings.enabled false: plain TCP again); the
    // name given to Connect is sent and checked. False with *reason when a file cannot be used.
    bool SetTls(const net::TlsSettings& settings, std::string* reason = nullptr);
    bool UsesTls() const;
    // The handshake, done or failed; a failed connection is closed after the report, and
    // Receive answers -1 as for any end.
    void SetTlsReport(net::TlsReport report);
    // Connected, the handshake not yet through: Receive drives it, sends wait in the queue.
    bool IsHandshaking() const;
    // The last connection's handshake failed (until the next Connect).
    bool HandshakeFailed() const;
    // Why, in plain words (empty unless it failed).
    const std::string& HandshakeReason() const;
    // The handshake as the report told it; null before it is through.
    const net::TlsHandshake* Tls() const;
    // The handshake waits to write: a caller that sleeps on Socket waits for room too.
    bool WantsWrite() const;
    // A handshake not through within the limit (from the TCP connection on; the connect's own
    // limit ends there) fails with that reason, as a refused one does.
    void SetHandshakeLimit(int milliseconds);
    // Milliseconds until the handshake under way reaches its limit (0: now), -1 with none: a
    // caller that sleeps on Socket wakes for it and calls Receive.
    int HandshakeDueInMs() const;

private:
    struct Impl;
    bool Fail(net::SocketStep step); // reports the last error, closes, answers false
    int TryAddresses(); // from the next untried address: as ContinueConnect answers
    int Connected();    // as ContinueConnect answers
    bool StartTls(const std::string& host);
    int StepHandshake(); // 1 through, 0 not yet, -1 failed and closed

    SlotReceive lastReceive{};
    bool connected = false;
    bool resetting = false; // Close for Reset
    std::unique_ptr<Impl> impl; // outgoing queue, the connect in progress
};
