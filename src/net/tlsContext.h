#pragma once
// TLS for the TCP endpoints: what the user chose (files, verification), the OpenSSL context
// built from it once per connection set-up, and what a handshake showed. The endpoints keep
// their sockets, queues and bounds; only the bytes in between are encrypted.
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

struct TlsSettings {
    bool enabled = false;
    // Our own certificate and key (PEM): server mode needs them, a client sends them when set.
    std::string certFile;
    std::string keyFile;
    // Trusted certificates (PEM) instead of the system's: the server's for a client, the
    // client certificates' issuers for a server that asks for them.
    std::string caFile;
    bool verifyPeer = true;         // client mode: false lets any server certificate pass
    bool requestClientCert = false; // server mode: ask each client for a certificate
};

// One handshake's outcome, for the log. Texts are UTF-8.
struct TlsHandshake {
    int slot = -1; // the server slot; -1 for the client's connection and a server's failed handshake
    std::string peer; // a server's client, "address:port" (IPv6 in brackets)
    bool ok = false;
    bool verified = false; // the peer's certificate was checked and passed
    std::string version;   // "TLSv1.3"
    std::string cipher;
    bool hasPeerCertificate = false;
    std::string subject;
    std::string issuer;
    std::string notBefore; // "2026-12-21 16:00:00 UTC"
    std::string notAfter;
    std::string fingerprint; // SHA-256, "AB:CD:..."
    std::string reason;      // why it failed, in plain words
};

// Where an endpoint tells each finished or failed handshake; empty drops them.
using TlsReport = std::function<void(const TlsHandshake&)>;

class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Builds the context for one side; false with *reason (never a file's content) when a
    // file cannot be used.
    bool Configure(bool server, const TlsSettings& settings, std::string* reason);
    SSL_CTX* Get() const { return ctx; }
    bool IsServer() const { return server; }
    bool VerifiesPeer() const { return verifying; }

private:
    SSL_CTX* ctx = nullptr;
    bool server = false;
    bool verifying = false;
};

// Writes a self-signed certificate and its key (mode 0600) for the given DNS names and IP
// addresses, valid for ten years; false with *reason.
bool MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile,
                               const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses, std::string* reason);

} // namespace net
