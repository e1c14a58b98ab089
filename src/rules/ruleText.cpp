#include "rules/ruleText.h"

namespace rules {

std::string ParseError::Message() const {
    return std::to_string(position) + "文字目: " + reason;
}

int CharPosition(std::string_view text, size_t offset) {
    // Counts the bytes before offset that start a character. For a three-byte character followed
    // by "b", offset 3 gives 2; offset 1 first counts to 2 and is then taken back to 1. An offset
    // past the end gives the position after the last character.
    int position = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80)
            ++position;
    // A byte inside a multibyte character belongs to that character.
    if (offset < text.size() && (uint8_t(text[offset]) & 0xC0) == 0x80)
        --position;
    return position;
}

bool Fail(ParseError* error, std::string_view text, size_t offset, std::string_view reason) {
    if (error) {
        error->position = CharPosition(text, offset);
        error->reason = std::string(reason);
    }
    return false;
}

bool FailWith(ParseError* error, std::string_view text, size_t offset, std::string_view pattern,
              std::string value) {
    std::string reason(pattern);
    if (const size_t at = reason.find("%1"); at != std::string::npos)
        reason.replace(at, 2, value);
    Fail(error, text, offset, reason);
    if (error) {
        error->pattern = std::string(pattern);
        error->value = std::move(value);
    }
    return false;
}

int ReadHexByte(std::string_view text, size_t& i, std::string_view notHex, ParseError* error) {
    const int hi = i < text.size() ? HexDigit(text[i]) : -1;
    if (hi < 0) {
        Fail(error, text, i, notHex);
        return -1;
    }
    const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (lo < 0) {
        Fail(error, text, i + 1, kHexDigitNeeded);
        return -1;
    }
    i += 2;
    return hi * 16 + lo;
}

int ReadCaptureNumber(std::string_view text, size_t at, size_t* width) {
    if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') {
        *width = 2;
        return text[at + 1] - '0';
    }
    if (at + 1 >= text.size() || text[at + 1] != '{')
        return -1;
    int n = 0;
    size_t k = at + 2;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && k - at < 5)
        n = n * 10 + (text[k++] - '0');
    if (k == at + 2 || k >= text.size() || text[k] != '}')
        return -1;
    *width = k + 1 - at;
    return n;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int ReadEscape(std::string_view text, size_t& i, std::string_view literal, ParseError* error) {
    if (i + 1 >= text.size()) {
        Fail(error, text, i, kUnknownEscape);
        return -1;
    }
    const char c = text[i + 1];
    // The failure mark is -1 and not 0, because \0 is a valid escape whose byte is 0.
    int value = -1;
    switch (c) {
    case 'r':
        value = '\r';
        break;
    case 'n':
        value = '\n';
        break;
    case 't':
        value = '\t';
        break;
    case '0':
        value = 0;
        break;
    case '\\':
        value = '\\';
        break;
    // Returns by itself since it spans four characters, not two: \x4F gives 4 * 16 + 15 = 79.
    case 'x': {
        const int hi = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        const int lo = i + 3 < text.size() ? HexDigit(text[i + 3]) : -1;
        if (hi < 0 || lo < 0) {
            Fail(error, text, i, kEscapeHexNeeded);
            return -1;
        }
        i += 4;
        return hi * 16 + lo;
    }
    default:
        // The cast keeps a char above 0x7F from turning negative and being taken for a failure.
        if (literal.find(c) != std::string_view::npos)
            value = uint8_t(c);
    }
    if (value < 0) {
        Fail(error, text, i, kUnknownEscape);
        return -1;
    }
    i += 2;
    return value;
}

} // namespace rules
