#include "net/tlsSession.h"

#include "net/socketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Marks the reasons for lupdate (this library knows no Qt); the engine shows them translated.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace net {
namespace {

// RFC 2253 order and escaping, except that bytes above 127 stay as they are: a Japanese name comes
// out as UTF-8 text, not as backslashes and hex digits.
std::string NameText(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr)
        return {};
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // BIO_get_mem_data lends the BIO's own buffer, without a terminating zero, so the text is
    // copied by length before BIO_free.
    std::string text(data != nullptr ? data : "", size > 0 ? size_t(size) : 0);
    BIO_free(out);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    // ASN1_TIME_to_tm takes a null time as the current time, so null is turned away first.
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string Fingerprint(const X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1)
        return {};
    std::string text;
    // Room for a colon, two digits and the terminator. The 32 bytes of SHA-256 make 95 characters.
    char hex[4];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex;
    }
    return text;
}

// The verification results a user meets in practice, in plain words.
const char* VerifyText(long result) {
    switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QT_TRANSLATE_NOOP("Tls", "自己署名の証明書で、信頼されていません");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QT_TRANSLATE_NOOP("Tls", "証明書の連鎖の根が信頼されていません");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QT_TRANSLATE_NOOP("Tls", "証明書の発行者が信頼されていません");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QT_TRANSLATE_NOOP("Tls", "証明書の有効期限が切れています");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QT_TRANSLATE_NOOP("Tls", "証明書はまだ有効になっていません");
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return QT_TRANSLATE_NOOP("Tls", "証明書の名前が接続先と一致しません");
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QT_TRANSLATE_NOOP("Tls", "証明書のアドレスが接続先と一致しません");
    case X509_V_ERR_CERT_REVOKED:
        return QT_TRANSLATE_NOOP("Tls", "証明書は失効しています");
    default:
        return QT_TRANSLATE_NOOP("Tls", "証明書の検証に失敗しました");
    }
}

// What a failed handshake's first error means for the user.
const char* ReasonText(int reason) {
    switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
        return QT_TRANSLATE_NOOP("Tls", "相手はTLSで話していません（平文のTCP接続など）");
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_VERSION_TOO_HIGH:
        return QT_TRANSLATE_NOOP("Tls", "TLSのバージョンが相手と合いません");
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return QT_TRANSLATE_NOOP("Tls", "相手と共通の暗号方式がありません");
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
        return QT_TRANSLATE_NOOP("Tls", "相手がこちらの証明書を受け入れませんでした");
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return QT_TRANSLATE_NOOP("Tls", "証明書が求められましたが、送られませんでした");
    default:
        return QT_TRANSLATE_NOOP("Tls", "TLSのハンドシェイクに失敗しました");
    }
}

} // namespace

TlsSession::~TlsSession() {
    SSL_free(ssl);
}

bool TlsSession::Begin(const TlsContext& context, int fd, const std::string& serverName) {
    SSL_free(ssl);
    established = wantsWrite = false;
    info = {};
    verifying = context.VerifiesPeer();
    ssl = context.Get() != nullptr ? SSL_new(context.Get()) : nullptr;
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        info.reason = QT_TRANSLATE_NOOP("Tls", "TLSを準備できません");
        return false;
    }
    if (context.IsServer()) {
        SSL_set_accept_state(ssl);
        return true;
    }
    SSL_set_connect_state(ssl);
    std::string host = serverName;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in6_addr scratch{};
    const bool numeric = ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
    if (!host.empty() && !numeric)
        SSL_set_tlsext_host_name(ssl, host.c_str());
    if (verifying && !host.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (numeric)
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        else
            SSL_set1_host(ssl, host.c_str());
    }
    return true;
}

TlsSession::Step TlsSession::Handshake() {
    if (ssl == nullptr)
        return Step::Failed;
    if (established)
        return Step::Done;
    // SSL_get_error also looks at this thread's error queue, so an entry left by another call
    // would make a mere wait look like a failure. errno starts at 0 so that Fail can tell a plain
    // close from a socket error.
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
        established = true;
        wantsWrite = false;
        Describe();
        return Step::Done;
    }
    const int error = SSL_get_error(ssl, rc);
    if (error == SSL_ERROR_WANT_READ) {
        wantsWrite = false;
        return Step::WantRead;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        wantsWrite = true;
        return Step::WantWrite;
    }
    Fail(error);
    return Step::Failed;
}

void TlsSession::Fail(int sslError) {
    const unsigned long code = ERR_peek_error();
    std::string detail;
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail = text;
    }
    if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        const long result = SSL_get_verify_result(ssl);
        info.reason = std::string(VerifyText(result)) + " (" + X509_verify_cert_error_string(result) + ")";
    } else if (sslError == SSL_ERROR_SSL) {
        info.reason = ReasonText(ERR_GET_REASON(code));
        if (!detail.empty())
            info.reason += " (" + detail + ")";
    } else {
        // The peer closed or reset before the handshake was through.
        info.reason = QT_TRANSLATE_NOOP("Tls", "ハンドシェイクの途中で相手が接続を切りました");
        if (errno != 0)
            info.reason += std::string(" (") + ErrorMessage(TranslateErrno(errno)) + ")";
    }
    ERR_clear_error();
    info.ok = false;
}

bool TlsSession::HasHeard() const {
    const BIO* in = ssl != nullptr ? SSL_get_rbio(ssl) : nullptr;
    return in != nullptr && BIO_number_read(const_cast<BIO*>(in)) > 0;
}

void TlsSession::GiveUp(int limitMs) {
    const std::string limit =
        limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + "秒" : std::to_string(limitMs) + "ミリ秒";
    info.ok = false;
    info.reason = "ハンドシェイクが" + limit + "以内に終わらないため切断しました";
}

void TlsSession::GiveWay(int inProgress) {
    info.ok = false;
    info.reason = "ハンドシェイク中の接続が上限(" + std::to_string(inProgress) +
                  ")に達したため、最も古い接続を切断しました";
}

void TlsSession::Describe() {
    info.ok = true;
    info.version = SSL_get_version(ssl);
    const char* cipher = SSL_get_cipher_name(ssl);
    info.cipher = cipher != nullptr ? cipher : "";
    X509* peer = SSL_get1_peer_certificate(ssl);
    info.hasPeerCertificate = peer != nullptr;
    if (peer != nullptr) {
        info.subject = NameText(X509_get_subject_name(peer));
        info.issuer = NameText(X509_get_issuer_name(peer));
        info.notBefore = TimeText(X509_get0_notBefore(peer));
        info.notAfter = TimeText(X509_get0_notAfter(peer));
        info.fingerprint = Fingerprint(peer);
        X509_free(peer);
    }
    // SSL_get_verify_result also answers X509_V_OK when the peer sent no certificate, so that
    // value counts only together with a certificate and a context that verifies.
    info.verified = verifying && peer != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
}

long TlsSession::Read(uint8_t* data, size_t count) {
    if (ssl == nullptr || !established) {
        errno = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    const int n = SSL_read(ssl, data, static_cast<int>(std::min<size_t>(count, INT_MAX)));
    if (n > 0)
        return n;
    const int error = SSL_get_error(ssl, n);
    switch (error) {
    // TLS may need the socket in the other direction: a read can wait for writability, which
    // WantsWrite tells the caller.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        wantsWrite = error == SSL_ERROR_WANT_WRITE;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        // A peer that just closes the socket without the closing alert: an end, as over TCP.
        if (errno == 0)
            return 0;
        return -1;
    default:
        ERR_clear_error();
        errno = ECONNRESET;
        return -1;
    }
}

bool TlsSession::HasPending() const {
    // With a record of 16384 bytes read into a buffer of 4096, 12288 stay here while poll sees an
    // empty socket, so the caller has to read on without waiting.
    return ssl != nullptr && established && SSL_pending(ssl) > 0;
}

WriteResult TlsSession::Write(const uint8_t* data, size_t count, size_t* written) {
    *written = 0;
    if (ssl == nullptr)
        return WriteResult::Failed;
    if (!established)
        return WriteResult::Blocked;
    // *written grows with each accepted part, so after Blocked the caller goes on at data +
    // *written. A count of 0 is Done at once.
    while (*written < count) {
        ERR_clear_error();
        size_t step = 0;
        const int rc = SSL_write_ex(ssl, data + *written, count - *written, &step);
        if (rc == 1) {
            *written += step;
            continue;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            wantsWrite = error == SSL_ERROR_WANT_WRITE;
            return WriteResult::Blocked;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0)
            SetLastSocketErrorFromErrno();
        else
            SetLastSocketError(kConnAborted);
        ERR_clear_error();
        return WriteResult::Failed;
    }
    wantsWrite = false;
    return WriteResult::Done;
}

void TlsSession::Close() {
    // SSL_shutdown may not be called during a handshake. One call sends our alert without waiting
    // for the peer's; it has to come before the endpoint closes the socket.
    if (ssl != nullptr && established) {
        ERR_clear_error();
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
    SSL_free(ssl);
    ssl = nullptr;
    established = false;
}

} // namespace net
