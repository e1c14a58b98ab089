#pragma once
// The connecting endpoint of client mode. Passive like the server: Receive is called
// once per idle pass.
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

    // How long Connect waits for the peer to answer (Windows gives up after about 21 s).
    static constexpr int kDefaultConnectTimeoutMs = 21000;
    static void SetConnectTimeout(int milliseconds);

    bool Open();
    // host: zero-terminated text in the ANSI code page, dotted IPv4 or a name.
    bool Connect(const char* host, int port);
    // What the kernel cannot take at once is queued; a count past PTRDIFF_MAX (a negative
    // count converted) is refused.
    bool Send(const uint8_t* data, size_t count);
    bool SendByte(uint8_t value);
    // Bytes now in lastReceive (0 if none), or -1 when the connection ended or failed.
    int Receive();
    void Close();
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

private:
    struct Impl;
    bool Fail(net::SocketStep step); // reports the last error, closes, answers false
    bool StartTls(const std::string& host);
    int StepHandshake(); // 1 through, 0 not yet, -1 failed and closed

    SlotReceive lastReceive{};
    bool connected = false;
    std::unique_ptr<Impl> impl; // outgoing queue
};
