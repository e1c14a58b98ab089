// The scripted example devices of examples/, run headless, against the real clients of their
// fields, with the same checks reference servers pass (referenceServerTests).
#include "deviceChecks.h"
#include "exampleProjects.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace devicechecks;

namespace {

// The example headless on a port the kernel chooses.
class ExampleDevice : public ::testing::Test {
protected:
    int Start(const char* name, const QStringList& more = {}) {
        quarlen = std::make_unique<Child>(QStringList{"--headless", "--server", "0", "--project", Example(name)} + more);
        EXPECT_TRUE(quarlen->Started());
        const int port = quarlen->Port();
        EXPECT_GT(port, 0) << quarlen->Err().toStdString();
        return port;
    }
    // Standard error once it holds text (the script's log lines go there headless).
    QString ErrWith(const QString& text) {
        quarlen->WaitLine(text);
        return quarlen->Err();
    }
    std::unique_ptr<Child> quarlen;
};

} // namespace

TEST_F(ExampleDevice, ModbusRegistersPassTheModbusCheck) {
    const int port = Start("modbusRegisters");
    CheckModbus(port);
    // input register 1 is a ramp: it moves between two polls
    auto ramp = [&] {
        const QByteArray out = RunClient("mbpoll", Mbpoll(port, 1, 3, 2, 1)).out;
        const qsizetype at = out.indexOf("[2]: \t");
        return at < 0 ? -1 : out.mid(at + 6, out.indexOf('\n', at) - at - 6).toInt();
    };
    const int first = ramp();
    EXPECT_GE(first, 0);
    EXPECT_TRUE(WaitFor([&] { return ramp() != first; }, std::chrono::milliseconds(kWaitMs)));
    // a unit the device does not have: exception 0B, as a gateway answers
    EXPECT_EQ(Exchange(port, Mbap(9, 7, QByteArray("\x03\x00\x00\x00\x01", 5)), 9).toHex(), "00090000000307830b");
}

TEST_F(ExampleDevice, RedisStorePassesTheRedisCheck) {
    CheckRedis(Start("redisStore"));
}

TEST_F(ExampleDevice, MqttBrokerPassesTheMqttCheck) {
    CheckMqtt(Start("mqttBroker"));
}

TEST_F(ExampleDevice, SmtpSinkPassesTheSmtpCheckAndLogsTheMailWhole) {
    CheckSmtp(Start("smtpSink"));
    const QString err = ErrWith("メール 1 | last line");
    qsizetype at = err.indexOf("メール 1 を受け取りました");
    EXPECT_GE(at, 0) << err.toStdString();
    for (const char* line : kMailLines) {
        at = err.indexOf(QStringLiteral("メール 1 | ") + QLatin1StringView(line), at);
        EXPECT_GE(at, 0) << line << "\n" << err.toStdString();
    }
}

TEST_F(ExampleDevice, LoginDeviceRefusesAWrongPasswordAndKeepsEnable) {
    const ClientRun r = RunClient(kPython, {Peer("loginClient.py"), QString::number(Start("loginDevice"))});
    EXPECT_EQ(r.exit, 0) << r.Text();
    EXPECT_TRUE(r.out.endsWith("ok\n")) << r.Text();
    const QString err = ErrWith("ログアウト: admin");
    for (const char* line : {"ログインを断りました: admin", "ログイン: admin", "特権モード: admin", "ログアウト: admin"})
        EXPECT_TRUE(err.contains(QString::fromUtf8(line))) << line << "\n" << err.toStdString();
}

// ntpdate asks port 123 only: the device runs on it inside a network namespace of its own.
TEST(ExampleNtp, NtpdateQueryIsAnsweredWithAnOffsetUnderASecond) {
    if (RunClient("unshare", {"-rn", "true"}).exit != 0)
        GTEST_SKIP() << "no network namespace can be made here (unshare -rn)";
    const ClientRun r = RunClient("unshare", {"-rn", kPython, Peer("ntpInNamespace.py"), QUARLEN_BINARY, Example("ntpServer")});
    EXPECT_EQ(r.exit, 0) << r.Text();
    // "2027-01-03 11:05:00.123456 (+0000) +0.000123 +/- 0.000100 127.0.0.1 s1 no-leap"
    const QRegularExpressionMatch m =
        QRegularExpression(R"(\(\+?-?\d{4}\) ([+-]\d+\.\d+) \+/- \S+ 127\.0\.0\.1 s1 no-leap)").match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.Text();
    EXPECT_LT(std::abs(m.captured(1).toDouble()), 1.0) << r.Text();
}

// Every scripted example's project is what the program's writer makes of its script now.
TEST(ExampleProjects, HoldTheirScriptsByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(WriteExampleProjects(QStringLiteral(EXAMPLES_DIR "/scripts"), dir.path()));
    for (const ExampleProject& e : ScriptedExamples()) {
        EXPECT_EQ(ReadAll(dir.filePath(QString::fromLatin1(e.name) + ".qrp")), ReadAll(Example(e.name)))
            << e.name << ": run `cmake --build build-test --target example_projects`";
        ProjectData loaded;
        EXPECT_EQ(LoadProjectFile(Example(e.name), loaded), ProjectLoad::Ok) << e.name;
        EXPECT_EQ(QByteArray::fromStdString(loaded.script),
                  ReadAll(QStringLiteral(EXAMPLES_DIR "/scripts/%1.lua").arg(QLatin1StringView(e.name))))
            << e.name;
    }
}
