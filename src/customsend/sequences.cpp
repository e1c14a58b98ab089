/*
 * Turns the editors' texts into numbers and computes, position by position, the values a data,
 * random, sine or linear sequence sends. A step function keeps no state: it takes a position and
 * returns the value, its byte, the next position and whether the run has ended, so the caller must
 * pass nextPos into the next call. PreviewSequence drives the sine and linear steps this way from
 * position 0, after TickValues has converted the settings.
 */
#include "customsend/sequences.h"

#include <algorithm>
#include <cmath>

namespace {

// The position moves on in two's complement, so a sequence that runs for weeks wraps
// instead of overflowing.
int32_t Advance(int32_t pos, int32_t by) {
    return static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(by));
}

uint8_t LowByte(int64_t v) {
    return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF);
}

// Low 8 bits of an integer-valued double of any size: fmod is exact.
uint8_t LowByte(double integral) {
    // The remainder keeps the sign of its input, so -1 gives -1 and becomes 255 below, matching
    // two's complement.
    double r = std::fmod(integral, 256.0);
    if (r < 0)
        r += 256.0;
    return static_cast<uint8_t>(r);
}

int64_t Saturated(double integral) {
    // INT64_MAX has no exact double, so the upper test is >= 2^63; -2^63 is exact and still
    // converts.
    if (integral >= 0x1p63)
        return INT64_MAX;
    if (integral < -0x1p63)
        return INT64_MIN;
    return static_cast<int64_t>(integral);
}

// Products of the ramp reach 2^64 with 32-bit settings from a project file.
int64_t Ramp(int64_t from, int64_t to, int64_t numerator, int64_t n) {
    // Multiplying before dividing makes the ramp land exactly on its end: 0 to 10 with n = 3 gives
    // 0, 3, 6, 10.
    const __int128 product = static_cast<__int128>(to - from) * numerator;
    return from + static_cast<int64_t>(product / n);
}

SequenceStep Sent(int64_t value, int32_t nextPos, bool ended) {
    SequenceStep s;
    s.send = true;
    s.value = value;
    s.byte = LowByte(value);
    s.nextPos = nextPos;
    s.ended = ended;
    return s;
}

} // namespace

QString& CustomSendValues::Text(NumericEditor editor) {
    switch (editor) {
    case NumericEditor::Interval:
        return interval;
    case NumericEditor::RandomMax:
        return randomMax;
    case NumericEditor::RandomMin:
        return randomMin;
    case NumericEditor::SineAmplitude:
        return sineAmplitude;
    case NumericEditor::SineBase:
        return sineBase;
    case NumericEditor::SineStep:
        return sineStep;
    case NumericEditor::LinearBase:
        return linearBase;
    case NumericEditor::LinearTarget:
        return linearTarget;
    case NumericEditor::LinearStep:
        return linearStep;
    }
    return interval;
}

const QString& CustomSendValues::Text(NumericEditor editor) const {
    // The cast is sound because the other overload only selects a member and writes nothing.
    return const_cast<CustomSendValues*>(this)->Text(editor);
}

SequenceValues TickValues(const CustomSendSettings& s) {
    auto integer = [&](NumericEditor e) { return ParseInteger(s.Text(e)).value_or(EditorInfo(e).fallback); };
    SequenceValues v;
    v.interval = integer(NumericEditor::Interval);
    v.repeat = s.repeat;
    v.randomMax = integer(NumericEditor::RandomMax);
    v.randomMin = integer(NumericEditor::RandomMin);
    v.sineAmplitude =
        ParseFloating(s.sineAmplitude).value_or(EditorInfo(NumericEditor::SineAmplitude).fallback);
    v.sineBase = integer(NumericEditor::SineBase);
    // The check turns the fallback 0 into 1, which is what the tick reads from a non-number.
    v.sineStep = ParseInteger(s.sineStep).value_or(1);
    v.linearBase = integer(NumericEditor::LinearBase);
    v.linearTarget = integer(NumericEditor::LinearTarget);
    v.linearStep = std::max<int32_t>(1, integer(NumericEditor::LinearStep));
    v.linearTurn = s.linearTurn;
    return v;
}

SequenceStep DataStep(const ByteBuffer& data, int32_t pos, bool repeat) {
    // The negative test must come first, since the cast would turn a negative position into a huge
    // index.
    if (pos < 0 || static_cast<size_t>(pos) >= data.size()) {
        SequenceStep s;
        s.nextPos = 0;
        s.ended = !repeat;
        return s;
    }
    int32_t next = Advance(pos, 1);
    bool ended = false;
    // The end is reported together with the last byte, not one tick later: with 3 bytes, position
    // 2 sends and goes back to 0.
    if (static_cast<size_t>(next) >= data.size()) {
        next = 0;
        ended = !repeat;
    }
    return Sent(data[static_cast<size_t>(pos)], next, ended);
}

SequenceStep RandomStep(const SequenceValues& v, int r) {
    int64_t low = v.randomMin;
    int64_t span = int64_t(v.randomMax) - v.randomMin + 1;
    // A maximum of 5 and a minimum of 10 give span -4, replaced by low 5 and span 6; this also
    // keeps the modulo below from dividing by zero.
    if (span <= 0) {
        low = std::min(v.randomMax, v.randomMin);
        span = int64_t(std::max(v.randomMax, v.randomMin)) - low + 1;
    }
    int64_t offset = int64_t(r) % span;
    if (offset < 0)
        offset += span;
    // Random values need no position, and without repeat a single value is the whole run.
    return Sent(low + offset, 0, !v.repeat);
}

SequenceStep SineStep(const SequenceValues& v, int32_t pos) {
    // The cosine repeats every 360 degrees; reduced first, so that a repeating sine sends the
    // same bytes every turn instead of drifting with the rounding of a growing angle.
    const int32_t degrees = (pos % 360 + 360) % 360;
    const double angle = static_cast<double>(degrees) * 0.017453292519943295;
    const double product = v.sineAmplitude * std::cos(angle);
    const double value = std::trunc(static_cast<double>(v.sineBase) + product);
    const int32_t next = Advance(pos, v.sineStep);
    // The comparison is strict so that 360 itself is sent: step 90 sends 0, 90, 180, 270 and 360,
    // then ends.
    SequenceStep s = Sent(Saturated(value), next, next > 360 && !v.repeat);
    // Sent took the byte from the saturated value, whose low bits are wrong beyond 64 bits, so it
    // is taken again from the double.
    s.byte = LowByte(value);
    return s;
}

int64_t LinearStepCount(const SequenceValues& v) {
    const int64_t distance = std::abs(int64_t(v.linearBase) - v.linearTarget);
    // The remainder is dropped, and Ramp spreads it over the steps.
    return distance / std::max<int64_t>(1, v.linearStep);
}

SequenceStep LinearStep(const SequenceValues& v, int32_t pos) {
    const int64_t b = v.linearBase, t = v.linearTarget;
    const int64_t n = LinearStepCount(v);
    const int64_t k = pos;
    int64_t value = b;
    // With base 0, target 10 and n = 2, the plain ramp gives 0, 5, 10; turning once gives 0, 5,
    // 10, 5, 0; turning with repeat cycles through 0, 5, 10, 5, so neither end is sent twice in a
    // row.
    if (n > 0) {
        if (!v.linearTurn)
            value = Ramp(b, t, k % (n + 1), n);
        else if (!v.repeat)
            value = k % (2 * n + 1) <= n ? Ramp(b, t, k % (n + 1), n) : Ramp(t, b, k % (n + 1) + 1, n);
        else
            value = k % (2 * n) < n ? Ramp(b, t, k % n, n) : Ramp(t, b, k % n, n);
    }
    const int32_t next = Advance(pos, 1);
    // Turning with repeat never sets this; with n = 0, a run without repeat ends after its first
    // value.
    bool ended = false;
    if (!v.linearTurn)
        ended = next >= n + 1 && !v.repeat;
    else if (!v.repeat)
        ended = next >= 2 * n + 1;
    return Sent(value, next, ended);
}

std::vector<SequenceStep> PreviewSequence(int page, const CustomSendSettings& settings, size_t limit) {
    std::vector<SequenceStep> steps;
    SequenceValues v = TickValues(settings);
    size_t period = limit;
    SequenceStep (*step)(const SequenceValues&, int32_t) = nullptr;
    if (page == kPageSine) {
        // With repeat the angle only grows; its first turn is the run without repeat.
        v.repeat = false;
        step = SineStep;
    } else if (page == kPageLinear) {
        step = LinearStep;
        const int64_t n = LinearStepCount(v);
        // For n = 2 these are 3, 5 and 4 values; the maximum keeps one value when n is 0.
        const int64_t values = !v.linearTurn ? n + 1 : !v.repeat ? 2 * n + 1 : std::max<int64_t>(1, 2 * n);
        period = static_cast<size_t>(std::min<int64_t>(values, int64_t(limit)));
    } else {
        return steps;
    }
    const size_t count = std::min(limit, period);
    int32_t pos = 0;
    while (steps.size() < count) {
        const SequenceStep s = step(v, pos);
        steps.push_back(s);
        // The ending step also sends, so it is stored before this test. The sine relies on this
        // exit, as its period is just the limit, which bounds the loop when a step of 0 never
        // passes 360.
        if (s.ended)
            break;
        pos = s.nextPos;
    }
    return steps;
}
