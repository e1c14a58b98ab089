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
constexpr std::string_view kTooManyCaptures = QT_TRANSLATE_NOOP("Rules", "キャプチャは9個までです");
constexpr std::string_view kSkipCapture =
    QT_TRANSLATE_NOOP("Rules", "「*」の後に $ とキャプチャ番号が必要です");
constexpr std::string_view kSkipWidth = QT_TRANSLATE_NOOP("Rules", "長さに使うキャプチャは1〜2バイトです");
constexpr std::string_view kSkipAdd = QT_TRANSLATE_NOOP("Rules", "補正は +K か -K（0〜255）で書きます");
constexpr std::string_view kTooManyRuns = QT_TRANSLATE_NOOP("Rules", "「\\*」は1つのマッチに1個までです");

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

// `*$N`, `*$N+K`, `*$N-K` at text[i].
bool ParseSkip(std::string_view text, size_t& i, std::vector<MatchStep>& steps, const Brackets& brackets,
               ParseError* error) {
    const int n = i + 2 < text.size() && text[i + 1] == '$' ? HexDigit(text[i + 2]) : -1;
    if (n < 1 || n > 9)
        return Fail(error, text, i + 1, kSkipCapture);
    if (n > brackets.count || brackets.length[size_t(n)] < 0)
        return Fail(error, text, i + 1, "キャプチャ$" + std::to_string(n) + "はまだ閉じていません");
    if (brackets.length[size_t(n)] < 1 || brackets.length[size_t(n)] > 2)
        return Fail(error, text, i + 1, kSkipWidth);
    i += 3;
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
    steps.push_back({MatchOp::Skip, uint8_t(n), int16_t(add)});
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
                steps.push_back({MatchOp::AnyRun, 0});
                i += 2;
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
    return op != MatchOp::Open && op != MatchOp::Close;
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

std::optional<MatchProgram> CompileMatch(const MatchSettings& settings, ParseError* error, TextEncoder encode) {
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
            program.maxLength += op == MatchOp::LineEnd  ? 2
                                 : op == MatchOp::AnyRun ? kMaxAnyRun
                                 : op == MatchOp::Skip   ? 65535 + 255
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
            s.op == MatchOp::AnyRun || s.op == MatchOp::Skip)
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
        if (s.op == MatchOp::AnyRun || s.op == MatchOp::Skip)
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
            int64_t count = s.add;
            for (uint32_t k = 0; k < c.length; ++k)
                count += int64_t(data[c.offset + k]) << (8 * (c.length - 1 - k));
            if (count < 0)
                return MatchResult::NoMatch;
            if (at + size_t(count) > size)
                return MatchResult::NeedMore;
            at += size_t(count);
            continue;
        }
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
