#include "platform/clock.h"
#include "platform/codePage.h"
#include "platform/hexDigit.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"
#include "support/boxRecorder.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

TEST(CodePage, JapaneseTextRoundTripsThroughCp932) {
    const std::u16string text = u"Quarlenを終了しますか？ｱｲｳ①髙";
    std::string ansi = WideToAnsi(text);
    // "を" is 82 F0 in Shift_JIS; half-width kana are single bytes.
    EXPECT_NE(ansi.find("\x82\xf0"), std::string::npos);
    EXPECT_NE(ansi.find("\xb1\xb2\xb3"), std::string::npos);
    EXPECT_EQ(AnsiToWide(ansi), text);
}

TEST(CodePage, UnmappableAndBrokenInputIsSubstitutedNotDropped) {
    EXPECT_EQ(WideToAnsi(u"a\u00e9b"), std::string("a") + kAnsiSubstitute + "b");
    EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), std::string("x") + kAnsiSubstitute + "y");
    // A lead byte at the end of a block is incomplete; it must neither crash nor vanish.
    EXPECT_EQ(AnsiToWide("A\x82"), std::u16string(u"A") + kWideSubstitute);
    EXPECT_EQ(AnsiToWide(std::string("\x00\x41", 2)), std::u16string(u"\0A", 2));
}

TEST(CodePage, LeadBytes) {
    struct Case { uint8_t byte; bool lead; };
    for (Case c : {Case{0x41, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                   {0xB1, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}}) {
        EXPECT_EQ(IsDBCSLeadByte(c.byte), c.lead) << int(c.byte);
    }
}

// Every byte value: a digit of base 16 (as strtol reads one) has its value, any other byte -1.
TEST(HexDigit, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        const char text[2] = {char(b), 0};
        char* end = nullptr;
        const long value = std::strtol(text, &end, 16);
        EXPECT_EQ(HexDigit(char(b)), end == text + 1 ? int(value) : -1) << b;
    }
}

TEST(Clock, TestClockReplacesAndWraps) {
    uint32_t now = 0xFFFFFFF0u;
    SetTestClock([&] { return now; });
    uint32_t start = TickCount();
    now += 0x20; // wraps past 2^32
    EXPECT_EQ(static_cast<uint32_t>(TickCount() - start), 0x20u);
    SetTestClock({});
    uint32_t a = TickCount();
    SleepMs(2);
    EXPECT_GE(static_cast<uint32_t>(TickCount() - a), 1u);
}

TEST(MessageBox, RecorderAnswersAndIdleIsSuspendedWhileUp) {
    BoxRecorder recorder;
    std::vector<bool> suspends;
    SetIdleSuspender([&](bool s) { suspends.push_back(s); });
    recorder.QueueAnswer(BoxAnswer::Yes);
    int openDuringShow = -1;
    recorder.SetOnShow([&](const BoxRequest&) { openDuringShow = OpenBoxCount(); });
    EXPECT_EQ(ShowMessageBox(nullptr, "終了確認", "Quarlenを終了しますか？", BoxIcon::Question, BoxButtons::YesNo,
                             BoxAnswer::No),
              BoxAnswer::Yes);
    EXPECT_EQ(ShowMessageBox(nullptr, "c", "t", BoxIcon::Error), BoxAnswer::Ok); // default answer
    SetIdleSuspender({});
    EXPECT_EQ(openDuringShow, 1);
    EXPECT_EQ(OpenBoxCount(), 0);
    EXPECT_EQ(suspends, (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(recorder.Boxes()[0].caption, "終了確認");
    EXPECT_EQ(recorder.Boxes()[0].icon, BoxIcon::Question);
    EXPECT_EQ(recorder.Last().icon, BoxIcon::Error);
}

// Inside a communication event scope a set sink takes the box (default answer, no suspension);
// outside it, or with no sink, the box is shown as ever.
TEST(MessageBox, CommEventSinkTakesOnlyBoxesInsideTheScope) {
    BoxRecorder recorder;
    int suspends = 0;
    SetIdleSuspender([&](bool) { ++suspends; });
    std::vector<std::string> sunk;
    SetCommEventSink([&](const BoxRequest& r) {
        sunk.push_back(r.caption + ":" + r.text);
        return true;
    });
    EXPECT_EQ(ShowMessageBox(nullptr, "user", "command", BoxIcon::Error), BoxAnswer::Ok);
    {
        const CommEventScope outer;
        const CommEventScope inner;
        EXPECT_TRUE(InCommEvent());
        EXPECT_EQ(ShowMessageBox(nullptr, "通信エラー", "x", BoxIcon::Error, BoxButtons::YesNo, BoxAnswer::No),
                  BoxAnswer::No);
    }
    EXPECT_FALSE(InCommEvent());
    SetCommEventSink({});
    {
        const CommEventScope scope;
        ShowMessageBox(nullptr, "警告", "shown", BoxIcon::Warning);
    }
    SetIdleSuspender({});
    EXPECT_EQ(sunk, (std::vector<std::string>{"通信エラー:x"}));
    ASSERT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(recorder.Last().text, "shown");
    EXPECT_EQ(suspends, 4);
}

// A pass's box that no sink takes waits for the end of the outermost scope, then shows in
// order; a sink that declines a box leaves it to be shown.
TEST(MessageBox, APassesBoxesShowWhenThePassIsThrough) {
    BoxRecorder recorder;
    std::vector<std::string> declined;
    SetCommEventSink([&](const BoxRequest& r) {
        declined.push_back(r.text);
        return false;
    });
    const uint64_t shownBefore = ShownBoxCount();
    {
        const CommEventScope outer;
        {
            const CommEventScope inner;
            EXPECT_EQ(ShowMessageBox(nullptr, "qrSocketエラー", "first", BoxIcon::Error), BoxAnswer::Ok);
        }
        ShowMessageBox(nullptr, "通信エラー", "second", BoxIcon::Error);
        EXPECT_EQ(recorder.Count(), 0u);
        EXPECT_EQ(WaitingBoxCount(), 2u);
        EXPECT_EQ(ShownBoxCount(), shownBefore); // the pass goes on as if none was raised
    }
    SetCommEventSink({});
    EXPECT_EQ(WaitingBoxCount(), 0u);
    ASSERT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(recorder.Boxes()[0].text, "first");
    EXPECT_EQ(recorder.Boxes()[1].text, "second");
    EXPECT_EQ(declined, (std::vector<std::string>{"first", "second"}));
}

// A box raised between passes that lets them go on: no suspension, not counted as open (so a
// box of a pass closing inside it resumes the passes), and a sink takes it without a scope.
TEST(MessageBox, ABoxThatKeepsPassesNeitherSuspendsNorCounts) {
    BoxRecorder recorder;
    std::vector<bool> suspends;
    SetIdleSuspender([&](bool s) { suspends.push_back(s); });
    BoxRequest kept;
    kept.caption = "qrSocketエラー";
    kept.text = "kept";
    kept.icon = BoxIcon::Error;
    kept.keepPasses = true;
    int openInKept = -1, openInNested = -1;
    recorder.SetOnShow([&](const BoxRequest& r) {
        if (r.text == "kept") {
            openInKept = OpenBoxCount();
            ShowMessageBox(nullptr, "通信エラー", "nested", BoxIcon::Error);
        } else {
            openInNested = OpenBoxCount();
        }
    });
    ShowMessageBox(kept);
    EXPECT_EQ(openInKept, 0);
    EXPECT_EQ(openInNested, 1);
    EXPECT_EQ(suspends, (std::vector<bool>{true, false}));
    EXPECT_EQ(recorder.Count(), 2u);

    recorder.SetOnShow({});
    std::vector<std::string> sunk;
    SetCommEventSink([&](const BoxRequest& r) {
        sunk.push_back(r.text);
        return true;
    });
    EXPECT_EQ(ShowMessageBox(kept), BoxAnswer::Ok);
    SetCommEventSink({});
    SetIdleSuspender({});
    EXPECT_EQ(sunk, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(recorder.Count(), 2u);
}

// Built once as a release build has it (qrCheckRelease.cpp) and once as this build has it.
int ReleaseCheckedRead(const int* table, int size, int i);

int CheckedRead(const int* table, int size, int i) {
    QR_CHECK(i >= 0 && i < size, return -1);
    return table[i];
}

TEST(QrCheck, AReleaseBuildRunsTheActionAndSaysSo) {
    const int table[3] = {7, 8, 9};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReleaseCheckedRead(table, 3, 3), -1);
    EXPECT_EQ(ReleaseCheckedRead(table, 3, -1), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("check failed: i >= 0 && i < size"), std::string::npos) << said;
    EXPECT_EQ(ReleaseCheckedRead(table, 3, 2), 9);
    EXPECT_EQ(CheckedRead(table, 3, 0), 7);
}

TEST(QrCheck, ADebugBuildStopsAtTheBrokenCondition) {
#ifdef NDEBUG
    GTEST_SKIP() << "release build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int table[1] = {1};
    EXPECT_DEATH(CheckedRead(table, 1, 1), "assertion failed: i >= 0 && i < size");
#endif
}
