/*
 * Checks the arithmetic behind the send pages without a ticker, clock or connection. TickValues
 * turns the setting texts into numbers, and the step functions take those numbers and a position
 * and give back the value, the byte sent, the next position and whether the run has ended. Sine
 * and linear tests chain steps by feeding each next position into the following call, or let
 * PreviewSequence do it up to the end of a run or period. Random steps get the drawn number as an
 * argument and data steps get the block, so no result depends on a generator or an editor.
 */
#include "customsend/sequences.h"

#include "data/testText.h"

#include <gtest/gtest.h>
#include <numeric>

namespace {

// The numbers go in as text, so these tests pass through the same parsing as the editors'
// contents.
CustomSendSettings Linear(int b, int t, int s, bool turn, bool repeat) {
    CustomSendSettings settings;
    settings.page = kPageLinear;
    settings.linearBase = QString::number(b);
    settings.linearTarget = QString::number(t);
    settings.linearStep = QString::number(s);
    settings.linearTurn = turn;
    settings.repeat = repeat;
    return settings;
}

// Takes texts instead of numbers so that tests can pass fractions and texts that are not numbers.
CustomSendSettings Sine(const QString& a, const QString& b, const QString& step, bool repeat = false) {
    CustomSendSettings settings;
    settings.page = kPageSine;
    settings.sineAmplitude = a;
    settings.sineBase = b;
    settings.sineStep = step;
    settings.repeat = repeat;
    return settings;
}

// The values before they are cut to 8 bits, where -5 is still -5; BytesOf gives 251 for the same
// step.
std::vector<int64_t> Values(const std::vector<SequenceStep>& steps) {
    std::vector<int64_t> v;
    for (const SequenceStep& s : steps)
        v.push_back(s.value);
    return v;
}

ByteBuffer BytesOf(const std::vector<SequenceStep>& steps) {
    ByteBuffer b;
    for (const SequenceStep& s : steps)
        b.push_back(s.byte);
    return b;
}

// The first `count` steps of a run, whether or not it ends.
std::vector<SequenceStep> FirstSteps(const CustomSendSettings& settings, int count) {
    const SequenceValues v = TickValues(settings);
    std::vector<SequenceStep> steps;
    int32_t pos = 0;
    for (int i = 0; i < count; ++i) {
        // Every page other than sine is stepped as linear here.
        steps.push_back(settings.page == kPageSine ? SineStep(v, pos) : LinearStep(v, pos));
        // Taken even when the step has ended the run, so a test can also look at positions beyond
        // the end.
        pos = steps.back().nextPos;
    }
    return steps;
}

TEST(Sine, InitialSettingsGiveTheSeventyThreeBytes) {
    const ByteBuffer expected =
        Bytes({127, 126, 125, 122, 119, 115, 109, 104, 97,  89,  81,  72,  63,  53,  43,  32,  22,  11,  0,
               245, 234, 224, 213, 203, 193, 184, 175, 167, 159, 152, 147, 141, 137, 134, 131, 130, 129, 130,
               131, 134, 137, 141, 147, 152, 159, 167, 175, 184, 193, 203, 213, 224, 234, 245, 0,   11,  22,
               32,  43,  53,  63,  72,  81,  89,  97,  104, 109, 115, 119, 122, 125, 126, 127});
    const auto steps = PreviewSequence(kPageSine, Sine("127", "0", "5"));
    ASSERT_EQ(steps.size(), 73u);
    // Fractions are dropped toward zero: 5° gives 126.5, sent as 126, and 175° gives -126.5, which
    // becomes -126 and is sent as 130.
    EXPECT_EQ(BytesOf(steps), expected);
    EXPECT_EQ(steps[18].value, 0);    // 90°
    EXPECT_EQ(steps[19].value, -11);  // 95°, sent as 245
    EXPECT_EQ(steps[36].value, -127); // 180°, sent as 129
    EXPECT_EQ(steps[54].value, 0);    // 270°
    EXPECT_TRUE(steps.back().ended);
    for (size_t i = 0; i + 1 < steps.size(); ++i)
        EXPECT_FALSE(steps[i].ended) << i;
}

TEST(Sine, StepsThatEndTheRunEarly) {
    EXPECT_EQ(BytesOf(PreviewSequence(kPageSine, Sine("127", "0", "360"))), Bytes({127, 127})); // 0° and 360°
    // The end test looks at the next angle: 0 + 365 is already past 360 after one byte, while a
    // step of 360 lands exactly on the limit and gets a second.
    EXPECT_EQ(BytesOf(PreviewSequence(kPageSine, Sine("127", "0", "365"))), Bytes({127}));
    EXPECT_EQ(PreviewSequence(kPageSine, Sine("127", "0", "369")).size(), 1u);
    EXPECT_EQ(PreviewSequence(kPageSine, Sine("127", "0", "1")).size(), 361u);
}

TEST(Sine, ValuesWrapInsteadOfClamping) {
    const auto steps = FirstSteps(Sine("255", "255", "180"), 2);
    EXPECT_EQ(steps[0].value, 510);
    // 510 - 256 = 254, and below -510 + 512 = 2. Clamping would give 255 and 0.
    EXPECT_EQ(steps[0].byte, 254);
    EXPECT_EQ(steps[1].value, 0);
    const auto low = FirstSteps(Sine("255", "-255", "180"), 2);
    EXPECT_EQ(low[1].value, -510);
    EXPECT_EQ(low[1].byte, 2);
}

TEST(Sine, RepeatKeepsTheAngleGrowing) {
    const auto steps = FirstSteps(Sine("127", "0", "5", true), 80);
    for (const SequenceStep& s : steps)
        EXPECT_FALSE(s.ended);
    // Step 73 is sent at 365° and the next angle is 370, not folded back to 10.
    EXPECT_EQ(steps[73].nextPos, 370);
    // The cosine repeats every 360°: the second turn sends what the first did.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(steps[72 + i].byte, steps[i].byte) << i;
}

// With repeat, every turn of the angle sends the bytes of the first, also after many turns
// and for steps that need several turns to come back to 0°.
TEST(Sine, RepeatSendsTheSameBytesEveryPeriod) {
    for (const char* amplitude : {"127", "100.5", "255"}) {
        for (int step : {1, 5, 7, 30, 45, 72, 150, 359}) {
            // A step of 150 shares 30 with 360, so it takes 12 steps, or five full turns, to reach
            // 0° again; a step of 7 takes 360 steps.
            const int period = 360 / std::gcd(step, 360); // steps until the angle is 0° again
            const int turns = 40;
            const auto steps = FirstSteps(Sine(amplitude, "3", QString::number(step), true), period * turns);
            // Because fractions are dropped, a cosine a hair below 1 at some later full turn would
            // send 126 where the first sent 127. Mismatches are counted so that a failing pair
            // reports once, not for each step.
            int differ = 0;
            for (int i = period; i < period * turns; ++i)
                differ += steps[size_t(i)].byte != steps[size_t(i % period)].byte;
            EXPECT_EQ(differ, 0) << amplitude << " step " << step;
        }
    }
}

TEST(Sine, TextsThatAreNotNumbers) {
    // 最大幅 falls back to 0, ステップ to 1, 基準値 to 0.
    const auto steps = PreviewSequence(kPageSine, Sine("abc", "7", "x"));
    // The step of 1 gives 361 angles, and the amplitude of 0 leaves the base alone at every one of
    // them.
    ASSERT_EQ(steps.size(), 361u);
    for (const SequenceStep& s : steps)
        EXPECT_EQ(s.value, 7);
    EXPECT_EQ(FirstSteps(Sine("127", "", "5"), 1)[0].value, 127);
    // The amplitude is read as a floating-point number.
    EXPECT_EQ(FirstSteps(Sine("1.5", "0", "5"), 1)[0].value, 1);
    // An infinite amplitude does not count as a number, so it becomes 0 and only the base is left.
    EXPECT_EQ(FirstSteps(Sine("inf", "3", "5"), 1)[0].value, 3);
}

TEST(Sine, HostileValuesNeitherOverflowNorHang) {
    SequenceValues v = TickValues(Sine("1e300", "0", "369", true));
    const SequenceStep huge = SineStep(v, 0);
    EXPECT_EQ(huge.value, INT64_MAX);
    // The value is held at the int64_t limit but the byte is not taken from it: the low byte of
    // INT64_MAX would be 255.
    EXPECT_EQ(huge.byte, 0); // 1e300 is a multiple of 256
    // The angle wraps in two's complement once it passes 2^31.
    const SequenceStep wrap = SineStep(v, INT32_MAX - 100);
    EXPECT_LT(wrap.nextPos, 0);
    // A step of 0 never passes 360: the preview stops at its limit.
    EXPECT_EQ(PreviewSequence(kPageSine, Sine("127", "0", "0"), 500).size(), 500u);
}

TEST(Linear, WorkedExamples) {
    // N is the number of whole steps, 10 / 3 = 3, and the values spread the full distance over
    // them: 10 × k / 3 gives 0, 3, 6, 10. The last one therefore hits the target although 3 does
    // not divide 10.
    EXPECT_EQ(Values(PreviewSequence(kPageLinear, Linear(0, 10, 3, false, false))),
              (std::vector<int64_t>{0, 3, 6, 10}));
    // The way down takes the truncated part off the target, 10 - 3 = 7 and 10 - 6 = 4, so it does
    // not mirror the 6 and 3 of the way up.
    EXPECT_EQ(Values(PreviewSequence(kPageLinear, Linear(0, 10, 3, true, false))),
              (std::vector<int64_t>{0, 3, 6, 10, 7, 4, 0}));
    EXPECT_EQ(Values(FirstSteps(Linear(0, 10, 3, true, true), 12)),
              (std::vector<int64_t>{0, 3, 6, 10, 7, 4, 0, 3, 6, 10, 7, 4}));
    const auto negative = PreviewSequence(kPageLinear, Linear(-5, 5, 2, true, false));
    EXPECT_EQ(Values(negative), (std::vector<int64_t>{-5, -3, -1, 1, 3, 5, 3, 1, -1, -3, -5}));
    EXPECT_EQ(BytesOf(negative), Bytes({251, 253, 255, 1, 3, 5, 3, 1, 255, 253, 251}));
}

TEST(Linear, InitialSettingsRampDownFrom255) {
    // Goes from 255 to 0 with a step of 1. The step is positive; the direction comes from the base
    // and target.
    const auto steps = PreviewSequence(kPageLinear, CustomSendSettings{});
    ASSERT_EQ(steps.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(steps[size_t(i)].byte, 255 - i);
    EXPECT_TRUE(steps.back().ended);
}

TEST(Linear, EndRules) {
    // Without turn-around: N + 1 values, then stop, or start again at b with repeat.
    auto once = FirstSteps(Linear(0, 10, 3, false, false), 4);
    EXPECT_TRUE(once[3].ended);
    EXPECT_FALSE(once[2].ended);
    auto again = FirstSteps(Linear(0, 10, 3, false, true), 9);
    EXPECT_EQ(Values(again), (std::vector<int64_t>{0, 3, 6, 10, 0, 3, 6, 10, 0}));
    for (const SequenceStep& s : again)
        EXPECT_FALSE(s.ended);
    // Turn-around without repeat: 2N + 1 values.
    auto turn = FirstSteps(Linear(0, 10, 3, true, false), 7);
    // N = 3, so the seventh value is the return to the base and ends the run. With repeat that
    // value is left to the next cycle.
    EXPECT_TRUE(turn[6].ended);
    EXPECT_FALSE(turn[5].ended);
}

TEST(Linear, NoWholeStepBetweenBaseAndTarget) {
    // N = 0: the base is the only value of a run.
    struct Row {
        int b, t, s;
        bool turn, repeat;
        bool endsAfterOne;
    };
    // The distance holds no whole step, as in 3 / 5 or 3 / 4, so N is 0 and the target is not
    // reached even where it differs from the base.
    const Row rows[] = {
        {7, 7, 1, false, false, true}, {7, 7, 1, true, false, true},  {7, 7, 1, true, true, false},
        {7, 7, 1, false, true, false}, {0, 3, 5, false, false, true}, {0, -3, 4, true, true, false},
    };
    for (const Row& r : rows) {
        // Five steps although some runs end after one: the positions that follow must still give
        // the base.
        const auto steps = FirstSteps(Linear(r.b, r.t, r.s, r.turn, r.repeat), 5);
        for (const SequenceStep& s : steps)
            EXPECT_EQ(s.value, r.b);
        EXPECT_EQ(steps[0].ended, r.endsAfterOne)
            << r.b << " " << r.t << " " << r.s << " " << r.turn << r.repeat;
        const auto preview = PreviewSequence(kPageLinear, Linear(r.b, r.t, r.s, r.turn, r.repeat));
        EXPECT_EQ(preview.size(), 1u);
    }
}

TEST(Linear, StepTextsThatWouldDivideByZero) {
    // Not a number, 0 and negative steps count as 1.
    for (const char* step : {"", "abc", "0", "-3"}) {
        CustomSendSettings s = Linear(0, 3, 1, false, false);
        // Written over the valid step because Linear takes only numbers.
        s.linearStep = QString::fromUtf8(step);
        EXPECT_EQ(Values(PreviewSequence(kPageLinear, s)), (std::vector<int64_t>{0, 1, 2, 3})) << step;
    }
    // Base and target that are not numbers fall back to 0: a run of one 0.
    CustomSendSettings s = Linear(0, 0, 1, false, false);
    s.linearBase = "x";
    s.linearTarget = "y";
    EXPECT_EQ(Values(PreviewSequence(kPageLinear, s)), (std::vector<int64_t>{0}));
}

TEST(Linear, ExtremeLoadedValuesStayExact) {
    const SequenceValues v = TickValues(Linear(INT32_MIN, INT32_MAX, 1, true, true));
    // The distance from INT32_MIN to INT32_MAX is 2^32 - 1, too large for 32 signed bits.
    EXPECT_EQ(LinearStepCount(v), int64_t(UINT32_MAX));
    EXPECT_EQ(LinearStep(v, 0).value, INT32_MIN);
    EXPECT_EQ(LinearStep(v, 1).value, int64_t(INT32_MIN) + 1);
    // Still on the way up, with the value -1. The distance times k, (2^32 - 1) × (2^31 - 1), comes
    // just below 2^63 and so fits in int64_t.
    EXPECT_EQ(LinearStep(v, INT32_MAX).value, int64_t(INT32_MIN) + INT32_MAX);
    EXPECT_LT(LinearStep(v, INT32_MAX).nextPos, 0); // wraps, no overflow
    // A full period would take billions of steps; the limit cuts it off.
    EXPECT_EQ(PreviewSequence(kPageLinear, Linear(INT32_MIN, INT32_MAX, 1, true, true), 100).size(), 100u);
}

TEST(Linear, PreviewIsOnePeriod) {
    // The closing 0 is missing because with repeat it belongs to the next period; without repeat
    // the same run has seven values.
    EXPECT_EQ(Values(PreviewSequence(kPageLinear, Linear(0, 10, 3, true, true))),
              (std::vector<int64_t>{0, 3, 6, 10, 7, 4}));
    EXPECT_EQ(Values(PreviewSequence(kPageLinear, Linear(0, 10, 3, false, true))),
              (std::vector<int64_t>{0, 3, 6, 10}));
    EXPECT_TRUE(PreviewSequence(kPageData, CustomSendSettings{}).empty());
    EXPECT_TRUE(PreviewSequence(kPageRandom, CustomSendSettings{}).empty());
}

TEST(Random, RangeAndEnd) {
    SequenceValues v;
    v.randomMax = 5;
    v.randomMin = 5;
    for (int r : {0, 1, 32767, INT32_MAX}) {
        EXPECT_EQ(RandomStep(v, r).byte, 5);
        // Without repeat one draw is a whole run, whatever number was drawn.
        EXPECT_TRUE(RandomStep(v, r).ended);
    }
    v.repeat = true;
    EXPECT_FALSE(RandomStep(v, 3).ended);
    v.randomMin = 10;
    v.randomMax = 20;
    EXPECT_EQ(RandomStep(v, 25).value, 13); // 10 + 25 mod 11
    v.randomMin = 0;
    v.randomMax = 255;
    // 0 to 255 spans 256 values, so the remainder is taken by 256, not 255.
    EXPECT_EQ(RandomStep(v, 1000).value, 1000 % 256);
}

TEST(Random, EmptyRangeIsTakenBetweenTheTwoValues) {
    SequenceValues v;
    v.randomMax = 3;
    v.randomMin = 10;
    for (int r = 0; r < 100; ++r) {
        const int64_t value = RandomStep(v, r).value;
        EXPECT_GE(value, 3);
        EXPECT_LE(value, 10);
    }
    // The bounds trade places when the minimum is the larger: 3 to 10 is 8 values, so a draw of 0
    // gives 3 and a draw of 7 gives 10.
    EXPECT_EQ(RandomStep(v, 0).value, 3);
    EXPECT_EQ(RandomStep(v, 7).value, 10);
    // The widest loaded range does not overflow.
    v.randomMax = INT32_MAX;
    v.randomMin = INT32_MIN;
    // This range spans 2^32 values, one more than uint32_t can hold, so its size has to be worked
    // out in 64 bits.
    EXPECT_EQ(RandomStep(v, 300).value, int64_t(INT32_MIN) + 300);
    // INT32_MIN is a multiple of 256, so the low byte is that of 300 alone, 44.
    EXPECT_EQ(RandomStep(v, 300).byte, 300 & 0xFF);
}

TEST(Data, PastTheEndSendsNothingAndEndsTheRun) {
    for (bool repeat : {false, true}) {
        const SequenceStep empty = DataStep({}, 0, repeat);
        EXPECT_FALSE(empty.send);
        EXPECT_EQ(empty.nextPos, 0);
        EXPECT_EQ(empty.ended, !repeat);
        // Position 5 in a block of 2 arises when the block shrinks during a run. It is treated
        // like an empty block: nothing is sent and the position returns to 0.
        const SequenceStep shortened = DataStep(Bytes({1, 2}), 5, repeat);
        EXPECT_FALSE(shortened.send);
        EXPECT_EQ(shortened.nextPos, 0);
        EXPECT_EQ(shortened.ended, !repeat);
    }
    const SequenceStep last = DataStep(Bytes({1, 2}), 1, false);
    EXPECT_TRUE(last.send);
    EXPECT_EQ(last.byte, 2);
    // The position goes back to 0 together with the last byte, so in an unchanged block no tick is
    // spent past the end.
    EXPECT_EQ(last.nextPos, 0);
    EXPECT_TRUE(last.ended);
}

TEST(TickValues, TextsThatAreNotNumbersGiveTheFallbacks) {
    CustomSendSettings s;
    // The editors are numbered from 1, so the loop runs up to and including the count.
    for (int e = 1; e <= kNumericEditorCount; ++e)
        s.Text(NumericEditor(e)) = QStringLiteral("?");
    const SequenceValues v = TickValues(s);
    EXPECT_EQ(v.interval, 10);
    EXPECT_EQ(v.randomMax, 255);
    EXPECT_EQ(v.randomMin, 0);
    EXPECT_EQ(v.sineAmplitude, 0.0);
    EXPECT_EQ(v.sineBase, 0);
    // The sine and linear steps come out as 1 although their editors fall back to 0, since a step
    // must move the sequence on.
    EXPECT_EQ(v.sineStep, 1);
    EXPECT_EQ(v.linearBase, 0);
    EXPECT_EQ(v.linearTarget, 0);
    EXPECT_EQ(v.linearStep, 1);
}

TEST(TickValues, NoRangeRuleOnNumbers) {
    // Only the editors' checks apply ranges; a loaded project's numbers reach the tick as they are.
    CustomSendSettings s;
    s.interval = "-5";
    s.randomMax = "1000";
    s.sineStep = "400";
    s.linearBase = "-1000";
    const SequenceValues v = TickValues(s);
    EXPECT_EQ(v.interval, -5);
    // The editor's check would have capped this at 255, the sine step at 360 and the linear base
    // at -255. The interval has no range rule even there.
    EXPECT_EQ(v.randomMax, 1000);
    EXPECT_EQ(v.sineStep, 400);
    EXPECT_EQ(v.linearBase, -1000);
}

} // namespace
