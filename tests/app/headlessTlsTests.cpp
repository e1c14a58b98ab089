// The real binary headless with --tls, against openssl as the other side.
#include "app/headlessChild.h"
#include "net/netTestSupport.h"
#include "net/tlsContext.h"
#include "support/childProcess.h"
#include "support/testPeer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <list>
#include <memory>

using namespace std::chrono_literals;
using namespace headlesstest;

namespace {

// The user's configuration folder points into a folder of the test while it lives.
class ConfigHome {
public:
    ConfigHome() : old(qgetenv("XDG_CONFIG_HOME")) { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", old); }
    QString Path(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QByteArray old;
};

// A server run with --tls and no files: it makes the first certificate, an s_client that
// trusts just that certificate gets through, and the bytes arrive as sent.
TEST(HeadlessTls, TheServerMakesItsFirstCertificateAndServesOpenSslClient) {
    ConfigHome home;
    QTemporaryDir out;
    Child quarlen({"--headless", "--server", "0", "--tls", "--log", out.filePath("log.csv"), "--save",
                   out.filePath("save")});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    const QString cert = home.Path("Quarlen/tls/quarlen-cert.pem");
    const QString key = home.Path("Quarlen/tls/quarlen-key.pem");
    ASSERT_TRUE(QFileInfo::exists(cert)) << quarlen.Err().toStdString();
    EXPECT_EQ(QFileInfo(key).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
              QFile::Permissions());
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-verify_return_error", "-CAfile", cert.toStdString()});
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(char(b));
    ASSERT_TRUE(peer.Write(bytes));
    // The reception's hex dump ends so.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(out.filePath("log.csv")).contains("FD FE FF"); }, 15s));
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(ReadAll(out.filePath("save/ch000.bin")), QByteArray(bytes.data(), qsizetype(bytes.size())));
    const QString log = QString::fromUtf8(ReadAll(out.filePath("log.csv")));
    EXPECT_TRUE(log.contains("TLS ch0: ハンドシェイク完了 TLSv1.3")) << log.toStdString();
    EXPECT_TRUE(log.contains("相手の証明書なし")) << log.toStdString();
    EXPECT_LT(log.indexOf("ハンドシェイク完了"), log.indexOf("FD FE FF"))
        << "the record comes after the bytes";
}

// 32 connections that never send a hello, on the default 32 channels, while s_client connects
// behind them: s_client is served on the first channel and no one is told the channels are full.
TEST(HeadlessTls, SilentConnectionsHoldNoChannelAndLockNoRealClientOut) {
    ConfigHome home;
    QTemporaryDir out;
    Child quarlen({"--headless", "--server", "127.0.0.1:0", "--tls", "--log", out.filePath("log.csv"), "--save",
                   out.filePath("save")});
    ASSERT_TRUE(quarlen.Started());
    const int port = quarlen.Port();
    ASSERT_GT(port, 0) << quarlen.Err().toStdString();
    std::list<TestPeer> silent;
    for (int k = 0; k < 32; ++k) {
        silent.emplace_back();
        ASSERT_TRUE(silent.back().Connect(port));
    }
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-verify_return_error", "-CAfile",
                       home.Path("Quarlen/tls/quarlen-cert.pem").toStdString()});
    ASSERT_TRUE(peer.Write("real"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadAll(out.filePath("log.csv")).contains("72 65 61 6C") || quarlen.Err().contains("最大チャンネル");
        },
        15s));
    quarlen.Signal(SIGTERM);
    EXPECT_EQ(quarlen.Exit(), 0) << quarlen.Err().toStdString();
    EXPECT_EQ(ReadAll(out.filePath("save/ch000.bin")), QByteArray("real")) << quarlen.Err().toStdString();
    EXPECT_FALSE(quarlen.Err().contains("最大チャンネル以上の接続要求がありました")) << quarlen.Err().toStdString();
}

// The client against s_server with a self-signed certificate: refused against the system's
// trust (exit 3 and the reason), taken with --insecure (which the log says), or with --ca.
TEST(HeadlessTls, TheClientChecksTheServerUnlessToldNot) {
    QTemporaryDir dir;
    const std::string cert = dir.filePath("c.pem").toStdString(), key = dir.filePath("k.pem").toStdString();
    std::string why;
    ASSERT_TRUE(net::MakeSelfSignedCertificate(cert, key, {"localhost"}, {"127.0.0.1"}, &why)) << why;
    struct Case {
        QStringList options;
        int exit;
        const char* says;
    } cases[] = {
        {{}, 3, "自己署名の証明書で、信頼されていません"},
        {{"--insecure"}, 5, "証明書は検証していません"},
        {{"--ca", QString::fromStdString(cert)}, 5, "検証済み"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // The port is held for s_server (which binds it with SO_REUSEADDR), so that no other test
        // takes it first; should s_server still end at once, choose again.
        std::unique_ptr<ChildProcess> server;
        std::list<HeldPort> held;
        int port = 0;
        for (int attempt = 0; attempt < 5 && !server; ++attempt) {
            port = held.emplace_back().port;
            server = std::make_unique<ChildProcess>(std::vector<std::string>{
                "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key",
                key, "-naccept", "1"});
            const bool listening = WaitFor(
                [&] {
                    server->Drain();
                    return server->Output().find("ACCEPT") != std::string::npos || server->Wait(0ms) >= 0;
                },
                10s);
            if (!listening || server->Output().find("ACCEPT") == std::string::npos)
                server.reset();
        }
        ASSERT_TRUE(server) << "s_server did not listen";
        Child quarlen(QStringList{"--headless", "--client", "127.0.0.1:" + QString::number(port), "--tls",
                                  "--log", "-", "--save", dir.filePath("save")} +
                      c.options);
        ASSERT_TRUE(quarlen.Started());
        if (c.exit == 5) {
            ASSERT_TRUE(WaitFor([&] { return quarlen.Out().contains("ハンドシェイク完了"); }, 15s))
                << quarlen.Err().toStdString();
            // The end of its input closes s_server's connection after the bytes, with the alert.
            ASSERT_TRUE(server->Write("from the device"));
            server->CloseInput();
        }
        EXPECT_EQ(quarlen.Exit(), c.exit) << quarlen.Err().toStdString();
        const QString said = quarlen.Err() + QString::fromUtf8(quarlen.Out());
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
        if (c.exit == 3) {
            EXPECT_TRUE(quarlen.Err().contains("TLSのハンドシェイクに失敗しました"))
                << quarlen.Err().toStdString();
        } else {
            EXPECT_EQ(ReadAll(dir.filePath("save/client.bin")), QByteArray("from the device"));
        }
    }
}

// The default limit headless, both modes in one run of it: a server's silent client is cut off
// with the record and the next client gets through; a client facing a server that never answers
// its hello gives up with the reason and exit status 3.
TEST(HeadlessTls, AHandshakeThatNeverEndsIsCutOffInBothModes) {
    ConfigHome home;
    QTemporaryDir out;
    Child server({"--headless", "--server", "0", "--tls", "--log", out.filePath("log.csv")});
    ASSERT_TRUE(server.Started());
    const int port = server.Port();
    ASSERT_GT(port, 0) << server.Err().toStdString();
    TestPeer silent;
    ASSERT_TRUE(silent.Connect(port));
    TestListener device; // takes the connection and never answers
    Child client({"--headless", "--client", "127.0.0.1:" + QString::number(device.port), "--tls", "--insecure"});
    ASSERT_TRUE(client.Started());

    const char* reason = "ハンドシェイクが10秒以内に終わらないため切断しました";
    ASSERT_TRUE(WaitFor([&] { return !silent.Drain(); }, 30s)) << "the silent client is left hanging";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(out.filePath("log.csv")).contains(reason); }, 5s))
        << ReadAll(out.filePath("log.csv")).toStdString();
    EXPECT_TRUE(QString::fromUtf8(ReadAll(out.filePath("log.csv")))
                    .contains(QStringLiteral("TLS 127.0.0.1:%1: ハンドシェイク失敗: ").arg(nettest::PortOf(silent.fd)) +
                              reason));
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-CAfile", home.Path("Quarlen/tls/quarlen-cert.pem").toStdString()});
    ASSERT_TRUE(peer.Write("after"));
    ASSERT_TRUE(WaitFor([&] { return ReadAll(out.filePath("log.csv")).contains("ハンドシェイク完了"); }, 15s));

    EXPECT_EQ(client.Exit(), 3) << client.Err().toStdString();
    EXPECT_TRUE(client.Err().contains(QString("[警告] TLSのハンドシェイクに失敗しました ") + reason))
        << client.Err().toStdString();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Exit(), 0) << server.Err().toStdString();
    EXPECT_FALSE(server.Err().contains('[')) << "a box in server mode: " << server.Err().toStdString();
}

} // namespace
