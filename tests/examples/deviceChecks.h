#pragma once
// The checks a Modbus, Redis, MQTT and SMTP server must pass with the real clients of their
// fields (mbpoll, redis-cli and redis-benchmark, mosquitto_sub and _pub, python's smtplib), and
// the helpers they share. Reference servers of the fields pass them first (referenceServerTests),
// then the example devices (exampleDevicesTests).
#include "app/headlessChild.h"
#include "support/testPeer.h"

#include <QDir>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devicechecks {

using namespace headlesstest;


inline QString Example(const char* name) {
    return QStringLiteral(EXAMPLES_DIR "/%1.qrp").arg(QLatin1StringView(name));
}
inline QString Peer(const char* name) {
    return QStringLiteral(PEERS_DIR "/%1").arg(QLatin1StringView(name));
}
inline const QString kPython = QStringLiteral("/usr/bin/python3"); // Debian's, with its python3-* modules

inline sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once something accepts connections on port (a reference server has started).
inline bool WaitListening(int port) {
    return WaitFor(
        [&] {
            const int fd = Connect(port);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        },
        std::chrono::milliseconds(kWaitMs), [] { ::usleep(10000); });
}

// Sends request on a new connection and reads until want bytes came, the peer closed or the
// deadline passed: what came.
inline QByteArray Exchange(int port, const QByteArray& request, qsizetype want) {
    QByteArray got;
    const int fd = Connect(port);
    if (fd < 0)
        return got;
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return got;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    ::close(fd);
    return got;
}

// A server program of the field, killed when the test ends.
class Reference {
public:
    Reference(const QString& program, const QStringList& args) {
        EnsureApp();
        process.start(program, args);
        EXPECT_TRUE(process.waitForStarted(kWaitMs)) << program.toStdString();
    }
    ~Reference() {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    // The n of the first "PORT n" line it prints; 0 at the deadline.
    int PrintedPort() {
        QByteArray out;
        int port = 0;
        WaitFor(
            [&] {
                out += process.readAllStandardOutput();
                const qsizetype at = out.indexOf("PORT ");
                if (at >= 0 && out.indexOf('\n', at) > at)
                    port = out.mid(at + 5, out.indexOf('\n', at) - at - 5).trimmed().toInt();
                return port > 0 || process.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(kWaitMs), [&] { process.waitForReadyRead(10); });
        return port;
    }
    QByteArray Out() {
        process.waitForReadyRead(10);
        return process.readAllStandardOutput();
    }
    QProcess process;
};

// --- The checks, each passed by a reference server first -------------------------------------

// mbpoll's arguments for one poll of count entries, or (values) a write of them.
inline QStringList Mbpoll(int port, int unit, int table, int reference, int count, const QStringList& values = {}) {
    QStringList args = {"-m", "tcp", "-a", QString::number(unit), "-t", QString::number(table),
                        "-r", QString::number(reference), "-o", "5", "-p", QString::number(port)};
    if (values.isEmpty())
        args << "-c" << QString::number(count) << "-1";
    return args << "127.0.0.1" << values;
}

inline QByteArray Mbap(uint16_t id, uint8_t unit, const QByteArray& pdu) {
    QByteArray a;
    a.append(char(id >> 8)).append(char(id & 0xFF)).append('\0').append('\0');
    a.append(char(0)).append(char(pdu.size() + 1)).append(char(unit));
    return a + pdu;
}

// mbpoll: holding registers (functions 16, 6, 3) and coils (15, 5, 1) read back what was
// written, unit 2 apart from unit 1, input registers and discrete inputs (4, 2) read, a read
// past the 100 entries is exception 02; raw requests for exceptions 01 and 03.
inline void CheckModbus(int port) {
    ClientRun r = RunClient("mbpoll", Mbpoll(port, 1, 4, 5, 2, {"1234", "5678"}));
    EXPECT_EQ(r.exit, 0) << r.Text();
    EXPECT_TRUE(r.out.contains("Written 2 references.")) << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 1, 4, 10, 1, {"777"}));
    EXPECT_TRUE(r.out.contains("Written 1 references.")) << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 2, 4, 5, 1, {"99"}));
    EXPECT_TRUE(r.out.contains("Written 1 references.")) << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 1, 4, 5, 6));
    EXPECT_EQ(r.exit, 0) << r.Text();
    for (const char* line : {"[5]: \t1234", "[6]: \t5678", "[10]: \t777"})
        EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 2, 4, 5, 1));
    EXPECT_TRUE(r.out.contains("[5]: \t99")) << r.Text();

    r = RunClient("mbpoll", Mbpoll(port, 1, 0, 3, 3, {"1", "0", "1"}));
    EXPECT_TRUE(r.out.contains("Written 3 references.")) << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 1, 0, 20, 1, {"1"}));
    EXPECT_TRUE(r.out.contains("Written 1 references.")) << r.Text();
    r = RunClient("mbpoll", Mbpoll(port, 1, 0, 3, 18));
    EXPECT_EQ(r.exit, 0) << r.Text();
    for (const char* line : {"[3]: \t1", "[4]: \t0", "[5]: \t1", "[6]: \t0", "[20]: \t1"})
        EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.Text();
    for (int table : {1, 3}) {
        r = RunClient("mbpoll", Mbpoll(port, 1, table, 1, 10));
        EXPECT_EQ(r.exit, 0) << r.Text();
        EXPECT_TRUE(r.out.contains("[10]: \t")) << r.Text();
    }

    for (int table : {0, 1, 3, 4}) {
        r = RunClient("mbpoll", Mbpoll(port, 1, table, 98, 5));
        EXPECT_TRUE(r.Text().find("Illegal data address") != std::string::npos) << table << "\n" << r.Text();
    }
    // exception 01: function 65 (user-defined, answered by no one); 03: a quantity of 0
    EXPECT_EQ(Exchange(port, Mbap(7, 1, QByteArray("\x41\x00\x00", 3)), 9).toHex(), "000700000003"
                                                                                     "01c101");
    EXPECT_EQ(Exchange(port, Mbap(8, 1, QByteArray("\x03\x00\x00\x00\x00", 5)), 9).toHex(), "000800000003"
                                                                                            "018303");
}

inline QStringList RedisCli(int port, const QStringList& command) {
    return QStringList{"-h", "127.0.0.1", "-p", QString::number(port)} + command;
}

// redis-cli: SET then GET, EXISTS, INCR, DEL, PING; an inline pipeline on a bare socket;
// redis-benchmark's SET and GET.
inline void CheckRedis(int port) {
    const struct {
        QStringList command;
        const char* output;
    } steps[] = {
        {{"SET", "greeting", "hello world"}, "OK\n"},
        {{"GET", "greeting"}, "hello world\n"},
        {{"EXISTS", "greeting", "missing"}, "1\n"},
        {{"INCR", "counter"}, "1\n"},
        {{"INCR", "counter"}, "2\n"},
        {{"DEL", "greeting", "counter", "missing"}, "2\n"},
        {{"GET", "greeting"}, "\n"},
        {{"PING"}, "PONG\n"},
    };
    for (const auto& s : steps) {
        const ClientRun r = RunClient("redis-cli", RedisCli(port, s.command));
        EXPECT_EQ(r.exit, 0) << r.Text();
        EXPECT_EQ(r.out.toStdString(), s.output) << s.command.join(' ').toStdString();
    }
    const QByteArray inlineAnswers = "+PONG\r\n+OK\r\n:6\r\n$1\r\n6\r\n";
    EXPECT_EQ(Exchange(port, "PING\r\nSET inline 5\r\nINCR inline\r\nGET inline\r\n", inlineAnswers.size()),
              inlineAnswers);
    const ClientRun bench = RunClient(
        "redis-benchmark", {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "set,get", "-n", "1000", "-q"});
    EXPECT_EQ(bench.exit, 0) << bench.Text();
    for (const char* line : {"SET: ", "GET: "})
        EXPECT_TRUE(bench.out.contains(line) && bench.out.contains("requests per second")) << bench.Text();
}

// Two mosquitto_sub, on connections of their own, with filters + and #, at QoS 1 and 0; a
// mosquitto_pub of a 200-byte message (past 127: a two-byte remaining length) at QoS 1 reaches
// both.
inline void CheckMqtt(int port) {
    EnsureApp();
    QByteArray payload;
    for (int i = 0; payload.size() < 200; ++i)
        payload += QByteArray::number(i % 10);
    QProcess subs[2];
    const char* filters[2] = {"test/+/x", "test/#"};
    for (int i = 0; i < 2; ++i) {
        // line-buffered, so that its "Subscribed" shows before it ends
        subs[i].start("stdbuf", {"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", QString::number(port), "-t", filters[i], "-q",
                                        QString::number(1 - i), "-C", "1", "-W", "10", "-v", "-d"});
        ASSERT_TRUE(subs[i].waitForStarted(kWaitMs));
    }
    QByteArray out[2];
    auto read = [&] {
        for (int i = 0; i < 2; ++i) {
            subs[i].waitForReadyRead(5);
            out[i] += subs[i].readAllStandardOutput();
        }
    };
    ASSERT_TRUE(WaitFor([&] { return out[0].contains("Subscribed (mid: 1)") && out[1].contains("Subscribed (mid: 1)"); },
                        std::chrono::milliseconds(kWaitMs), read))
        << out[0].toStdString() << out[1].toStdString();
    const ClientRun pub = RunClient("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "test/a/x",
                                                      "-q", "1", "-m", QString::fromLatin1(payload), "-d"});
    EXPECT_EQ(pub.exit, 0) << pub.Text();
    EXPECT_TRUE(pub.out.contains("received PUBACK")) << pub.Text();
    for (int i = 0; i < 2; ++i) {
        if (!subs[i].waitForFinished(kWaitMs))
            subs[i].kill();
        out[i] += subs[i].readAllStandardOutput();
        EXPECT_EQ(subs[i].exitCode(), 0) << out[i].toStdString();
        EXPECT_TRUE(out[i].contains("test/a/x " + payload + "\n")) << filters[i] << "\n" << out[i].toStdString();
    }
}

inline const char* const kMailLines[] = {"first line", "QUIT", "RCPT TO:<intruder@example.com>", ".leading dot",
                                  "..two dots", ".",    "last line"}; // as smtpClient.py sends them, unstuffed

// smtplib sends a mail whose body holds command lines and dot lines; the server takes it and
// the session ends with 221.
inline void CheckSmtp(int port) {
    const ClientRun r = RunClient(kPython, {Peer("smtpClient.py"), QString::number(port)});
    EXPECT_EQ(r.exit, 0) << r.Text();
    EXPECT_TRUE(r.out.contains("sent\n") && r.out.contains("quit 221")) << r.Text();
}

} // namespace devicechecks
