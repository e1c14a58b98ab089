// The run's language: Japanese whatever LANG says, English by --lang en or the saved choice, for
// --help, the command line's mistakes and the headless messages; the log's CSV the same in both.
#include "app/headlessChild.h"
#include "net/netTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace headlesstest;

namespace {

// The binary with a configuration folder of its own (where the choice is saved) and LANG English.
class LanguageRun : public ::testing::Test {
protected:
    QTemporaryDir config;
    void Save(const char* language) {
        ASSERT_TRUE(QDir().mkpath(config.filePath("Quarlen")));
        QFile f(config.filePath("Quarlen/quarlen.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[General]\nlanguage=") + language + "\n");
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LANGUAGE"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("LANG", "en_US.UTF-8");
        return env;
    }
    ClientRun Start(const QStringList& args) {
        return RunClient(QStringLiteral(QUARLEN_BINARY), args, Environment());
    }
};

} // namespace

TEST_F(LanguageRun, HelpAndMistakesAreJapaneseUnlessEnglishWasChosen) {
    struct Case {
        const char* what;
        const char* saved; // nullptr: nothing saved
        QStringList lang;
        const char* usage;
        const char* mistake;
    };
    const Case cases[] = {
        {"LANG English, nothing chosen", nullptr, {}, "使い方: quarlen", "ポート番号が正しくありません: abc"},
        {"--lang en", nullptr, {"--lang", "en"}, "Usage: quarlen", "Bad port number: abc"},
        {"saved English", "en", {}, "Usage: quarlen", "Bad port number: abc"},
        {"saved English, --lang ja", "en", {"--lang", "ja"}, "使い方: quarlen", "ポート番号が正しくありません: abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(config.filePath("Quarlen/quarlen.conf"));
        if (c.saved)
            Save(c.saved);
        const ClientRun help = Start(c.lang + QStringList{"--help"});
        EXPECT_EQ(help.exit, 0);
        EXPECT_TRUE(help.out.startsWith(c.usage)) << help.out.left(200).toStdString();
        const ClientRun bad = Start(c.lang + QStringList{"--server", "abc"});
        EXPECT_EQ(bad.exit, 2);
        EXPECT_TRUE(bad.err.startsWith(c.mistake)) << bad.err.left(200).toStdString();
    }
    EXPECT_EQ(Start({"--lang", "fr", "--help"}).exit, 2);
}

// A headless run in English: its messages in English, its log's CSV as in Japanese.
TEST_F(LanguageRun, HeadlessMessagesFollowTheLanguageAndTheCsvDoesNot) {
    QByteArray csv[2];
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Japanese");
        EnsureApp();
        QTemporaryDir dir;
        QProcess p;
        p.setProcessEnvironment(Environment());
        QStringList args{"--headless", "--server", "127.0.0.1:0", "--log", dir.filePath("log.csv")};
        if (english)
            args << "--lang" << "en";
        p.start(QStringLiteral(QUARLEN_BINARY), args);
        ASSERT_TRUE(p.waitForStarted(kWaitMs));
        QByteArray err;
        const QRegularExpression said(english ? QStringLiteral("Server mode: listening on port (\\d+)")
                                              : QStringLiteral("サーバモード: ポート(\\d+)で待ち受けています"));
        int port = 0;
        WaitFor(
            [&] {
                err += p.readAllStandardError();
                const QRegularExpressionMatch m = said.match(QString::fromUtf8(err));
                port = m.hasMatch() ? m.captured(1).toInt() : 0;
                return port > 0 || p.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(kWaitMs), [&] { p.waitForReadyRead(20); });
        ASSERT_GT(port, 0) << err.toStdString();
        const int a = nettest::Connect(port);
        ASSERT_GE(a, 0);
        ASSERT_TRUE(nettest::SendText(a, "ping"));
        ::close(a);
        ASSERT_TRUE(WaitFor([&] { return ReadAll(dir.filePath("log.csv")).contains("ping"); },
                            std::chrono::milliseconds(kWaitMs)));
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(kWaitMs));
        EXPECT_EQ(p.exitCode(), 0);
        // The rows without their times and the peer's port, which differ from run to run.
        QByteArray rows;
        for (const QByteArray& line : ReadAll(dir.filePath("log.csv")).split('\n'))
            rows += line.mid(line.indexOf(',')).replace(QByteArray::number(port), "PORT") + '\n';
        csv[english] = QString::fromUtf8(rows).remove(QRegularExpression(":\\d{4,5}")).toUtf8();
    }
    EXPECT_EQ(csv[1], csv[0]);
}
