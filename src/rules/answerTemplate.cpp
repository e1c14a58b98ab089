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
            const bool ok = c == '"'                                ? Text()
                            : c == '$' && (!options.bareText || Digit(i + 1)) ? Capture()
                            : c == '<' && (!options.bareText || MarkAhead()) ? Mark()
                            : c == '{'                              ? Field()
                            : options.bareText                      ? BareText()
                                                                    : Hex();
            if (!ok)
                return false;
        }
        return ResolveRanges() && OrderChecksums();
    }

private:
    AnswerTemplate::Piece& Add(AnswerTemplate::Kind kind, size_t at) {
        AnswerTemplate::Piece& p = out->pieces.emplace_back();
        p.kind = kind;
        p.textAt = at;
        return p;
    }

    // Adds bytes to the literal piece being built (adjacent bytes and texts join).
    void Literal(uint8_t b, size_t at) {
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
               !(text[i] == '$' && Digit(i + 1)) && !(text[i] == '<' && MarkAhead()))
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

    // `$N` at text[at]: the capture number, or -1 after filling *error.
    int CaptureNumber(size_t at) {
        if (captureCount < 0) {
            Fail(error, text, at, kNoMatch);
            return -1;
        }
        const int n = at + 1 < text.size() ? HexDigit(text[at + 1]) : -1;
        if (n < 0 || n > 9) {
            Fail(error, text, at + 1, kCaptureNumber);
            return -1;
        }
        if (n > captureCount) {
            Fail(error, text, at, "キャプチャ$" + std::to_string(n) + "はありません");
            return -1;
        }
        return n;
    }

    bool Capture() {
        const int n = CaptureNumber(i);
        if (n < 0)
            return false;
        Add(AnswerTemplate::Kind::Capture, i).capture = uint8_t(n);
        i += 2;
        return true;
    }

    bool Mark() {
        const size_t open = i++;
        const size_t start = i;
        while (i < text.size() && IsNameChar(text[i]))
            ++i;
        if (i >= text.size())
            return Fail(error, text, open, kUnclosedMark);
        if (text[i] != '>' || i == start)
            return Fail(error, text, i, kMarkName);
        const std::string name(text.substr(start, i - start));
        if (marks.count(name))
            return Fail(error, text, open, "マーク「" + name + "」が2回あります");
        marks[name] = uint32_t(out->pieces.size());
        Add(AnswerTemplate::Kind::Mark, open);
        ++i;
        return true;
    }

    bool Field() {
        const size_t open = i;
        const size_t close = text.find('}', i);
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
            count.remove_prefix(2);
            at += 2;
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

    bool Add8(std::string_view arg, size_t argAt, size_t open) {
        AnswerTemplate::Piece& p = Add(AnswerTemplate::Kind::Add8, open);
        if (arg.size() != 5 || arg[0] != '$' || arg[2] != ':')
            return Fail(error, text, argAt, kAdd8);
        const int n = CaptureNumber(argAt);
        if (n < 0)
            return false;
        const int hi = HexDigit(arg[3]), lo = HexDigit(arg[4]);
        if (hi < 0 || lo < 0)
            return Fail(error, text, argAt + 3 + (hi < 0 ? 0 : 1), kHexDigitNeeded);
        p.capture = uint8_t(n);
        p.count = uint32_t(hi * 16 + lo);
        return true;
    }

    // Keeps the range text; it names marks that may come later.
    bool Range(std::string_view arg, size_t argAt) {
        if (arg.empty())
            arg = "..";
        const size_t dots = arg.find("..");
        if (dots == std::string_view::npos)
            return Fail(error, text, argAt, kBadRange);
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
        for (const AnswerTemplate::Piece& p : out->pieces) {
            if (p.kind != AnswerTemplate::Kind::LengthDec)
                continue;
            for (uint32_t k = p.from; k < p.to; ++k)
                if (out->pieces[k].kind == AnswerTemplate::Kind::LengthDec)
                    return Fail(error, text, p.textAt, kDecimalInDecimal);
        }
        return true;
    }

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

    // Each checksum after the checksums inside its range; a cycle is refused.
    bool OrderChecksums() {
        std::vector<uint32_t> left;
        for (uint32_t k = 0; k < out->pieces.size(); ++k)
            if (out->pieces[k].kind == AnswerTemplate::Kind::Checksum)
                left.push_back(k);
        while (!left.empty()) {
            const auto ready = std::find_if(left.begin(), left.end(), [&](uint32_t k) {
                const AnswerTemplate::Piece& p = out->pieces[k];
                return std::none_of(left.begin(), left.end(), [&](uint32_t other) {
                    return other != k && other >= p.from && other < p.to;
                });
            });
            if (ready == left.end())
                return Fail(error, text, out->pieces[left.front()].textAt, kChecksumCycle);
            out->checksumOrder.push_back(*ready);
            left.erase(ready);
        }
        return true;
    }

    struct PendingRange {
        uint32_t piece;
        std::string from, to;
        size_t at;
    };

    std::string_view text;
    int captureCount;
    ParseError* error;
    TemplateOptions options;
    AnswerTemplate* out = nullptr;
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
