#include "rules/answerTemplate.h"

#include "rules/templateFormats.h"

#include <algorithm>
#include <map>
#include <string>

// Marks the reasons for lupdate (this library knows no Qt); the windows and the headless runner
// show them translated.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace rules {

namespace {

constexpr std::string_view kPartNeeded = QT_TRANSLATE_NOOP(
    "Rules",
    "16進数字・\"文字列\"・$・<マーク>・{フィールド}のどれかが必要です（テキストは \"…\" で囲みます）");
constexpr std::string_view kUnclosedText = QT_TRANSLATE_NOOP("Rules", "「\"」が閉じていません");
constexpr std::string_view kUnclosedField = QT_TRANSLATE_NOOP("Rules", "「}」がありません");
constexpr std::string_view kUnclosedMark = QT_TRANSLATE_NOOP("Rules", "「>」がありません");
constexpr std::string_view kMarkName = QT_TRANSLATE_NOOP("Rules", "マーク名は英数字と _ で書きます");
constexpr std::string_view kUnknownField = QT_TRANSLATE_NOOP("Rules", "不明なフィールドです");
constexpr std::string_view kUnknownFormat = QT_TRANSLATE_NOOP("Rules", "不明な書式です");
constexpr std::string_view kBadRange =
    QT_TRANSLATE_NOOP("Rules", "範囲は「開始マーク..終了マーク」で書きます");
constexpr std::string_view kNoMatch = QT_TRANSLATE_NOOP("Rules", "マッチのない送信では $ は使えません");
constexpr std::string_view kCaptureNumber = QT_TRANSLATE_NOOP("Rules", "$ の後にキャプチャ番号が必要です");
constexpr std::string_view kBadCount = QT_TRANSLATE_NOOP("Rules", "繰り返し回数は数か $N（*倍数）で書きます");
constexpr std::string_view kAdd8 = QT_TRANSLATE_NOOP("Rules", "add8 は {add8:$N:HH} と書きます");
constexpr std::string_view kChecksumCycle =
    QT_TRANSLATE_NOOP("Rules", "チェックサムの範囲が互いを含んでいます");
constexpr std::string_view kDecimalInDecimal =
    QT_TRANSLATE_NOOP("Rules", "lendec の範囲に lendec があります");
constexpr std::string_view kNotWithoutMatch =
    QT_TRANSLATE_NOOP("Rules", "reset と slow はルールの応答にだけ書けます");
constexpr std::string_view kResetAlone = QT_TRANSLATE_NOOP("Rules", "{reset} は単独で書きます");
constexpr std::string_view kSlow =
    QT_TRANSLATE_NOOP("Rules", "slow は {slow:バイト数:ミリ秒} と書きます（1〜65535、1〜60000）");

// Compares ASCII ranges directly, so bytes from 0x80 up never count as name characters, whatever
// the locale.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Reads a template into pieces; marks are resolved when the whole text is read.
class TemplateParser {
public:
    TemplateParser(std::string_view text, int captureCount, ParseError* error, const TemplateOptions& options)
        : text(text), captureCount(captureCount), error(error), options(options) {}

    bool Parse(AnswerTemplate& t) {
        out = &t;
        bool afterQuote = true; // the start counts as one: blanks there are no text
        while (i < text.size()) {
            const char c = text[i];
            if (IsSpace(c)) {
                const size_t from = i;
                while (i < text.size() && IsSpace(text[i]))
                    ++i;
                if (options.bareText && !afterQuote && i < text.size() && text[i] != '"')
                    Chars(text.substr(from, i - from), from);
                continue;
            }
            afterQuote = c == '"';
            const bool ok = c == '"'                                             ? Text()
                            : c == '$' && (!options.bareText || CaptureAhead(i)) ? Capture()
                            : c == '<' && (!options.bareText || MarkAhead())     ? Mark()
                            : c == '{'                                           ? Field()
                            : options.bareText                                   ? BareText()
                                                                                 : Hex();
            if (!ok)
                return false;
        }
        if (out->reset && !out->pieces.empty())
            return Fail(error, text, resetAt, kResetAlone);
        return ResolveRanges() && OrderChecksums();
    }

private:
    AnswerTemplate::Piece& Add(AnswerTemplate::Kind kind, size_t at) {
        AnswerTemplate::Piece& p = out->pieces.emplace_back();
        p.kind = kind;
        // Kept for errors that show up only after the whole text is read, such as a checksum
        // cycle.
        p.textAt = at;
        return p;
    }

    // Adds bytes to the literal piece being built (adjacent bytes and texts join).
    void Literal(uint8_t b, size_t at) {
        // 41 "BC" 44 becomes one piece of size 4, whereas 41 <a> 42 becomes literal, mark,
        // literal, so a range can begin or end between the bytes. A literal's bytes stay
        // contiguous in the pool because Repeat, the other writer to it, adds its own piece first
        // and so ends the join.
        if (out->pieces.empty() || out->pieces.back().kind != AnswerTemplate::Kind::Literal) {
            AnswerTemplate::Piece& p = Add(AnswerTemplate::Kind::Literal, at);
            p.data = uint32_t(out->pool.size());
        }
        out->pool.push_back(b);
        ++out->pieces.back().size;
    }

    // Characters as typed, in the peer's code page.
    void Chars(std::string_view raw, size_t at) {
        const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return uint8_t(c) < 0x80; });
        const std::string coded = ascii || !options.encode ? std::string(raw) : options.encode(raw);
        for (char b : coded)
            Literal(uint8_t(b), at);
    }

    bool Digit(size_t at) const { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }
    // `$N` or `${NN}` at text[at].
    bool CaptureAhead(size_t at) const {
        size_t width = 0;
        return ReadCaptureNumber(text, at, &width) >= 0;
    }

    // `<name>` follows: a mark, not the character.
    bool MarkAhead() const {
        size_t j = i + 1;
        while (j < text.size() && IsNameChar(text[j]))
            ++j;
        return j > i + 1 && j < text.size() && text[j] == '>';
    }

    // Text outside quotes, up to the next blank, part or escape; a `$` or `<` that starts no part
    // is a character of it.
    bool BareText() {
        if (text[i] == '\\') {
            const size_t at = i;
            const int b = ReadEscape(text, i, "\"$<{}", error);
            if (b < 0)
                return false;
            Literal(uint8_t(b), at);
            return true;
        }
        const size_t from = i++;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '"' && text[i] != '\\' && text[i] != '{' &&
               !(text[i] == '$' && CaptureAhead(i)) && !(text[i] == '<' && MarkAhead()))
            ++i;
        Chars(text.substr(from, i - from), from);
        return true;
    }

    bool Hex() {
        const size_t at = i;
        const int b = ReadHexByte(text, i, kPartNeeded, error);
        if (b < 0)
            return false;
        Literal(uint8_t(b), at);
        return true;
    }

    bool Text() {
        const size_t open = i++;
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\') {
                const size_t at = i;
                const int b = ReadEscape(text, i, "\"", error);
                if (b < 0)
                    return false;
                Literal(uint8_t(b), at);
            } else {
                const size_t from = i;
                while (i < text.size() && text[i] != '"' && text[i] != '\\')
                    ++i;
                Chars(text.substr(from, i - from), from);
            }
        }
        if (i >= text.size())
            return Fail(error, text, open, kUnclosedText);
        ++i;
        return true;
    }

    // `$N` or `${NN}` at text[at]: the capture number (its characters in captureWidth), or -1
    // after filling *error.
    int CaptureNumber(size_t at) {
        if (captureCount < 0) {
            Fail(error, text, at, kNoMatch);
            return -1;
        }
        const int n = ReadCaptureNumber(text, at, &captureWidth);
        if (n < 0 || n > kMaxCaptures) {
            Fail(error, text, at + 1, kCaptureNumber);
            return -1;
        }
        if (n > captureCount) {
            FailWith(error, text, at, QT_TRANSLATE_NOOP("Rules", "キャプチャ$%1はありません"),
                     std::to_string(n));
            return -1;
        }
        return n;
    }

    bool Capture() {
        const int n = CaptureNumber(i);
        if (n < 0)
            return false;
        Add(AnswerTemplate::Kind::Capture, i).capture = uint8_t(n);
        i += captureWidth;
        return true;
    }

    bool Mark() {
        const size_t open = i++;
        const size_t start = i;
        while (i < text.size() && IsNameChar(text[i]))
            ++i;
        // The end of the text must be tested before text[i] is read below. It is reported at the
        // '<', a wrong character or an empty name at the place where reading stopped.
        if (i >= text.size())
            return Fail(error, text, open, kUnclosedMark);
        if (text[i] != '>' || i == start)
            return Fail(error, text, i, kMarkName);
        const std::string name(text.substr(start, i - start));
        if (marks.count(name))
            return Fail(error, text, open, "マーク「" + name + "」が2回あります");
        // Taken before Add, so it is the index the mark's own piece is about to get. In <a> 01 02
        // <b> the marks are pieces 0 and 2, and the joined literal is piece 1.
        marks[name] = uint32_t(out->pieces.size());
        Add(AnswerTemplate::Kind::Mark, open);
        ++i;
        return true;
    }

    bool Field() {
        const size_t open = i;
        // The field ends at its `}`, past those of `${NN}` inside it.
        size_t close = i + 1;
        while (close < text.size() && text[close] != '}')
            close = text.compare(close, 2, "${") == 0 && text.find('}', close) != std::string_view::npos
                        ? text.find('}', close) + 1
                        : close + 1;
        if (close >= text.size())
            close = std::string_view::npos;
        if (close == std::string_view::npos)
            return Fail(error, text, open, kUnclosedField);
        const std::string_view body = text.substr(i + 1, close - i - 1);
        const size_t colon = body.find(':');
        const std::string_view name = body.substr(0, colon);
        const std::string_view arg =
            colon == std::string_view::npos ? std::string_view() : body.substr(colon + 1);
        const size_t argAt = colon == std::string_view::npos ? close : i + 1 + colon + 1;
        i = close + 1;
        using K = AnswerTemplate::Kind;
        if (name.starts_with("len")) {
            const std::string_view width = name.substr(3);
            if (width == "dec") {
                Add(K::LengthDec, open);
                return Range(arg, argAt);
            }
            for (size_t f = 0; f < formats::kWidths.size(); ++f)
                if (width == formats::kWidths[f].name) {
                    AnswerTemplate::Piece& p = Add(K::Length, open);
                    p.format = uint8_t(f);
                    return Range(arg, argAt);
                }
        }
        for (size_t f = 0; f < formats::kChecksums.size(); ++f)
            if (name == formats::kChecksums[f].name) {
                AnswerTemplate::Piece& p = Add(K::Checksum, open);
                p.format = uint8_t(f);
                return Range(arg, argAt);
            }
        if (name == "counter") {
            AnswerTemplate::Piece& p = Add(K::Counter, open);
            p.format = formats::kCounterDecimal;
            if (arg.empty() || arg == "dec")
                return true;
            for (size_t f = 0; f < formats::kWidths.size(); ++f)
                if (arg == formats::kWidths[f].name) {
                    p.format = uint8_t(f);
                    return true;
                }
            return Fail(error, text, argAt, kUnknownFormat);
        }
        if (name == "time") {
            AnswerTemplate::Piece& p = Add(K::Time, open);
            if (arg.empty())
                return true;
            for (size_t f = 0; f < formats::kTimes.size(); ++f)
                if (arg == formats::kTimes[f]) {
                    p.format = uint8_t(f);
                    return true;
                }
            return Fail(error, text, argAt, kUnknownFormat);
        }
        if (name == "repeat")
            return Repeat(arg, argAt, open);
        if (name == "add8")
            return Add8(arg, argAt, open);
        if ((name == "reset" || name == "slow") && captureCount < 0)
            return Fail(error, text, open + 1, kNotWithoutMatch);
        if (name == "reset" && arg.empty()) {
            out->reset = true;
            resetAt = open;
            return true;
        }
        if (name == "slow")
            return Slow(arg, argAt);
        return Fail(error, text, open + 1, kUnknownField);
    }

    bool Repeat(std::string_view arg, size_t argAt, size_t open) {
        AnswerTemplate::Piece& p = Add(AnswerTemplate::Kind::Repeat, open);
        const size_t colon = arg.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return Fail(error, text, argAt, kBadCount);
        std::string_view count = arg.substr(0, colon);
        size_t at = argAt;
        if (count[0] == '$') {
            const int n = CaptureNumber(argAt);
            if (n < 0)
                return false;
            p.capture = uint8_t(n + 1); // 0 stands for a fixed count
            count.remove_prefix(std::min(captureWidth, count.size()));
            at += captureWidth;
            if (count.empty()) {
                p.count = 1;
            } else if (count[0] == '*' && count.size() > 1) {
                count.remove_prefix(1);
                ++at;
            } else {
                return Fail(error, text, at, kBadCount);
            }
        }
        if (!count.empty() || p.capture == 0) {
            uint64_t v = 0;
            for (char c : count) {
                if (c < '0' || c > '9' || v > 65535)
                    return Fail(error, text, at, kBadCount);
                v = v * 10 + uint64_t(c - '0');
            }
            if (count.empty() || v > 65535)
                return Fail(error, text, at, kBadCount);
            p.count = uint32_t(v);
        }
        p.data = uint32_t(out->pool.size());
        const std::string_view bytes = arg.substr(colon + 1);
        const size_t bytesAt = argAt + colon + 1;
        for (size_t k = 0; k < bytes.size();) {
            if (IsSpace(bytes[k])) {
                ++k;
                continue;
            }
            const int hi = HexDigit(bytes[k]);
            const int lo = k + 1 < bytes.size() ? HexDigit(bytes[k + 1]) : -1;
            if (hi < 0 || lo < 0)
                return Fail(error, text, bytesAt + k + (hi < 0 ? 0 : 1), kHexDigitNeeded);
            out->pool.push_back(uint8_t(hi * 16 + lo));
            k += 2;
        }
        p.size = uint32_t(out->pool.size() - p.data);
        if (p.size == 0)
            return Fail(error, text, bytesAt, kHexDigitNeeded);
        return true;
    }

    // `{slow:N:M}`: N bytes every M ms.
    bool Slow(std::string_view arg, size_t argAt) {
        const size_t colon = arg.find(':');
        auto number = [](std::string_view digits, uint32_t most) -> uint32_t {
            uint32_t v = 0;
            if (digits.empty() || digits.size() > 6)
                return 0;
            for (char c : digits) {
                if (c < '0' || c > '9')
                    return 0;
                v = v * 10 + uint32_t(c - '0');
            }
            return v <= most ? v : 0;
        };
        if (colon == std::string_view::npos)
            return Fail(error, text, argAt, kSlow);
        const uint32_t bytes = number(arg.substr(0, colon), 65535), ms = number(arg.substr(colon + 1), 60000);
        if (bytes == 0 || ms == 0)
            return Fail(error, text, argAt, kSlow);
        out->slowBytes = bytes;
        out->slowMs = ms;
        return true;
    }

    bool Add8(std::string_view arg, size_t argAt, size_t open) {
        AnswerTemplate::Piece& p = Add(AnswerTemplate::Kind::Add8, open);
        if (arg.empty() || arg[0] != '$')
            return Fail(error, text, argAt, kAdd8);
        const int n = CaptureNumber(argAt);
        if (n < 0)
            return false;
        const size_t w = captureWidth;
        if (arg.size() != w + 3 || arg[w] != ':')
            return Fail(error, text, argAt, kAdd8);
        const int hi = HexDigit(arg[w + 1]), lo = HexDigit(arg[w + 2]);
        if (hi < 0 || lo < 0)
            return Fail(error, text, argAt + w + 1 + (hi < 0 ? 0 : 1), kHexDigitNeeded);
        p.capture = uint8_t(n);
        p.count = uint32_t(hi * 16 + lo);
        return true;
    }

    // Keeps the range text; it names marks that may come later.
    bool Range(std::string_view arg, size_t argAt) {
        // No argument means both ends are open, which covers the whole template, including pieces
        // after the field and the field itself.
        if (arg.empty())
            arg = "..";
        const size_t dots = arg.find("..");
        if (dots == std::string_view::npos)
            return Fail(error, text, argAt, kBadRange);
        // Takes the last piece as the range's owner, so call this right after Add. An index is
        // kept rather than a pointer, as the list of pieces is still growing.
        pending.push_back({uint32_t(out->pieces.size() - 1), std::string(arg.substr(0, dots)),
                           std::string(arg.substr(dots + 2)), argAt});
        return true;
    }

    bool ResolveRanges() {
        for (const PendingRange& r : pending) {
            AnswerTemplate::Piece& p = out->pieces[r.piece];
            if (!Resolve(r.from, 0, r.at, &p.from) ||
                !Resolve(r.to, uint32_t(out->pieces.size()), r.at, &p.to))
                return false;
            if (p.from > p.to)
                return Fail(error, text, r.at, kBadRange);
        }
        // A lendec's range holds none: counted by a running sum, not by walking every range.
        std::vector<uint32_t> decimalsBefore(out->pieces.size() + 1, 0);
        for (size_t k = 0; k < out->pieces.size(); ++k)
            decimalsBefore[k + 1] =
                decimalsBefore[k] + (out->pieces[k].kind == AnswerTemplate::Kind::LengthDec);
        for (uint32_t k = 0; k < out->pieces.size(); ++k) {
            const AnswerTemplate::Piece& p = out->pieces[k];
            if (p.kind != AnswerTemplate::Kind::LengthDec)
                continue;
            const uint32_t inside = decimalsBefore[p.to] - decimalsBefore[p.from] - (k >= p.from && k < p.to);
            if (inside > 0)
                return Fail(error, text, p.textAt, kDecimalInDecimal);
        }
        return true;
    }

    // The parameter empty is the index used for an end that was not written: 0 for the start, the
    // piece count for the end.
    bool Resolve(const std::string& name, uint32_t empty, size_t at, uint32_t* piece) {
        if (name.empty()) {
            *piece = empty;
            return true;
        }
        const auto it = marks.find(name);
        if (it == marks.end())
            return Fail(error, text, at, "マーク「" + name + "」がありません");
        *piece = it->second;
        return true;
    }

    // Each checksum after the checksums inside its range; a cycle is refused. A walk in depth
    // that skips finished checksums (a union-find over their places) sees each one once, however
    // many ranges hold it.
    bool OrderChecksums() {
        std::vector<uint32_t> at; // the checksums' pieces, ascending
        for (uint32_t k = 0; k < out->pieces.size(); ++k)
            if (out->pieces[k].kind == AnswerTemplate::Kind::Checksum)
                at.push_back(k);
        const size_t n = at.size();
        std::vector<uint32_t> nextOpen(n + 1); // the first unfinished checksum at or after i
        for (size_t i = 0; i <= n; ++i)
            nextOpen[i] = uint32_t(i);
        auto open = [&](uint32_t i) {
            uint32_t r = i;
            while (nextOpen[r] != r)
                r = nextOpen[r];
            while (nextOpen[i] != r) {
                const uint32_t up = nextOpen[i];
                nextOpen[i] = r;
                i = up;
            }
            return r;
        };
        enum : uint8_t { Unseen, Walking, Done };
        std::vector<uint8_t> state(n, Unseen);
        struct Frame {
            uint32_t checksum, cursor, end;
        };
        std::vector<Frame> stack;
        auto range = [&](uint32_t c) {
            const AnswerTemplate::Piece& p = out->pieces[at[c]];
            const uint32_t from = uint32_t(std::lower_bound(at.begin(), at.end(), p.from) - at.begin());
            const uint32_t to = uint32_t(std::lower_bound(at.begin(), at.end(), p.to) - at.begin());
            return Frame{c, from, to};
        };
        for (uint32_t root = 0; root < n; ++root) {
            if (state[root] != Unseen)
                continue;
            state[root] = Walking;
            stack.push_back(range(root));
            while (!stack.empty()) {
                Frame& f = stack.back();
                uint32_t c = open(f.cursor);
                if (c == f.checksum)
                    c = open(c + 1);
                if (c < f.end) {
                    f.cursor = c;
                    if (state[c] == Walking)
                        return Fail(error, text, out->pieces[at[c]].textAt, kChecksumCycle);
                    state[c] = Walking;
                    stack.push_back(range(c));
                    continue;
                }
                state[f.checksum] = Done;
                nextOpen[f.checksum] = f.checksum + 1;
                out->checksumOrder.push_back(at[f.checksum]);
                stack.pop_back();
            }
        }
        return true;
    }

    // A range waiting for its marks: from and to are mark names, empty for an open end, and at is
    // the argument's offset for error messages.
    struct PendingRange {
        uint32_t piece;
        std::string from, to;
        size_t at;
    };

    std::string_view text;
    int captureCount;
    size_t captureWidth = 2;
    size_t resetAt = 0;
    ParseError* error;
    TemplateOptions options;
    // The caller's template, set by Parse before any reader runs.
    AnswerTemplate* out = nullptr;
    // The next unread byte of text. Each reader starts with it on the first character of its item.
    size_t i = 0;
    std::map<std::string, uint32_t> marks;
    std::vector<PendingRange> pending;
};

std::optional<AnswerTemplate> CompileTemplate(std::string_view text, int captureCount, ParseError* error,
                                              const TemplateOptions& options) {
    AnswerTemplate t;
    TemplateParser parser(text, captureCount, error, options);
    if (!parser.Parse(t))
        return std::nullopt;
    return t;
}

} // namespace rules
