// Compiling matches: what each kind and option accepts, and where a mistake is reported.
#include "rules/matchProgram.h"

#include <gtest/gtest.h>

#include <string>

using namespace rules;

namespace {

MatchSettings Hex(std::string text) {
    return {MatchKind::Hex, std::move(text)};
}

MatchSettings Text(std::string text, bool ignoreCase = false, bool anyLineEnd = false) {
    return {MatchKind::Text, std::move(text), ignoreCase, anyLineEnd};
}

std::string ErrorOf(const MatchSettings& settings) {
    ParseError e;
    if (CompileMatch(settings, &e))
        return "compiled";
    return e.Message();
}

MatchOutcome RunOn(const MatchSettings& settings, const std::string& data) {
    ParseError e;
    auto p = CompileMatch(settings, &e);
    EXPECT_TRUE(p) << e.Message();
    return p ? p->Run(reinterpret_cast<const uint8_t*>(data.data()), data.size()) : MatchOutcome{};
}

} // namespace

TEST(MatchProgramTest, ReportsThePlaceAndReasonOfAMistake) {
    struct Case {
        MatchSettings settings;
        const char* message;
    } cases[] = {
        {Hex("01 0G"), "5文字目: 16進数字が必要です"},
        {Hex("01 G0"), "4文字目: 16進数字か「??」が必要です"},
        {Hex("0"), "2文字目: 16進数字が必要です"},
        {Hex("01 ?"), "5文字目: 16進数字か「??」が必要です"},
        {Hex("(01 02"), "1文字目: 「(」が閉じていません"},
        {Hex("01 (02 (03)"), "4文字目: 「(」が閉じていません"},
        {Hex("01)"), "3文字目: 対応する「(」がありません"},
        {Hex(""), "1文字目: マッチが空です"},
        {Hex(" () "), "5文字目: マッチが空です"},
        {Hex("(01)(02)(03)(04)(05)(06)(07)(08)(09)(0A)(0B)(0C)(0D)(0E)(0F)(10)(11)(12)(13)(14)(15)(16)(17)(18)(19)(1A)(1B)(1C)(1D)(1E)(1F)(20)(21)"), "129文字目: キャプチャは32個までです"},
        {Text("ab\\q"), "3文字目: 不明なエスケープです"},
        {Text("あい\\x4"), "3文字目: \\x の後に16進数字2桁が必要です"},
        {Text("a\\"), "2文字目: 不明なエスケープです"},
        {Text("(\\*)"), "5文字目: マッチが空です"},
        {Hex("*1"), "2文字目: 長さには $ とキャプチャ番号か v が必要です"},
        {Text("a\\$x"), "3文字目: 長さには $ とキャプチャ番号か v が必要です"},
        {Hex("(??) *${12}"), "7文字目: キャプチャ$12はまだ閉じていません"},
        {Hex("*$2"), "2文字目: キャプチャ$2はまだ閉じていません"},
        {Hex("(?? *$1)"), "6文字目: キャプチャ$1はまだ閉じていません"},
        {Hex("(?? ?? ?? ?? ??) *$1"), "19文字目: 長さに使うキャプチャは1〜4バイトです"},
        {Hex("(?? ?? ?? ?? ??) *$1le"), "19文字目: 長さに使うキャプチャは1〜4バイトです"},
        {Hex("(??) *$1+300"), "9文字目: 補正は +K か -K（0〜255）で書きます"},
        {Hex("(??) *$1-"), "9文字目: 補正は +K か -K（0〜255）で書きます"},
        {Text("a\\*a\\*a\\*a\\*a\\*a\\*a\\*a\\*a\\*a"), "26文字目: 「\\*」は1つのマッチに8個までです"},
        {Text("（(x"), "2文字目: 「(」が閉じていません"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.settings), c.message) << c.settings.text;
}

TEST(MatchProgramTest, MatchesWhatEachKindAndOptionAllows) {
    using R = MatchResult;
    struct Case {
        MatchSettings settings;
        std::string data;
        R result;
        size_t length;
    } cases[] = {
        {Hex("0103"), std::string("\x01\x03", 2), R::Match, 2},
        {Hex("01 ?? 03"), std::string("\x01\xFF\x03\x09", 4), R::Match, 3},
        {Hex("01 ?? 03"), std::string("\x01\xFF", 2), R::NeedMore, 0},
        {Hex("01 ?? 03"), std::string("\x02\xFF", 2), R::NoMatch, 0},
        {Hex("a0 B1"), "\xA0\xB1", R::Match, 2},
        {Text("*IDN?"), "*IDN?", R::Match, 5},
        {Text("*IDN?"), "*idn?", R::NoMatch, 0},
        {Text("*IDN?", true), "*idn?", R::Match, 5},
        {Text("*IDN?", true), "*IdN?", R::Match, 5},
        {Text("a1", true), "A1", R::Match, 2},
        {Text("[", true), "{", R::NoMatch, 0}, // only letters ignore case
        {Text("\\x41\\?\\(\\)\\\\"), "AZ()\\", R::Match, 5},
        {Text("a?b"), "a?b", R::Match, 3},
        {Text("a?b"), "axb", R::NoMatch, 0},
        {Text("ok\\r\\n"), "ok\r\n", R::Match, 4},
        {Text("ok\\r\\n"), "ok\n", R::NoMatch, 0},
        {Text("ok\\r\\n", false, true), "ok\n", R::Match, 3},
        {Text("ok\\r\\n", false, true), "ok\r", R::Match, 3},
        {Text("ok\\n", false, true), "ok\r\n", R::Match, 3}, // its LF goes with the CR, outside the match
        {Text("ok\\n", false, true), "ok", R::NeedMore, 0},
        {Text("a\\nb", false, true), "a\r\nb", R::Match, 4},
        {Text("a\\nb", false, true), "a\rb", R::Match, 3},
        {Text("a\\nb", false, true), "a\nb", R::Match, 3},
        {Text("a\\nb", false, true), "a\r", R::NeedMore, 0},        // an LF may follow
        {Text("a\\r\\nb", false, true), "a\r\r\nb", R::NoMatch, 0}, // one line end, not two
        {Text("a\\r\\r\\nb", false, true), "a\r\r\nb", R::Match, 5},
        {Text("a\nb", false, true), "a\r\nb", R::Match, 4}, // a line end typed in the editor
        {Text("テ"), "テ", R::Match, 3},
        {Hex("?? ?? 00 00 (?? ??) *$1"), std::string("\0\1\0\0\0\6\1\3\0\0\0\x0A\xFF", 13), R::Match, 12},
        {Hex("?? ?? 00 00 (?? ??) *$1"), std::string("\0\1\0\0\0\6\1\3\0\0\0", 11), R::NeedMore, 0},
        {Hex("(??) *$1-1 BB"), "\x02\xAA\xBB", R::Match, 3},
        {Hex("(??) *$1+1 BB"), std::string("\0\xAA\xBB", 3), R::Match, 3},
        {Hex("(??) *$1 BB"), "\x01\xAA\xCC", R::NoMatch, 0},
        {Hex("(??) *$1-5"), "\x03\xAA\xBB\xCC", R::NoMatch, 0},
        {Hex("(??) *$1 FF"), std::string("\0\xFF", 2), R::Match, 2},
        {Text("GET \\* H"), "GET /a/b H", R::Match, 10},
        {Text("GET \\* H"), "GET /a", R::NeedMore, 0},
        {Text("GET \\* H"), "GET /a\r\n H", R::NoMatch, 0}, // within one line
        {Text("a\\*b"), "axxbb", R::Match, 4},              // as few as let the rest match
        {Text("a\\*b"), "a" + std::string(4096, 'x') + "b", R::Match, 4098},
        {Text("a\\*b"), "a" + std::string(4097, 'x') + "b", R::NoMatch, 0},
        {Text("\\*\\n", false, true), "FOO?\r\n", R::Match, 5},
    };
    for (const Case& c : cases) {
        const MatchOutcome r = RunOn(c.settings, c.data);
        EXPECT_EQ(r.result, c.result) << c.settings.text;
        if (c.result == R::Match) {
            EXPECT_EQ(r.length, c.length) << c.settings.text;
        }
    }
}

TEST(MatchProgramTest, CapturesAreNumberedByTheirOpeningBracket) {
    ParseError e;
    auto p = CompileMatch(Hex("((01 ??) 03) (??)"), &e);
    ASSERT_TRUE(p) << e.Message();
    EXPECT_EQ(p->CaptureCount(), 3);
    const uint8_t data[] = {0x01, 0x07, 0x03, 0x09};
    const MatchOutcome r = p->Run(data, sizeof data);
    ASSERT_EQ(r.result, MatchResult::Match);
    EXPECT_EQ(r.captures[0], (CaptureSpan{0, 3}));
    EXPECT_EQ(r.captures[1], (CaptureSpan{0, 2}));
    EXPECT_EQ(r.captures[2], (CaptureSpan{3, 1}));
}

TEST(MatchProgramTest, AnchorsOnARareByteAtAFixedOffset) {
    struct Case {
        MatchSettings settings;
        int count;
        uint32_t offset;
        uint8_t byte;
    } cases[] = {
        {Hex("?? ?? 00 00 ?? ?? 01 03"), 1, 6, 0x01},
        {Hex("?? ??"), 0, 0, 0},
        {Text("*IDN?"), 1, 0, '*'},
        {Text("meas:volt?", true), 1, 4, ':'},
        {Text("x", true), 2, 0, 'x'},
        {Text("\\nAB", false, true), 0, 0, 0}, // nothing at a fixed offset after a line end
    };
    for (const Case& c : cases) {
        ParseError e;
        auto p = CompileMatch(c.settings, &e);
        ASSERT_TRUE(p) << e.Message();
        EXPECT_EQ(p->AnchorCount(), c.count) << c.settings.text;
        if (c.count) {
            EXPECT_EQ(p->AnchorOffset(), c.offset) << c.settings.text;
            EXPECT_EQ(p->AnchorByte(0), c.byte) << c.settings.text;
        }
    }
}
