#include "rules/answerTemplate.h"

#include "rules/checksums.h"
#include "rules/templateFormats.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace rules {

namespace {

using Kind = AnswerTemplate::Kind;

// Keeps just the low size bytes of value: 0x1234 in two bytes is 12 34 big-endian or 34 12
// little-endian, and 300 in one byte is 44.
void PutUint(uint8_t* at, uint64_t value, int size, bool bigEndian) {
    for (int k = 0; k < size; ++k) {
        const int shift = 8 * (bigEndian ? size - 1 - k : k);
        at[k] = uint8_t(value >> shift);
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day falls at the end of a
    // year, so the month arithmetic needs no leap case.
    days += 719468;
    // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
    // days too. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306 of that year,
    // month index 10, which comes out as 1970-01-01.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

std::string TimeText(uint8_t format, const RenderContext& now) {
    // Rounds down, since plain division rounds toward zero: -1 ms belongs to second -1, not 0.
    const int64_t utcSeconds = now.unixMs >= 0 ? now.unixMs / 1000 : (now.unixMs - 999) / 1000;
    // The HTTP form is labelled GMT, so the local offset must not be added to it.
    const int64_t seconds = format == formats::Http ? utcSeconds : utcSeconds + now.utcOffsetSeconds;
    const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    const int h = int(inDay / 3600), m = int(inDay / 60 % 60), s = int(inDay % 60);
    char buf[64];
    switch (format) {
    case formats::Hms:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
        break;
    case formats::Date:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, month, day);
        break;
    case formats::Http: {
        static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
        static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Day 0 was a Thursday, hence the order of kDays. The second modulo keeps the index in
        // 0..6 before 1970: day -1 gives 6, Wed.
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[((days % 7) + 7) % 7],
                      day, kMonths[month - 1], year, h, m, s);
        break;
    }
    default:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, h, m, s);
    }
    return buf;
}

// Saturated: a long capture reads as more than any answer holds.
uint64_t CaptureValue(const RuleMatch* match, int n) {
    uint64_t v = 0;
    if (match)
        for (uint8_t b : match->Capture(n))
            v = v >> 56 ? UINT64_MAX : (v << 8) | b;
    return v;
}

} // namespace

std::vector<uint8_t> AnswerTemplate::Render(const RuleMatch* match, ConnectionState& state,
                                            const RenderContext& now) const {
    ++state.messages;
    // Sizes first: every piece but lendec knows its own; a lendec's range holds none.
    std::vector<std::string> texts(pieces.size());
    std::vector<size_t> sizes(pieces.size(), 0);
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        switch (p.kind) {
        case Kind::Literal:
            sizes[k] = p.size;
            break;
        case Kind::Capture:
            sizes[k] = match ? match->Capture(p.capture).size() : 0;
            break;
        case Kind::Mark:
            break;
        case Kind::Add8:
            sizes[k] = 1;
            break;
        case Kind::Length:
            sizes[k] = formats::kWidths[p.format].size;
            break;
        case Kind::Checksum:
            sizes[k] = formats::kChecksums[p.format].size;
            break;
        case Kind::Counter:
            if (p.format == formats::kCounterDecimal)
                texts[k] = std::to_string(state.messages);
            sizes[k] = texts[k].empty() ? formats::kWidths[p.format].size : texts[k].size();
            break;
        case Kind::Time:
            if (p.format == formats::Unix32Be || p.format == formats::Unix32Le)
                sizes[k] = 4;
            else
                sizes[k] = (texts[k] = TimeText(p.format, now)).size();
            break;
        case Kind::Repeat:
        case Kind::LengthDec:
            break;
        }
    }
    // Repeats share what the other parts leave of the bound, in answer order.
    size_t left = kMaxAnswerBytes;
    for (size_t k = 0; k < pieces.size(); ++k)
        left -= std::min(left, sizes[k]);
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        if (p.kind != Kind::Repeat)
            continue;
        const uint64_t value = p.capture ? CaptureValue(match, p.capture - 1) : 1;
        const uint64_t times = value > UINT64_MAX / std::max<uint64_t>(p.count, 1) ? UINT64_MAX : value * p.count;
        sizes[k] = size_t(std::min<uint64_t>(times, left / p.size) * p.size);
        left -= sizes[k];
    }
    // Range sizes from running sums: a lendec's range holds no lendec, so its own size is the only
    // one still unknown, and a field never counts itself.
    std::vector<size_t> before(pieces.size() + 1, 0);
    for (size_t k = 0; k < pieces.size(); ++k)
        before[k + 1] = before[k] + sizes[k];
    auto rangeSize = [&](size_t self) {
        const Piece& p = pieces[self];
        const size_t n = before[p.to] - before[p.from];
        return self >= p.from && self < p.to ? n - sizes[self] : n;
    };
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].kind == Kind::LengthDec)
            sizes[k] = (texts[k] = std::to_string(rangeSize(k))).size();
    for (size_t k = 0; k < pieces.size(); ++k)
        before[k + 1] = before[k] + sizes[k];

    std::vector<size_t> offsets(pieces.size() + 1, 0);
    for (size_t k = 0; k < pieces.size(); ++k)
        offsets[k + 1] = offsets[k] + sizes[k];
    std::vector<uint8_t> out(offsets.back());
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        uint8_t* at = out.data() + offsets[k];
        if (!texts[k].empty()) {
            std::copy(texts[k].begin(), texts[k].end(), at);
            continue;
        }
        switch (p.kind) {
        case Kind::Literal:
            std::copy_n(pool.begin() + p.data, p.size, at);
            break;
        case Kind::Capture:
            if (match) {
                const auto bytes = match->Capture(p.capture);
                std::copy(bytes.begin(), bytes.end(), at);
            }
            break;
        case Kind::Length:
            PutUint(at, rangeSize(k), formats::kWidths[p.format].size, formats::kWidths[p.format].bigEndian);
            break;
        case Kind::Counter:
            PutUint(at, state.messages, formats::kWidths[p.format].size,
                    formats::kWidths[p.format].bigEndian);
            break;
        case Kind::Time: {
            const int64_t seconds = now.unixMs >= 0 ? now.unixMs / 1000 : (now.unixMs - 999) / 1000;
            PutUint(at, uint64_t(seconds), 4, p.format == formats::Unix32Be);
            break;
        }
        case Kind::Add8: {
            const auto bytes = match ? match->Capture(p.capture) : std::span<const uint8_t>();
            *at = uint8_t((bytes.empty() ? 0 : bytes.back()) + p.count);
            break;
        }
        case Kind::Repeat:
            for (size_t n = 0; n < sizes[k]; n += p.size)
                std::copy_n(pool.begin() + p.data, p.size, at + n);
            break;
        default:
            break;
        }
    }
    std::vector<uint8_t> covered;
    for (uint32_t k : checksumOrder) {
        const Piece& p = pieces[k];
        const auto from = out.begin() + std::ptrdiff_t(offsets[p.from]);
        const auto to = out.begin() + std::ptrdiff_t(offsets[p.to]);
        if (k >= p.from && k < p.to) { // its own bytes are left out
            covered.assign(from, out.begin() + std::ptrdiff_t(offsets[k]));
            covered.insert(covered.end(), out.begin() + std::ptrdiff_t(offsets[k + 1]), to);
        } else {
            covered.assign(from, to);
        }
        uint64_t value = 0;
        switch (p.format) {
        case formats::Sum8:
            value = Sum8(covered);
            break;
        case formats::Xor8:
            value = Xor8(covered);
            break;
        case formats::Lrc8:
            value = Lrc8(covered);
            break;
        case formats::Crc16Modbus:
        case formats::Crc16ModbusBe:
            value = Crc16Modbus(covered);
            break;
        case formats::Crc16Ccitt:
        case formats::Crc16CcittLe:
            value = Crc16CcittFalse(covered);
            break;
        default:
            value = Crc32(covered);
            break;
        }
        const formats::Binary& f = formats::kChecksums[p.format];
        PutUint(out.data() + offsets[k], value, f.size, f.bigEndian);
    }
    if (out.size() > kMaxAnswerBytes)
        out.resize(kMaxAnswerBytes);
    return out;
}

} // namespace rules
