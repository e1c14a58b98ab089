#pragma once
// Answer templates: the bytes a rule answers with, a greeting or a periodic message, compiled once
// and rendered per message with the match and the connection's state.
//
// A template is a sequence of parts separated by optional spaces:
//   `01 03 A0`  bytes as hex pairs        `"OK\r\n"`  text (escapes \r \n \t \0 \\ \" \xNN)
//   `$1`..`$9`  a captured part of the match            `$0`  the whole match
//   `<name>`    a mark: a named place in the answer (letters, digits, _), used by ranges
//   `{field}`   a computed field, `{field:argument}`:
//     len8 len16be len16le len32be len32le   the length in bytes of a range, binary
//     lendec                                 the same as decimal text (e.g. for Content-Length)
//     sum8 xor8 lrc8                         8-bit sum, XOR, two's-complement LRC of a range
//     crc16modbus (low byte first) crc16modbusbe
//     crc16ccitt (CCITT-FALSE: 1021, init FFFF; high byte first) crc16ccittle
//     crc32 (zlib/Ethernet CRC-32; high byte first) crc32le
//     counter:8|16be|16le|32be|32le|dec      the connection's message count, 1 for the first
//                                            message rendered for it (dec when no argument)
//     time:iso|hms|date|http|unix32be|unix32le  now: local "2026-12-21T16:25:21", "16:25:21",
//                                            "2026/12/21"; HTTP date in GMT; Unix seconds
//     add8:$N:HH                             the last byte of capture N plus HH (mod 256), e.g.
//                                            {add8:$3:80} for a Modbus exception's function code
//     repeat:COUNT:BYTES                     BYTES (hex) COUNT times; COUNT is a number or `$N`
//                                            (the capture read as a big-endian number), with an
//                                            optional `*K`, e.g. {repeat:$4*2:00}
//   A range is `from..to` with two mark names; an empty from is the answer's start, an empty to
//   its end, and no argument means `..`. A field's own bytes never count in its range, so
//   `{crc16modbus}` at the end covers everything before it. A checksum covers the finished bytes of
//   the fields inside its range (lengths, other checksums); ranges that contain each other's
//   checksums are refused, as is a lendec whose range holds a lendec.
// A テキスト rule's answer (TemplateOptions::bareText) is text wherever it is no part: `ACME,1\r\n`
// is the same as `"ACME,1\r\n"`, `CAFE` four letters, bytes are written `\xCA\xFE`; `$`, `<`, `{`
// that start no part stand for themselves (`\$ \< \{` always do). Blanks are text, except at
// either end and next to a quoted text, so `"a" {counter} "b"` reads as before.
// Example, a Modbus/TCP read answer echoing the transaction id ($1) and unit ($2):
//   $1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> 00 2A 00 2B
#include "rules/matchProgram.h"
#include "rules/ruleText.h"
#include "rules/streamMatcher.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rules {

// No answer is longer, whatever a peer's bytes say: repeats shrink to what the rest leaves, and
// an answer whose other parts alone pass it is cut there.
inline constexpr size_t kMaxAnswerBytes = size_t(1) << 20;

// What a connection keeps for its templates; a new client starts from a fresh one.
struct ConnectionState {
    uint64_t messages = 0; // messages rendered so far
};

// The moment a message is rendered, given by the caller so that rendering stays a pure function.
struct RenderContext {
    int64_t unixMs = 0;
    int32_t utcOffsetSeconds = 0; // local time minus UTC
};

class AnswerTemplate {
public:
    // The bytes for one message. match is null for a greeting or a periodic message (compiled with
    // captureCount -1). Counts the message in state.
    std::vector<uint8_t> Render(const RuleMatch* match, ConnectionState& state,
                                const RenderContext& now) const;

    bool Empty() const { return pieces.empty() && !reset; }
    // `{reset}`: the connection is reset (RST) instead of answered.
    bool Resets() const { return reset; }
    // `{slow:N:M}`: the answer goes out N bytes every M ms (0: at once).
    uint32_t SlowBytes() const { return slowBytes; }
    uint32_t SlowMs() const { return slowMs; }

    enum class Kind : uint8_t {
        Literal,
        Capture,
        Mark,
        Length,
        LengthDec,
        Checksum,
        Counter,
        Time,
        Repeat,
        Add8
    };
    struct Piece {
        Kind kind = Kind::Literal;
        uint8_t format = 0;        // which length, checksum, counter or time format
        uint8_t capture = 0;       // Capture, Repeat from a capture
        uint32_t data = 0;         // Literal, Repeat: offset into the byte pool
        uint32_t size = 0;         // Literal, Repeat: bytes in the pool
        uint32_t count = 0;        // Repeat: fixed count, or the multiplier of a capture's value
        uint32_t from = 0, to = 0; // ranges: pieces [from, to)
        size_t textAt = 0;         // where the piece starts in the text, for errors
    };

private:
    friend class TemplateParser;

    std::vector<Piece> pieces;
    std::vector<uint8_t> pool;
    std::vector<uint32_t> checksumOrder; // checksums, each after those inside its range
    bool reset = false;
    uint32_t slowBytes = 0, slowMs = 0;
};

struct TemplateOptions {
    bool bareText = false;           // a テキスト rule's answer: text wherever it is no part
    TextEncoder encode = nullptr;    // the texts' code page; null: UTF-8
};

// Compiles a template. captureCount is the number of captures of the rule's match ($1..$N allowed),
// or -1 where there is no match (greeting, periodic message). On a mistake fills *error.
std::optional<AnswerTemplate> CompileTemplate(std::string_view text, int captureCount, ParseError* error,
                                              const TemplateOptions& options = {});

} // namespace rules
