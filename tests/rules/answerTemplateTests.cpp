// Answer templates: every field against known values, ranges and marks, and where a mistake is
// reported.
#include "rules/answerTemplate.h"
#include "rules/checksums.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

namespace {

// Two equal byte sequences give equal text, so tests can compare whole messages as strings and a
// failure shows both in hex.
std::string HexOf(std::span<const uint8_t> bytes) {
    std::string s;
    // Exactly two digits, the space and the terminating zero.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    // Removes the space after the last byte; pop_back on an empty string would be undefined.
    if (!s.empty())
        s.pop_back();
    return s;
}

// Copies by the view's length, so zero bytes inside it survive, but a view made from a plain
// literal ends at the literal's first zero.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// A match of "\x00\x03ABC" with $1 = 00 03 and $2 = "ABC".
RuleMatch SampleMatch() {
    // Read as a big-endian number $1 is 3, which the repeat rows rely on: {repeat:$1:AB} gives
    // three bytes and $1*2 gives six.
    RuleMatch m;
    m.rule = 0;
    m.bytes = {0x00, 0x03, 'A', 'B', 'C'};
    m.captureCount = 2;
    // Each capture is an offset into bytes and a length, so the second starts at 2 and covers
    // three bytes.
    m.captures[0] = {0, 2};
    m.captures[1] = {2, 3};
    return m;
}

// 2026-12-27 16:45:21 UTC, a Sunday.
constexpr RenderContext kNow{1798389921123, 9 * 3600};

// A template that fails to compile comes back as "error" and its message, so the comparison in the
// calling test fails with the reason in view.
std::string Render(std::string_view text, int messagesBefore = 0) {
    ParseError e;
    // The 2 must agree with the capture count of SampleMatch, or rows using $2 would be refused.
    auto t = CompileTemplate(text, 2, &e);
    if (!t)
        return "error " + e.Message();
    // Rendering counts the new message before writing it, so a state of 0 makes {counter} print 1.
    ConnectionState state{uint64_t(messagesBefore)};
    const RuleMatch m = SampleMatch();
    return HexOf(t->Render(&m, state, kNow));
}

// Gives "compiled" for an accepted template, which equals no expected message, so a mistake that
// goes unnoticed fails its row.
std::string ErrorOf(std::string_view text, int captures = 2) {
    ParseError e;
    if (CompileTemplate(text, captures, &e))
        return "compiled";
    return e.Message();
}

} // namespace

// The one-byte sums can be checked by hand: the digits add up to 0x1DD, which leaves DD, and the
// LRC is its two's complement, 0x100 - 0xDD = 0x23.
TEST(ChecksumsTest, KnownValues) {
    const std::vector<uint8_t> check = Bytes("123456789");
    const std::vector<uint8_t> modbus{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(Crc16Modbus(modbus), 0xCDC5); // C5 CD on the wire
    EXPECT_EQ(Crc16Modbus(check), 0x4B37);
    EXPECT_EQ(Crc16CcittFalse(check), 0x29B1);
    EXPECT_EQ(Crc32(check), 0xCBF43926u);
    EXPECT_EQ(Sum8(check), 0xDD);
    EXPECT_EQ(Xor8(check), 0x31);
    EXPECT_EQ(Lrc8(check), 0x23);
    EXPECT_EQ(Lrc8(modbus), 0xF2);
    // Empty input leaves the Modbus CRC at its starting value, while in CRC-32 the start value and
    // the final inversion cancel out to 0.
    EXPECT_EQ(Crc16Modbus({}), 0xFFFF);
    EXPECT_EQ(Crc32({}), 0u);
}

// Fields are worked out by what they depend on, not by position. In "{sum8} <a> 01 02 <b>
// {xor8:a..b}" the later XOR, 03, is needed first, and then the sum is 01 + 02 + 03 = 06. The add8
// rows take the last byte of the capture and wrap: 0x43 + 0xFF leaves 42.
TEST(AnswerTemplateTest, RendersEachPartAndField) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"01 02 0a0B", "01 02 0A 0B"},
        {R"("AB\r\n\x7f\"\\" 00)", "41 42 0D 0A 7F 22 5C 00"},
        {"$0", "00 03 41 42 43"},
        {"$2 $1", "41 42 43 00 03"},
        {"{len8:a..b} <a> 01 02 03 <b> FF", "03 01 02 03 FF"},
        {"{len16be:a..} <a> 01 02", "00 02 01 02"},
        {"{len16le:a..} <a> 01 02", "02 00 01 02"},
        {"{len32be:a..} <a> 01", "00 00 00 01 01"},
        {"{len32le:a..} <a> 01", "01 00 00 00 01"},
        {"01 {len8} 02", "01 02 02"},         // its own byte does not count
        {"{len8:..a} 01 <a> 02", "01 01 02"}, // empty from: the start
        {"{len16be:a..} <a> $2", "00 03 41 42 43"},
        {R"("Content-Length: " {lendec:b..} "\r\n\r\n" <b> "hello")",
         "43 6F 6E 74 65 6E 74 2D 4C 65 6E 67 74 68 3A 20 35 0D 0A 0D 0A 68 65 6C 6C 6F"},
        {"{lendec:b..} <b> {repeat:12:00}", "31 32 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"01 03 00 00 00 0A {crc16modbus}", "01 03 00 00 00 0A C5 CD"},
        {"01 03 00 00 00 0A {crc16modbusbe}", "01 03 00 00 00 0A CD C5"},
        {R"("123456789" {crc16ccitt})", "31 32 33 34 35 36 37 38 39 29 B1"},
        {R"("123456789" {crc16ccittle})", "31 32 33 34 35 36 37 38 39 B1 29"},
        {R"("123456789" {crc32})", "31 32 33 34 35 36 37 38 39 CB F4 39 26"},
        {R"("123456789" {crc32le})", "31 32 33 34 35 36 37 38 39 26 39 F4 CB"},
        {R"(AA <s> "123456789" <e> BB {crc32:s..e})", "AA 31 32 33 34 35 36 37 38 39 BB CB F4 39 26"},
        {R"({sum8:s..} <s> "123456789")", "DD 31 32 33 34 35 36 37 38 39"},
        {R"(<s> "123456789" {xor8:s..})", "31 32 33 34 35 36 37 38 39 31"},
        {"01 03 00 00 00 0A {lrc8}", "01 03 00 00 00 0A F2"},
        // A checksum sees the finished length and the finished inner checksum.
        {"{len8:a..} <a> 01 02 {sum8}", "03 01 02 06"},
        {"<a> 01 02 <b> {xor8:a..b} {sum8}", "01 02 03 06"},
        {"{sum8} <a> 01 02 <b> {xor8:a..b}", "06 01 02 03"},
        {"{counter}", "31"},
        {"{counter:8} {counter:16be} {counter:16le}", "01 00 01 01 00"},
        {"{counter:32be} {counter:32le}", "00 00 00 01 01 00 00 00"},
        {"{time:unix32be}", "6B 31 40 A1"},
        {"{time:unix32le}", "A1 40 31 6B"},
        {"{repeat:3:00 2A}", "00 2A 00 2A 00 2A"},
        {"{add8:$1:80} {add8:$2:FF} {add8:$0:01}", "83 42 44"},
        {"{repeat:$1:AB}", "AB AB AB"},
        {"{repeat:$1*2:00}", "00 00 00 00 00 00"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Render(c.text), c.bytes) << c.text;
}

// The clock is 16:45:21 UTC with an offset of nine hours, so local forms fall on the next day,
// while the HTTP form ignores the offset and stays on the 27th.
TEST(AnswerTemplateTest, CounterAndTimeTexts) {
    struct Case {
        const char* text;
        int messagesBefore;
        const char* expected;
    } cases[] = {
        {"{counter:dec}", 41, "42"},
        {"{time}", 0, "2026-12-28T01:45:21"}, // local: nine hours ahead
        {"{time:iso}", 0, "2026-12-28T01:45:21"},
        {"{time:hms}", 0, "01:45:21"},
        {"{time:date}", 0, "2026/12/28"},
        {"{time:http}", 0, "Sun, 27 Dec 2026 16:45:21 GMT"},
    };
    for (const Case& c : cases) {
        ParseError e;
        // With -1 captures the template is compiled for sending without a match, which is why
        // Render can be given a null match below.
        auto t = CompileTemplate(c.text, -1, &e);
        ASSERT_TRUE(t) << e.Message();
        ConnectionState state{uint64_t(c.messagesBefore)};
        const auto out = t->Render(nullptr, state, kNow);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.text;
    }
    // Dates across a leap day and before 1970.
    auto t = CompileTemplate("{time:http}", -1, nullptr);
    ConnectionState state;
    const struct {
        // At -1000 ms the day must round down to the one before 1970; division that truncates
        // towards zero would give 1 January.
        int64_t ms;
        const char* text;
    } dates[] = {{951782400000, "Tue, 29 Feb 2000 00:00:00 GMT"}, {-1000, "Wed, 31 Dec 1969 23:59:59 GMT"}};
    for (const auto& d : dates) {
        const auto out = t->Render(nullptr, state, {d.ms, 0});
        EXPECT_EQ(std::string(out.begin(), out.end()), d.text);
    }
}

// The count lives in the state passed to Render, not in the template, so rendering twice with one
// state gives 1 and then 2.
TEST(AnswerTemplateTest, EveryRenderCountsOneMessageOfTheConnection) {
    auto t = CompileTemplate("{counter:16be}", -1, nullptr);
    ASSERT_TRUE(t);
    ConnectionState state;
    EXPECT_EQ(HexOf(t->Render(nullptr, state, kNow)), "00 01");
    EXPECT_EQ(HexOf(t->Render(nullptr, state, kNow)), "00 02");
    EXPECT_EQ(state.messages, 2u);
}

// The capture reads as 4294967295, and times 65535 and two bytes per turn that asks for about 563
// TB. The output must stop at 1 MiB, and the product must not wrap to some small size on the way.
TEST(AnswerTemplateTest, ARepeatFromAPeersBytesIsBounded) {
    auto t = CompileTemplate("{repeat:$1*65535:00 00}", 1, nullptr);
    ASSERT_TRUE(t);
    RuleMatch m;
    m.bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    m.captureCount = 1;
    m.captures[0] = {0, 4};
    ConnectionState state;
    EXPECT_EQ(t->Render(&m, state, kNow).size(), size_t(1) << 20);
}

// Repeats multiply: eight of them once made 8 MiB for a one-byte request. The whole answer stays
// within the documented 1 MiB, the parts before and after a repeat kept, its checksum over what
// went out.
TEST(AnswerTemplateTest, TheWholeAnswerIsBoundedHoweverManyRepeatsItHolds) {
    std::string eight = "\"HEAD\"";
    for (int k = 0; k < 8; ++k)
        eight += " {repeat:65535:00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF}";
    eight += " \"TAIL\" {crc32}";
    auto t = CompileTemplate(eight, 1, nullptr);
    ASSERT_TRUE(t);
    RuleMatch m;
    m.bytes = {0x01};
    m.captureCount = 1;
    m.captures[0] = {0, 1};
    ConnectionState state;
    const std::vector<uint8_t> out = t->Render(&m, state, kNow);
    ASSERT_LE(out.size(), kMaxAnswerBytes);
    EXPECT_GT(out.size(), kMaxAnswerBytes - 16);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "HEAD");
    EXPECT_EQ(std::string(out.end() - 8, out.end() - 4), "TAIL");
    const uint32_t crc = Crc32(std::span(out).first(out.size() - 4));
    EXPECT_EQ(HexOf(std::span(out).last(4)), HexOf(std::vector<uint8_t>{uint8_t(crc >> 24), uint8_t(crc >> 16),
                                                                         uint8_t(crc >> 8), uint8_t(crc)}));
    // A repeat counted by a long capture saturates rather than wrapping to a small count.
    auto wide = CompileTemplate("{repeat:$1*65535:00}", 1, nullptr);
    ASSERT_TRUE(wide);
    RuleMatch big;
    big.bytes.assign(9, 0xFF);
    big.bytes[0] = 0x01;
    big.captureCount = 1;
    big.captures[0] = {0, 9};
    EXPECT_EQ(wide->Render(&big, state, kNow).size(), kMaxAnswerBytes);
}

// Checksums over each other's bytes are computed inner first, however long the chain; each
// covers the finished bytes of the ones inside its range.
TEST(AnswerTemplateTest, AChainOfChecksumsIsComputedInnerFirst) {
    std::string text;
    const int n = 3000;
    for (int k = 0; k < n; ++k)
        text += "{sum8:m" + std::to_string(k) + "..} <m" + std::to_string(k) + "> 01 ";
    auto t = CompileTemplate(text, 0, nullptr);
    ASSERT_TRUE(t);
    ConnectionState state;
    const std::vector<uint8_t> out = t->Render(nullptr, state, kNow);
    ASSERT_EQ(out.size(), size_t(2 * n));
    // From the end: each sum covers the 01 after it and everything after that.
    uint8_t after = 0;
    for (int k = n - 1; k >= 0; --k) {
        const uint8_t expect = uint8_t(after + 1);
        ASSERT_EQ(out[size_t(2 * k)], expect) << k;
        after = uint8_t(expect + 1 + after);
    }
    // Lengths and lendec over long ranges read the same sums.
    EXPECT_EQ(Render("{len8:a..} <a> 01 02 {lendec:..b} <b> 03"), "04 01 02 33 03");
}

// A テキスト rule's answer is text wherever it is no part: letters that would be hex stay
// letters, bytes are escapes, and the quoted forms of earlier answers read as they did.
TEST(AnswerTemplateTest, ATextRulesAnswerIsTextUnlessWrittenAsBytes) {
    const auto text = [](std::string_view answer, TextEncoder encode = nullptr) {
        ParseError e;
        auto t = CompileTemplate(answer, 2, &e, {.bareText = true, .encode = encode});
        if (!t)
            return "error " + e.Message();
        ConnectionState state;
        const RuleMatch m = SampleMatch();
        return HexOf(t->Render(&m, state, kNow));
    };
    const auto hex = [](std::string_view s) { return HexOf(Bytes(s)); };
    struct Case {
        const char* answer;
        std::string bytes;
    } cases[] = {
        {"CAFE", hex("CAFE")},
        {"ACME,1\\r\\n", hex("ACME,1\r\n")},
        {"\\xCA\\xFE", "CA FE"},
        {"  Hello world  ", hex("Hello world")},            // the ends' blanks are no text
        {"Count: {counter}", hex("Count: 1")},              // a blank between text and a field is text
        {"\"a\" {counter} \"b\"", hex("a1b")},           // blanks next to quotes are not
        {"ID=$2;", hex("ID=ABC;")},                         // a capture inside the text
        {"$x <b 1<2 \\{x}", hex("$x <b 1<2 {x}")},          // what starts no part is a character
        {"<m>{len8:m..}ab", "02 61 62"},                    // a mark and a field still work
        {"\"HTTP/1.1 200 OK\\r\\n\" {lendec:b..} \"\\r\\n\" <b> \"hi\"", hex("HTTP/1.1 200 OK\r\n2\r\nhi")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.answer), c.bytes) << c.answer;

    // Non-ASCII text goes through the encoder, quoted or not; escapes stay the bytes they name.
    const TextEncoder upper = [](std::string_view utf8) { return "<" + std::string(utf8) + ">"; };
    EXPECT_EQ(text("a\xC3\xA9b", upper), hex("<a\xC3\xA9b>"));
    EXPECT_EQ(text("\"\xC3\xA9\\x41\"", upper), hex("<\xC3\xA9>A"));
    ParseError e;
    auto inHex = CompileTemplate("\"\xC3\xA9\" 41", -1, &e, {.bareText = false, .encode = upper});
    ASSERT_TRUE(inHex);
    ConnectionState state;
    EXPECT_EQ(HexOf(inHex->Render(nullptr, state, kNow)), hex("<\xC3\xA9>A"));
    // A bad escape is still a mistake.
    EXPECT_EQ(text("ab\\q"), "error 3文字目: 不明なエスケープです");
}

// Captures from ten on, a reset instead of an answer, an answer sent slowly.
TEST(AnswerTemplateTest, CapturesPastNineResetsAndSlowAnswers) {
    RuleMatch m;
    m.bytes = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x03};
    m.captureCount = 11;
    for (uint32_t k = 0; k < 11; ++k)
        m.captures[k] = {k, 1};
    ConnectionState state;
    auto many = CompileTemplate("${10} $1 {repeat:${11}:EE} {add8:${10}:01}", 11, nullptr);
    ASSERT_TRUE(many);
    EXPECT_EQ(HexOf(many->Render(&m, state, kNow)), "6A 61 EE EE EE 6B");
    EXPECT_EQ(ErrorOf("${12}", 11), "1文字目: キャプチャ$12はありません");

    auto reset = CompileTemplate("{reset}", 0, nullptr);
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->Resets());
    auto slow = CompileTemplate("\"HELLO\" {slow:2:50}", 0, nullptr);
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->Resets());
    EXPECT_EQ(slow->SlowBytes(), 2u);
    EXPECT_EQ(slow->SlowMs(), 50u);
    EXPECT_EQ(HexOf(slow->Render(nullptr, state, kNow)), "48 45 4C 4C 4F");
    EXPECT_EQ(ErrorOf("01 {reset}", 0), "4文字目: {reset} は単独で書きます");
    EXPECT_EQ(ErrorOf("{slow:0:10}", 0), "7文字目: slow は {slow:バイト数:ミリ秒} と書きます（1〜65535、1〜60000）");
    EXPECT_EQ(ErrorOf("{slow:1:60001}", 0), "7文字目: slow は {slow:バイト数:ミリ秒} と書きます（1〜65535、1〜60000）");
    EXPECT_EQ(ErrorOf("{reset}", -1), "2文字目: reset と slow はルールの応答にだけ書けます");
}

TEST(AnswerTemplateTest, ReportsThePlaceAndReasonOfAMistake) {
    struct Case {
        const char* text;
        int captures;
        const char* message;
    } cases[] = {
        {"01 0", 2, "5文字目: 16進数字が必要です"},
        {"01 xy", 2, "4文字目: 16進数字・\"文字列\"・$・<マーク>・{フィールド}のどれかが必要です（テキストは \"…\" で囲みます）"},
        {"01 \"abc", 2, "4文字目: 「\"」が閉じていません"},
        {"\"a\\q\"", 2, "3文字目: 不明なエスケープです"},
        {"\"ああ\\x1\"", 2, "4文字目: \\x の後に16進数字2桁が必要です"},
        {"$3", 2, "1文字目: キャプチャ$3はありません"},
        {"01 $", 2, "5文字目: $ の後にキャプチャ番号が必要です"},
        {"01 $1", -1, "4文字目: マッチのない送信では $ は使えません"},
        {"<a> 01 <a>", 2, "8文字目: マーク「a」が2回あります"},
        {"<a", 2, "1文字目: 「>」がありません"},
        {"<a-b>", 2, "3文字目: マーク名は英数字と _ で書きます"},
        {"<>", 2, "2文字目: マーク名は英数字と _ で書きます"},
        {"{len8:a..b", 2, "1文字目: 「}」がありません"},
        {"{lenx}", 2, "2文字目: 不明なフィールドです"},
        {"01 {crc99}", 2, "5文字目: 不明なフィールドです"},
        {"{len8:ab}", 2, "7文字目: 範囲は「開始マーク..終了マーク」で書きます"},
        {"{len8:a..}", 2, "7文字目: マーク「a」がありません"},
        {"<b> 01 <a> {len8:a..b}", 2, "18文字目: 範囲は「開始マーク..終了マーク」で書きます"},
        {"{counter:64}", 2, "10文字目: 不明な書式です"},
        {"{time:utc}", 2, "7文字目: 不明な書式です"},
        {"01 02 {xor8} {sum8}", 2, "7文字目: チェックサムの範囲が互いを含んでいます"},
        {"{lendec:a..} <a> {lendec}", 2, "1文字目: lendec の範囲に lendec があります"},
        {"{repeat:3}", 2, "9文字目: 繰り返し回数は数か $N（*倍数）で書きます"},
        {"{repeat:x:00}", 2, "9文字目: 繰り返し回数は数か $N（*倍数）で書きます"},
        {"{repeat:$1*:00}", 2, "11文字目: 繰り返し回数は数か $N（*倍数）で書きます"},
        {"{repeat:99999:00}", 2, "9文字目: 繰り返し回数は数か $N（*倍数）で書きます"},
        {"{repeat:2:0}", 2, "12文字目: 16進数字が必要です"},
        {"{repeat:2:}", 2, "11文字目: 16進数字が必要です"},
        {"{repeat:$5:00}", 2, "9文字目: キャプチャ$5はありません"},
        {"{add8:$1}", 2, "7文字目: add8 は {add8:$N:HH} と書きます"},
        {"{add8:$1:8G}", 2, "11文字目: 16進数字が必要です"},
        {"{add8:$3:80}", 2, "7文字目: キャプチャ$3はありません"},
        {"{add8:$1:80}", -1, "7文字目: マッチのない送信では $ は使えません"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.text, c.captures), c.message) << c.text;
}
