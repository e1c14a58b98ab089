// The receive view's rows without a window: a layout of bytes against the same layout holding
// the text ShowBuffer gives for them (rows from laying out that text), grown reception by
// reception; and layouts of buffers past 2^31 units of text in every mode.
#include "data/bufferLayout.h"

#include "data/codec.h"
#include "data/testText.h"
#include "support/repeatedBytes.h"

#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// Cells of a fake font: the high half of ASCII's units two, one control character none.
int FakeCells(char16_t u) {
    return u >= 0xFF80 ? 2 : u == 0x01 ? 0 : 1;
}

QString LfBreaks(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            out.append(u'\n');
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

ByteBuffer RandomBytes(std::mt19937& rng, size_t n) {
    static const uint8_t picks[] = {0x00, 0x0D, 0x0A, 0x20, 0x09, 'A', 'z', 0x01, 0x82, 0xE5, 0xFF};
    ByteBuffer b(n);
    for (uint8_t& x : b)
        x = rng() % 3 == 0 ? uint8_t(rng()) : picks[rng() % sizeof picks];
    return b;
}

void ExpectSameRows(const BufferLayout& bytes, const BufferLayout& text) {
    ASSERT_TRUE(text.HoldsText());
    ASSERT_EQ(bytes.Length(), text.Length());
    ASSERT_EQ(bytes.RowCount(), text.RowCount());
    ASSERT_EQ(bytes.LineCount(), text.LineCount());
    ASSERT_EQ(bytes.WidestCells(), text.WidestCells());
    ASSERT_EQ(bytes.TextBetween(0, bytes.Length()), text.Text());
    for (int64_t row = 0; row < text.RowCount(); ++row) {
        ASSERT_EQ(bytes.RowAt(row).start, text.RowAt(row).start) << row;
        ASSERT_EQ(bytes.RowAt(row).end, text.RowAt(row).end) << row;
    }
    for (int64_t pos = 0; pos <= text.Length(); ++pos) {
        ASSERT_EQ(bytes.RowOf(pos), text.RowOf(pos)) << pos;
        ASSERT_EQ(bytes.CharAt(pos), text.CharAt(pos)) << pos;
    }
    ASSERT_EQ(bytes.CellsBetween(0, bytes.Length()), text.CellsBetween(0, text.Length()));
}

struct Case {
    int mode;
    int columns; // 0: no wrap
};

class Layout : public ::testing::TestWithParam<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const modes[] = {"hex", "decimal", "ascii"};
    return std::string(modes[info.param.mode]) + "_" + std::to_string(info.param.columns);
}

TEST_P(Layout, BytesLayOutAsTheirShownTextReceptionByReception) {
    const Case c = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        BufferLayout bytes(FakeCells), text(FakeCells);
        bytes.SetWrapColumns(c.columns);
        text.SetWrapColumns(c.columns);
        ByteBuffer buffer;
        bytes.ShowBuffer(&buffer, c.mode, 0);
        for (int step = 0; step < 16; ++step) {
            const ByteBuffer more = RandomBytes(rng, rng() % (step % 4 == 3 ? 120 : 10));
            buffer.insert(buffer.end(), more.begin(), more.end());
            bytes.Grow(buffer.size());
            text.ShowText(LfBreaks(FormatBytes(buffer, c.mode)));
            SCOPED_TRACE("step " + std::to_string(step));
            ExpectSameRows(bytes, text);
            if (HasFatalFailure())
                return;
        }
        // Laid out whole, as after a switch of mode or width.
        BufferLayout whole(FakeCells);
        whole.SetWrapColumns(c.columns);
        whole.ShowBuffer(&buffer, c.mode, buffer.size());
        ExpectSameRows(whole, text);
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndWidths, Layout,
                         ::testing::Values(Case{kViewHex, 0}, Case{kViewHex, 7}, Case{kViewHex, 25},
                                           Case{kViewDecimal, 0}, Case{kViewDecimal, 9}, Case{kViewAscii, 0},
                                           Case{kViewAscii, 5}, Case{kViewAscii, 13}, Case{kViewAscii, 64}),
                         CaseName);

// Buffers past 2^31 units of text: a chunk's pages mapped again and again (its memory only).
// Every chunk starts a line, so the rows of the whole are the chunk's rows again and again,
// and its end reads as the chunk's end.
constexpr size_t kChunk = size_t(2) << 20;

std::vector<uint8_t> TextLines(std::mt19937& rng) {
    std::vector<uint8_t> chunk(kChunk);
    for (size_t i = 0; i < kChunk; ++i)
        chunk[i] = i % 64 == 62     ? 0x0D
                   : i % 64 == 63   ? 0x0A
                   : rng() % 9 == 0 ? 0xE5
                                    : uint8_t('a' + rng() % 26);
    return chunk;
}

struct LargeCase {
    int mode;
    int columns;
    size_t chunks;
};

class LargeLayout : public ::testing::TestWithParam<LargeCase> {};

std::string LargeName(const ::testing::TestParamInfo<LargeCase>& info) {
    return CaseName(::testing::TestParamInfo<Case>(Case{info.param.mode, info.param.columns}, info.index));
}

TEST_P(LargeLayout, PositionsRowsAndTextPastTwoToTheThirtyFirst) {
    const LargeCase c = GetParam();
    std::mt19937 rng(5);
    const std::vector<uint8_t> chunk = TextLines(rng);
    const RepeatedBytes big(chunk.data(), chunk.size(), c.chunks);
    ASSERT_EQ(big.size(), kChunk * c.chunks) << "mapping failed";
    const ByteBuffer one(chunk.begin(), chunk.end());
    BufferLayout whole(FakeCells), part(FakeCells);
    whole.SetWrapColumns(c.columns);
    part.SetWrapColumns(c.columns);
    whole.ShowSpan(big.data(), big.size(), c.mode);
    part.ShowBuffer(&one, c.mode, one.size());

    const int64_t n = int64_t(c.chunks);
    // In ASCII the last row of a chunk is the empty one after its final break; in hex and
    // decimal chunks meet inside a line's break, which the chunk alone does not have.
    const int64_t breakBetween = c.mode == kViewAscii ? 0 : 1;
    const int64_t partRows = part.RowCount() - (c.mode == kViewAscii ? 1 : 0);
    const int64_t chunkLength = part.Length() + breakBetween;
    ASSERT_GT(whole.Length(), int64_t(INT_MAX));
    ASSERT_EQ(whole.Length(), n * chunkLength - breakBetween);
    ASSERT_EQ(whole.RowCount(), n * partRows + (c.mode == kViewAscii ? 1 : 0));
    ASSERT_EQ(whole.LineCount(), n * part.LineCount());
    ASSERT_EQ(whole.WidestCells(), part.WidestCells());

    // Around 2^31, 2^32 and the end: rows and text as in the chunk, shifted.
    for (int64_t at :
         {int64_t(INT_MAX) - 3, int64_t(INT_MAX) + 70, (int64_t(1) << 32) + 5, whole.Length() - 300}) {
        SCOPED_TRACE("at " + std::to_string(at));
        if (at + 200 >= whole.Length())
            continue; // ASCII of 2.3 GB does not reach 2^32
        const int64_t k = at / chunkLength, off = at % chunkLength;
        ASSERT_LT(off + 200, part.Length());
        ASSERT_EQ(whole.TextBetween(at, at + 200), part.TextBetween(off, off + 200));
        ASSERT_EQ(whole.CharAt(at), part.CharAt(off));
        const int64_t row = whole.RowOf(at);
        ASSERT_EQ(row, k * partRows + part.RowOf(off));
        const BufferLayout::Row r = whole.RowAt(row), p = part.RowAt(part.RowOf(off));
        ASSERT_EQ(r.start, p.start + k * chunkLength);
        ASSERT_EQ(r.end, p.end + k * chunkLength);
        ASSERT_EQ(whole.CellsBetween(r.start, r.end), part.CellsBetween(p.start, p.end));
    }
    const BufferLayout::Row last = whole.RowAt(whole.RowCount() - 1);
    ASSERT_EQ(last.end, whole.Length());
    ASSERT_EQ(whole.RowOf(whole.Length()), whole.RowCount() - 1);
    ASSERT_EQ(whole.TextBetween(whole.Length() - 100, whole.Length() + 5),
              part.TextBetween(part.Length() - 100, part.Length()));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, LargeLayout,
                         ::testing::Values(LargeCase{kViewHex, 0, 1536}, LargeCase{kViewHex, 20, 1536},
                                           LargeCase{kViewDecimal, 30, 1536},
                                           LargeCase{kViewAscii, 17, 1050}),
                         LargeName);

} // namespace
