// The example scripts in the program's own script library (not the Lua stand-in of lua/): each
// applies cleanly under the sandbox and its limits, stays within the instruction budget on a
// large request, and what is typed into the device state window (SetCell) is what the device
// answers next.
#include "exampleProjects.h"
#include "script/deviceScript.h"

#include <QFile>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct FakeHost final : script::ScriptHost {
    bool Send(int channel, std::string_view bytes) override {
        if (!open.count(channel))
            return false;
        sent[channel] += std::string(bytes);
        return true;
    }
    void Close(int channel) override { closed.push_back(channel); }
    void Reset(int channel) override { closed.push_back(channel); }
    void Log(std::string_view text) override { logged.emplace_back(text); }
    void Error(std::string_view text) override { errors.emplace_back(text); }
    uint32_t NowMs() override { return now; }
    std::string Take(int channel) { return std::exchange(sent[channel], {}); }

    std::set<int> open{0, 1};
    std::map<int, std::string> sent;
    std::vector<int> closed;
    std::vector<std::string> logged, errors;
    uint32_t now = 5000;
};

std::string ScriptText(const char* name) {
    QFile f(QStringLiteral(EXAMPLES_DIR "/scripts/%1.lua").arg(QLatin1StringView(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class ExampleScript : public ::testing::Test {
protected:
    void Apply(const char* name) {
        std::string error;
        ASSERT_TRUE(device.Apply(host, ScriptText(name), &error)) << name << ": " << error;
        device.Connect(host, 0, "127.0.0.1:50000");
    }
    void Receive(const std::string& bytes, int ch = 0) {
        device.Receive(host, ch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    size_t Table(const std::string& name) {
        const auto& tables = device.Published();
        for (size_t i = 0; i < tables.size(); ++i)
            if (tables[i].name == name)
                return i;
        ADD_FAILURE() << "no table " << name;
        return 0;
    }
    void Set(const std::string& table, int64_t row, const char* text) {
        std::string error;
        EXPECT_TRUE(device.SetCell(Table(table), row, text, &error)) << error;
    }

    FakeHost host;
    script::DeviceScript device;
};

std::string Mbap(uint16_t id, const std::string& pdu) {
    std::string a = {char(id >> 8), char(id & 0xFF), 0, 0, 0, char(pdu.size() + 1), 1};
    return a + pdu;
}

} // namespace

TEST_F(ExampleScript, EveryExampleAppliesTwiceWithoutAnError) {
    for (const ExampleProject& e : ScriptedExamples()) {
        script::DeviceScript fresh;
        FakeHost h;
        std::string error;
        EXPECT_TRUE(fresh.Apply(h, ScriptText(e.name), &error)) << e.name << ": " << error;
        EXPECT_TRUE(fresh.Apply(h, ScriptText(e.name), &error)) << e.name << " again: " << error;
        fresh.Connect(h, 0, "127.0.0.1:50000");
        h.now += 1000;
        fresh.RunTimers(h);
        EXPECT_TRUE(h.errors.empty()) << e.name << ": " << h.errors.front();
    }
}

TEST_F(ExampleScript, ModbusAnswersWhatTheWindowTypedAndMovesItsInputRegisters) {
    Apply("modbusRegisters");
    EXPECT_EQ(device.Published().size(), 8u);
    Set("ユニット1 保持レジスタ", 7, "4321");
    Set("ユニット1 コイル", 2, "1");
    Receive(Mbap(1, std::string("\x03\x00\x07\x00\x01", 5)) + Mbap(2, std::string("\x01\x00\x00\x00\x03", 5)));
    EXPECT_EQ(host.Take(0), Mbap(1, std::string("\x03\x02\x10\xE1", 4)) + Mbap(2, std::string("\x01\x01\x04", 3)));
    // written by the client, shown in the window
    Receive(Mbap(3, std::string("\x06\x00\x09\x00\x2A", 5)));
    EXPECT_EQ(device.CellText(Table("ユニット1 保持レジスタ"), 9), "42");
    const std::string ramp = Mbap(4, std::string("\x04\x00\x01\x00\x01", 5));
    Receive(ramp);
    const std::string before = host.Take(0);
    host.now += 1000;
    device.RunTimers(host);
    Receive(ramp);
    EXPECT_NE(host.Take(0), before);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(ExampleScript, LargeRequestsStayWithinTheInstructionBudget) {
    // the largest of each kind a client may send: the answer comes, no call is stopped
    Apply("modbusRegisters");
    Receive(Mbap(1, std::string("\x01\x00\x00\x00\x64", 5)));
    EXPECT_EQ(host.Take(0).size(), 9u + 13u);
    std::string pipeline;
    for (int i = 0; i < 500; ++i)
        pipeline += "*3\r\n$3\r\nSET\r\n$3\r\nkey\r\n$3\r\nval\r\n";
    script::DeviceScript redis;
    FakeHost h;
    std::string error;
    ASSERT_TRUE(redis.Apply(h, ScriptText("redisStore"), &error)) << error;
    redis.Connect(h, 0, "127.0.0.1:50000");
    redis.Receive(h, 0, reinterpret_cast<const uint8_t*>(pipeline.data()), pipeline.size());
    EXPECT_EQ(h.Take(0).size(), 500u * 5u);
    EXPECT_TRUE(h.errors.empty()) << h.errors.front();
    script::DeviceScript smtp;
    ASSERT_TRUE(smtp.Apply(h, ScriptText("smtpSink"), &error)) << error;
    smtp.Connect(h, 1, "127.0.0.1:50001");
    const std::string start = "EHLO a\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n";
    smtp.Receive(h, 1, reinterpret_cast<const uint8_t*>(start.data()), start.size());
    const std::string lines(60000, 'x'); // one reception's worth of a body without a line end
    smtp.Receive(h, 1, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
    EXPECT_LT(smtp.Backlog(1), 8192u);
    EXPECT_TRUE(h.errors.empty()) << h.errors.front();
}

TEST_F(ExampleScript, NtpAnswersWithTheOffsetTypedIntoItsSettings) {
    script::DeviceScript ntp;
    FakeHost h;
    std::string error;
    ASSERT_TRUE(ntp.Apply(h, ScriptText("ntpServer"), &error)) << error;
    ntp.Connect(h, 0, "127.0.0.1:50000");
    std::string request(48, '\0');
    request[0] = 0x23;
    auto seconds = [&] {
        ntp.ReceiveDatagram(h, 0, reinterpret_cast<const uint8_t*>(request.data()), request.size());
        const std::string reply = h.Take(0);
        EXPECT_EQ(reply.size(), 48u);
        if (reply.size() < 48)
            return int64_t(0);
        int64_t s = 0;
        for (int i = 40; i < 44; ++i)
            s = s << 8 | uint8_t(reply[size_t(i)]);
        return s;
    };
    const int64_t now = seconds();
    const auto& tables = ntp.Published();
    size_t settings = 0;
    while (settings < tables.size() && tables[settings].name.find("設定") != 0)
        ++settings;
    ASSERT_LT(settings, tables.size());
    ASSERT_TRUE(ntp.SetCell(settings, 0, "-3600", &error)) << error;
    const int64_t later = seconds();
    EXPECT_NEAR(double((later - now + (int64_t(1) << 32)) % (int64_t(1) << 32)), double((int64_t(1) << 32) - 3600), 2.0);
}

// Bytes no client sends, in the real library: no call fails or runs out of its budget, and the
// backlog stays within its bound.
TEST_F(ExampleScript, BadBytesMakeNoScriptError) {
    std::mt19937 gen(29);
    for (const ExampleProject& e : ScriptedExamples()) {
        if (e.udp)
            continue;
        script::DeviceScript fresh;
        FakeHost h;
        std::string error;
        ASSERT_TRUE(fresh.Apply(h, ScriptText(e.name), &error)) << error;
        for (int round = 0; round < 200; ++round) {
            fresh.Connect(h, 0, "127.0.0.1:50000");
            for (int i = 0; i < 20 && fresh.IsOpen(0); ++i) {
                std::string chunk(gen() % 64, '\0');
                for (char& c : chunk)
                    c = char(gen());
                if (gen() % 3 == 0) // a likely first byte of a request of the protocol
                    chunk.insert(0, 1, "\x00\x10*\x30\xFF"[gen() % 5]);
                fresh.Receive(h, 0, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
                EXPECT_LE(fresh.Backlog(0), size_t(64) << 10);
            }
            h.now += 700;
            fresh.RunTimers(h);
            fresh.Disconnect(h, 0);
        }
        EXPECT_TRUE(h.errors.empty()) << e.name << ": " << h.errors.front();
    }
}
