#include "data/bufferLayout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

namespace {

using buffer_layout_detail::AsciiUnit;
// The ASCII index keeps a row start every this many rows, or after this many source units.
constexpr int kMarkRows = 64;
constexpr uint64_t kMarkSpan = 16384;
// The byte table's cells and its mark of a unit that a row may wrap after.
constexpr int kCellsMask = 15;
constexpr int kBreaksAfter = 16;
// From this size on, the ASCII index is built in parts on several threads.
constexpr uint64_t kParallelFrom = uint64_t(4) << 20;
// No wrap: a row as wide as any line can be.
constexpr int64_t kUnbounded = INT64_MAX / 2;

uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

} // namespace

BufferLayout::BufferLayout(Measure m) : measure(std::move(m)), cellTable(0x10000, int8_t(-1)) {
    Relayout();
}

// ---- the fingerprint of the shown bytes --------------------------------------------------

BufferLayout::Digest BufferLayout::Take(Digest d, const uint8_t* bytes, uint64_t to) {
    // Four lanes of 8-byte words, so that the multiplications overlap.
    const uint64_t blocks = to / 32;
    uint64_t h[4] = {d.h[0], d.h[1], d.h[2], d.h[3]};
    for (uint64_t k = d.blocks; k < blocks; ++k) {
        uint64_t x[4];
        std::memcpy(x, bytes + k * 32, 32);
        for (int j = 0; j < 4; ++j) {
            h[j] = (h[j] ^ x[j]) * 0x9E3779B97F4A7C15ULL;
            h[j] ^= h[j] >> 29;
        }
    }
    return Digest{{h[0], h[1], h[2], h[3]}, std::max(d.blocks, blocks)};
}

uint64_t BufferLayout::Fingerprint(const Digest& d, const uint8_t* bytes, uint64_t size, int mode) {
    uint64_t h = Mix(d.h[0] ^ Mix(d.h[1] ^ Mix(d.h[2] ^ Mix(d.h[3]))));
    for (uint64_t i = d.blocks * 32; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001B3ULL;
    return Mix(h ^ (size * 4 + uint64_t(mode)));
}

// ---- what is shown -----------------------------------------------------------------------

void BufferLayout::Bind(Source s, const ByteBuffer* b, const uint8_t* data, uint64_t size, int m,
                        uint64_t n) {
    source = s;
    buffer = b;
    spanData = data;
    spanSize = size;
    mode = m;
    shown = n;
    if (s == Source::Bytes)
        text = QString();
    Relayout();
}

void BufferLayout::ShowBuffer(const ByteBuffer* b, int m, uint64_t n) {
    Bind(Source::Bytes, b, nullptr, 0, m, n);
}

void BufferLayout::Rebind(const ByteBuffer* b, const uint8_t* data) {
    buffer = b;
    spanData = b ? nullptr : data;
}

void BufferLayout::ShowSpan(const uint8_t* data, uint64_t size, int m) {
    Bind(Source::Bytes, nullptr, data, size, m, size);
}

void BufferLayout::ShowText(QString lfText) {
    text = std::move(lfText);
    Bind(Source::Text, nullptr, nullptr, 0, mode, 0);
}

void BufferLayout::Grow(uint64_t n) {
    shown = n;
    if (Indexed())
        ExtendIndex(shown);
    else
        LayOutPatterns();
}

void BufferLayout::AppendText(const QString& lfText) {
    text += lfText;
    ExtendIndex(uint64_t(text.size()));
}

uint64_t BufferLayout::SourceEnd() const {
    if (source == Source::Text)
        return uint64_t(text.size());
    return std::min<uint64_t>(shown, buffer ? buffer->size() : spanSize);
}

void BufferLayout::SetWrapColumns(int columns) {
    wrapColumns = columns;
}

void BufferLayout::ResetCells() {
    cellTable.assign(0x10000, int8_t(-1));
    byteCellsReady = false;
}

void BufferLayout::SetFastLayout(bool on) {
    fastLayout = on;
    Relayout();
}

int BufferLayout::MeasureCells(char16_t u) const {
    const int cells = measure(u);
    cellTable[u] = int8_t(cells);
    return cells;
}

// ---- layout ------------------------------------------------------------------------------

// One unit of the flow ('\n' ends a line). While wrapping, a row that would grow past the
// columns wraps after its last space, or before and after a wide character, or, in a word
// longer than a row, at the character; spaces hang at the end of a row.
template <typename Emit>
inline void BufferLayout::Step(Flow& f, char16_t u, int w, uint64_t next, Emit& emit) const {
    const int64_t pos = f.pos;
    if (u == u'\n') {
        f.widestCells = std::max(f.widestCells, f.lineCells);
        f.rowStart = pos + 1;
        f.lineCells = f.rowCells = 0;
        f.breakAt = -1;
        f.pos = pos + 1;
        f.lastEnd = next;
        emit(pos + 1, Cursor{next, f.cr}, true);
        return;
    }
    const int columns = wrapColumns;
    if (columns > 0) {
        const bool space = u == u' ' || u == u'\t';
        if (w >= 2 && pos > f.rowStart) {
            f.breakAt = pos;
            f.breakSrc = f.lastEnd;
            f.cellsAfterBreak = 0;
        }
        if (f.rowCells + w > columns && !space && !IsLowSurrogate(u)) {
            if (f.breakAt > f.rowStart) {
                f.rowStart = f.breakAt;
                f.rowCells = f.cellsAfterBreak;
                f.breakAt = -1;
                emit(f.rowStart, Cursor{f.breakSrc, false}, false);
            }
            if (f.rowCells + w > columns && pos > f.rowStart) {
                f.rowStart = pos;
                f.rowCells = 0;
                f.breakAt = -1;
                emit(pos, Cursor{f.lastEnd, false}, false);
            }
        }
        f.cellsAfterBreak += w;
        if (space || (w >= 2 && !IsHighSurrogate(u)) || IsLowSurrogate(u)) {
            f.breakAt = pos + 1;
            f.breakSrc = next;
            f.cellsAfterBreak = 0;
        }
    }
    f.rowCells += w;
    f.lineCells += w;
    f.pos = pos + 1;
    f.lastEnd = next;
}

// Lays out the bytes from i on that neither end a line nor overflow the row, as the loop in
// Run would, with the state in registers and no branch on the data but the run's end (a
// mispredicted branch per byte was most of an index's cost); answers where the run ends.
uint64_t BufferLayout::Skim(Flow& f, const uint8_t* data, uint64_t i, uint64_t to, const ByteCells& bc,
                            int64_t columns) {
    int64_t cells = f.rowCells;
    uint64_t j = i;
    uint64_t breakEnd = 0; // just past the last byte a row may wrap after; 0 for none
    int64_t cellsAtBreak = 0;
    // Eight bytes at a time, their table entries packed in a word: cells only grow, so the
    // eight fit in the row when their sum does.
    constexpr uint64_t kLanes = 0x0101010101010101ULL;
    while (j + 8 <= to) {
        uint64_t kinds = 0;
        for (int k = 0; k < 8; ++k)
            kinds |= uint64_t(uint8_t(bc[data[j + k]])) << (8 * k);
        const uint64_t laneCells = kinds & (kLanes * kCellsMask);
        const int sum = int((laneCells * kLanes) >> 56);
        if ((kinds & (kLanes * 0x80)) != 0 || cells + sum > columns)
            break; // the byte that ends the run is among them
        // The last byte to wrap after, without branches (in binary data as likely as not).
        const uint64_t breaks = kinds & (kLanes * kBreaksAfter);
        const int last = (63 - std::countl_zero(breaks | 1)) / 8;
        const int after = int((((laneCells >> (8 * last)) >> 8) * kLanes) >> 56);
        const bool any = breaks != 0;
        breakEnd = any ? j + uint64_t(last) + 1 : breakEnd;
        cellsAtBreak = any ? cells + sum - after : cellsAtBreak;
        cells += sum;
        j += 8;
    }
    while (j < to) {
        const int8_t kind = bc[data[j]];
        const int w = kind & kCellsMask;
        if (kind < 0 || cells + w > columns)
            break;
        cells += w;
        ++j;
        const uint64_t m = uint64_t(0) - uint64_t((kind & kBreaksAfter) != 0);
        breakEnd = (j & m) | (breakEnd & ~m);
        cellsAtBreak = int64_t((uint64_t(cells) & m) | (uint64_t(cellsAtBreak) & ~m));
    }
    if (j == i)
        return i;
    const int64_t added = cells - f.rowCells;
    f.cr = false;
    f.rowCells = cells;
    f.lineCells += added;
    if (breakEnd != 0) {
        f.breakAt = f.pos + int64_t(breakEnd - i);
        f.breakSrc = breakEnd;
        f.cellsAfterBreak = cells - cellsAtBreak;
    } else {
        f.cellsAfterBreak += added;
    }
    f.pos += int64_t(j - i);
    f.lastEnd = j;
    return j;
}

template <typename Emit> void BufferLayout::Run(Flow& out, uint64_t to, Emit&& emit) const {
    // A local copy: the byte reads may alias the state, which would keep it in memory.
    Flow f = out;
    bool go = true;
    auto guarded = [&](int64_t pos, Cursor c, bool afterBreak) {
        if (go)
            go = emit(pos, c, afterBreak);
    };
    const int8_t* table = cellTable.data();
    if (source == Source::Text) {
        const QChar* data = text.constData();
        to = std::min<uint64_t>(to, uint64_t(text.size()));
        for (uint64_t i = f.src; i < to && go; ++i) {
            const char16_t u = data[i].unicode();
            int w = 0;
            if (u != u'\n' && (w = table[u]) < 0)
                w = MeasureCells(u);
            f.src = i + 1;
            Step(f, u, w, i + 1, guarded);
        }
    } else {
        const uint8_t* data = Data();
        to = std::min<uint64_t>(to, SourceEnd());
        const ByteCells& bc = ByteTable();
        const int64_t columns = wrapColumns > 0 ? wrapColumns : kUnbounded;
        for (uint64_t i = f.src; i < to && go; ++i) {
            if (fastLayout) {
                i = Skim(f, data, i, to, bc, columns);
                if (i >= to)
                    break;
            }
            const uint8_t b = data[i];
            const int8_t kind = bc[b];
            const int cells = kind & kCellsMask;
            if (kind >= 0 && f.rowCells + cells <= columns) {
                // Every unit but a line break, while there is room in the row: a blank or a
                // wide character only marks a place to wrap after it.
                f.cr = false;
                f.rowCells += cells;
                f.lineCells += cells;
                ++f.pos;
                f.lastEnd = i + 1;
                // Without branches: in binary data a wide unit is as likely as not.
                const bool breaks = kind & kBreaksAfter;
                f.breakAt = breaks ? f.pos : f.breakAt;
                f.breakSrc = breaks ? i + 1 : f.breakSrc;
                f.cellsAfterBreak = breaks ? 0 : f.cellsAfterBreak + cells;
                continue;
            }
            if (b == 0)
                continue; // a zero byte shows nothing
            if (b == 0x0A && f.cr) {
                f.cr = false; // the LF of a CR LF break
                continue;
            }
            f.cr = b == 0x0D;
            const char16_t u = b == 0x0D || b == 0x0A ? u'\n' : AsciiUnit(b);
            int w = 0;
            if (u != u'\n' && (w = table[u]) < 0)
                w = MeasureCells(u);
            f.src = i + 1;
            Step(f, u, w, i + 1, guarded);
        }
    }
    if (go)
        f.src = std::max(f.src, to);
    f.widestCells = std::max(f.widestCells, f.lineCells);
    out = f;
}

const BufferLayout::ByteCells& BufferLayout::ByteTable() const {
    if (!byteCellsReady) {
        for (int b = 0; b < 256; ++b) {
            const char16_t u = AsciiUnit(uint8_t(b));
            const int w = Cells(u);
            const bool breaksAfter = u == u' ' || u == u'\t' || w >= 2;
            byteCells[size_t(b)] =
                b == 0 || b == 0x0D || b == 0x0A ? int8_t(-1) : int8_t(w | (breaksAfter ? kBreaksAfter : 0));
        }
        byteCellsReady = true;
    }
    return byteCells;
}

void BufferLayout::Reindex() {
    marks.clear();
    marks.shrink_to_fit();
    marks.push_back(Mark::Of(0, false, 0, 0));
    tail = Flow();
    rowCount = 1;
    lastRowStart = 0;
    const uint64_t end = SourceEnd();
    const unsigned threads = std::min(16u, std::thread::hardware_concurrency());
    if (source == Source::Bytes && end >= kParallelFrom && threads > 1)
        ReindexInParts(end, threads);
    else
        ExtendIndex(end);
}

// A large buffer is indexed in parts laid out at once, each starting just past a CR or LF
// byte: a row starts there whatever came before, so each part lays out alone, counting from
// 0, and the counts are added up afterwards.
void BufferLayout::ReindexInParts(uint64_t end, unsigned count) {
    struct Part {
        uint64_t from = 0, to = 0;
        bool cr = false;
        Flow flow;
        std::vector<Mark> marks;
        int64_t rows = 0;
        int64_t lastRowStart = 0;
    };
    ByteTable(); // measures every unit's cells before the parts read them
    const uint8_t* data = Data();
    std::vector<Part> parts;
    for (uint64_t from = 0; from < end;) {
        uint64_t to = std::max(from + 1, end * (parts.size() + 1) / count);
        while (to < end && data[to - 1] != 0x0D && data[to - 1] != 0x0A)
            ++to;
        Part part;
        part.from = from;
        part.to = to;
        part.cr = from > 0 && data[from - 1] == 0x0D;
        parts.push_back(std::move(part));
        from = to;
    }
    auto layOut = [this](Part& part) {
        Flow& f = part.flow;
        f.src = f.lastEnd = part.from;
        f.cr = part.cr;
        uint64_t markedSrc = part.from;
        Run(f, part.to, [&](int64_t pos, Cursor c, bool) {
            const int64_t row = ++part.rows;
            part.lastRowStart = pos;
            if (row % kMarkRows == 0 || c.src - markedSrc >= kMarkSpan) {
                part.marks.push_back(Mark::Of(c.src, c.cr, pos, row));
                markedSrc = c.src;
            }
            return true;
        });
    };
    std::vector<std::thread> workers;
    for (size_t k = 1; k < parts.size(); ++k)
        workers.emplace_back(layOut, std::ref(parts[k]));
    layOut(parts[0]);
    for (std::thread& w : workers)
        w.join();

    int64_t posBase = 0, rowBase = 0, widest = 0;
    for (const Part& part : parts) {
        if (rowBase > marks.back().row())
            marks.push_back(Mark::Of(part.from, part.cr, posBase, rowBase));
        for (const Mark& m : part.marks)
            marks.push_back(Mark::Of(m.src(), m.cr, m.pos() + posBase, m.row() + rowBase));
        if (part.rows > 0)
            lastRowStart = part.lastRowStart + posBase;
        widest = std::max({widest, part.flow.widestCells, part.flow.lineCells});
        posBase += part.flow.pos;
        rowBase += part.rows;
    }
    // The end of the last part goes on taking appended bytes.
    const int64_t lastBase = posBase - parts.back().flow.pos;
    tail = parts.back().flow;
    tail.pos += lastBase;
    tail.rowStart += lastBase;
    if (tail.breakAt >= 0)
        tail.breakAt += lastBase;
    tail.widestCells = widest;
    rowCount = 1 + rowBase;
}

void BufferLayout::ExtendIndex(uint64_t to) {
    Run(tail, to, [this](int64_t pos, Cursor c, bool) {
        const int64_t row = rowCount++;
        lastRowStart = pos;
        if (row % kMarkRows == 0 || c.src - marks.back().src() >= kMarkSpan)
            marks.push_back(Mark::Of(c.src, c.cr, pos, row));
        return true;
    });
}

void BufferLayout::LayOutPatterns() {
    // Every line of 16 values lays out alike (digits and spaces of one cell each); only
    // the last, partial line differs.
    auto pattern = [this](int values) {
        std::vector<int> starts{0};
        Flow f;
        auto emit = [&](int64_t pos, Cursor, bool) {
            starts.push_back(int(pos));
            return true;
        };
        const int width = Width();
        const int digitCells = Cells(u'0');
        const int spaceCells = Cells(u' ');
        for (int v = 0; v < values; ++v)
            for (int d = 0; d < width; ++d) {
                const bool space = d == width - 1;
                Step(f, space ? u' ' : u'0', space ? spaceCells : digitCells, 0, emit);
            }
        return starts;
    };
    const uint64_t n = Shown();
    fullPattern = pattern(kBytesPerLine);
    lastPattern = n % kBytesPerLine == 0 ? fullPattern : pattern(int(n % kBytesPerLine));
}

void BufferLayout::Relayout() {
    if (Indexed()) {
        Reindex();
        fullPattern.clear();
        lastPattern.clear();
    } else {
        marks.clear();
        marks.shrink_to_fit();
        tail = Flow();
        LayOutPatterns();
    }
}

// ---- rows and units ----------------------------------------------------------------------

int64_t BufferLayout::RowCount() const {
    if (Indexed())
        return rowCount;
    const uint64_t n = Shown();
    if (n == 0)
        return 1;
    const uint64_t lines = (n + kBytesPerLine - 1) / kBytesPerLine;
    return int64_t((lines - 1) * fullPattern.size() + lastPattern.size());
}

int64_t BufferLayout::Length() const {
    if (Indexed())
        return tail.pos;
    const uint64_t n = Shown();
    return n == 0 ? 0 : int64_t(n * uint64_t(Width()) + (n - 1) / kBytesPerLine);
}

int64_t BufferLayout::LineCount() const {
    // The last row is empty only when it is an empty last line.
    const int64_t length = Length();
    if (!Indexed())
        return length == 0 ? 0 : RowCount();
    return lastRowStart == length ? RowCount() - 1 : RowCount();
}

int64_t BufferLayout::WidestCells() const {
    if (Indexed())
        return std::max(tail.widestCells, tail.lineCells);
    const int64_t values = int64_t(std::min<uint64_t>(Shown(), kBytesPerLine));
    return values * ((Width() - 1) * Cells(u'0') + Cells(u' '));
}

const BufferLayout::Mark& BufferLayout::MarkAtOrBefore(int64_t pos) const {
    auto after = std::upper_bound(marks.begin(), marks.end(), pos,
                                  [](int64_t p, const Mark& m) { return p < m.pos(); });
    return *(after - 1);
}

void BufferLayout::ForRows(int64_t first, int64_t last,
                           const std::function<void(int64_t, const Row&)>& f) const {
    first = std::max<int64_t>(first, 0);
    last = std::min(last, RowCount() - 1);
    if (first > last)
        return;
    if (!Indexed()) {
        const uint64_t n = Shown();
        if (n == 0) {
            f(0, Row{});
            return;
        }
        const int width = Width();
        const int64_t stride = int64_t(kBytesPerLine) * width + 1;
        const int64_t lines = int64_t((n + kBytesPerLine - 1) / kBytesPerLine);
        const int64_t perLine = int64_t(fullPattern.size());
        const int64_t beforeLast = (lines - 1) * perLine;
        const int64_t lastValues = int64_t(n - uint64_t(lines - 1) * kBytesPerLine);
        for (int64_t row = first; row <= last; ++row) {
            const bool inLast = row >= beforeLast;
            const int64_t line = inLast ? lines - 1 : row / perLine;
            const int64_t part = inLast ? row - beforeLast : row % perLine;
            const std::vector<int>& p = inLast ? lastPattern : fullPattern;
            const int64_t base = line * stride;
            const int64_t lineEnd = base + (inLast ? lastValues : kBytesPerLine) * width;
            Row r;
            r.start = base + p[size_t(part)];
            r.end = size_t(part) + 1 < p.size() ? base + p[size_t(part) + 1] : lineEnd;
            f(row, r);
        }
        return;
    }
    auto after = std::upper_bound(marks.begin(), marks.end(), first,
                                  [](int64_t row, const Mark& m) { return row < m.row(); });
    const Mark& m = *(after - 1);
    Flow fl = m.Start();
    int64_t row = m.row();
    Row cur{m.pos(), 0};
    bool done = false;
    Run(fl, SourceEnd(), [&](int64_t pos, Cursor, bool afterBreak) {
        cur.end = afterBreak ? pos - 1 : pos;
        if (row >= first)
            f(row, cur);
        ++row;
        cur = Row{pos, 0};
        done = row > last;
        return !done;
    });
    if (!done && row <= last) {
        cur.end = fl.pos;
        f(row, cur);
    }
}

BufferLayout::Row BufferLayout::RowAt(int64_t row) const {
    Row found;
    ForRows(row, row, [&](int64_t, const Row& r) { found = r; });
    return found;
}

int64_t BufferLayout::RowOf(int64_t pos) const {
    pos = std::clamp<int64_t>(pos, 0, Length());
    if (!Indexed()) {
        const uint64_t n = Shown();
        if (n == 0)
            return 0;
        const int64_t stride = int64_t(kBytesPerLine) * Width() + 1;
        const int64_t lines = int64_t((n + kBytesPerLine - 1) / kBytesPerLine);
        const int64_t line = std::min(pos / stride, lines - 1);
        const std::vector<int>& p = line == lines - 1 ? lastPattern : fullPattern;
        const int64_t part =
            int64_t(std::upper_bound(p.begin(), p.end(), int(pos - line * stride)) - p.begin()) - 1;
        return line * int64_t(fullPattern.size()) + part;
    }
    const Mark& m = MarkAtOrBefore(pos);
    Flow fl = m.Start();
    int64_t row = m.row();
    Run(fl, SourceEnd(), [&](int64_t start, Cursor, bool) {
        if (start > pos)
            return false;
        ++row;
        return true;
    });
    return row;
}

QString BufferLayout::TextBetween(int64_t from, int64_t to) const {
    QString out;
    if (to <= from)
        return out;
    out.reserve(qsizetype(std::min(to, Length()) - std::max<int64_t>(from, 0)));
    ForUnits(from, [&](int64_t pos, char16_t u) {
        if (pos >= to)
            return false;
        out.append(QChar(u));
        return true;
    });
    return out;
}

int64_t BufferLayout::CellsBetween(int64_t from, int64_t to) const {
    int64_t cells = 0;
    ForUnits(from, [&](int64_t pos, char16_t u) {
        if (pos >= to)
            return false;
        cells += Cells(u);
        return true;
    });
    return cells;
}

QChar BufferLayout::CharAt(int64_t pos) const {
    QChar found;
    ForUnits(pos, [&](int64_t, char16_t u) {
        found = QChar(u);
        return false;
    });
    return found;
}

std::vector<int64_t> BufferLayout::IndexState() const {
    std::vector<int64_t> out;
    for (const Mark& m : marks)
        out.insert(out.end(), {int64_t(m.src()), int64_t(m.cr), m.pos(), m.row()});
    const Flow& t = tail;
    out.insert(out.end(),
               {rowCount, lastRowStart, t.pos, int64_t(t.src), t.cr, t.rowStart, t.rowCells, t.lineCells,
                t.widestCells, t.breakAt, t.cellsAfterBreak, int64_t(t.breakSrc), int64_t(t.lastEnd)});
    return out;
}
