// The log's words for a handshake.
#include "engine/tlsRecord.h"

#include <gtest/gtest.h>

namespace {

// The values here must stay in step with the cert text in the test below, which joins them in the
// order subject, issuer, validity, fingerprint.
net::TlsHandshake WithCertificate(bool verified) {
    net::TlsHandshake h;
    h.ok = true;
    h.verified = verified;
    h.version = "TLSv1.3";
    h.cipher = "TLS_AES_256_GCM_SHA384";
    h.hasPeerCertificate = true;
    h.subject = "CN=デバイス,O=Maker";
    h.issuer = "CN=Maker CA";
    h.notBefore = "2026-01-01 00:00:00 UTC";
    h.notAfter = "2027-01-01 00:00:00 UTC";
    h.fingerprint = "AB:CD";
    return h;
}

TEST(TlsRecord, TellsVersionCipherCertificateAndWhatWasChecked) {
    net::TlsHandshake bare;
    bare.ok = true;
    bare.slot = 7;
    bare.version = "TLSv1.2";
    bare.cipher = "ECDHE-RSA-AES128-GCM-SHA256";
    net::TlsHandshake failed;
    failed.slot = 3;
    failed.reason =
        "相手はTLSで話していません（平文のTCP接続など） (error:0A00010B:SSL routines::wrong version number)";
    const std::string cert =
        " / 証明書 CN=デバイス,O=Maker / 発行者 CN=Maker CA / 有効期間 2026-01-01 00:00:00 "
        "UTC～2027-01-01 00:00:00 UTC / SHA-256 AB:CD";
    struct Case {
        const char* name;
        net::TlsHandshake h;
        bool client, verifying;
        std::string text;
    } cases[] = {
        {"checked server", WithCertificate(true), true, true,
         "TLS: ハンドシェイク完了 TLSv1.3 TLS_AES_256_GCM_SHA384 / 検証済み" + cert},
        {"unchecked server", WithCertificate(false), true, false,
         "TLS: ハンドシェイク完了 TLSv1.3 TLS_AES_256_GCM_SHA384 / 証明書は検証していません" + cert},
        {"client without certificate", bare, false, false,
         "TLS ch7: ハンドシェイク完了 TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256 / 相手の証明書なし"},
        {"client certificate checked",
         [] {
             net::TlsHandshake h = WithCertificate(true);
             h.slot = 0;
             return h;
         }(),
         false, true, "TLS ch0: ハンドシェイク完了 TLSv1.3 TLS_AES_256_GCM_SHA384 / 検証済み" + cert},
        {"failed", failed, false, false, "TLS ch3: ハンドシェイク失敗: " + failed.reason},
        // A server's client that never got through holds no channel: named by its address.
        {"failed before a channel",
         [&] {
             net::TlsHandshake h = failed;
             h.slot = -1;
             h.peer = "[::1]:40001";
             return h;
         }(),
         false, false, "TLS [::1]:40001: ハンドシェイク失敗: " + failed.reason},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandshakeRecordText(c.h, c.client, c.verifying).toStdString(), c.text) << c.name;
}

} // namespace
