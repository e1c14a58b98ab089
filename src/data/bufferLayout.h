#pragma once
// The rows of the receive view, with no widget: what is shown (bytes in a view mode, or a held
// text with '\n' breaks) laid out on a grid of character cells, wrapped at a number of columns.
// Hexadecimal and decimal rows are 16 values a line and found by arithmetic; ASCII and held
// text keep a sparse index of row starts (one every 64 rows, or every 16 KiB of source), built
// on up to 16 threads for large buffers. Positions (UTF-16 units of the shown text, a break
// one), rows and lengths are 64-bit, so a channel of several GiB lays out whole (up to 4 TiB).
#include "data/byteBuffer.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class BufferLayout {
public:
    struct Row {
        int64_t start = 0;
        int64_t end = 0; // before its line break, if any
    };
    // The cells of a UTF-16 unit on the grid (0 to 8); asked once per unit until ResetCells.
    using Measure = std::function<int(char16_t)>;
    explicit BufferLayout(Measure measure);

    // Binds bytes read through buffer (its data() may move as it grows), of which shown count.
    void ShowBuffer(const ByteBuffer* buffer, int mode, uint64_t shown);
    // Binds bytes that stay where they are (a mapped file, say).
    void ShowSpan(const uint8_t* data, uint64_t size, int mode);
    // Reads the same bytes from elsewhere (another buffer, or a span, of the same content):
    // the layout stays.
    void Rebind(const ByteBuffer* buffer, const uint8_t* data);
    // Holds text instead of bytes.
    void ShowText(QString lfText);
    // The bound bytes grew to shown; the index takes the new ones.
    void Grow(uint64_t shown);
    // Appends to a held text.
    void AppendText(const QString& lfText);

    bool HoldsText() const { return source == Source::Text; }
    const ByteBuffer* Buffer() const { return buffer; }
    int Mode() const { return mode; }
    uint64_t Shown() const { return shown; }
    const QString& Text() const { return text; }
    // The bound bytes as they are now, up to what is shown.
    const uint8_t* Data() const { return buffer ? buffer->data() : spanData; }
    uint64_t SourceEnd() const;

    // The wrap width (0: no wrap) and the cells measured, for the next Relayout.
    void SetWrapColumns(int columns);
    int WrapColumns() const { return wrapColumns; }
    void ResetCells();
    // Off: every byte takes the general step, the reference of the fast scan; lays out again.
    void SetFastLayout(bool on);
    void Relayout();

    int Cells(char16_t u) const {
        const int8_t c = cellTable[u];
        return c >= 0 ? c : MeasureCells(u);
    }

    int64_t Length() const;
    int64_t RowCount() const;
    // Lines as a text view counts them: an empty last line is not one.
    int64_t LineCount() const;
    int64_t WidestCells() const;
    // Calls f(row, Row) for rows first..last (clamped), in order, one layout pass.
    void ForRows(int64_t first, int64_t last, const std::function<void(int64_t, const Row&)>& f) const;
    Row RowAt(int64_t row) const;
    int64_t RowOf(int64_t pos) const;
    // Calls f(pos, unit) for the units from pos on ('\n' for a break) until f answers false.
    template <typename F> void ForUnits(int64_t from, F&& f) const;
    QString TextBetween(int64_t from, int64_t to) const;
    int64_t CellsBetween(int64_t from, int64_t to) const;
    QChar CharAt(int64_t pos) const;

    // A fingerprint of bytes and a mode, grown in 32-byte blocks: tells a shown text from a new one.
    struct Digest {
        uint64_t h[4] = {0, 0, 0, 0};
        uint64_t blocks = 0; // 32-byte blocks taken in
    };
    static Digest Take(Digest d, const uint8_t* bytes, uint64_t to);
    static uint64_t Fingerprint(const Digest& d, const uint8_t* bytes, uint64_t size, int mode);

    // The row index and the layout state at its end, as numbers, for comparing in tests.
    std::vector<int64_t> IndexState() const;
    // Bytes of the row index, for the memory benchmark.
    size_t IndexBytes() const { return marks.capacity() * sizeof(Mark); }

private:
    static constexpr int kBytesPerLine = 16;
    enum class Source { Text, Bytes };
    // Where the units of a row start in the source (bytes or held text): a source index and
    // whether the unit before was a CR (a LF right after it, zero bytes between aside, is part
    // of the same break).
    struct Cursor {
        uint64_t src = 0;
        bool cr = false;
    };
    // Laying out state at a place of the flow; a row start is a fresh state.
    struct Flow {
        int64_t pos = 0;
        uint64_t src = 0;
        bool cr = false;
        int64_t rowStart = 0;
        int64_t rowCells = 0;
        int64_t lineCells = 0;
        int64_t widestCells = 0;
        int64_t breakAt = -1;
        int64_t cellsAfterBreak = 0;
        uint64_t breakSrc = 0; // where a row starting at breakAt starts in the source
        uint64_t lastEnd = 0;  // just past the source of the last unit
    };
    // A row start kept in the index, in 16 bytes: source index, position and row of 42 bits
    // each (4 Ti; no channel comes near), and the CR flag.
    struct Mark {
        uint64_t srcBits : 42;
        uint64_t posLow : 22;
        uint64_t cr : 1;
        uint64_t posHigh : 20;
        uint64_t rowBits : 42;
        static Mark Of(uint64_t src, bool cr, int64_t pos, int64_t row) {
            return Mark{src, uint64_t(pos) & 0x3FFFFF, cr ? 1u : 0u, uint64_t(pos) >> 22, uint64_t(row)};
        }
        uint64_t src() const { return srcBits; }
        int64_t pos() const { return int64_t(uint64_t(posHigh) << 22 | posLow); }
        int64_t row() const { return int64_t(rowBits); }
        // The fresh layout state at this row start.
        Flow Start() const {
            Flow f;
            f.pos = f.rowStart = pos();
            f.src = f.lastEnd = src();
            f.cr = cr;
            return f;
        }
    };
    static_assert(sizeof(Mark) == 16);
    // Each byte's unit in ASCII: its cells and whether a row may wrap after it; -1 for a zero
    // byte, CR and LF.
    using ByteCells = std::array<int8_t, 256>;
    const ByteCells& ByteTable() const;
    int MeasureCells(char16_t u) const;

    bool Indexed() const { return source == Source::Text || mode == kViewAscii; }
    int Width() const { return mode == kViewHex ? 3 : 4; }
    const Mark& MarkAtOrBefore(int64_t pos) const;

    // Runs the layout over the source [f.src, to), calling emit(pos, cursor, afterBreak) at
    // every new row start; emit answering false stops it.
    template <typename Emit> void Run(Flow& f, uint64_t to, Emit&& emit) const;
    static uint64_t Skim(Flow& f, const uint8_t* data, uint64_t i, uint64_t to, const ByteCells& bc,
                         int64_t columns);
    template <typename Emit> void Step(Flow& f, char16_t u, int w, uint64_t next, Emit& emit) const;
    void Reindex();
    void ReindexInParts(uint64_t end, unsigned count);
    void ExtendIndex(uint64_t to);
    void LayOutPatterns();
    void Bind(Source s, const ByteBuffer* b, const uint8_t* data, uint64_t size, int m, uint64_t n);

    Measure measure;
    Source source = Source::Text;
    QString text;                       // Source::Text
    const ByteBuffer* buffer = nullptr; // Source::Bytes, read live
    const uint8_t* spanData = nullptr;  // Source::Bytes, fixed
    uint64_t spanSize = 0;
    int mode = kViewHex;
    uint64_t shown = 0;

    // The indexed layout: marks at row starts, the state at the end.
    std::vector<Mark> marks;
    Flow tail;
    int64_t rowCount = 1;
    int64_t lastRowStart = 0;
    // Hex and decimal: row starts within a line of 16 values and within the last line.
    std::vector<int> fullPattern, lastPattern;

    int wrapColumns = 0;
    bool fastLayout = true;
    mutable std::vector<int8_t> cellTable;
    mutable ByteCells byteCells{};
    mutable bool byteCellsReady = false;
};

namespace buffer_layout_detail {
inline char16_t AsciiUnit(uint8_t b) {
    return b < 0x80 ? char16_t(b) : char16_t(0xFF00 + b);
}
// The unit of digit d (0-based) of a byte's "%02X " or "%03d " form.
inline char16_t DigitUnit(uint8_t b, int d, int width) {
    if (d == width - 1)
        return u' ';
    if (width == 3)
        return u"0123456789ABCDEF"[d == 0 ? b >> 4 : b & 15];
    const int v = d == 0 ? b / 100 : d == 1 ? b / 10 % 10 : b % 10;
    return char16_t(u'0' + v);
}
} // namespace buffer_layout_detail

template <typename F> void BufferLayout::ForUnits(int64_t from, F&& f) const {
    using namespace buffer_layout_detail;
    const int64_t length = Length();
    if (from < 0 || from >= length)
        return;
    if (source == Source::Text) {
        const QChar* t = text.constData();
        for (int64_t i = from; i < length; ++i)
            if (!f(i, t[i].unicode()))
                return;
        return;
    }
    const uint8_t* data = Data();
    const uint64_t end = SourceEnd();
    if (mode != kViewAscii) {
        const int width = Width();
        const int64_t stride = int64_t(kBytesPerLine) * width + 1;
        int64_t line = from / stride;
        int off = int(from % stride);
        for (int64_t pos = from; pos < length; ++line, off = 0) {
            const uint64_t first = uint64_t(line) * kBytesPerLine;
            const int values = int(std::min<uint64_t>(kBytesPerLine, shown - first));
            for (; off < values * width; ++off, ++pos) {
                const uint64_t k = first + uint64_t(off / width);
                const uint8_t b = k < end ? data[k] : 0;
                if (!f(pos, DigitUnit(b, off % width, width)))
                    return;
            }
            if (pos < length) {
                if (!f(pos, u'\n'))
                    return;
                ++pos;
            }
        }
        return;
    }
    const Mark& m = MarkAtOrBefore(from);
    bool cr = m.cr;
    int64_t pos = m.pos();
    for (uint64_t i = m.src(); i < end; ++i) {
        const uint8_t b = data[i];
        if (b == 0)
            continue;
        if (b == 0x0A && cr) {
            cr = false;
            continue;
        }
        cr = b == 0x0D;
        if (pos >= from && !f(pos, b == 0x0D || b == 0x0A ? u'\n' : AsciiUnit(b)))
            return;
        ++pos;
    }
}
