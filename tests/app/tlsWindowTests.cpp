// TLS through the windows: the check "TLS", the settings dialog's TLS group and its
// self-signed certificate, the handshake record in the log, and the project file.
#include "appFixture.h"

#include "app/channelRates.h"
#include "app/commandLine.h"
#include "app/tlsOptions.h"
#include "log/logWindow.h"
#include "settings/settingWindow.h"
#include "net/netTestSupport.h"
#include "support/childProcess.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <list>

using namespace std::chrono_literals;

class TlsWindowTest : public AppTest {
protected:
    void SetUp() override {
        old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        AppTest::SetUp();
    }
    void TearDown() override {
        AppTest::TearDown();
        qputenv("XDG_CONFIG_HOME", old);
    }
    const TlsSettingsBox::Controls& Box() { return windows->settingForm->TlsBox().TestControls(); }
    void OpenSettings() {
        windows->settingForm->show();
        QCoreApplication::processEvents();
    }
    QTemporaryDir config;
    QByteArray old;
};

// A first try: the dialog makes the certificate, the check turns TLS on, and s_client trusting
// that certificate gets through; the log tells the handshake, and the check cannot change
// while the server listens.
TEST_F(TlsWindowTest, TheSelfSignedFirstTryServesOpenSslClientAndLogsTheHandshake) {
    OpenSettings();
    Box().makeButton->click();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "情報");
    EXPECT_EQ(boxes.Last().text.rfind("自己署名の証明書を作成しました\n", 0), 0u) << boxes.Last().text;
    const QString cert = Box().certEdit->text();
    EXPECT_EQ(cert, FirstCertificateFile());
    EXPECT_TRUE(cert.startsWith(config.path() + "/")) << cert.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Box().keyEdit->text()));
    windows->settingForm->TestControls().Button1->click();
    EXPECT_EQ(S().tls.certFile, cert.toStdString());
    EXPECT_FALSE(S().tls.enabled) << "the dialog does not switch TLS on";

    mainUi->CheckBoxTls->click();
    EXPECT_TRUE(S().tls.enabled);
    mainUi->N17->trigger(); // the log window
    const int port = Listen();
    EXPECT_FALSE(mainUi->CheckBoxTls->isEnabled());
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-verify_return_error", "-CAfile", cert.toStdString()});
    ASSERT_TRUE(peer.Write("over tls"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 8; }));
    EXPECT_EQ(std::string(S().channelBuffers[0].begin(), S().channelBuffers[0].end()), "over tls");
    const QStringList notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("TLS ch0: ハンドシェイク完了 TLSv1.3 ")) << notices[0].toStdString();
    EXPECT_EQ(boxes.Count(), 1u);
    // The overview's rows carry the version.
    EXPECT_EQ(S().Peer(0).tls, "TLSv1.3");
    const std::vector<ChannelOverviewRow> rows =
        ConnectedChannelRows(S().Peers(), true, form->ChannelLineCount(), S().Connection().channelCount);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tls, "TLSv1.3");
    ToggleConnection(S(), Engine());
    EXPECT_TRUE(mainUi->CheckBoxTls->isEnabled());
}

// A client that connects and never sends its hello holds no channel, and is cut off at the limit:
// the log tells why it went with its address, no box stops the server, and a real client gets
// the channel.
TEST_F(TlsWindowTest, ASilentClientIsCutOffAtTheLimitWithoutABox) {
    form->RebuildChannelList(1);
    mainUi->CheckBoxTls->click();
    mainUi->N17->trigger(); // the log window
    const int port = Listen();
    S().mainServer.SetHandshakeLimit(300);
    TestPeer silent;
    ASSERT_TRUE(silent.Connect(port));
    ASSERT_TRUE(Until([&] { return S().mainServer.HandshakesInProgress() == 1; }));
    EXPECT_FALSE(S().mainServer.IsSlotInUse(0));
    ASSERT_TRUE(Until([&] { return S().mainServer.HandshakesInProgress() == 0; }))
        << "the limit did not wake the loop";
    EXPECT_TRUE(Until([&] { return !silent.Drain(); })) << "the silent client is left hanging";
    const QStringList notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], QStringLiteral("TLS 127.0.0.1:%1: ハンドシェイク失敗: "
                                         "ハンドシェイクが300ミリ秒以内に終わらないため切断しました")
                              .arg(nettest::PortOf(silent.fd)));
    EXPECT_EQ(boxes.Count(), 0u);

    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-verify_return_error", "-CAfile", FirstCertificateFile().toStdString()});
    ASSERT_TRUE(peer.Write("after"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 5; }));
    EXPECT_EQ(std::string(S().channelBuffers[0].begin(), S().channelBuffers[0].end()), "after");
    EXPECT_EQ(boxes.Count(), 0u);
}

// As many silent connections as there are channels (the default 32) lock no real client out:
// s_client gets the first channel, no box says the channels are taken, no line shows a silent one.
TEST_F(TlsWindowTest, AsManySilentClientsAsChannelsLockNoRealClientOut) {
    mainUi->CheckBoxTls->click();
    const int port = Listen();
    std::list<TestPeer> silent;
    for (int k = 0; k < 32; ++k) {
        silent.emplace_back();
        ASSERT_TRUE(silent.back().Connect(port));
    }
    ChildProcess peer({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                       "-nocommands", "-verify_return_error", "-CAfile", FirstCertificateFile().toStdString()});
    ASSERT_TRUE(peer.Write("real"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 4 || boxes.Count() > 0; }));
    EXPECT_EQ(std::string(S().channelBuffers[0].begin(), S().channelBuffers[0].end()), "real");
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
    EXPECT_EQ(form->ChannelLine(1), " 1:");
    EXPECT_EQ(form->ChannelLine(31), "31:");
}

// In client mode a server that takes the connection and never answers the hello ends it at the
// limit with the handshake's box and record, as a refused handshake does.
TEST_F(TlsWindowTest, AServerThatNeverAnswersTheHelloEndsTheConnectionWithTheHandshakeBox) {
    TestListener device;
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(device.port));
    mainUi->CheckBoxTls->click();
    mainUi->N17->trigger();
    S().mainClient.SetHandshakeLimit(300);
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    ASSERT_TRUE(Until([&] { return S().mainClient.IsHandshaking(); }));
    ASSERT_TRUE(Until([&] { return boxes.Count() > 0; })) << "the limit did not wake the loop";
    EXPECT_EQ(boxes.Last().caption, "警告");
    EXPECT_EQ(boxes.Last().text,
              "TLSのハンドシェイクに失敗しました\nハンドシェイクが300ミリ秒以内に終わらないため切断しました");
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_FALSE(S().mainClient.IsConnected());
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
    const QStringList notices = Notices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], "TLS: ハンドシェイク失敗: ハンドシェイクが300ミリ秒以内に終わらないため切断しました");
}

// A server without files in the dialog takes the first certificate, made on the spot.
TEST_F(TlsWindowTest, AServerWithoutFilesMakesTheFirstCertificateWhenItStarts) {
    mainUi->CheckBoxTls->click();
    Listen();
    EXPECT_TRUE(S().mainServer.UsesTls());
    EXPECT_TRUE(FirstKeyFile().startsWith(config.path() + "/"));
    EXPECT_TRUE(QFileInfo::exists(FirstKeyFile()));
    EXPECT_TRUE(S().tls.certFile.empty()) << "the dialog's files stay as the user left them";
    EXPECT_EQ(boxes.Count(), 0u);
}

// Files the server cannot use: a box with the reason, and nothing listens.
TEST_F(TlsWindowTest, UnusableFilesRaiseABoxAndNothingListens) {
    OpenSettings();
    const_cast<QLineEdit*>(Box().certEdit)->setText(config.filePath("missing.pem"));
    const_cast<QLineEdit*>(Box().keyEdit)->setText(config.filePath("missing.key"));
    windows->settingForm->TestControls().Button1->click();
    mainUi->CheckBoxTls->click();
    EXPECT_FALSE(ToggleConnection(S(), Engine()));
    EXPECT_FALSE(S().mainServer.IsListening());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "TLSエラー");
    EXPECT_EQ(boxes.Last().text.rfind("証明書ファイルを読めません: ", 0), 0u) << boxes.Last().text;
}

// The project keeps TLS and its files; a project without TLS keys leaves TLS as it is (the file
// does not name it), as every setting a file does not name.
TEST_F(TlsWindowTest, TheProjectKeepsTlsAndAPlainProjectLeavesItAsItIs) {
    net::TlsSettings s;
    s.enabled = true;
    s.caFile = "/etc/ssl/device-ca.pem";
    s.verifyPeer = false;
    form->SetTlsSettings(s);
    EXPECT_TRUE(mainUi->CheckBoxTls->isChecked());
    const QString withTls = config.filePath("tls.qrp"), plain = config.filePath("plain.qrp");
    form->fileDialog = [&](const FileDialogRequest&) { return withTls; };
    mainUi->N15->trigger();
    form->SetTlsSettings({});
    form->fileDialog = [&](const FileDialogRequest&) { return plain; };
    mainUi->N15->trigger();
    form->fileDialog = [&](const FileDialogRequest&) { return withTls; };
    mainUi->N16->trigger();
    EXPECT_TRUE(mainUi->CheckBoxTls->isChecked());
    EXPECT_EQ(S().tls.caFile, "/etc/ssl/device-ca.pem");
    EXPECT_FALSE(S().tls.verifyPeer);
    form->fileDialog = [&](const FileDialogRequest&) { return plain; };
    mainUi->N16->trigger();
    EXPECT_TRUE(mainUi->CheckBoxTls->isChecked());
    EXPECT_TRUE(S().tls.enabled);
    EXPECT_EQ(S().tls.caFile, "/etc/ssl/device-ca.pem");
}

// `--tls` without a mode sets TLS up for the next connect and opens nothing.
TEST_F(TlsWindowTest, TlsOnTheCommandLineWithoutAModeSetsItUpForTheNextConnect) {
    form->StartFromCommandLine(ParseCommandLine({"--tls", "--insecure", "--ca", "/etc/ssl/ca.pem"}));
    EXPECT_TRUE(mainUi->CheckBoxTls->isChecked());
    EXPECT_TRUE(S().tls.enabled);
    EXPECT_FALSE(S().tls.verifyPeer);
    EXPECT_EQ(S().tls.caFile, "/etc/ssl/ca.pem");
    EXPECT_FALSE(IsConnectionOpen(S()));
}
