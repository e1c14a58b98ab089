// Reference servers of the fields pass the checks the example devices are held to, so that
// each check asks only what a real server does: pymodbus with the Modbus example's tables,
// redis-server, mosquitto, and python's smtpd.
#include "deviceChecks.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace devicechecks;

TEST(ReferenceServers, PymodbusPassesTheModbusCheck) {
    Reference server(kPython, {Peer("referenceModbus.py")});
    const int port = server.PrintedPort();
    ASSERT_GT(port, 0);
    CheckModbus(port);
}

TEST(ReferenceServers, RedisServerPassesTheRedisCheck) {
    const HeldPort held; // the server binds it with SO_REUSEADDR
    const int port = held.port;
    Reference server("redis-server",
                     {"--port", QString::number(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
    ASSERT_TRUE(WaitListening(port));
    CheckRedis(port);
}

TEST(ReferenceServers, MosquittoPassesTheMqttCheck) {
    QTemporaryDir dir;
    const HeldPort held; // the server binds it with SO_REUSEADDR
    const int port = held.port;
    QFile conf(dir.filePath("mosquitto.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n").arg(port).toUtf8());
    conf.close();
    Reference server("mosquitto", {"-c", conf.fileName()});
    ASSERT_TRUE(WaitListening(port));
    CheckMqtt(port);
}

TEST(ReferenceServers, PythonSmtpdPassesTheSmtpCheck) {
    const HeldPort held; // the server binds it with SO_REUSEADDR
    const int port = held.port;
    Reference server(kPython, {"-u", "-W", "ignore", "-m", "smtpd", "-n", "-c", "DebuggingServer",
                               QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(WaitListening(port));
    CheckSmtp(port);
    QByteArray out;
    WaitFor([&] { return (out += server.Out()).contains("END MESSAGE"); }, std::chrono::milliseconds(kWaitMs));
    qsizetype at = 0;
    for (const char* line : kMailLines) {
        at = out.indexOf("b'" + QByteArray(line) + "'", at);
        EXPECT_GE(at, 0) << line << "\n" << out.toStdString();
    }
}
