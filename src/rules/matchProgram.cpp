#include "rules/matchProgram.h"

#include <algorithm>
#include <string>

// Marks the reasons for lupdate (this library knows no Qt); the windows and the headless runner
// show them translated.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace rules {

namespace {

constexpr std::string_view kHexOrAny = QT_TRANSLATE_NOOP("Rules", "16進数字か「??」が必要です");
constexpr std::string_view kUnclosed = QT_TRANSLATE_NOOP("Rules", "「(」が閉じていません");
constexpr std::string_view kUnopened = QT_TRANSLATE_NOOP("Rules", "対応する「(」がありません");
constexpr std::string_view kEmpty = QT_TRANSLATE_NOOP("Rules", "マッチが空です");
constexpr std::string_view kTooManyCaptures = QT_TRANSLATE_NOOP("Rules", "キャプチャは32個までです");
constexpr std::string_view kSkipCapture =
    QT_TRANSLATE_NOOP("Rules", "長さには $ とキャプチャ番号か v が必要です");
constexpr std::string_view kSkipWidth = QT_TRANSLATE_NOOP("Rules", "長さに使うキャプチャは1〜4バイトです");
constexpr std::string_view kSkipAdd = QT_TRANSLATE_NOOP("Rules", "補正は +K か -K（0〜255）で書きます");
constexpr std::string_view kTooManyRuns = QT_TRANSLATE_NOOP("Rules", "「\\*」は1つのマッチに8個までです");

bool IsLetter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

uint8_t Lower(uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? uint8_t(b | 0x20) : b;
}

// Brackets shared by both kinds: opening numbers captures, closing checks the pairing.
struct Brackets {
    std::vector<MatchStep>& steps;
    std::vector<std::pair<uint8_t, size_t>> open; // capture number, text offset
    int count = 0;
    // Per capture: its length once closed; -1 while open or when its length varies.
    std::array<int, kMaxCaptures + 1> length{};
    std::array<bool, kMaxCaptures + 1> closed{};
    std::array<size_t, kMaxCaptures + 1> firstStep{};

    bool Open(std::string_view text, size_t at, ParseError* error) {
        if (count == kMaxCaptures)
            return Fail(error, text, at, kTooManyCaptures);
        ++count;
        length[size_t(count)] = -1;
        firstStep[size_t(count)] = steps.size();
        open.push_back({uint8_t(count), at});
        steps.push_back({MatchOp::Open, uint8_t(count)});
        return true;
    }
    bool Close(std::string_view text, size_t at, ParseError* error) {
        if (open.empty())
            return Fail(error, text, at, kUnopened);
        const uint8_t n = open.back().first;
        int bytes = 0;
        for (size_t k = firstStep[n]; k < steps.size() && bytes >= 0; ++k) {
            const MatchOp op = steps[k].op;
            if (op == MatchOp::Byte || op == MatchOp::ByteNoCase || op == MatchOp::Any)
                ++bytes;
            else if (op != MatchOp::Open && op != MatchOp::Close)
                bytes = -1;
        }
        length[n] = bytes;
        closed[n] = true;
        steps.push_back({MatchOp::Close, n});
        open.pop_back();
        return true;
    }
    bool Finish(std::string_view text, ParseError* error) {
        if (!open.empty())
            return Fail(error, text, open.back().second, kUnclosed);
        return true;
    }
};

// A length at text[i], after its `*` (hex) or `\\` (text): `$N` with an optional form (le, d, x)
// or `v`, then an optional `+K` or `-K`.
bool ParseSkip(std::string_view text, size_t& i, std::vector<MatchStep>& steps, const Brackets& brackets,
               ParseError* error) {
    MatchStep step{MatchOp::Skip, 0};
    if (i < text.size() && text[i] == 'v') {
        step.op = MatchOp::SkipVarint;
        ++i;
    } else {
        size_t width = 0;
        const size_t dollar = i;
        const int n = i < text.size() && text[i] == '$' ? ReadCaptureNumber(text, i, &width) : -1;
        if (n < 1 || n > kMaxCaptures)
            return Fail(error, text, i, kSkipCapture);
        if (n > brackets.count || !brackets.closed[size_t(n)])
            return FailWith(error, text, i, QT_TRANSLATE_NOOP("Rules", "キャプチャ$%1はまだ閉じていません"),
                            std::to_string(n));
        i += width;
        if (text.substr(i, 2) == "le") {
            step.form = LengthForm::LittleEndian;
            i += 2;
        } else if (i < text.size() && (text[i] == 'd' || text[i] == 'x')) {
            step.form = text[i] == 'd' ? LengthForm::Decimal : LengthForm::Hex;
            ++i;
        }
        const int bytes = brackets.length[size_t(n)];
        const bool binary = step.form == LengthForm::BigEndian || step.form == LengthForm::LittleEndian;
        if (binary && (bytes < 1 || bytes > 4))
            return Fail(error, text, dollar, kSkipWidth);
        step.value = uint8_t(n);
    }
    int add = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const size_t sign = i++;
        const size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 4)
            add = add * 10 + (text[i++] - '0');
        if (i == digits || add > 255)
            return Fail(error, text, sign, kSkipAdd);
        if (text[sign] == '-')
            add = -add;
    }
    step.add = int16_t(add);
    steps.push_back(step);
    return true;
}

bool ParseHex(std::string_view text, std::vector<MatchStep>& steps, Brackets& brackets, ParseError* error) {
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '(') {
            if (!brackets.Open(text, i++, error))
                return false;
        } else if (c == ')') {
            if (!brackets.Close(text, i++, error))
                return false;
        } else if (c == '?') {
            if (i + 1 >= text.size() || text[i + 1] != '?')
                return Fail(error, text, i + 1, kHexOrAny);
            steps.push_back({MatchOp::Any, 0});
            i += 2;
        } else if (c == '*') {
            ++i;
            if (!ParseSkip(text, i, steps, brackets, error))
                return false;
        } else {
            const int b = ReadHexByte(text, i, kHexOrAny, error);
            if (b < 0)
                return false;
            steps.push_back({MatchOp::Byte, uint8_t(b)});
        }
    }
    return true;
}

bool ParseText(const MatchSettings& settings, std::vector<MatchStep>& steps, Brackets& brackets,
               ParseError* error, TextEncoder encode) {
    const std::string_view text = settings.text;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        int byte = -1;
        if (uint8_t(c) >= 0x80) { // characters beyond ASCII, in the peer's code page
            const size_t from = i;
            while (i < text.size() && uint8_t(text[i]) >= 0x80)
                ++i;
            const std::string_view run = text.substr(from, i - from);
            for (char b : encode ? encode(run) : std::string(run))
                steps.push_back({MatchOp::Byte, uint8_t(b)});
            continue;
        }
        if (c == '(') {
            if (!brackets.Open(text, i++, error))
                return false;
            continue;
        }
        if (c == ')') {
            if (!brackets.Close(text, i++, error))
                return false;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '?') {
                steps.push_back({MatchOp::Any, 0});
                i += 2;
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '*') {
                if (std::count_if(steps.begin(), steps.end(),
                                  [](MatchStep s) { return s.op == MatchOp::AnyRun; }) == kMaxAnyRuns)
                    return Fail(error, text, i, kTooManyRuns);
                // Two runs side by side are one.
                if (steps.empty() || steps.back().op != MatchOp::AnyRun)
                    steps.push_back({MatchOp::AnyRun, 0});
                i += 2;
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '^') {
                steps.push_back({MatchOp::LineStart, 0});
                i += 2;
                continue;
            }
            if (i + 1 < text.size() && (text[i + 1] == '$' || text[i + 1] == 'v')) {
                ++i;
                if (!ParseSkip(text, i, steps, brackets, error))
                    return false;
                continue;
            }
            byte = ReadEscape(text, i, "()?", error);
            if (byte < 0)
                return false;
        } else {
            byte = uint8_t(c);
            ++i;
        }
        const uint8_t b = uint8_t(byte);
        if (settings.anyLineEnd && (b == '\r' || b == '\n')) {
            // CR LF written together is one line end.
            if (b == '\n' && !steps.empty() && steps.back().op == MatchOp::LineEnd &&
                steps.back().value == '\r')
                steps.back().value = '\n';
            else
                steps.push_back({MatchOp::LineEnd, b});
        } else if (settings.ignoreCase && IsLetter(b)) {
            steps.push_back({MatchOp::ByteNoCase, Lower(b)});
        } else {
            steps.push_back({MatchOp::Byte, b});
        }
    }
    return true;
}

bool Consumes(MatchOp op) {
    return op != MatchOp::Open && op != MatchOp::Close && op != MatchOp::LineStart;
}

// A length of variable size: whatever its own bytes.
bool Varies(MatchOp op) {
    return op == MatchOp::AnyRun || op == MatchOp::Skip || op == MatchOp::SkipVarint;
}

// A guess at how often a byte turns up in traffic: anchors avoid zeros, spaces, line ends and
// lower-case text.
int Commonness(uint8_t b) {
    if (b == 0x00 || b == 0xFF || b == ' ' || b == '\r' || b == '\n')
        return 4;
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        return 3;
    if (b >= 0x01 && b <= 0x10)
        return 2;
    if (b >= 0x20 && b < 0x7F)
        return 1;
    return 0;
}

} // namespace

std::optional<MatchProgram> CompileMatch(const MatchSettings& settings, ParseError* error,
                                         TextEncoder encode) {
    MatchProgram program;
    Brackets brackets{program.steps, {}, 0};
    const bool parsed = settings.kind == MatchKind::Hex
                            ? ParseHex(settings.text, program.steps, brackets, error)
                            : ParseText(settings, program.steps, brackets, error, encode);
    if (!parsed || !brackets.Finish(settings.text, error))
        return std::nullopt;
    int last = -1;
    bool fixed = false; // a match of no bytes would never move on
    for (size_t s = 0; s < program.steps.size(); ++s)
        if (Consumes(program.steps[s].op)) {
            last = int(s);
            const MatchOp op = program.steps[s].op;
            fixed |= op != MatchOp::AnyRun && op != MatchOp::Skip;
            program.maxLength += op == MatchOp::LineEnd      ? 2
                                 : op == MatchOp::AnyRun     ? kMaxAnyRun
                                 : op == MatchOp::Skip       ? kMaxSkip
                                 : op == MatchOp::SkipVarint ? 4 + kMaxSkip
                                                             : 1;
        }
    if (!fixed) {
        Fail(error, settings.text, settings.text.size(), kEmpty);
        return std::nullopt;
    }
    if (program.steps[size_t(last)].op == MatchOp::LineEnd) {
        program.steps[size_t(last)].op = MatchOp::LastLineEnd;
        --program.maxLength;
    }
    program.captureCount = brackets.count;
    program.ChooseAnchor();
    return program;
}

std::vector<MatchProgram::Anchor> MatchProgram::AnchorChoices() const {
    // Only the first bytes are looked at, so that the matcher's look-ahead stays short.
    constexpr uint32_t kAnchorWindow = 16;
    std::vector<Anchor> choices;
    uint32_t offset = 0;
    for (const MatchStep& s : steps) {
        if (offset >= kAnchorWindow || s.op == MatchOp::LineEnd || s.op == MatchOp::LastLineEnd ||
            Varies(s.op))
            break;
        if (s.op == MatchOp::Byte || s.op == MatchOp::ByteNoCase) {
            const bool twoCases = s.op == MatchOp::ByteNoCase && IsLetter(s.value);
            choices.push_back({offset,
                               twoCases ? 2 : 1,
                               {s.value, twoCases ? uint8_t(s.value & ~0x20) : s.value},
                               Commonness(s.value) * 2 + (twoCases ? 1 : 0)});
        }
        if (Consumes(s.op))
            ++offset;
    }
    return choices;
}

void MatchProgram::SetAnchor(const Anchor& a) {
    anchorOffset = a.offset;
    anchorCount = a.count;
    anchorBytes = a.bytes;
}

void MatchProgram::ChooseAnchor() {
    int best = 1 << 30;
    for (const Anchor& a : AnchorChoices())
        if (a.commonness < best) {
            best = a.commonness;
            SetAnchor(a);
        }
}

bool MatchProgram::MayHave(uint32_t offset, uint8_t b) const {
    uint32_t at = 0;
    for (const MatchStep& s : steps) {
        if (!Consumes(s.op))
            continue;
        if (Varies(s.op))
            return true;
        if (at == offset) {
            switch (s.op) {
            case MatchOp::Byte:
                return b == s.value;
            case MatchOp::ByteNoCase:
                return Lower(b) == s.value;
            case MatchOp::LineEnd:
            case MatchOp::LastLineEnd:
                return b == '\r' || b == '\n';
            default:
                return true;
            }
        }
        if (s.op == MatchOp::LineEnd)
            return true; // one or two bytes: later offsets are not fixed
        ++at;
    }
    return true;
}

int64_t SkipLength(const MatchStep& s, const uint8_t* bytes, size_t length) {
    int64_t value = 0;
    switch (s.form) {
    case LengthForm::BigEndian:
    case LengthForm::LittleEndian:
        for (size_t k = 0; k < length; ++k) {
            const size_t shift = 8 * (s.form == LengthForm::BigEndian ? length - 1 - k : k);
            value += int64_t(bytes[k]) << shift;
        }
        break;
    case LengthForm::Decimal:
    case LengthForm::Hex: {
        const int base = s.form == LengthForm::Decimal ? 10 : 16;
        if (length == 0 || length > 10)
            return -1;
        for (size_t k = 0; k < length; ++k) {
            const int d = s.form == LengthForm::Decimal
                              ? (bytes[k] >= '0' && bytes[k] <= '9' ? bytes[k] - '0' : -1)
                              : HexDigit(char(bytes[k]));
            if (d < 0)
                return -1;
            value = value * base + d;
            if (value > int64_t(kMaxSkip) + 255)
                return -1;
        }
        break;
    }
    }
    value += s.add;
    return value < 0 || value > int64_t(kMaxSkip) ? -1 : value;
}

// Captures are written as the steps run, so after NoMatch or NeedMore they may hold leftovers from
// a failed try; length is set on a Match alone.
MatchOutcome MatchProgram::Run(const uint8_t* data, size_t size, bool complete) const {
    MatchOutcome out;
    out.result = RunFrom(0, 0, data, size, complete, out);
    if (complete && out.result == MatchResult::NeedMore)
        out.result = MatchResult::NoMatch;
    return out;
}

MatchResult MatchProgram::RunFrom(size_t step, size_t at, const uint8_t* data, size_t size, bool complete,
                                  MatchOutcome& out) const {
    for (; step < steps.size(); ++step) {
        const MatchStep& s = steps[step];
        switch (s.op) {
        case MatchOp::Open:
            out.captures[s.value - 1].offset = uint32_t(at);
            continue;
        case MatchOp::Close:
            out.captures[s.value - 1].length = uint32_t(at) - out.captures[s.value - 1].offset;
            continue;
        case MatchOp::AnyRun:
            // As few bytes as let the rest match, within the line; waiting when the rest cannot
            // tell yet.
            for (size_t k = 0; k <= kMaxAnyRun; ++k) {
                const MatchResult r = RunFrom(step + 1, at + k, data, size, complete, out);
                // In a whole message, a rest that ran out of bytes may still fit a longer run.
                if (r == MatchResult::Match || (r == MatchResult::NeedMore && !complete))
                    return r;
                if (at + k >= size)
                    return MatchResult::NeedMore;
                if (data[at + k] == '\r' || data[at + k] == '\n')
                    return MatchResult::NoMatch;
            }
            return MatchResult::NoMatch;
        case MatchOp::Skip: {
            const CaptureSpan& c = out.captures[s.value - 1];
            const int64_t count = SkipLength(s, data + c.offset, c.length);
            if (count < 0)
                return MatchResult::NoMatch;
            if (at + size_t(count) > size)
                return MatchResult::NeedMore;
            at += size_t(count);
            continue;
        }
        case MatchOp::SkipVarint: {
            uint64_t value = 0;
            for (int k = 0;; ++k) {
                if (k == 4)
                    return MatchResult::NoMatch;
                if (at >= size)
                    return MatchResult::NeedMore;
                const uint8_t b = data[at++];
                value |= uint64_t(b & 0x7F) << (7 * k);
                if (!(b & 0x80))
                    break;
            }
            const int64_t count = int64_t(value) + s.add;
            if (count < 0 || count > int64_t(kMaxSkip))
                return MatchResult::NoMatch;
            if (at + size_t(count) > size)
                return MatchResult::NeedMore;
            at += size_t(count);
            continue;
        }
        case MatchOp::LineStart:
            if (at > 0 && data[at - 1] != '\r' && data[at - 1] != '\n')
                return MatchResult::NoMatch;
            continue;
        default:
            break;
        }
        if (at >= size)
            return MatchResult::NeedMore;
        const uint8_t b = data[at];
        switch (s.op) {
        case MatchOp::Byte:
            if (b != s.value)
                return MatchResult::NoMatch;
            break;
        case MatchOp::ByteNoCase:
            if (Lower(b) != s.value)
                return MatchResult::NoMatch;
            break;
        case MatchOp::LineEnd:
            if (b == '\r') {
                if (at + 1 >= size && !complete)
                    return MatchResult::NeedMore;
                if (at + 1 >= size)
                    break; // the message ends with the CR
                if (data[at + 1] == '\n')
                    ++at;
            } else if (b != '\n') {
                return MatchResult::NoMatch;
            }
            break;
        case MatchOp::LastLineEnd:
            if (b != '\r' && b != '\n')
                return MatchResult::NoMatch;
            out.endedWithCr = b == '\r';
            break;
        default:
            break;
        }
        ++at;
    }
    out.length = at;
    return MatchResult::Match;
}

} // namespace rules
