#pragma once
// A response rule's match, compiled once from the text the user writes into a short program that
// the stream matcher runs at candidate positions.
//
// Hex match (MatchKind::Hex): bytes as pairs of hex digits, spaces optional between pairs.
//   `??`        any byte
//   `(` … `)`   a capture, numbered from 1 by its opening bracket (nesting allowed, at most 32;
//               from 10 on written `${12}` where a number is used)
//   `*$N`       as many bytes as capture N (closed before) says, with an optional `+K` or `-K`
//               (0..255): the rest of a frame whose length it carries. The capture read as
//               `*$N` 1..4 bytes big-endian, `*$Nle` little-endian, `*$Nd` decimal text,
//               `*$Nx` hex text (any length: `Content-Length: 123`, a chunk size)
//   `*v`        an MQTT remaining length (1..4 bytes of 7 bits, low first) and as many bytes
//               (`*v+K`, `*v-K` as above)
//   A length past kMaxSkip, or text that is no number, is no match.
//   e.g. `(?? ??) 00 00 ?? ?? (??) 03` — a Modbus/TCP read, capturing the transaction id and unit;
//        `?? ?? 00 00 (?? ??) *$1` — any Modbus/TCP frame, whole.
// Text match (MatchKind::Text): the characters themselves (UTF-8), and
//   `\r` `\n` `\t` `\0` `\\` `\xNN`   escapes; `\(` `\)` a bracket; `\?` any byte
//   `\*`                            any bytes but CR and LF, as few as let the rest match, at
//                                   most 4096; up to 8 per match. e.g. `GET (\*) HTTP/1.1\r\n`,
//                                   or `\*\n` with anyLineEnd for any line (a default answer)
//   `\^`                            the start of a line: the stream's (or datagram's) first byte,
//                                   or one after CR or LF
//   `\$N` `\$Nle` `\$Nd` `\$Nx` `\v`  the lengths of hex matches, e.g.
//                                   `Content-Length: (\*)\r\n\r\n\$1d` takes a body whole
//   `(` … `)`                        a capture, as in hex
//   ignoreCase: ASCII letters match either case.
//   anyLineEnd: every line end written in the match (`\r\n`, `\r` or `\n`) matches CR, LF or CR LF.
//     Inside the match CR LF is taken whole when the LF follows; a line end that ends the match
//     is complete with its first byte (so a client ending lines with CR alone is answered at
//     once), and an LF right after such a CR is consumed with it, outside the matched bytes.
#include "rules/ruleText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rules {

enum class MatchKind { Hex, Text };

// What the rule editor holds for one match and the project file saves.
struct MatchSettings {
    MatchKind kind = MatchKind::Hex;
    std::string text;
    bool ignoreCase = false; // text only
    bool anyLineEnd = false; // text only
    bool operator==(const MatchSettings&) const = default;
};

inline constexpr int kMaxCaptures = 32;

// A captured part, relative to the match's first byte.
struct CaptureSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool operator==(const CaptureSpan&) const = default;
};

enum class MatchResult { NoMatch, NeedMore, Match };

struct MatchOutcome {
    MatchResult result = MatchResult::NoMatch;
    size_t length = 0;        // bytes matched (Match)
    bool endedWithCr = false; // a closing line end matched CR: an LF that follows belongs to it
    std::array<CaptureSpan, kMaxCaptures> captures{};
};

enum class MatchOp : uint8_t {
    Byte,
    ByteNoCase,
    Any,
    AnyRun,
    Skip,
    SkipVarint,
    LineEnd,
    LastLineEnd,
    LineStart,
    Open,
    Close
};

inline constexpr size_t kMaxAnyRun = 4096;
inline constexpr int kMaxAnyRuns = 8;
// The most bytes a length lets a match take; a larger length is no match.
inline constexpr uint32_t kMaxSkip = uint32_t(1) << 20;

// How a length capture is read.
enum class LengthForm : uint8_t { BigEndian, LittleEndian, Decimal, Hex };

struct MatchStep {
    MatchOp op;
    uint8_t value;   // the byte (lower case for ByteNoCase), or the capture number (Open, Close, Skip)
    int16_t add = 0; // Skip, SkipVarint: added to the length
    LengthForm form = LengthForm::BigEndian; // Skip
};

// The bytes a Skip step takes for the bytes of its capture, or -1 when they are no length of its
// form or the length is out of range.
int64_t SkipLength(const MatchStep& step, const uint8_t* capture, size_t length);

class MatchProgram {
public:
    // Runs the program on data[0..size): Match, NoMatch, or NeedMore when the bytes so far agree
    // but end before the match does. complete: data is a whole message (a datagram) and nothing
    // follows it, so what would need more does not match and a final CR ends a line.
    MatchOutcome Run(const uint8_t* data, size_t size, bool complete = false) const;

    int CaptureCount() const { return captureCount; }
    size_t MaxLength() const { return maxLength; }

    // A byte every match has at a fixed offset from its start, chosen as rare as we can tell
    // (1 value, or 2 for a letter that ignores case); anchorCount 0 when there is none.
    uint32_t AnchorOffset() const { return anchorOffset; }
    int AnchorCount() const { return anchorCount; }
    uint8_t AnchorByte(int i) const { return anchorBytes[size_t(i)]; }

    // The bytes that could serve as the anchor, and how common each is thought to be (lower is
    // rarer). A rule list may pick one that other rules share, so that fewer bytes mark positions.
    struct Anchor {
        uint32_t offset = 0;
        int count = 0;
        std::array<uint8_t, 2> bytes{};
        int commonness = 0;
    };
    std::vector<Anchor> AnchorChoices() const;
    void SetAnchor(const Anchor& a);

    // False when no match can have byte b at offset from its start (a quick refusal).
    bool MayHave(uint32_t offset, uint8_t b) const;

    const std::vector<MatchStep>& Steps() const { return steps; }

private:
    friend std::optional<MatchProgram> CompileMatch(const MatchSettings&, ParseError*, TextEncoder);
    void ChooseAnchor();
    MatchResult RunFrom(size_t step, size_t at, const uint8_t* data, size_t size, bool complete,
                        MatchOutcome& out) const;

    std::vector<MatchStep> steps;
    int captureCount = 0;
    size_t maxLength = 0;
    uint32_t anchorOffset = 0;
    int anchorCount = 0;
    std::array<uint8_t, 2> anchorBytes{};
};

// Compiles a match; on a mistake answers nothing and fills *error (position and reason). A text
// match's characters are in encode's code page (null: UTF-8).
std::optional<MatchProgram> CompileMatch(const MatchSettings& settings, ParseError* error,
                                         TextEncoder encode = nullptr);

} // namespace rules
