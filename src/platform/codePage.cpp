#include "platform/codePage.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace platform {
namespace {

// iconv descriptors are reused: opening one costs far more than a short conversion.
struct Converter {
    iconv_t cd;
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // Null buffers return the descriptor to its initial state, so nothing carries over from an
    // earlier text or a failed sequence.
    void Reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

Converter& ToAnsi() {
    static Converter c("CP932", "UTF-16LE");
    return c;
}
Converter& Utf8ToWide() {
    static Converter c("UTF-16LE", "UTF-8");
    return c;
}
Converter& ToWide() {
    static Converter c("UTF-16LE", "CP932");
    return c;
}

} // namespace

std::string WideToAnsi(std::u16string_view text) {
    std::string out;
    Converter& c = ToAnsi();
    if (!c.ok()) {
        for (char16_t ch : text)
            out.push_back(ch < 0x80 ? static_cast<char>(ch) : kAnsiSubstitute);
        return out;
    }
    c.Reset();
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size() * 2;
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(c.cd, &in, &inLeft, &o, &oLeft);
        // Comes before the error check because iconv may have converted a good prefix before it
        // stopped; in and inLeft are already past that part.
        out.append(buf, o - buf);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ (unmappable) or EINVAL (a lone surrogate at the end): substitute one code
            // unit, or a whole surrogate pair, and go on.
            out.push_back(kAnsiSubstitute);
            // The pair D83D DE00 is skipped as four bytes and gives one '?'; D83D followed by 0041
            // loses two bytes, and the 'A' is still converted.
            size_t skip = 2;
            if (inLeft >= 4) {
                char16_t u = static_cast<char16_t>(static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8));
                char16_t v = static_cast<char16_t>(static_cast<uint8_t>(in[2]) | (static_cast<uint8_t>(in[3]) << 8));
                if (u >= 0xD800 && u < 0xDC00 && v >= 0xDC00 && v < 0xE000)
                    skip = 4;
            }
            if (skip > inLeft)
                skip = inLeft;
            in += skip;
            inLeft -= skip;
            c.Reset();
        }
    }
    return out;
}

namespace {
std::u16string Decode(Converter& c, std::string_view bytes);
} // namespace

std::u16string AnsiToWide(std::string_view bytes) { return Decode(ToWide(), bytes); }

std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(Decode(Utf8ToWide(), utf8)); }

std::u16string DecodeText(TextCode code, std::string_view bytes) {
    return Decode(code == TextCode::Cp932 ? ToWide() : Utf8ToWide(), bytes);
}

namespace {

std::u16string Decode(Converter& c, std::string_view bytes) {
    std::u16string out;
    if (!c.ok()) {
        for (unsigned char ch : bytes)
            out.push_back(ch < 0x80 ? ch : kWideSubstitute);
        return out;
    }
    c.Reset();
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(c.cd, &in, &inLeft, &o, &oLeft);
        for (char* p = buf; p + 1 < o; p += 2)
            out.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8)));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An invalid byte, or a lead byte with nothing after it: one substitute, skip it.
            out.push_back(kWideSubstitute);
            ++in;
            --inLeft;
            c.Reset();
        }
    }
    return out;
}

} // namespace

// The gap from A0 to DF holds the single-byte half-width katakana, so B1 answers false.
bool IsDBCSLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

} // namespace platform
