#pragma once
// One TLS connection over a non-blocking socket: the handshake in steps that never wait, then
// reads and writes of application bytes. What OpenSSL wants next (to read or to write) is
// told to the caller, which puts the socket into its wait set for it.
#include "net/sendQueue.h"
#include "net/tlsContext.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;

namespace net {

// How long a handshake may take from the TCP connection on: a peer that stalls in it would
// otherwise hold its connection for good.
constexpr int kHandshakeLimitMs = 10000;

class TlsSession {
public:
    enum class Step { Done, WantRead, WantWrite, Failed };

    TlsSession() = default;
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // serverName: the client's SNI and the name its certificate must carry (a numeric
    // address is checked as an address, not sent); empty on the server side.
    bool Begin(const TlsContext& context, int fd, const std::string& serverName = {});
    // Drives the handshake as far as the socket allows now. Done and Failed fill Info().
    Step Handshake();
    bool Established() const { return established; }
    // Some bytes of the peer have been read (its hello has begun).
    bool HasHeard() const;
    bool WantsWrite() const { return wantsWrite; }
    const TlsHandshake& Info() const { return info; }
    // The handshake ran past limitMs: Info() tells it as a failure with that reason.
    void GiveUp(int limitMs);
    // Cut off for a newer connection, inProgress handshakes being under way: told so.
    void GiveWay(int inProgress);

    // As recv: > 0 bytes, -1 with errno EAGAIN when nothing is ready, 0 when the peer ended,
    // -1 with errno ECONNRESET when the connection failed.
    long Read(uint8_t* data, size_t count);
    // Decrypted bytes wait inside: the socket will not tell that they are there.
    bool HasPending() const;
    // As WriteSome; Blocked while the handshake runs.
    WriteResult Write(const uint8_t* data, size_t count, size_t* written);
    // Sends the closing alert if the socket takes it now; never waits.
    void Close();

private:
    void Describe();
    void Fail(int sslError);

    SSL* ssl = nullptr;
    bool established = false;
    bool wantsWrite = false;
    bool verifying = false;
    TlsHandshake info;
};

} // namespace net
