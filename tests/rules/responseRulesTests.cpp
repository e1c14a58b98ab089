// Whole rule lists as a device simulation runs them: Modbus/TCP and a SCPI-like line protocol,
// the actions, the connection actions, and what a mistake in the list does.
#include "rules/responseRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

namespace {

constexpr RenderContext kNow{1798389921000, 0};

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::string Text(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

RuleSettings HexRule(std::string match, std::string answer) {
    RuleSettings r;
    r.match = {MatchKind::Hex, std::move(match)};
    r.answer = std::move(answer);
    return r;
}

RuleSettings LineRule(std::string match, std::string answer) {
    RuleSettings r;
    r.match = {MatchKind::Text, std::move(match), true, true};
    r.answer = std::move(answer);
    return r;
}

std::shared_ptr<const ResponseRules> CompileOrFail(const std::vector<RuleSettings>& list,
                                                   const ConnectionActionSettings& actions = {}) {
    std::vector<RuleError> errors;
    auto rules = ResponseRules::Compile(list, actions, &errors);
    for (const RuleError& e : errors)
        ADD_FAILURE() << "rule " << e.rule << ": " << e.error.Message();
    return rules;
}

// A device answering reads of holding registers (each register 00 2A) and echoing single writes.
std::vector<RuleSettings> ModbusDevice() {
    return {HexRule("(?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??)",
                    "$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}"),
            HexRule("(?? ?? 00 00 00 06 ?? 06 ?? ?? ?? ??)", "$1"),
            // A multiple write, consumed whole through its byte count, whatever its data look like.
            HexRule("(?? ??) 00 00 ?? ?? (??) 10 (?? ?? ?? ??) (??) *$4", "$1 00 00 00 06 $2 10 $3"),
            // Any other frame, whole: an exception answer (illegal function).
            HexRule("(?? ??) 00 00 (?? ??) (??) (??) *$2-2", "$1 00 00 00 03 $3 {add8:$4:80} 01")};
}

std::vector<RuleSettings> Instrument() {
    return {LineRule("*IDN?\\n", R"("QUARLEN,SIM,0,1.0\n")"), LineRule("MEAS:VOLT?\\n", R"("+1.234E+00\n")"),
            LineRule("\\*\\n", R"("-113,\"Undefined header\"\n")")};
}

std::vector<std::string> Answers(RuleConnection& c, std::initializer_list<std::string_view> receptions) {
    std::vector<RuleAnswer> out;
    for (std::string_view r : receptions)
        c.Receive(Bytes(r), kNow, out);
    std::vector<std::string> texts;
    for (const RuleAnswer& a : out)
        texts.push_back(Text(a.bytes));
    return texts;
}

} // namespace

TEST(ResponseRulesTest, ModbusReadEchoesTheTransactionIdAndComputesTheLength) {
    RuleConnection device(CompileOrFail(ModbusDevice()));
    std::vector<RuleAnswer> out;
    // Continuous polling: each request has the next transaction id; the second arrives in pieces.
    const std::vector<uint8_t> first{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    std::vector<uint8_t> second = first;
    second[1] = 0x02;
    device.Receive(first, kNow, out);
    for (uint8_t b : second)
        device.Receive(std::span(&b, 1), kNow, out);
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> expected{0x00, uint8_t(k + 1), 0x00, 0x00, 0x00, 0x17, 0x01, 0x03, 0x14};
        for (int r = 0; r < 10; ++r)
            expected.insert(expected.end(), {0x00, 0x2A});
        EXPECT_EQ(out[size_t(k)].bytes, expected) << k;
        EXPECT_EQ(out[size_t(k)].rule, 0);
        EXPECT_EQ(out[size_t(k)].delayMs, 0u);
        EXPECT_TRUE(out[size_t(k)].send);
        EXPECT_FALSE(out[size_t(k)].close);
    }
    // A write of any value is echoed; a function without a rule gets an exception answer.
    out.clear();
    const std::vector<uint8_t> write{0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x05, 0xBE, 0xEF};
    const std::vector<uint8_t> unknown{0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x01, 0x2B, 0x0E, 0x01};
    device.Receive(unknown, kNow, out);
    device.Receive(write, kNow, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rule, 3);
    EXPECT_EQ(out[0].bytes, (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x01, 0xAB, 0x01}));
    EXPECT_EQ(out[1].bytes, write);
    EXPECT_EQ(out[1].start, 34u);
    EXPECT_EQ(device.Retained(), 0u);
    // Six registers whose values look like a read request: one answer, the write's.
    out.clear();
    const std::vector<uint8_t> writeMany{0x00, 0x05, 0x00, 0x00, 0x00, 0x13, 0x01, 0x10, 0x00,
                                         0x01, 0x00, 0x06, 0x0C, 0xAA, 0xBB, 0x00, 0x00, 0x00,
                                         0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    for (size_t at = 0; at < writeMany.size(); at += 5)
        device.Receive(std::span(writeMany).subspan(at, std::min<size_t>(5, writeMany.size() - at)), kNow,
                       out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rule, 2);
    EXPECT_EQ(out[0].bytes,
              (std::vector<uint8_t>{0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x10, 0x00, 0x01, 0x00, 0x06}));
    EXPECT_EQ(device.Retained(), 0u);
}

TEST(ResponseRulesTest, LineProtocolAnswersEveryQueryInOrder) {
    const auto rules = CompileOrFail(Instrument());
    const std::string idn = "QUARLEN,SIM,0,1.0\n", volt = "+1.234E+00\n",
                      error = "-113,\"Undefined header\"\n";
    struct Case {
        std::initializer_list<std::string_view> receptions;
        std::vector<std::string> answers;
    } cases[] = {
        {{"MEAS:VOLT?\n*IDN?\n"}, {volt, idn}},
        {{"*idn?\r\n"}, {idn}},
        {{"*IDN?\r"}, {idn}},                   // CR alone ends the line at once
        {{"*IDN?\r", "\n*IDN?\n"}, {idn, idn}}, // the LF goes with that CR: no line of its own
        {{"*I", "DN", "?", "\r\n"}, {idn}},
        {{"FOO?\n*IDN?\n"}, {error, idn}}, // an unknown query does not block the next
        {{"meas:volt?\r\n", "syst:err?\r\n", "MEAS:VOLT?\n"}, {volt, error, volt}},
        {{"*IDN?"}, {}},
    };
    for (const Case& c : cases) {
        RuleConnection instrument(rules);
        EXPECT_EQ(Answers(instrument, c.receptions), c.answers) << *c.receptions.begin();
    }
}

TEST(ResponseRulesTest, ActionsTravelWithTheAnswer) {
    std::vector<RuleSettings> list{LineRule("QUIT\\n", R"("BYE\n")"), LineRule("NOISE\\n", ""),
                                   LineRule("SLOW\\n", R"("OK\n")")};
    list[0].actions.closeAfter = true;
    list[1].actions.answer = false;
    list[2].actions.delayMs = 100;
    list[2].actions.jitterMs = 20;
    RuleConnection c(CompileOrFail(list), 99);
    std::vector<RuleAnswer> out;
    c.Receive(Bytes("NOISE\nQUIT\n"), kNow, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].send);
    EXPECT_TRUE(out[0].bytes.empty());
    EXPECT_TRUE(out[1].send);
    EXPECT_TRUE(out[1].close);
    EXPECT_EQ(Text(out[1].bytes), "BYE\n");
    out.clear();
    for (int k = 0; k < 200; ++k)
        c.Receive(Bytes("SLOW\n"), kNow, out);
    uint32_t low = ~0u, high = 0;
    for (const RuleAnswer& a : out) {
        low = std::min(low, a.delayMs);
        high = std::max(high, a.delayMs);
    }
    EXPECT_EQ(low, 100u);
    EXPECT_EQ(high, 120u);
}

// Times past the editor's range from any source are held to it: a jitter of 2^32-1 once made
// `jitter + 1` wrap to 0 and divided by it (SIGFPE on the first matching byte).
TEST(ResponseRulesTest, TimesAtThe32BitEdgeAreHeldToTheEditorsRanges) {
    std::vector<RuleSettings> list{HexRule("01", "02"), HexRule("03", "04")};
    list[0].actions.jitterMs = UINT32_MAX;
    list[1].actions.delayMs = 0x80000001u;
    const auto rules = CompileOrFail(list, {"", "\"HB\"", UINT32_MAX});
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->PeriodicMs(), kMaxPeriodicMs);
    RuleConnection c(rules, 7);
    std::vector<RuleAnswer> out;
    for (int k = 0; k < 100; ++k)
        c.Receive(std::vector<uint8_t>{0x01, 0x03}, kNow, out);
    ASSERT_EQ(out.size(), 200u);
    for (size_t k = 0; k < out.size(); k += 2) {
        EXPECT_LE(out[k].delayMs, kMaxJitterMs);
        EXPECT_EQ(out[k + 1].delayMs, kMaxDelayMs);
    }
}

TEST(ResponseRulesTest, GreetingAndPeriodicMessagesCountPerConnection) {
    ConnectionActionSettings actions{R"("HELLO " {counter} "\r\n")", R"("HB" {counter:8} "\n")", 500};
    const auto rules = CompileOrFail({LineRule("PING\\n", R"("PONG " {counter} "\n")")}, actions);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->PeriodicMs(), 500u);
    RuleConnection first(rules), second(rules);
    EXPECT_EQ(Text(*first.Greeting(kNow)), "HELLO 1\r\n");
    EXPECT_EQ(Answers(first, {"PING\n"}), std::vector<std::string>{"PONG 2\n"});
    EXPECT_EQ(Text(*first.Periodic(kNow)), "HB\x03\n");
    EXPECT_EQ(Text(*second.Greeting(kNow)), "HELLO 1\r\n"); // each connection its own
    first.Reset();                                          // a new client on the channel
    EXPECT_EQ(Text(*first.Greeting(kNow)), "HELLO 1\r\n");

    const auto silent = CompileOrFail({LineRule("PING\\n", "")});
    RuleConnection quiet(silent);
    EXPECT_FALSE(quiet.Greeting(kNow));
    EXPECT_FALSE(quiet.Periodic(kNow));
    EXPECT_EQ(silent->PeriodicMs(), 0u);
}

TEST(ResponseRulesTest, AMistakeAnywhereIsListedAndOnlyTheRulesWithoutOneRun) {
    std::vector<RuleSettings> list{LineRule("OK\\n", "\"ok\""), HexRule("01 0G", "00"),
                                   HexRule("(01)", "$2")};
    list[1].enabled = false; // disabled rules are checked too, for the editor
    ConnectionActionSettings actions{"$1", "\"x", 100};
    std::vector<RuleError> errors;
    const auto compiled = ResponseRules::Compile(list, actions, &errors);
    ASSERT_NE(compiled, nullptr);
    EXPECT_NE(compiled->Find(0), nullptr);
    EXPECT_EQ(compiled->Find(2), nullptr);
    EXPECT_FALSE(compiled->Greeting());
    EXPECT_FALSE(compiled->Periodic());
    EXPECT_EQ(compiled->PeriodicMs(), 0u);
    RuleConnection conn(compiled);
    std::vector<RuleAnswer> answers;
    conn.Receive(Bytes("OK\n\x01"), kNow, answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bytes, Bytes("ok"));
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rule, 1);
    EXPECT_EQ(errors[0].where, RuleError::Where::Match);
    EXPECT_EQ(errors[0].error.Message(), "5文字目: 16進数字が必要です");
    EXPECT_EQ(errors[1].rule, 2);
    EXPECT_EQ(errors[1].where, RuleError::Where::Answer);
    EXPECT_EQ(errors[1].error.Message(), "1文字目: キャプチャ$2はありません");
    EXPECT_EQ(errors[2].where, RuleError::Where::Greeting);
    EXPECT_EQ(errors[2].error.Message(), "1文字目: マッチのない送信では $ は使えません");
    EXPECT_EQ(errors[3].where, RuleError::Where::Periodic);
    EXPECT_EQ(errors[3].rule, -1);
}

TEST(ResponseRulesTest, DisabledRulesKeepTheOthersIndicesAndEditsKeepTheTail) {
    std::vector<RuleSettings> list{LineRule("X\\n", "\"x\""), LineRule("AC\\n", "\"c\""),
                                   LineRule("AB\\n", "\"b\"")};
    list[1].enabled = false;
    RuleConnection c(CompileOrFail(list));
    std::vector<RuleAnswer> out;
    c.Receive(Bytes("AB\nAC\nX\nA"), kNow, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rule, 2);
    EXPECT_EQ(out[1].rule, 0);
    EXPECT_EQ(c.Retained(), 1u); // the last "A" may begin "AB\n"
    list[1].enabled = true;
    out.clear();
    c.SetRules(CompileOrFail(list), kNow, out);
    c.Receive(Bytes("C\n"), kNow, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rule, 1);
    EXPECT_EQ(Text(out[0].bytes), "c");
}

TEST(ResponseRulesTest, PreviewShowsWhatAFreshConnectionWouldAnswer) {
    const auto rules = CompileOrFail(Instrument());
    const auto answers = PreviewAnswers(rules, Bytes("*IDN?\nXX\n"), kNow);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Text(answers[0].bytes), "QUARLEN,SIM,0,1.0\n");
    EXPECT_EQ(answers[1].rule, 2);
    EXPECT_TRUE(PreviewAnswers(nullptr, Bytes("x"), kNow).empty());
}
