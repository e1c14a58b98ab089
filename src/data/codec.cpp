#include "data/codec.h"

#include "data/dataEditor.h"
#include "platform/codePage.h"

#include <QCoreApplication>
#include <array>
#include <string_view>

namespace {

constexpr size_t kBytesPerLine = 16;

// "%02X " and "%03d " of every byte, built once: formatting runs over whole buffers.
struct ByteForms {
    std::array<std::array<char16_t, 3>, 256> hex{};
    std::array<std::array<char16_t, 4>, 256> dec{};
    ByteForms() {
        const char16_t* digits = u"0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            hex[b] = {digits[b >> 4], digits[b & 15], u' '};
            dec[b] = {char16_t(u'0' + b / 100), char16_t(u'0' + b / 10 % 10), char16_t(u'0' + b % 10), u' '};
        }
    }
};

const ByteForms& Forms() {
    static const ByteForms forms;
    return forms;
}

char16_t AsciiUnit(uint8_t b) {
    // The byte taken as a signed char and widened: 80..FF land on U+FF80..U+FFFF.
    return b < 0x80 ? char16_t(b) : char16_t(0xFF00 + b);
}

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
}

bool IsDecDigit(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'0' && u <= u'9';
}

int HexValue(char16_t u) {
    return u <= u'9' ? u - u'0' : u - u'A' + 10;
}

// The digits of a line that the mode accepts, everything else dropped.
QString KeptDigits(const QString& line, int mode) {
    QString d;
    d.reserve(line.size());
    for (QChar c : line)
        if (mode == kViewHex ? IsHexDigit(c) : IsDecDigit(c))
            d.append(c);
    return d;
}

void AppendParsedLine(const QString& line, int mode, ByteBuffer& out) {
    if (mode == kViewHex) {
        int value = 0, digits = 0;
        for (QChar c : line) {
            if (!IsHexDigit(c))
                continue;
            value = value * 16 + HexValue(c.unicode());
            if (++digits == 2) {
                out.push_back(uint8_t(value));
                value = digits = 0;
            }
        }
        if (digits > 0)
            out.push_back(uint8_t(value));
    } else if (mode == kViewDecimal) {
        int value = 0, digits = 0;
        for (QChar c : line) {
            if (!IsDecDigit(c))
                continue;
            value = value * 10 + (c.unicode() - u'0');
            if (++digits == 3) {
                out.push_back(uint8_t(value & 0xFF));
                value = digits = 0;
            }
        }
        if (digits > 0)
            out.push_back(uint8_t(value & 0xFF));
    }
}

} // namespace

QString FormatBytes(const uint8_t* bytes, size_t count, int mode, size_t shownBefore) {
    QString text;
    if (count == 0)
        return text;
    if (mode == kViewAscii) {
        text.resize(qsizetype(count));
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        char16_t* p = out;
        for (size_t i = 0; i < count; ++i)
            if (bytes[i] != 0)
                *p++ = AsciiUnit(bytes[i]);
        text.truncate(p - out);
        return text;
    }
    const ByteForms& forms = Forms();
    const size_t width = mode == kViewHex ? 3 : 4;
    // Upper bound: every byte plus a CR LF before each 16th.
    text.resize(qsizetype(count * width + (count / kBytesPerLine + 1) * 2));
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    char16_t* p = out;
    for (size_t i = 0; i < count; ++i) {
        const size_t k = shownBefore + i;
        if (k > 0 && k % kBytesPerLine == 0) {
            *p++ = u'\r';
            *p++ = u'\n';
        }
        const char16_t* form = mode == kViewHex ? forms.hex[bytes[i]].data() : forms.dec[bytes[i]].data();
        for (size_t j = 0; j < width; ++j)
            *p++ = form[j];
    }
    text.truncate(p - out);
    return text;
}

QString FormatAppend(const ByteBuffer& buffer, size_t shownBefore, int mode) {
    if (shownBefore >= buffer.size())
        return QString();
    const uint8_t* rest = buffer.data() + shownBefore;
    size_t count = buffer.size() - shownBefore;
    if (mode == kViewAscii) {
        // The view turned a CR at the end of the earlier part into a line break already; the
        // full text would show that CR and this LF as one break, zero bytes between them aside.
        size_t first = 0;
        while (first < count && rest[first] == 0)
            ++first;
        if (first < count && rest[first] == 0x0A) {
            size_t last = shownBefore;
            while (last > 0 && buffer[last - 1] == 0)
                --last;
            if (last > 0 && buffer[last - 1] == 0x0D) {
                rest += first + 1;
                count -= first + 1;
            }
        }
    }
    return FormatBytes(rest, count, mode, shownBefore);
}

ByteBuffer ParseLine(const QString& line, int mode) {
    ByteBuffer out;
    AppendParsedLine(line, mode, out);
    return out;
}

QString ReformatLine(const QString& line, int mode) {
    if (mode != kViewHex && mode != kViewDecimal)
        return line;
    const QString d = KeptDigits(line, mode);
    const qsizetype group = mode == kViewHex ? 2 : 3;
    const qsizetype n = d.size();
    QString out;
    out.reserve(n + n / group + 1);
    // p walks the 0-based starts of the groups; a space follows unless the group is one
    // last digit.
    for (qsizetype p = 0; p < n; p += group) {
        out.append(QStringView(d).mid(p, group));
        if (p + 1 < n)
            out.append(u' ');
    }
    return out;
}

void ShowBuffer(int mode, DataEditor& editor, const ByteBuffer& buffer) {
    editor.BeginUpdate();
    const QString text = FormatBytes(buffer, mode);
    const int top = editor.FirstVisibleLine();
    editor.SetText(text);
    // A new text stands at its first line; an unchanged one is still at top.
    const int now = editor.FirstVisibleLine();
    if (now != top)
        editor.ScrollLines(top - now);
    editor.EndUpdate();
}

void ParseEditor(int mode, const DataEditor& editor, ByteBuffer& buffer) {
    // Parsed aside first: a view may draw its text from this very buffer.
    ByteBuffer parsed;
    const uint8_t* shown = nullptr;
    size_t shownSize = 0;
    if (mode != kViewAscii && editor.ShownBytes(mode, shown, shownSize)) {
        // Hex and decimal text parses back to the bytes it shows (its lines may be more than
        // an int counts).
        if (shown == buffer.data() && shownSize == buffer.size())
            return;
        parsed.assign(shown, shown + shownSize);
        buffer = std::move(parsed);
        return;
    }
    const int n = editor.LineCount();
    if (mode == kViewAscii) {
        if (n > 0) {
            const QString text = editor.GetText();
            const std::string bytes = platform::WideToAnsi(
                std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
            parsed.assign(bytes.begin(), bytes.end());
        }
    } else {
        for (int i = 0; i < n; ++i)
            AppendParsedLine(editor.GetLine(i), mode, parsed);
    }
    buffer = std::move(parsed);
}

void ReformatCaretLine(int mode, DataEditor& editor) {
    if (mode != kViewHex && mode != kViewDecimal)
        return;
    const int i = editor.LineOfChar(-1);
    editor.PutLine(i, ReformatLine(editor.GetLine(i), mode));
}

QStringList ViewModeItemTexts() {
    QStringList items;
    for (const char* item : kViewModeItems)
        items << QCoreApplication::translate("ViewMode", item);
    return items;
}
