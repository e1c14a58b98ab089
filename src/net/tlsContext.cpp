#include "net/tlsContext.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Marks the reasons for lupdate (this library knows no Qt); the engine shows them translated.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace net {
namespace {

// An encrypted key would make OpenSSL ask for its pass phrase on the terminal; we have none
// to give, so the key simply fails to load.
int NoPassword(char*, int, int, void*) {
    return 0;
}

// Takes the newest error and empties the queue, so the next failure starts clean. An empty result
// means OpenSSL had queued nothing.
std::string LastOpenSslError() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The answer is false in every case, so callers can return it directly. The error queue is emptied
// even when reason is null.
bool Refuse(std::string* reason, const std::string& text) {
    const std::string detail = LastOpenSslError();
    if (reason != nullptr)
        *reason = detail.empty() ? text : text + " (" + detail + ")";
    return false;
}

} // namespace

TlsContext::TlsContext() = default;

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx);
}

bool TlsContext::Configure(bool serverSide, const TlsSettings& settings, std::string* reason) {
    // OpenSSL writes to its socket with write(): a peer gone must cost an error, not the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    SSL_CTX_free(ctx);
    ctx = SSL_CTX_new(serverSide ? TLS_server_method() : TLS_client_method());
    server = serverSide;
    verifying = false;
    if (ctx == nullptr)
        return Refuse(reason, QT_TRANSLATE_NOOP("Tls", "TLSを準備できません"));
    ERR_clear_error();
    SSL_CTX_set_default_passwd_cb(ctx, NoPassword);
    // The send queue hands OpenSSL its front, which moves as the queue compacts and grows.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Many devices just close the socket without the closing alert: an end, as over TCP.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (serverSide && (settings.certFile.empty() || settings.keyFile.empty())) {
        if (reason != nullptr)
            *reason = QT_TRANSLATE_NOOP("Tls", "TLSサーバーには証明書ファイルと秘密鍵ファイルが必要です");
        return false;
    }
    if (!settings.certFile.empty() && SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1)
        return Refuse(reason, std::string(QT_TRANSLATE_NOOP("Tls", "証明書ファイルを読めません")) + ": " +
                                  settings.certFile);
    if (!settings.keyFile.empty()) {
        if (SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH)
                return Refuse(reason, std::string(QT_TRANSLATE_NOOP("Tls", "秘密鍵ファイルを読めません")) +
                                          ": " + settings.keyFile);
            return Refuse(reason, QT_TRANSLATE_NOOP("Tls", "証明書と秘密鍵が対になっていません"));
        }
        if (SSL_CTX_check_private_key(ctx) != 1)
            return Refuse(reason, QT_TRANSLATE_NOOP("Tls", "証明書と秘密鍵が対になっていません"));
    }
    const bool verify = serverSide ? settings.requestClientCert : settings.verifyPeer;
    if (verify) {
        if (!settings.caFile.empty()) {
            if (SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1)
                return Refuse(reason,
                              std::string(QT_TRANSLATE_NOOP("Tls", "信頼する証明書のファイルを読めません")) +
                                  ": " + settings.caFile);
        } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            return Refuse(reason, QT_TRANSLATE_NOOP("Tls", "システムの信頼する証明書を読めません"));
        }
        // A client without a certificate still gets in; one that sends a bad one does not.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (serverSide && !settings.caFile.empty())
            SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(settings.caFile.c_str()));
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    verifying = verify;
    ERR_clear_error();
    return true;
}

bool MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile,
                               const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses, std::string* reason) {
    ERR_clear_error();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
        X509_set_version(cert, 2);
        unsigned char serial[16];
        FILE* random = std::fopen("/dev/urandom", "rb");
        const bool haveSerial =
            random != nullptr && std::fread(serial, 1, sizeof serial, random) == sizeof serial;
        if (random != nullptr)
            std::fclose(random);
        serial[0] &= 0x7F; // positive
        BIGNUM* bn = BN_bin2bn(serial, haveSerial ? sizeof serial : 1, nullptr);
        ASN1_INTEGER* asn1Serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_set_serialNumber(cert, asn1Serial);
        ASN1_INTEGER_free(asn1Serial);
        BN_free(bn);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        const std::string common = dnsNames.empty() ? std::string("localhost") : dnsNames.front();
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Quarlen"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        std::string alt;
        for (const std::string& d : dnsNames)
            alt += (alt.empty() ? "DNS:" : ",DNS:") + d;
        for (const std::string& ip : ipAddresses)
            alt += (alt.empty() ? "IP:" : ",IP:") + ip;
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        const std::pair<int, std::string> extensions[] = {
            {NID_subject_alt_name, alt},
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
            {NID_ext_key_usage, "serverAuth,clientAuth"},
            {NID_subject_key_identifier, "hash"},
        };
        for (const auto& [nid, value] : extensions) {
            if (value.empty())
                continue;
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
            ok = ok && ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
            X509_EXTENSION_free(ext);
        }
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return Refuse(reason, QT_TRANSLATE_NOOP("Tls", "証明書を作れません"));
    }
    // The key is the user's alone from its first byte on.
    ::unlink(keyFile.c_str());
    const int keyFd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* keyOut = keyFd >= 0 ? ::fdopen(keyFd, "wb") : nullptr;
    if (keyOut == nullptr && keyFd >= 0)
        ::close(keyFd);
    ok = keyOut != nullptr && PEM_write_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (keyOut != nullptr)
        ok = std::fclose(keyOut) == 0 && ok;
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return Refuse(reason,
                      std::string(QT_TRANSLATE_NOOP("Tls", "秘密鍵ファイルを書けません")) + ": " + keyFile);
    }
    FILE* certOut = std::fopen(certFile.c_str(), "wb");
    ok = certOut != nullptr && PEM_write_X509(certOut, cert) == 1;
    if (certOut != nullptr)
        ok = std::fclose(certOut) == 0 && ok;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok)
        return Refuse(reason,
                      std::string(QT_TRANSLATE_NOOP("Tls", "証明書ファイルを書けません")) + ": " + certFile);
    return true;
}

} // namespace net
