#include "data/bufferView.h"

#include "data/codec.h"
#include "data/editorText.h"
#include "data/textCells.h"
#include "platform/qtPlatform.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using textCells::kMarginX;
using textCells::kMarginY;
// Appends repaint at most this often: a stream appends every idle pass (~1 ms).
constexpr int kRepaintIntervalMs = 30;
constexpr int kBytesPerLine = 16;
// The ASCII index keeps a row start every this many rows, or after this many source units.
constexpr int kMarkRows = 64;
constexpr uint64_t kMarkSpan = 16384;
// The byte table's cells and its mark of a unit that a row may wrap after.
constexpr int kCellsMask = 15;
constexpr int kBreaksAfter = 16;
// From this size on, the ASCII index is built in parts on several threads.
constexpr uint64_t kParallelFrom = uint64_t(4) << 20;

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

char16_t AsciiUnit(uint8_t b) {
    return b < 0x80 ? char16_t(b) : char16_t(0xFF00 + b);
}

// The unit of digit d (0-based) of a byte's "%02X " or "%03d " form.
char16_t DigitUnit(uint8_t b, int d, int width) {
    if (d == width - 1)
        return u' ';
    if (width == 3)
        return u"0123456789ABCDEF"[d == 0 ? b >> 4 : b & 15];
    const int v = d == 0 ? b / 100 : d == 1 ? b / 10 % 10 : b % 10;
    return char16_t(u'0' + v);
}

uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

} // namespace

BufferView::BufferView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    repaintTimer.setInterval(kRepaintIntervalMs);
    connect(&repaintTimer, &QTimer::timeout, this, [this] {
        if (updateDepth > 0)
            return;
        if (barsQuiet) {
            barsQuiet = false;
            verticalScrollBar()->setUpdatesEnabled(true);
            horizontalScrollBar()->setUpdatesEnabled(true);
        }
        if (!repaintDue) {
            repaintTimer.stop();
            return;
        }
        repaintDue = false;
        viewport()->update();
    });
    setFont(platform::JapaneseFixedFont(12));
    UpdateMetrics();
    Relayout();
    UpdateScrollBars();
}

// ---- the fingerprint of the shown bytes --------------------------------------------------

BufferView::Digest BufferView::Take(Digest d, const uint8_t* bytes, uint64_t to) {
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

uint64_t BufferView::Fingerprint(const Digest& d, const uint8_t* bytes, uint64_t size) const {
    uint64_t h = Mix(d.h[0] ^ Mix(d.h[1] ^ Mix(d.h[2] ^ Mix(d.h[3]))));
    for (uint64_t i = d.blocks * 32; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001B3ULL;
    return Mix(h ^ (size * 4 + uint64_t(mode)));
}

// ---- layout ------------------------------------------------------------------------------

int BufferView::MeasureCells(QChar c) const {
    const int cells = textCells::Measure(font(), c, cellWidth, 0);
    cellTable[c.unicode()] = int8_t(cells);
    return cells;
}

uint64_t BufferView::SourceEnd() const {
    if (source == Source::Text)
        return uint64_t(text.size());
    return std::min<uint64_t>(shown, buffer ? buffer->size() : 0);
}

// One unit of the flow ('\n' ends a line). While wrapping, a row that would grow past the
// columns wraps after its last space, or before and after a wide character, or, in a word
// longer than a row, at the character; spaces hang at the end of a row.
template <typename Emit> inline void BufferView::Step(Flow& f, char16_t u, int w, uint64_t next, Emit& emit) const {
    const int pos = f.pos;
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
        if (f.rowCells + w > columns && !space && !QChar::isLowSurrogate(u)) {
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
        if (space || (w >= 2 && !QChar::isHighSurrogate(u)) || QChar::isLowSurrogate(u)) {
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
uint64_t BufferView::Skim(Flow& f, const uint8_t* data, uint64_t i, uint64_t to, const ByteCells& bc, int columns) {
    int cells = f.rowCells;
    uint64_t j = i;
    uint64_t breakEnd = 0; // just past the last byte a row may wrap after; 0 for none
    int cellsAtBreak = 0;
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
        cellsAtBreak = int((uint32_t(cells) & uint32_t(m)) | (uint32_t(cellsAtBreak) & ~uint32_t(m)));
    }
    if (j == i)
        return i;
    const int added = cells - f.rowCells;
    f.cr = false;
    f.rowCells = cells;
    f.lineCells += added;
    if (breakEnd != 0) {
        f.breakAt = f.pos + int(breakEnd - i);
        f.breakSrc = breakEnd;
        f.cellsAfterBreak = cells - cellsAtBreak;
    } else {
        f.cellsAfterBreak += added;
    }
    f.pos += int(j - i);
    f.lastEnd = j;
    return j;
}

template <typename Emit> void BufferView::Run(Flow& out, uint64_t to, Emit&& emit) const {
    // A local copy: the byte reads may alias the state, which would keep it in memory.
    Flow f = out;
    bool go = true;
    auto guarded = [&](int pos, Cursor c, bool afterBreak) {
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
                w = MeasureCells(QChar(u));
            f.src = i + 1;
            Step(f, u, w, i + 1, guarded);
        }
    } else {
        const uint8_t* data = buffer->data();
        to = std::min<uint64_t>(to, SourceEnd());
        const ByteCells& bc = ByteTable();
        const int columns = wrapColumns > 0 ? wrapColumns : INT_MAX;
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
                w = MeasureCells(QChar(u));
            f.src = i + 1;
            Step(f, u, w, i + 1, guarded);
        }
    }
    if (go)
        f.src = std::max(f.src, to);
    f.widestCells = std::max(f.widestCells, f.lineCells);
    out = f;
}

const BufferView::ByteCells& BufferView::ByteTable() const {
    if (!byteCellsReady) {
        for (int b = 0; b < 256; ++b) {
            const char16_t u = AsciiUnit(uint8_t(b));
            const int w = Cells(QChar(u));
            const bool breaksAfter = u == u' ' || u == u'\t' || w >= 2;
            byteCells[size_t(b)] = b == 0 || b == 0x0D || b == 0x0A ? int8_t(-1) : int8_t(w | (breaksAfter ? kBreaksAfter : 0));
        }
        byteCellsReady = true;
    }
    return byteCells;
}

void BufferView::Reindex() {
    marks.clear();
    marks.shrink_to_fit();
    marks.push_back(Mark{0, 0, 0, 0});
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
void BufferView::ReindexInParts(uint64_t end, unsigned count) {
    struct Part {
        uint64_t from = 0, to = 0;
        bool cr = false;
        Flow flow;
        std::vector<Mark> marks;
        int rows = 0;
        int lastRowStart = 0;
    };
    ByteTable(); // measures every unit's cells before the parts read them
    const uint8_t* data = buffer->data();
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
        Run(f, part.to, [&](int pos, Cursor c, bool) {
            const int row = ++part.rows;
            part.lastRowStart = pos;
            if (row % kMarkRows == 0 || c.src - markedSrc >= kMarkSpan) {
                part.marks.push_back(Mark{c.src, c.cr ? 1u : 0u, pos, row});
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

    int posBase = 0, rowBase = 0, widest = 0;
    for (const Part& part : parts) {
        if (rowBase > marks.back().row)
            marks.push_back(Mark{part.from, part.cr ? 1u : 0u, posBase, rowBase});
        for (const Mark& m : part.marks)
            marks.push_back(Mark{m.src, m.cr, m.pos + posBase, m.row + rowBase});
        if (part.rows > 0)
            lastRowStart = part.lastRowStart + posBase;
        widest = std::max({widest, part.flow.widestCells, part.flow.lineCells});
        posBase += part.flow.pos;
        rowBase += part.rows;
    }
    // The end of the last part goes on taking appended bytes.
    const int lastBase = posBase - parts.back().flow.pos;
    tail = parts.back().flow;
    tail.pos += lastBase;
    tail.rowStart += lastBase;
    if (tail.breakAt >= 0)
        tail.breakAt += lastBase;
    tail.widestCells = widest;
    rowCount = 1 + rowBase;
}

void BufferView::ExtendIndex(uint64_t to) {
    Run(tail, to, [this](int pos, Cursor c, bool) {
        const int row = rowCount++;
        lastRowStart = pos;
        if (row % kMarkRows == 0 || c.src - marks.back().src >= kMarkSpan)
            marks.push_back(Mark{c.src, c.cr ? 1u : 0u, pos, row});
        return true;
    });
}

void BufferView::LayOutPatterns() {
    // Every line of 16 values lays out alike (digits and spaces of one cell each); only
    // the last, partial line differs.
    auto pattern = [this](int values) {
        std::vector<int> starts{0};
        Flow f;
        auto emit = [&](int pos, Cursor, bool) {
            starts.push_back(pos);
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
    const size_t n = Shown();
    fullPattern = pattern(kBytesPerLine);
    lastPattern = n % kBytesPerLine == 0 ? fullPattern : pattern(int(n % kBytesPerLine));
}

void BufferView::Relayout() {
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

int BufferView::RowCount() const {
    if (Indexed())
        return rowCount;
    const size_t n = Shown();
    if (n == 0)
        return 1;
    const size_t lines = (n + kBytesPerLine - 1) / kBytesPerLine;
    return int((lines - 1) * fullPattern.size() + lastPattern.size());
}

int BufferView::TextLength() const {
    if (Indexed())
        return tail.pos;
    const size_t n = Shown();
    return n == 0 ? 0 : int(n * size_t(Width()) + (n - 1) / kBytesPerLine);
}

int BufferView::WidestCells() const {
    if (Indexed())
        return std::max(tail.widestCells, tail.lineCells);
    const size_t values = std::min<size_t>(Shown(), kBytesPerLine);
    return int(values) * ((Width() - 1) * Cells(u'0') + Cells(u' '));
}

template <typename F> void BufferView::ForRows(int first, int last, F&& f) const {
    first = std::max(first, 0);
    last = std::min(last, RowCount() - 1);
    if (first > last)
        return;
    if (!Indexed()) {
        const size_t n = Shown();
        if (n == 0) {
            f(0, Row{});
            return;
        }
        const int width = Width();
        const int stride = kBytesPerLine * width + 1;
        const int lines = int((n + kBytesPerLine - 1) / kBytesPerLine);
        const int perLine = int(fullPattern.size());
        const int beforeLast = (lines - 1) * perLine;
        const int lastValues = int(n - size_t(lines - 1) * kBytesPerLine);
        for (int row = first; row <= last; ++row) {
            const bool inLast = row >= beforeLast;
            const int line = inLast ? lines - 1 : row / perLine;
            const int part = inLast ? row - beforeLast : row % perLine;
            const std::vector<int>& p = inLast ? lastPattern : fullPattern;
            const int base = line * stride;
            const int lineEnd = base + (inLast ? lastValues : kBytesPerLine) * width;
            Row r;
            r.start = base + p[size_t(part)];
            r.end = size_t(part) + 1 < p.size() ? base + p[size_t(part) + 1] : lineEnd;
            f(row, r);
        }
        return;
    }
    auto after = std::upper_bound(marks.begin(), marks.end(), first, [](int row, const Mark& m) { return row < m.row; });
    const Mark& m = *(after - 1);
    Flow fl = m.Start();
    int row = m.row;
    Row cur{m.pos, 0};
    bool done = false;
    Run(fl, SourceEnd(), [&](int pos, Cursor, bool afterBreak) {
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

BufferView::Row BufferView::RowAt(int row) const {
    Row found;
    ForRows(row, row, [&](int, const Row& r) { found = r; });
    return found;
}

int BufferView::RowOf(int pos) const {
    pos = std::clamp(pos, 0, TextLength());
    if (!Indexed()) {
        const size_t n = Shown();
        if (n == 0)
            return 0;
        const int stride = kBytesPerLine * Width() + 1;
        const int lines = int((n + kBytesPerLine - 1) / kBytesPerLine);
        const int line = std::min(pos / stride, lines - 1);
        const std::vector<int>& p = line == lines - 1 ? lastPattern : fullPattern;
        const int part = int(std::upper_bound(p.begin(), p.end(), pos - line * stride) - p.begin()) - 1;
        return line * int(fullPattern.size()) + part;
    }
    auto after = std::upper_bound(marks.begin(), marks.end(), pos, [](int p, const Mark& m) { return p < m.pos; });
    const Mark& m = *(after - 1);
    Flow fl = m.Start();
    int row = m.row;
    Run(fl, SourceEnd(), [&](int start, Cursor, bool) {
        if (start > pos)
            return false;
        ++row;
        return true;
    });
    return row;
}

template <typename F> void BufferView::ForUnits(int from, F&& f) const {
    const int length = TextLength();
    if (from < 0 || from >= length)
        return;
    if (source == Source::Text) {
        for (int i = from; i < length; ++i)
            if (!f(i, text[i].unicode()))
                return;
        return;
    }
    const uint8_t* data = buffer->data();
    const uint64_t end = SourceEnd();
    if (mode != kViewAscii) {
        const int width = Width();
        const int stride = kBytesPerLine * width + 1;
        int line = from / stride;
        int off = from % stride;
        for (int pos = from; pos < length; ++line, off = 0) {
            const uint64_t first = uint64_t(line) * kBytesPerLine;
            const int values = int(std::min<uint64_t>(kBytesPerLine, Shown() - first));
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
    auto after = std::upper_bound(marks.begin(), marks.end(), from, [](int p, const Mark& m) { return p < m.pos; });
    const Mark& m = *(after - 1);
    bool cr = m.cr;
    int pos = m.pos;
    for (uint64_t i = m.src; i < end; ++i) {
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

QString BufferView::TextBetween(int from, int to) const {
    QString out;
    if (to <= from)
        return out;
    out.reserve(to - from);
    ForUnits(from, [&](int pos, char16_t u) {
        if (pos >= to)
            return false;
        out.append(QChar(u));
        return true;
    });
    return out;
}

int BufferView::CellsBetween(int from, int to) const {
    int cells = 0;
    ForUnits(from, [&](int pos, char16_t u) {
        if (pos >= to)
            return false;
        cells += Cells(QChar(u));
        return true;
    });
    return cells;
}

void BufferView::UpdateMetrics() {
    const QFontMetrics fm(font());
    cellWidth = std::max(1, fm.horizontalAdvance(u'0'));
    lineHeight = std::max(1, fm.lineSpacing());
    ascent = fm.ascent();
    cellTable.assign(0x10000, int8_t(-1));
    byteCellsReady = false;
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
}

int BufferView::WrapColumnsForWidth() const {
    return textCells::WrapColumns(*this, cellWidth);
}

int BufferView::VisibleRows() const {
    return std::max(1, (viewport()->height() - kMarginY) / lineHeight);
}

void BufferView::UpdateScrollBars() {
    const int visible = VisibleRows();
    QScrollBar* v = verticalScrollBar();
    v->setSingleStep(1);
    v->setPageStep(visible);
    v->setRange(0, std::max(0, RowCount() - visible));
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setSingleStep(cellWidth);
    h->setPageStep(std::max(1, width));
    h->setRange(0, wrap ? 0 : std::max(0, WidestCells() * cellWidth + 2 * kMarginX - width));
}

void BufferView::Repaint(bool throttled) {
    if (updateDepth > 0) {
        (throttled ? repaintDue : urgentRepaintDue) = true;
        return;
    }
    if (throttled && repaintTimer.isActive()) {
        repaintDue = true;
        return;
    }
    viewport()->update();
    if (throttled)
        repaintTimer.start();
    else
        repaintDue = false;
}

// ---- binding to bytes --------------------------------------------------------------------

void BufferView::ShowBytes(const ByteBuffer& bytes, int newMode) {
    const int oldMode = mode;
    mode = newMode;
    const Digest d = Take(Digest{}, bytes.data(), bytes.size());
    const uint64_t print = Fingerprint(d, bytes.data(), bytes.size());
    mode = oldMode;
    const bool emptyText = newMode == kViewAscii ? std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })
                                                 : bytes.empty();
    const bool same = (source == Source::Bytes && mode == newMode && shown == bytes.size() && print == shownPrint) ||
                      (emptyText && TextLength() == 0);
    const int top = FirstVisibleLine();
    source = Source::Bytes;
    buffer = &bytes;
    mode = newMode;
    shown = bytes.size();
    digest = d;
    shownPrint = print;
    text = QString();
    if (same) {
        // The same text as before (possibly of another buffer): nothing the user sees changes.
        if (emptyText)
            Relayout();
        return;
    }
    Relayout();
    anchor = caret = 0;
    UpdateScrollBars();
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(0);
    NotifyChange();
    Repaint(false);
}

bool BufferView::BeginAppend(bool& inInterval) {
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    // Every append opens a repaint interval or falls into an open one. A styled scroll bar
    // costs ~0.2 ms to repaint after each range change, so within an interval the bars wait
    // for its end like the rows do.
    inInterval = repaintTimer.isActive();
    if (!inInterval)
        repaintTimer.start();
    else if (!barsQuiet) {
        barsQuiet = true;
        bar->setUpdatesEnabled(false);
        horizontalScrollBar()->setUpdatesEnabled(false);
    }
    return atBottom;
}

void BufferView::AfterAppend(int firstChangedRow, bool atBottom, bool inInterval) {
    QScrollBar* bar = verticalScrollBar();
    UpdateScrollBars();
    appending = true;
    if (atBottom)
        bar->setValue(bar->maximum());
    appending = false;
    NotifyChange();
    // Rows below the view need no repaint: the scroll bar shows that they grew.
    if (firstChangedRow <= bar->value() + VisibleRows()) {
        if (inInterval || updateDepth > 0)
            repaintDue = true;
        else
            viewport()->update();
    }
}

void BufferView::BytesAppended(const ByteBuffer& bytes, size_t shownBefore, int newMode) {
    if (bytes.size() <= shownBefore)
        return;
    if (source == Source::Bytes && buffer == &bytes && mode == newMode && shown == shownBefore) {
        const int lengthBefore = TextLength();
        bool inInterval = false;
        const bool atBottom = BeginAppend(inInterval);
        const int firstChangedRow = RowCount() - 1;
        shown = bytes.size();
        digest = Take(digest, bytes.data(), shown);
        shownPrint = Fingerprint(digest, bytes.data(), shown);
        if (Indexed())
            ExtendIndex(shown);
        else
            LayOutPatterns();
        if (TextLength() == lengthBefore) {
            // Zero bytes or the LF of a split CR LF: nothing to show, as an empty append.
            UpdateScrollBars();
            return;
        }
        AfterAppend(firstChangedRow, atBottom, inInterval);
        return;
    }
    if (TextLength() == 0 && shownBefore == 0) {
        ShowBytes(bytes, newMode);
        return;
    }
    // The view shows something else (typed or set text): the new bytes' text goes after it.
    AppendText(FormatAppend(bytes, shownBefore, newMode));
}

void BufferView::TakeText(QString normalized) {
    source = Source::Text;
    buffer = nullptr;
    shown = 0;
    text = std::move(normalized);
}

// ---- the editor operations ---------------------------------------------------------------

int BufferView::LineCount() const {
    // The last row is empty only when it is an empty last line.
    const int length = TextLength();
    if (!Indexed())
        return length == 0 ? 0 : RowCount();
    return lastRowStart == length ? RowCount() - 1 : RowCount();
}

QString BufferView::GetLine(int i) const {
    if (i < 0 || i >= RowCount())
        return QString();
    const Row r = RowAt(i);
    return TextBetween(r.start, r.end);
}

void BufferView::PutLine(int i, const QString& replacementText) {
    if (i < 0 || i >= RowCount())
        return;
    const Row r = RowAt(i);
    const int start = r.start;
    const int end = r.end;
    const QString replacement = WithLfBreaks(replacementText);
    if (TextBetween(start, end) == replacement)
        return;
    QString all = TextBetween(0, TextLength());
    all.replace(start, end - start, replacement);
    TakeText(std::move(all));
    const int delta = int(replacement.size()) - (end - start);
    auto moved = [&](int pos) {
        if (pos > end)
            return pos + delta;
        return pos > start ? start + int(replacement.size()) : pos;
    };
    anchor = moved(anchor);
    caret = moved(caret);
    Relayout();
    UpdateScrollBars();
    NotifyChange();
    Repaint(false);
}

QString BufferView::GetText() const {
    if (source == Source::Bytes && mode != kViewAscii)
        return FormatBytes(buffer->data(), SourceEnd(), mode);
    const int length = TextLength();
    QString out;
    out.reserve(length + length / 16);
    ForUnits(0, [&](int, char16_t u) {
        if (u == u'\n')
            out.append(u'\r');
        out.append(QChar(u));
        return true;
    });
    return out;
}

void BufferView::SetText(const QString& newText) {
    QString normalized = WithLfBreaks(newText);
    if (normalized.size() == TextLength()) {
        bool same = true;
        ForUnits(0, [&](int pos, char16_t u) { return same = normalized[pos].unicode() == u; });
        if (same)
            return;
    }
    TakeText(std::move(normalized));
    Relayout();
    anchor = caret = 0;
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    NotifyChange();
    Repaint(false);
}

void BufferView::AppendText(const QString& more) {
    if (more.isEmpty())
        return;
    if (source == Source::Bytes) {
        TakeText(TextBetween(0, TextLength()));
        Relayout();
    }
    bool inInterval = false;
    const bool atBottom = BeginAppend(inInterval);
    const int firstChangedRow = RowCount() - 1;
    // A break of the appended text alone: a CR at the end and an LF at the start of the
    // next append are two, as in any text view.
    text += WithLfBreaks(more);
    ExtendIndex(uint64_t(text.size()));
    AfterAppend(firstChangedRow, atBottom, inInterval);
}

void BufferView::BeginUpdate() {
    ++updateDepth;
}

void BufferView::EndUpdate() {
    if (updateDepth == 0 || --updateDepth > 0)
        return;
    const bool urgent = urgentRepaintDue;
    const bool due = repaintDue;
    urgentRepaintDue = repaintDue = false;
    if (urgent)
        Repaint(false);
    else if (due)
        Repaint(true);
}

int BufferView::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

void BufferView::ScrollLines(int n) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + n, bar->minimum(), bar->maximum()));
}

int BufferView::LineOfChar(int pos) const {
    if (pos < 0)
        pos = CaretPos();
    return RowOf(pos);
}

int BufferView::LineStart(int line) const {
    return line >= 0 && line < RowCount() ? RowAt(line).start : -1;
}

int BufferView::CaretPos() const {
    return std::min(anchor, caret);
}

void BufferView::SetCaretPos(int pos) {
    pos = std::clamp(pos, 0, TextLength());
    SetSelection(pos, pos);
}

int BufferView::SelectionLength() const {
    return std::abs(caret - anchor);
}

void BufferView::SetSelectionLength(int n) {
    const int start = CaretPos();
    SetSelection(start, std::clamp(start + n, 0, TextLength()));
}

QChar BufferView::CharAt(int pos) const {
    QChar found;
    ForUnits(pos, [&](int, char16_t u) {
        found = QChar(u);
        return false;
    });
    return found;
}

// ---- extras ------------------------------------------------------------------------------

void BufferView::SetFastLayout(bool on) {
    fastLayout = on;
    Relayout();
    UpdateScrollBars();
}

std::vector<int64_t> BufferView::IndexState() const {
    std::vector<int64_t> out;
    for (const Mark& m : marks)
        out.insert(out.end(), {int64_t(m.src), int64_t(m.cr), m.pos, m.row});
    const Flow& t = tail;
    out.insert(out.end(), {rowCount, lastRowStart, t.pos, int64_t(t.src), t.cr, t.rowStart, t.rowCells, t.lineCells,
                           t.widestCells, t.breakAt, t.cellsAfterBreak, int64_t(t.breakSrc), int64_t(t.lastEnd)});
    return out;
}

void BufferView::SetWordWrap(bool on) {
    if (on == wrap)
        return;
    wrap = on;
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
    const int topPos = LineStart(std::min(FirstVisibleLine(), RowCount() - 1));
    Relayout();
    UpdateScrollBars();
    verticalScrollBar()->setValue(RowOf(topPos));
    Repaint(false);
}

bool BufferView::WordWrap() const {
    return wrap;
}

QString BufferView::SelectedText() const {
    return TextBetween(CaretPos(), CaretPos() + SelectionLength());
}

void BufferView::Copy() const {
    if (SelectionLength() > 0)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void BufferView::SelectAll() {
    SetSelection(0, TextLength());
}

QMenu* BufferView::CreateContextMenu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("コピー"), this, [this] { Copy(); });
    copy->setEnabled(SelectionLength() > 0);
    QAction* all = menu->addAction(QStringLiteral("すべて選択"), this, [this] { SelectAll(); });
    all->setEnabled(TextLength() > 0);
    return menu;
}

void BufferView::SetSelection(int newAnchor, int newCaret) {
    if (newAnchor == anchor && newCaret == caret)
        return;
    const bool visibleBefore = anchor != caret;
    anchor = newAnchor;
    caret = newCaret;
    if (visibleBefore || anchor != caret)
        Repaint(false);
}

// ---- events ------------------------------------------------------------------------------

void BufferView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& pal = palette();
    const QColor textColor = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const QRect area = event->rect();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    const int first = top + std::max(0, (area.top() - kMarginY) / lineHeight);
    const int last = top + std::max(0, (area.bottom() - kMarginY) / lineHeight);
    const int selStart = CaretPos();
    const int selEnd = selStart + SelectionLength();
    const int length = TextLength();
    painter.setPen(textColor);

    ForRows(first, last, [&](int row, const Row& r) {
        const int y = kMarginY + (row - top) * lineHeight;
        const int start = r.start;
        const int end = r.end;
        // Skip what lies left of the view; long unwrapped lines are drawn only in part.
        const int firstCell = std::max(0, (left - kMarginX) / cellWidth);
        int cellsBefore = 0;
        int cells = 0;
        int cellsWanted = -1;
        int x0 = 0;
        QString slice;
        ForUnits(start, [&](int pos, char16_t u) {
            if (pos >= end)
                return false;
            const int w = Cells(QChar(u));
            if (cellsWanted < 0) {
                if (cellsBefore + w <= firstCell) {
                    cellsBefore += w;
                    return true;
                }
                x0 = kMarginX + cellsBefore * cellWidth - left;
                cellsWanted = (width - x0) / cellWidth + 2;
            }
            if (cells >= cellsWanted)
                return false;
            slice.append(u == u'\t' ? QChar(u' ') : QChar(u));
            cells += w;
            return true;
        });

        QRect selected;
        const int a = std::max(start, selStart);
        const int b = std::min(end, selEnd);
        const bool breakSelected = selStart <= end && selEnd > end && end < length;
        if (a < b || breakSelected) {
            const int xa = kMarginX + CellsBetween(start, a) * cellWidth - left;
            int xb = xa + CellsBetween(a, b) * cellWidth;
            if (breakSelected)
                xb += cellWidth;
            selected = QRect(xa, y, xb - xa, lineHeight);
            painter.fillRect(selected, highlight);
        }
        if (slice.isEmpty())
            return;
        const QPointF at(x0, y + ascent);
        painter.drawText(at, slice);
        if (!selected.isEmpty()) {
            painter.save();
            painter.setClipRect(selected, Qt::IntersectClip);
            painter.setPen(highlightedText);
            painter.drawText(at, slice);
            painter.restore();
        }
    });
}

void BufferView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() > 0 && bar->value() >= bar->maximum();
    if (wrap) {
        const int columns = WrapColumnsForWidth();
        if (columns != wrapColumns) {
            const int topPos = LineStart(std::min(bar->value(), RowCount() - 1));
            wrapColumns = columns;
            Relayout();
            UpdateScrollBars();
            bar->setValue(atBottom ? bar->maximum() : RowOf(topPos));
        }
    }
    UpdateScrollBars();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void BufferView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        Relayout();
        UpdateScrollBars();
        Repaint(false);
    } else if (event->type() == QEvent::PaletteChange) {
        Repaint(false);
    }
}

void BufferView::scrollContentsBy(int, int) {
    // An append repaints what its own scrolling changed.
    if (!appending)
        Repaint(false);
}

int BufferView::PositionAt(QPoint point, bool nearest) const {
    const int y = point.y() - kMarginY;
    const int offset = y < 0 ? -1 - (-1 - y) / lineHeight : y / lineHeight;
    const int row = std::clamp(verticalScrollBar()->value() + offset, 0, RowCount() - 1);
    const Row r = RowAt(row);
    const int x = point.x() - kMarginX + horizontalScrollBar()->value();
    int cells = 0;
    int found = r.end;
    ForUnits(r.start, [&](int pos, char16_t u) {
        if (pos >= r.end)
            return false;
        const int w = Cells(QChar(u));
        // nearest: the closer edge of the character; otherwise the character under the point.
        if ((nearest ? (2 * cells + w) * cellWidth : 2 * (cells + w) * cellWidth) > 2 * x) {
            found = pos;
            return false;
        }
        cells += w;
        return true;
    });
    return found;
}

void BufferView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int pos = PositionAt(event->position().toPoint(), true);
    SetSelection(event->modifiers() & Qt::ShiftModifier ? anchor : pos, pos);
    dragging = true;
}

void BufferView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    if (at.y() < 0)
        ScrollLines(-1);
    else if (at.y() >= viewport()->height())
        ScrollLines(1);
    SetSelection(anchor, PositionAt(at, true));
}

void BufferView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void BufferView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int pos = PositionAt(event->position().toPoint(), false);
    const int length = TextLength();
    if (pos >= length || !IsWordChar(CharAt(pos))) {
        SetSelection(pos, std::min(pos + 1, length));
        return;
    }
    // The word around pos: a window of text that grows until both ends are found.
    for (int reach = 256;; reach *= 4) {
        const int lo = std::max(0, pos - reach);
        const int hi = std::min(length, pos + reach);
        const QString around = TextBetween(lo, hi);
        int from = pos - lo, to = pos - lo;
        while (from > 0 && IsWordChar(around[from - 1]))
            --from;
        while (to < around.size() && IsWordChar(around[to]))
            ++to;
        if ((from > 0 || lo == 0) && (to < around.size() || hi == length)) {
            SetSelection(lo + from, lo + to);
            break;
        }
    }
    dragging = false;
}

void BufferView::MoveCaretRows(int n, bool extend) {
    const int row = RowOf(caret);
    const int cells = CellsBetween(RowAt(row).start, caret);
    const int target = std::clamp(row + n, 0, RowCount() - 1);
    const Row r = RowAt(target);
    int pos = r.end, walked = 0;
    ForUnits(r.start, [&](int p, char16_t u) {
        if (p >= r.end || walked + Cells(QChar(u)) > cells) {
            pos = std::min(p, r.end);
            return false;
        }
        walked += Cells(QChar(u));
        return true;
    });
    SetSelection(extend ? anchor : pos, pos);
    ScrollLines(target - row);
}

void BufferView::EnsureCaretVisible() {
    const int row = RowOf(caret);
    QScrollBar* v = verticalScrollBar();
    if (row < v->value())
        v->setValue(row);
    else if (row >= v->value() + VisibleRows())
        v->setValue(row - VisibleRows() + 1);
    if (wrap)
        return;
    QScrollBar* h = horizontalScrollBar();
    const int x = CellsBetween(RowAt(row).start, caret) * cellWidth;
    const int room = viewport()->width() - 2 * kMarginX;
    if (x < h->value())
        h->setValue(x);
    else if (x + cellWidth > h->value() + room)
        h->setValue(x + cellWidth - room);
}

void BufferView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int size = TextLength();
    auto moveTo = [&](int pos) {
        SetSelection(extend ? anchor : pos, pos);
        EnsureCaretVisible();
    };
    switch (event->key()) {
    case Qt::Key_Up:
        MoveCaretRows(-1, extend);
        break;
    case Qt::Key_Down:
        MoveCaretRows(1, extend);
        break;
    case Qt::Key_PageUp:
        MoveCaretRows(-VisibleRows(), extend);
        break;
    case Qt::Key_PageDown:
        MoveCaretRows(VisibleRows(), extend);
        break;
    case Qt::Key_Left:
        moveTo(std::max(0, caret - 1));
        break;
    case Qt::Key_Right:
        moveTo(std::min(size, caret + 1));
        break;
    case Qt::Key_Home:
        moveTo(ctrl ? 0 : RowAt(RowOf(caret)).start);
        break;
    case Qt::Key_End:
        moveTo(ctrl ? size : RowAt(RowOf(caret)).end);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void BufferView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void BufferView::dragEnterEvent(QDragEnterEvent* event) {
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void BufferView::dragMoveEvent(QDragMoveEvent* event) {
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void BufferView::dropEvent(QDropEvent* event) {
    const QStringList paths = onFilesDropped ? LocalFiles(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onFilesDropped(paths);
}
