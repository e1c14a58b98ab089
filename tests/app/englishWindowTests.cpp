// The windows in English, in a test program of their own (the catalogue, once installed, holds
// for the whole process): menus, labels and boxes translated, what goes into the project file and
// the CSV as in Japanese; the settings dialog's choice kept in the settings.
#include "app/rulesWindow.h"
#include "app/scriptPage.h"
#include "app/wiresharkFeed.h"
#include "appFixture.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/socketErrorBox.h"
#include "engine/tlsRecord.h"
#include "platform/codePage.h"
#include "platform/language.h"
#include "rules/ruleText.h"
#include "settings/settingWindow.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

class EnglishTest : public AppTest {
protected:
    // The choice is saved in a folder of this test's own, away from the user's settings and from
    // other test processes running at once.
    void SetUp() override {
        old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        ASSERT_TRUE(platform::InstallLanguage(platform::UiLanguage::English));
        AppTest::SetUp();
    }
    void TearDown() override {
        AppTest::TearDown();
        qputenv("XDG_CONFIG_HOME", old);
    }
    QTemporaryDir config;
    QByteArray old;
};

QStringList MenuTitles(QMenuBar* bar) {
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    return titles;
}

} // namespace

TEST_F(EnglishTest, TheMainWindowAndItsBoxesAreInEnglish) {
    EXPECT_EQ(MenuTitles(form->menuBar()), (QStringList{"&File", "F&unctions", "&Settings", "&Help"}));
    EXPECT_EQ(mainUi->GroupBox1->title(), "Connection");
    EXPECT_EQ(mainUi->RadioButton1->text(), "Server mode");
    EXPECT_EQ(mainUi->wiresharkItem->text(), "Show capture in Wireshark");
    EXPECT_EQ(sendUi->Button1->text(), "Send");

    form->Wireshark().SetProgram("quarlen-no-such-wireshark", {});
    mainUi->wiresharkItem->trigger();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "Show capture");
    EXPECT_EQ(boxes.Last().text, "Wireshark was not found. Please install Wireshark");
}

// A project saved in English is the file a Japanese window saves: the view modes by their
// Japanese names.
TEST_F(EnglishTest, AProjectSavedInEnglishKeepsTheJapaneseNames) {
    QTemporaryDir dir;
    const QString path = dir.filePath("english.qrp");
    form->fileDialog = [&](const FileDialogRequest&) { return path; };
    mainUi->N15->trigger(); // "Save project"
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromStdU16String(platform::AnsiToWide(f.readAll().toStdString()));
    EXPECT_TRUE(text.contains(":RECEIVEVIEWMODE=\"バイナリ（16進)\"")) << text.left(400).toStdString();
    EXPECT_FALSE(text.contains("Binary"));
}

TEST_F(EnglishTest, TheLanguageChosenInTheSettingsIsKept) {
    TSettingForm& settings = *windows->settingForm;
    settings.show();
    const auto& ui = settings.TestControls();
    EXPECT_EQ(ui.GroupBox7->title(), "言語 / Language");
    EXPECT_EQ(ui.ComboBox5->currentIndex(), 0); // nothing saved: Japanese
    ui.ComboBox5->setCurrentIndex(1);
    ui.Button1->click();
    EXPECT_EQ(platform::SavedLanguage(), platform::UiLanguage::English);
    settings.show();
    EXPECT_EQ(ui.ComboBox5->currentIndex(), 1);
    ui.ComboBox5->setCurrentIndex(0);
    ui.Button1->click();
    EXPECT_EQ(platform::SavedLanguage(), platform::UiLanguage::Japanese);
}

// The log window shows its rows in English; the CSV keeps them as recorded.
TEST_F(EnglishTest, TheLogShowsEnglishAndItsCsvStaysAsRecorded) {
    mainUi->N17->trigger(); // "Start log"
    Listen();
    const LogRecordsView records = windows->logForm->Records();
    ASSERT_GT(records.size(), 0u);
    const SOCKETDATA start = records.back();
    EXPECT_EQ(LookOf(start, true).eventText, "Server mode: started");
    EXPECT_EQ(LookOf(start).eventText, "サーバモード:接続開始");
}

// A rule's mistake as the rules window and the headless runner tell it.
TEST_F(EnglishTest, RuleMistakesAreToldInEnglish) {
    const rules::ParseError error{.position = 5, .reason = std::string(rules::kHexDigitNeeded)};
    EXPECT_EQ(ShownRuleMessage(error), "Character 5: A hex digit is needed");
    rules::RuleError e;
    e.rule = 1;
    e.where = rules::RuleError::Where::Answer;
    e.error = error;
    EXPECT_EQ(RuleErrorText(e), "Answer of rule 2: Character 5: A hex digit is needed");
}

// A rule's mistake that carries a value reads in English with its value.
TEST_F(EnglishTest, RuleMistakesWithAValueAreToldInEnglish) {
    rules::ParseError error;
    EXPECT_FALSE(rules::CompileTemplate("$3", 1, &error).has_value());
    EXPECT_EQ(error.reason, "キャプチャ$3はありません"); // recorded as in Japanese
    EXPECT_EQ(ShownRuleMessage(error), "Character 1: There is no capture $3");
}

// The TLS records and reasons: a finished handshake, a failure the network layer words plainly,
// one with a number in it, one with OpenSSL's own words kept.
TEST_F(EnglishTest, TlsRecordsAndReasonsAreInEnglish) {
    net::TlsHandshake done{.ok = true, .version = "TLSv1.3", .cipher = "TLS_AES_128_GCM_SHA256"};
    EXPECT_EQ(HandshakeRecordText(done, true, false),
              "TLS: Handshake complete TLSv1.3 TLS_AES_128_GCM_SHA256 / certificate not verified / no peer "
              "certificate");
    net::TlsHandshake failed{.slot = 2, .reason = "相手はTLSで話していません（平文のTCP接続など）"};
    EXPECT_EQ(HandshakeRecordText(failed, false, false),
              "TLS ch2: Handshake failed: The peer does not speak TLS (a plain TCP connection, for example)");
    const struct {
        std::string reason;
        QString shown;
    } cases[] = {
        {"ハンドシェイク中の接続が上限(64)に達したため、最も古い接続を切断しました",
         "Connections in handshake reached their limit (64); the oldest one was disconnected"},
        {"ハンドシェイクが10秒以内に終わらないため切断しました",
         "Disconnected: the handshake did not finish within 10 s"},
        {"証明書の有効期限が切れています (certificate has expired)",
         "The certificate has expired (certificate has expired)"},
        {"証明書ファイルを読めません: /tmp/証明書.pem (error:80000002:system library::No such file)",
         "Cannot read the certificate file: /tmp/証明書.pem (error:80000002:system library::No such file)"},
        {"ハンドシェイクが秒以内に終わらないため切断しました",
         "ハンドシェイクが秒以内に終わらないため切断しました"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownTlsReason(c.reason), c.shown) << c.reason;
}

TEST_F(EnglishTest, ScriptMessagesAndTheSocketCaptionAreInEnglish) {
    std::string text, problem;
    EXPECT_FALSE(ReadScriptFile("/nonexistent/quarlen.lua", text, &problem));
    EXPECT_EQ(problem, "Cannot read the script file '/nonexistent/quarlen.lua'");
    EXPECT_EQ(SocketCaption(), "qrSocket Error");

    mainUi->rulesItem->trigger();
    auto* tabs = windows->rulesForm->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    const ScriptPage::Controls& page = windows->scriptPage->TestControls();
    page.editor->setPlainText("function on_data(conn, b)\n  conn:send(b)\nend\n");
    page.applyButton->click();
    EXPECT_EQ(page.status->text(), "Script applied");
}
