// The example devices of examples/ run headless by their response rules, against real clients:
// mbpoll polling continuously, curl over one kept-alive connection and close-delimited, a python
// client of a line protocol, greetings and periodic messages to several clients at once.
#include "headlessChild.h"
#include "project/projectData.h"
#include "project/projectFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

using namespace headlesstest;

namespace {

QString Example(const char* name) {
    return QStringLiteral(EXAMPLES_DIR "/") + QLatin1StringView(name);
}

// mbpoll polling until it has made polls polls, then stopped as a user stops it: its statistics.
ClientRun PollContinuously(int port, const QStringList& args, int polls) {
    EnsureApp();
    QProcess p;
    // Line-buffered, so that its polls can be counted as they happen.
    p.start("stdbuf", QStringList{"-oL", "mbpoll", "-m", "tcp", "-a", "1", "-l", "11", "-o", "1", "-p",
                                  QString::number(port)} +
                          args);
    ClientRun r;
    if (!p.waitForStarted(kWaitMs))
        return r;
    WaitFor([&] { return r.out.count("-- Polling slave") >= polls || p.state() == QProcess::NotRunning; },
            std::chrono::milliseconds(kWaitMs),
            [&] {
                p.waitForReadyRead(10);
                r.out += p.readAllStandardOutput();
            });
    if (const qint64 pid = p.processId(); pid > 0 && p.state() == QProcess::Running)
        ::kill(pid_t(pid), SIGINT); // (never 0: that is this test's own process group)
    if (!p.waitForFinished(kWaitMs))
        p.kill();
    r.out += p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

class HeadlessRules : public ::testing::Test {
protected:
    // Starts the example (or a project) headless on a free port; answers the port.
    int Start(const QString& project, const QStringList& more = {}) {
        quarlen =
            std::make_unique<Child>(QStringList{"--headless", "--server", "0", "--project", project} + more);
        EXPECT_TRUE(quarlen->Started());
        const int port = quarlen->Port();
        EXPECT_GT(port, 0) << quarlen->Err().toStdString();
        return port;
    }
    void TearDown() override {
        if (!quarlen)
            return;
        quarlen->Signal(SIGTERM);
        EXPECT_EQ(quarlen->Exit(), 0) << quarlen->Err().toStdString();
    }
    std::unique_ptr<Child> quarlen;
};

TEST_F(HeadlessRules, TheModbusDeviceAnswersContinuousMbpollPollingWithoutErrors) {
    const int port = Start(Example("modbusDevice.qrp"));
    ASSERT_GT(port, 0);
    // Continuous reads: every poll's answer carries the poll's own transaction identifier.
    struct Case {
        const char* what;
        QStringList args;
    };
    const Case cases[] = {
        {"reads of 10 registers", {"-t", "4", "-r", "1", "-c", "10", "127.0.0.1"}},
        {"reads of 125 registers", {"-t", "4", "-r", "100", "-c", "125", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        const ClientRun r = PollContinuously(port, c.args, 40);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) frames transmitted, (\\d+) received, (\\d+) errors"))
                .match(QString::fromLatin1(r.out));
        ASSERT_TRUE(m.hasMatch()) << c.what << "\n" << r.out.right(2000).toStdString() << r.err.toStdString();
        EXPECT_GE(m.captured(1).toInt(), 40) << c.what;
        // The stop may come while the last poll waits for its answer.
        EXPECT_GE(m.captured(2).toInt(), m.captured(1).toInt() - 1) << c.what;
        EXPECT_EQ(m.captured(3), "0") << c.what << "\n" << r.out.right(2000).toStdString();
    }
    // Writes of any value, single (function 6) and multiple (16), each run a new connection.
    std::mt19937 random(18);
    for (int i = 0; i < 20; ++i) {
        QStringList values;
        const int count = i % 2 == 0 ? 1 : 1 + int(random() % 20);
        for (int k = 0; k < count; ++k)
            values << QString::number(random() % 65536);
        const ClientRun w = RunClient("mbpoll", QStringList{"-m", "tcp", "-a", "1", "-t", "4", "-r",
                                                            QString::number(1 + random() % 1000), "-o", "1",
                                                            "-p", QString::number(port), "127.0.0.1"} +
                                                    values);
        EXPECT_EQ(w.exit, 0) << values.join(' ').toStdString() << "\n"
                             << w.out.toStdString() << w.err.toStdString();
        EXPECT_TRUE(w.out.contains(QStringLiteral("Written %1 references.").arg(count).toLatin1()))
            << w.out.toStdString();
    }
    if (!HasFailure()) {
        const ClientRun once =
            RunClient("mbpoll", {"-m", "tcp", "-a", "1", "-t", "4", "-r", "1", "-c", "10", "-1", "-o", "1",
                                 "-p", QString::number(port), "127.0.0.1"});
        EXPECT_TRUE(once.out.contains("[10]: \t42")) << once.out.toStdString();
    }
    // An input register read is a function the device does not know: an exception answer.
    const ClientRun unknown = RunClient("mbpoll", {"-m", "tcp", "-a", "1", "-t", "3", "-1", "-o", "1", "-p",
                                                   QString::number(port), "127.0.0.1"});
    EXPECT_TRUE((unknown.out + unknown.err).contains("Illegal function"))
        << unknown.out.toStdString() << unknown.err.toStdString();
}

TEST_F(HeadlessRules, TheHttpResponderKeepsTheConnectionAliveAndEndsTheClosePath) {
    const int port = Start(Example("httpResponder.qrp"));
    ASSERT_GT(port, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Three requests over one connection, one with a header holding the request's first letters.
    const ClientRun kept = RunClient("curl", {"-sS", "--http1.1", "--max-time", "10", "-H", "X-Tag: G1", "-w",
                                              "[%{num_connects}]\\n", base + "/a", base + "/b", base + "/c"});
    EXPECT_EQ(kept.exit, 0) << kept.err.toStdString();
    EXPECT_EQ(kept.out.toStdString(),
              "hello from Quarlen 1\n[1]\nhello from Quarlen 2\n[0]\nhello from Quarlen 3\n[0]\n");
    // The close path has no length: its body ends with the connection.
    const ClientRun closed =
        RunClient("curl", {"-sS", "--http1.1", "--max-time", "10", "-i", base + "/close"});
    EXPECT_EQ(closed.exit, 0) << closed.err.toStdString();
    EXPECT_TRUE(closed.out.endsWith("\r\n\r\nuntil the end of the connection\n")) << closed.out.toStdString();
    EXPECT_FALSE(closed.out.contains("Content-Length"));
}

TEST_F(HeadlessRules, TheInstrumentAnswersEveryQueryOfALineProtocol) {
    const int port = Start(Example("scpiInstrument.qrp"));
    ASSERT_GT(port, 0);
    const ClientRun r = RunClient("python3", {TEST_SCRIPTS "/ruleClient.py", "lines", QString::number(port)});
    EXPECT_EQ(r.exit, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "ok");
}

TEST_F(HeadlessRules, OverUdpTheInstrumentAnswersEachDatagramToItsSender) {
    const int port = Start(Example("scpiInstrument.qrp"), {"--udp"});
    ASSERT_GT(port, 0);
    // socat as a user would ask the instrument once: the answer is printed.
    const ClientRun socat = RunClient(
        "sh", {"-c", QStringLiteral("printf '*IDN?\\n' | timeout 10 socat -t 2 - UDP:127.0.0.1:%1").arg(port)});
    EXPECT_EQ(socat.exit, 0) << socat.err.toStdString();
    EXPECT_EQ(socat.out.toStdString(), "QUARLEN,SIM-1,0001,1.0\n");
    const ClientRun r = RunClient("python3", {TEST_SCRIPTS "/ruleClient.py", "udp", QString::number(port)});
    EXPECT_EQ(r.exit, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "ok");
}

TEST_F(HeadlessRules, EachClientIsGreetedAndGetsWholePeriodicMessages) {
    QTemporaryDir dir;
    ProjectData project;
    project.rules.on = true;
    project.rules.actions = {R"("WELCOME\r\n")", R"("HB\n")", 20};
    const QString path = dir.filePath("beats.qrp");
    ASSERT_TRUE(SaveProjectFile(path, project));
    const QString log = dir.filePath("log.csv");
    const int port = Start(path, {"--log", log});
    ASSERT_GT(port, 0);
    const ClientRun r =
        RunClient("python3", {TEST_SCRIPTS "/ruleClient.py", "greet", QString::number(port), "3"});
    EXPECT_EQ(r.exit, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), "ok");
    quarlen->Signal(SIGTERM);
    EXPECT_EQ(quarlen->Exit(), 0) << quarlen->Err().toStdString();
    quarlen.reset();
    // Each message is one record of its own in the log, its bytes dumped.
    const QList<QByteArray> lines = ReadAll(log).split('\n');
    int greetings = 0, beats = 0;
    for (const QByteArray& line : lines) {
        greetings += line.contains(",応答,") && line.contains(",9,57 45 4C 43 4F 4D 45 0D 0A,");
        beats += line.contains(",応答,") && line.contains(",3,48 42 0A,");
    }
    EXPECT_EQ(greetings, 3);
    EXPECT_GE(beats, 15);
}

// A project whose rules do not compile is refused before anything listens, with the place.
TEST(HeadlessRulesRefused, ARuleThatDoesNotParseEndsTheRunWithItsPlace) {
    QTemporaryDir dir;
    ProjectData project;
    project.rules.on = true;
    project.rules.rules.resize(2);
    project.rules.rules[1].match = {rules::MatchKind::Hex, "01 0G", false, false};
    project.rules.rules[0].match = {rules::MatchKind::Hex, "01", false, false};
    const QString path = dir.filePath("broken.qrp");
    ASSERT_TRUE(SaveProjectFile(path, project));
    Child quarlen({"--headless", "--server", "0", "--project", path});
    ASSERT_TRUE(quarlen.Started());
    EXPECT_NE(quarlen.Exit(), 0);
    EXPECT_TRUE(quarlen.Err().contains("ルール2の照合: 5文字目")) << quarlen.Err().toStdString();
    EXPECT_FALSE(quarlen.Err().contains("待ち受けています"));
}

} // namespace
