#include "customsend/numericEditors.h"

#include "data/testText.h"

#include <gtest/gtest.h>

namespace {

using E = NumericEditor;

struct CheckCase {
    E editor;
    const char* text;
    const char* partner; // the other editor of the random pair
    const char* expected;
};

// Each row: what the check leaves in the editor.
const CheckCase kChecks[] = {
    // Interval: no range rule at all.
    {E::Interval, "0", "", "0"},
    {E::Interval, "250", "", "250"},
    {E::Interval, "abc", "", "10"},
    {E::Interval, "", "", "10"},
    {E::Interval, "0042", "", "42"},
    {E::Interval, "-5", "", "-5"},
    {E::Interval, "99999999999", "", "10"}, // beyond 32 bits is not a number
    // 最大値: capped at 255, then raised to the minimum.
    {E::RandomMax, "300", "20", "255"},
    {E::RandomMax, "10", "20", "20"},
    {E::RandomMax, "", "20", "255"},
    {E::RandomMax, "", "0", "255"},
    {E::RandomMax, "0", "0", "0"},
    {E::RandomMax, "-7", "0", "0"},
    {E::RandomMax, "10", "xyz", "10"},   // a minimum that is not a number counts as 0
    {E::RandomMax, "256", "300", "300"}, // a loaded minimum above 255 wins
    // 最小値: floored at 0, then lowered to the maximum.
    {E::RandomMin, "30", "20", "20"},
    {E::RandomMin, "-3", "20", "0"},
    {E::RandomMin, "", "20", "0"},
    {E::RandomMin, "300", "xyz", "255"}, // a maximum that is not a number counts as 255
    {E::RandomMin, "5", "5", "5"},
    // 最大幅
    {E::SineAmplitude, "", "", "0"},
    {E::SineAmplitude, "abc", "", "0"},
    {E::SineAmplitude, "300", "", "255"},
    {E::SineAmplitude, "-1", "", "0"},
    {E::SineAmplitude, "127", "", "127"},
    // sine 基準値
    {E::SineBase, "-300", "", "-255"},
    {E::SineBase, "300", "", "255"},
    {E::SineBase, "-12", "", "-12"},
    {E::SineBase, "x", "", "0"},
    // sine ステップ: the cap tests against 369, so 361..369 stay.
    {E::SineStep, "300", "", "300"},
    {E::SineStep, "360", "", "360"},
    {E::SineStep, "361", "", "361"},
    {E::SineStep, "365", "", "365"},
    {E::SineStep, "369", "", "369"},
    {E::SineStep, "370", "", "360"},
    {E::SineStep, "400", "", "360"},
    {E::SineStep, "0", "", "1"},
    {E::SineStep, "-4", "", "1"},
    {E::SineStep, "", "", "1"},
    // linear 基準値 and 目標値
    {E::LinearBase, "-256", "", "-255"},
    {E::LinearBase, "256", "", "255"},
    {E::LinearBase, "", "", "0"},
    {E::LinearTarget, "-255", "", "-255"},
    {E::LinearTarget, "1000", "", "255"},
    {E::LinearTarget, "q", "", "0"},
    // linear ステップ
    {E::LinearStep, "", "", "1"},
    {E::LinearStep, "0", "", "1"},
    {E::LinearStep, "255", "", "255"},
    {E::LinearStep, "256", "", "255"},
};

TEST(EditorCheck, Table) {
    for (const CheckCase& c : kChecks) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(CheckedText(c.editor, text, QString::fromUtf8(c.partner)), QString::fromUtf8(c.expected))
            << EditorInfo(c.editor).name << " text \"" << c.text << "\" partner \"" << c.partner << "\"";
    }
}

TEST(EditorCheck, ChecksAreStableOnTheirOwnOutput) {
    // Applying a check to its own result (Exit after Enter) changes nothing.
    for (const CheckCase& c : kChecks) {
        const QString once = CheckedText(c.editor, QString::fromUtf8(c.text), QString::fromUtf8(c.partner));
        EXPECT_EQ(CheckedText(c.editor, once, QString::fromUtf8(c.partner)), once)
            << EditorInfo(c.editor).name;
    }
}

TEST(EditorCheck, InitialTextsAndFallbacksDifferWhereTheWindowSaysSo) {
    struct Row {
        E editor;
        const char* label;
        const char* initial;
        int fallback;
        bool minus;
    };
    const Row rows[] = {
        {E::Interval, "ms", "10", 10, false},       {E::RandomMax, "最大値", "255", 255, false},
        {E::RandomMin, "最小値", "0", 0, false},    {E::SineAmplitude, "最大幅", "127", 0, false},
        {E::SineBase, "基準値", "0", 0, true},      {E::SineStep, "ステップ", "5", 0, false},
        {E::LinearBase, "基準値", "255", 0, true},  {E::LinearTarget, "目標値", "0", 0, true},
        {E::LinearStep, "ステップ", "1", 0, false},
    };
    for (const Row& r : rows) {
        const NumericEditorInfo& info = EditorInfo(r.editor);
        EXPECT_STREQ(info.label, r.label);
        EXPECT_STREQ(info.initialText, r.initial);
        EXPECT_EQ(info.fallback, r.fallback) << info.name;
        EXPECT_EQ(info.takesMinus, r.minus) << info.name;
        // The initial texts pass their own checks unchanged (the random pair at its initial partner).
        const QString partner = r.editor == E::RandomMax ? "0" : r.editor == E::RandomMin ? "255" : "";
        EXPECT_EQ(CheckedText(r.editor, QString::fromUtf8(r.initial), partner), QString::fromUtf8(r.initial));
    }
}

TEST(EditorCheck, IntegerReading) {
    EXPECT_EQ(ParseInteger(" 12 "), 12);
    EXPECT_EQ(ParseInteger("+5"), 5);
    EXPECT_EQ(ParseInteger("-0"), 0);
    EXPECT_EQ(ParseInteger("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseInteger("2147483647"), INT32_MAX);
    for (const char* bad : {"", " ", "2147483648", "1.5", "12a", "0x10", "1,000", "--1", "１２"})
        EXPECT_FALSE(ParseInteger(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(EditorCheck, FloatingReading) {
    EXPECT_EQ(ParseFloating("127"), 127.0);
    EXPECT_EQ(ParseFloating(" 1.5 "), 1.5);
    EXPECT_EQ(ParseFloating("-2e2"), -200.0);
    for (const char* bad : {"", "abc", "inf", "-inf", "nan", "1e400", "1,5"})
        EXPECT_FALSE(ParseFloating(QString::fromUtf8(bad)).has_value()) << bad;
}

struct MinusCase {
    const char* text;
    int caret;
    int selection;
    const char* expected; // nullptr: the key goes on to the editor
};

TEST(MinusKey, Table) {
    const MinusCase cases[] = {
        {"12", 0, 0, "-12"},                            // caret at the start
        {"12", 1, 0, nullptr},                          // after the first digit
        {"12", 2, 0, nullptr},  {"-12", 0, 0, nullptr}, // already negative
        {"-12", 0, 3, nullptr},                         // even with the whole text selected
        {"12", 0, 2, "-"},                              // the whole text selected: a lone '-'
        {"123", 0, 1, "-23"},                           // a selection from the start is replaced
        {"", 0, 0, "-"},
    };
    for (const MinusCase& c : cases) {
        const auto r = MinusKey(QString::fromUtf8(c.text), c.caret, c.selection);
        if (c.expected == nullptr) {
            EXPECT_FALSE(r.has_value()) << c.text << " caret " << c.caret;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text << " caret " << c.caret;
        EXPECT_EQ(r->text, QString::fromUtf8(c.expected));
        EXPECT_EQ(r->caret, 1);
    }
}

} // namespace
