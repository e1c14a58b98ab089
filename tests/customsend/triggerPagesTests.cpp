/*
 * Checks the trigger matching done by CheckTriggers and the editing of the trigger page list. The
 * fixture plays the receive side: Start() sets the marks to the buffer lengths, Receive() appends
 * bytes to a channel, and Tick() runs one check whose sends land in `answers`. Marks carry over
 * from tick to tick, so the order of start, receptions and ticks decides which bytes can still
 * match. Two tests with generated data compare CheckTriggers with ReferenceMatch, which applies
 * the rule without shortcuts or memo. The page list tests call the add, delete, store and show
 * functions directly, without the fixture.
 */
#include "customsend/customSendData.h"
#include "customsend/triggerPages.h"

#include "data/byteBuffer.h"
#include "data/fakeDataEditor.h"
#include "data/testText.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

namespace {

// `enabled` defaults to true, so a table row can give the trigger alone; {Bytes({0x41}), false}
// makes a disabled page.
struct PageSetup {
    ByteBuffer trigger;
    bool enabled = true;
};

// Page i answers with the single byte A0 + i, so an answer tells which page matched.
std::vector<TRIGGERDATA> MakePages(const std::vector<PageSetup>& setups) {
    std::vector<TRIGGERDATA> pages;
    // The answer byte stays unique for up to 96 pages: page 95 gives 0xFF, and page 96 would wrap
    // round to 0x00.
    for (size_t i = 0; i < setups.size(); ++i)
        pages.push_back(TRIGGERDATA{setups[i].trigger, ByteBuffer{uint8_t(0xA0 + i)}, setups[i].enabled});
    return pages;
}

struct Answer {
    int channel;
    ByteBuffer data;
    bool operator==(const Answer&) const = default;
};

// The marks in `custom` and the bytes in `buffers` belong together: a mark is the index in its
// channel's buffer from which the next search starts. GoogleTest builds a new fixture for each
// test, but a test that loops over cases has to reset both itself.
class TriggerTest : public ::testing::Test {
protected:
    // The start/stop button on the trigger page.
    void Start() { SetTriggerMarksToLengths(buffers, custom.marks); }

    // One acting tick in server mode over `lines` channel lines.
    int Tick(int lines = 8) {
        TriggerChannels channels;
        channels.buffers = buffers;
        channels.first = 0;
        channels.count = lines;
        // Channels past the end of `selected` count as not answered. Tick(5000) covers channels
        // far above the eight entries, so the bound is tested before the vector is indexed.
        channels.isAnswered = [this](int c) { return c < int(selected.size()) && selected[size_t(c)]; };
        channels.send = [this](int c, const ByteBuffer& data) { answers.push_back({c, data}); };
        // The result counts channels with a match, whether or not something was sent: an
        // unselected line and a page with an empty answer are counted too.
        return CheckTriggers(channels, custom.pages, custom.marks);
    }

    // Bytes are added at the end and nothing is removed, as the marks are positions in the whole
    // buffer and not in the latest reception.
    void Receive(int channel, const ByteBuffer& bytes) {
        ByteBuffer& b = buffers[size_t(channel)];
        b.insert(b.end(), bytes.begin(), bytes.end());
    }

    CustomSendData custom;
    std::array<ByteBuffer, kTriggerMarkCount> buffers;
    std::vector<bool> selected = std::vector<bool>(8, true);
    std::vector<Answer> answers;
};

// One row of the matching table. `receptions` and `answeringPage` run in parallel, one entry per
// tick; an empty reception is a tick on which nothing new arrived.
struct MatchCase {
    const char* name;
    std::vector<PageSetup> pages;
    ByteBuffer before;                  // received before the start
    std::vector<ByteBuffer> receptions; // one tick after each
    std::vector<int> answeringPage;     // per tick: the page that answered, or -1
    int finalMark;
};

TEST_F(TriggerTest, MatchingRuleOnOneChannel) {
    // Two rows show the blocking rule. With 41 41 42 and the trigger 41 42, the search finds 41 at
    // index 0, compares 41 41, fails and does not go on to index 1, so the mark stays 0 however
    // much arrives. If a second page has the trigger 41, it matches at index 0 and moves the mark
    // to 1; on the next tick the first page finds 41 at index 1, matches and leaves the mark at 3.
    const MatchCase cases[] = {
        {"trigger arriving after the start: one answer, never again",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x41, 0x42}), {}, {}},
         {0, -1, -1},
         2},
        {"bytes skipped before the match are consumed",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x58, 0x58, 0x41, 0x42})},
         {0},
         4},
        {"only the first position of the first byte is tried",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x41, 0x41, 0x42}), {}, Bytes({0x41, 0x42})},
         {-1, -1, -1},
         0},
        {"another page's match moves the mark past the blocking byte",
         {{Bytes({0x41, 0x42})}, {Bytes({0x41})}},
         {},
         {Bytes({0x41, 0x41, 0x42}), {}},
         {1, 0},
         3},
        {"zero bytes are ordinary bytes", {{Bytes({0x00, 0x01})}}, {}, {Bytes({0x05, 0x00, 0x01})}, {0}, 3},
        {"a zero byte before the trigger does not stop the search",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x00, 0x41, 0x42})},
         {0},
         3},
        {"a trigger split over two receptions",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x41}), Bytes({0x42})},
         {-1, 0},
         2},
        {"two pages with the same trigger: the lower tab answers",
         {{Bytes({0x41})}, {Bytes({0x41})}},
         {},
         {Bytes({0x41})},
         {0},
         1},
        {"a disabled page never answers",
         {{Bytes({0x41}), false}},
         {},
         {Bytes({0x41}), Bytes({0x41})},
         {-1, -1},
         0},
        {"a disabled page's trigger is left to another page",
         {{Bytes({0x41, 0x42}), false}, {Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x41, 0x42})},
         {1},
         2},
        {"an empty trigger never matches and blocks nothing",
         {{{}}, {Bytes({0x41})}},
         {},
         {Bytes({0x41})},
         {1},
         1},
        {"at most one answer per channel and tick",
         {{Bytes({0x41, 0x42})}},
         {},
         {Bytes({0x41, 0x42, 0x41, 0x42}), {}, {}},
         {0, 0, -1},
         4},
        {"data received before the start never matches",
         {{Bytes({0x41, 0x42})}},
         Bytes({0x41, 0x42}),
         {{}, {}},
         {-1, -1},
         2},
        {"bytes before the mark are never examined",
         {{Bytes({0x41, 0x42})}},
         Bytes({0x41}),
         {Bytes({0x42}), Bytes({0x41, 0x42})},
         {-1, 0},
         4},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new CustomSendData puts the marks back to zero along with the pages. Without it a case
        // would start from the previous case's state.
        custom = CustomSendData{};
        buffers[0] = c.before;
        answers.clear();
        custom.pages = MakePages(c.pages);
        // The start has to come after `before` is in the buffer, so that the mark passes it. With
        // 41 before the start the mark is 1: the tick after 42 searches 42 alone, and the tick
        // after 41 42 matches at index 2 and leaves the mark at 4.
        Start();
        ASSERT_EQ(c.receptions.size(), c.answeringPage.size());
        for (size_t tick = 0; tick < c.receptions.size(); ++tick) {
            Receive(0, c.receptions[tick]);
            // Cleared before each tick, so that the size checked below is the number of answers
            // this tick gave.
            answers.clear();
            Tick();
            if (c.answeringPage[tick] < 0) {
                EXPECT_TRUE(answers.empty()) << "tick " << tick;
            } else {
                // Fatal on purpose: with no answer, reading answers[0] below would go past the end
                // of the vector.
                ASSERT_EQ(answers.size(), 1u) << "tick " << tick;
                EXPECT_EQ(answers[0], (Answer{0, ByteBuffer{uint8_t(0xA0 + c.answeringPage[tick])}}));
            }
        }
        EXPECT_EQ(custom.marks[0], c.finalMark);
    }
}

TEST_F(TriggerTest, UnselectedLineConsumesWithoutAnswering) {
    custom.pages = MakePages({{Bytes({0x41, 0x42})}});
    Start();
    selected[3] = false;
    Receive(1, Bytes({0x41, 0x42}));
    Receive(3, Bytes({0x41, 0x42}));
    Receive(5, Bytes({0x41, 0x42}));
    // Three matches but two answers: channel 3 is counted although its line is not selected.
    EXPECT_EQ(Tick(), 3);
    // Ascending channel order; channel 3's match moved its mark but sent nothing.
    EXPECT_EQ(answers, (std::vector<Answer>{{1, {0xA0}}, {5, {0xA0}}}));
    EXPECT_EQ(custom.marks[3], 2);
    selected[3] = true;
    answers.clear();
    Tick();
    EXPECT_TRUE(answers.empty()); // selecting the line later does not answer those bytes
}

TEST_F(TriggerTest, ChannelsWithoutALineAreNotExamined) {
    custom.pages = MakePages({{Bytes({0x41})}});
    Start();
    Receive(2, Bytes({0x41}));
    Receive(6, Bytes({0x41}));
    // Three lines cover channels 0 to 2, so the trigger waiting on channel 6 is neither counted
    // nor consumed and its mark stays 0.
    EXPECT_EQ(Tick(3), 1);
    EXPECT_EQ(answers, (std::vector<Answer>{{2, {0xA0}}}));
    EXPECT_EQ(custom.marks[6], 0);
}

TEST_F(TriggerTest, ClearedChannelWaitsForTheOldMark) {
    custom.pages = MakePages({{Bytes({0x41, 0x42})}});
    Receive(0, Bytes({0x78, 0x78, 0x78, 0x78}));
    Start();
    // The clear leaves the mark at 4, now past the end of the buffer. The next two receptions
    // bring the length to 2 and then 4, so nothing lies after the mark and the first 41 42 goes
    // unanswered for good. The last 41 42 stands at indexes 4 and 5, matches and moves the mark to
    // 6.
    buffers[0].clear(); // the receive window's clear command
    Receive(0, Bytes({0x41, 0x42}));
    Tick();
    Receive(0, Bytes({0x79, 0x79}));
    Tick();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(custom.marks[0], 4);
    Receive(0, Bytes({0x41, 0x42}));
    Tick();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(custom.marks[0], 6);
}

TEST_F(TriggerTest, EmptyAnswerConsumesAndSendsNothing) {
    custom.pages = {TRIGGERDATA{Bytes({0x41}), {}, true}};
    Start();
    Receive(0, Bytes({0x41}));
    // The match is counted and its byte consumed, but `send` is not called for empty data.
    EXPECT_EQ(Tick(), 1);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(custom.marks[0], 1);
}

TEST_F(TriggerTest, ClientModeAnswersTheServerBuffer) {
    // Client mode: the one buffer at SelectedChannel (the channel count N), always answered.
    const int n = 32;
    custom.pages = MakePages({{Bytes({0x41})}});
    Start();
    Receive(0, Bytes({0x41}));
    Receive(n, Bytes({0x41}));
    // `isAnswered` is left unset here, which lets the channel answer without asking about a
    // selected line. The trigger on channel 0 lies outside the range of one channel starting at n,
    // so its mark has to stay 0.
    TriggerChannels channels;
    channels.buffers = buffers;
    channels.first = n;
    channels.count = 1;
    channels.send = [this](int c, const ByteBuffer& data) { answers.push_back({c, data}); };
    EXPECT_EQ(CheckTriggers(channels, custom.pages, custom.marks), 1);
    EXPECT_EQ(answers, (std::vector<Answer>{{n, {0xA0}}}));
    EXPECT_EQ(custom.marks[0], 0);
}

TEST_F(TriggerTest, ChannelRangeBeyondTheBuffersIsCut) {
    custom.pages = MakePages({{Bytes({0x41})}});
    Start();
    Receive(kTriggerMarkCount - 1, Bytes({0x41}));
    // The one match is in the last buffer, which shows that the range is cut at the end of the
    // buffers and not dropped as a whole. Channels -3 and -2 below lie wholly before the first
    // buffer and give 0.
    EXPECT_EQ(Tick(5000), 1);
    TriggerChannels none;
    none.buffers = buffers;
    none.first = -3;
    none.count = 2;
    EXPECT_EQ(CheckTriggers(none, custom.pages, custom.marks), 0);
}

TEST_F(TriggerTest, MarksTakeTheBuffersLengths) {
    Receive(0, Bytes({1, 2, 3}));
    Receive(1000, Bytes({4}));
    // A mark left over from earlier is lowered as well as raised: channel 5 is empty, so its 9 has
    // to become 0.
    custom.marks[5] = 9;
    Start();
    EXPECT_EQ(custom.marks[0], 3);
    EXPECT_EQ(custom.marks[1000], 1);
    EXPECT_EQ(custom.marks[5], 0);
}

// The matching rule written out plainly, one channel, one tick: the reference for the
// searches CheckTriggers takes shortcuts in.
int ReferenceMatch(const ByteBuffer& data, int32_t& mark, const std::vector<TRIGGERDATA>& pages) {
    // Signed, because after a clear the mark can be larger than the size. The difference is then
    // negative, every trigger is longer than it, and the search below never starts past the end.
    const int64_t pending = int64_t(data.size()) - mark;
    for (size_t i = 0; i < pages.size(); ++i) {
        const ByteBuffer& t = pages[i].trigger;
        if (!pages[i].enabled || t.empty() || int64_t(t.size()) > pending)
            continue;
        int64_t p = mark;
        // Stops at the first place where the trigger's first byte occurs. This one position
        // decides for the page; a later occurrence is not tried in the same call.
        while (p < int64_t(data.size()) && data[size_t(p)] != t[0])
            ++p;
        if (p == int64_t(data.size()) || p + int64_t(t.size()) > int64_t(data.size()))
            continue;
        if (!std::equal(t.begin(), t.end(), data.begin() + p))
            continue;
        // Consumes the skipped bytes as well as the trigger. For 58 58 41 42 from mark 0, p is 2
        // and the mark becomes 4. Returning here makes the lowest matching page win and allows one
        // match per tick.
        mark = int32_t(p + int64_t(t.size()));
        return int(i);
    }
    return -1;
}

TEST_F(TriggerTest, ShortcutsAgreeWithThePlainRule) {
    // Few and many pages, short and long pending ranges, over a small alphabet so that first
    // bytes, near misses and matches all occur.
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so that a failure comes back in the same round and
    // tick. It takes the high bits of the state, and n must not be zero.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int matched = 0, unmatched = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<TRIGGERDATA> pages(1 + next(20));
        for (TRIGGERDATA& page : pages) {
            page.trigger.resize(next(5));
            for (uint8_t& b : page.trigger)
                b = uint8_t(next(8));
            // A page answers with its own index, taken from its address in the vector, so a wrong
            // page is seen in the data sent.
            page.sendData = {uint8_t(&page - pages.data())};
            page.enabled = next(5) != 0;
        }
        custom = CustomSendData{};
        custom.pages = pages;
        ByteBuffer& data = buffers[0];
        // Up to nine zero bytes stand before the start. Triggers may hold zeros too, so an engine
        // that looked before the mark would give itself away.
        data.assign(next(10), 0);
        Start();
        int32_t referenceMark = custom.marks[0];
        for (int tick = 0; tick < 6; ++tick) {
            // About one tick in three adds 200 to 599 bytes, the others 0 to 11, so that both long
            // and very short pending ranges occur.
            const size_t grow = next(3) == 0 ? 200 + next(400) : next(12);
            for (size_t i = 0; i < grow; ++i)
                data.push_back(uint8_t(next(3) == 0 ? 8 + next(200) : next(8)));
            answers.clear();
            Tick(1);
            const int expected = ReferenceMatch(data, referenceMark, pages);
            ++(expected < 0 ? unmatched : matched);
            // Fatal, because once the two marks differ, later ticks would compare searches that
            // start at different places.
            ASSERT_EQ(custom.marks[0], referenceMark) << "round " << round << " tick " << tick;
            if (expected < 0 || pages[size_t(expected)].sendData.empty())
                ASSERT_TRUE(answers.empty()) << "round " << round << " tick " << tick;
            else
                ASSERT_EQ(answers, (std::vector<Answer>{{0, pages[size_t(expected)].sendData}}));
        }
    }
    // Both outcomes are well represented.
    EXPECT_GT(matched, 300);
    EXPECT_GT(unmatched, 300);
}

TEST_F(TriggerTest, RememberedMissesAgreeWithThePlainRule) {
    // Ticks with nothing new (the memo answers), appends, rewrites of the same length (which
    // bump the rewrite count) and pages switched on and off, against the rule written out.
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The memo and the rewrite count live through all rounds, while pages, marks and buffer are
    // set up anew in each.
    TriggerCheckMemo memo;
    uint64_t rewrites = 0;
    int remembered = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<TRIGGERDATA> pages(1 + next(6));
        for (TRIGGERDATA& page : pages) {
            page.trigger.resize(1 + next(3));
            for (uint8_t& b : page.trigger)
                b = uint8_t(next(6));
            page.sendData = {uint8_t(&page - pages.data())};
        }
        custom = CustomSendData{};
        custom.pages = pages;
        ByteBuffer& data = buffers[0];
        data.assign(next(6), 0);
        Start();
        int32_t referenceMark = custom.marks[0];
        for (int tick = 0; tick < 12; ++tick) {
            switch (next(4)) {
            case 0: // nothing new
                break;
            case 1: // appended
                for (size_t i = 0, n = 1 + next(6); i < n; ++i)
                    data.push_back(uint8_t(next(6)));
                break;
            case 2: // rewritten, same length
                for (uint8_t& b : data)
                    b = uint8_t(next(6));
                // A rewrite of the same length cannot be seen from the buffer's size, so the count
                // is what tells CheckTriggers that the bytes changed.
                ++rewrites;
                break;
            default: // a page switched
                custom.pages[next(uint32_t(custom.pages.size()))].enabled ^= true;
                break;
            }
            const int32_t before = custom.marks[0];
            TriggerChannels channels;
            channels.buffers = buffers;
            channels.count = 1;
            channels.send = [this](int c, const ByteBuffer& d) { answers.push_back({c, d}); };
            channels.memo = &memo;
            channels.rewrites = rewrites;
            answers.clear();
            // Counts the ticks that begin with the memo holding the present length and mark. It is
            // read before the check, which may update the memo; the size test keeps the first tick
            // from indexing an empty vector.
            remembered += memo.length.size() > 0 && memo.length[0] == int64_t(data.size()) && memo.mark[0] == before;
            CheckTriggers(channels, custom.pages, custom.marks);
            const int expected = ReferenceMatch(data, referenceMark, custom.pages);
            ASSERT_EQ(custom.marks[0], referenceMark) << "round " << round << " tick " << tick;
            ASSERT_EQ(answers.empty(), expected < 0) << "round " << round << " tick " << tick;
        }
    }
    EXPECT_GT(remembered, 100); // the memo did answer often
}

TEST(TriggerPageList, StartUpStateAndLabels) {
    CustomSendData custom;
    // Pages, data and a mark are changed first, so that the checks show that assigning a new
    // object resets them and not merely that they were never touched.
    custom.pages.clear();
    custom.data = Bytes({1});
    custom.marks[3] = 7;
    custom = CustomSendData{};
    ASSERT_EQ(custom.pages.size(), 1u);
    EXPECT_TRUE(custom.pages[0].enabled);
    EXPECT_TRUE(custom.pages[0].trigger.empty());
    EXPECT_TRUE(custom.pages[0].sendData.empty());
    EXPECT_TRUE(custom.data.empty());
    EXPECT_EQ(custom.marks[3], 0);
    EXPECT_EQ(TriggerPageLabel(0), "Page1");
    EXPECT_EQ(TriggerPageLabel(9), "Page10");
}

TEST(TriggerPageList, AddGivesAnEnabledEmptyPageAtTheEnd) {
    CustomSendData custom;
    custom.pages[0] = TRIGGERDATA{Bytes({1}), Bytes({2}), false};
    EXPECT_FALSE(CanDeleteTriggerPage(custom.pages));
    // The result is the index of the new page, which is always the last one.
    EXPECT_EQ(AddTriggerPage(custom.pages), 1);
    ASSERT_EQ(custom.pages.size(), 2u);
    EXPECT_TRUE(custom.pages[1].enabled);
    EXPECT_TRUE(custom.pages[1].trigger.empty());
    EXPECT_FALSE(custom.pages[0].enabled); // the others keep what they had
    EXPECT_TRUE(CanDeleteTriggerPage(custom.pages));
}

TEST(TriggerPageList, Delete) {
    struct Row {
        int selected;
        int selectedAfter;
        std::vector<int> remaining; // first trigger byte of each record left
    };
    // Starting from records 1, 2, 3. Deleting index 1 leaves 1, 3 and keeps index 1, which is now
    // record 3. Deleting index 2 leaves no such index, so the selection falls back to 1.
    const Row rows[] = {
        {1, 1, {1, 3}}, // the third record now stands under Page2 and is shown
        {0, 0, {2, 3}},
        {2, 1, {1, 2}}, // the last tab went: the new last one is selected
    };
    for (const Row& r : rows) {
        std::vector<TRIGGERDATA> pages = {
            {Bytes({1}), {}, true}, {Bytes({2}), {}, true}, {Bytes({3}), {}, true}};
        EXPECT_EQ(DeleteTriggerPage(r.selected, pages), r.selectedAfter) << r.selected;
        std::vector<int> left;
        for (const TRIGGERDATA& p : pages)
            left.push_back(p.trigger[0]);
        EXPECT_EQ(left, r.remaining) << r.selected;
    }
    // The last remaining page is not deleted: the call returns 0 and the list keeps its one
    // record.
    std::vector<TRIGGERDATA> one(1);
    EXPECT_EQ(DeleteTriggerPage(0, one), 0);
    EXPECT_EQ(one.size(), 1u);
}

TEST(TriggerPageList, StoreAndShowUnderTheSelectorsModes) {
    FakeDataEditor triggerEditor(QStringLiteral("41 42 "));
    FakeDataEditor answerEditor(QStringLiteral("065 066 067 "));
    TRIGGERDATA record;
    // Each editor is read in its own mode: the trigger as hex and the answer as decimal, where 065
    // 066 067 gives 41 42 43.
    StoreTriggerPage(record, triggerEditor, kViewHex, answerEditor, kViewDecimal, false);
    EXPECT_EQ(record.trigger, Bytes({0x41, 0x42}));
    EXPECT_EQ(record.sendData, Bytes({0x41, 0x42, 0x43}));
    EXPECT_FALSE(record.enabled);

    // Text typed since the last store is replaced when the page is shown again.
    triggerEditor.SetText(QStringLiteral("41 42 43 "));
    // The result is the record's enabled flag, false since the store above. The modes differ from
    // those used for storing, so the text has to come from the stored bytes.
    EXPECT_FALSE(ShowTriggerPage(record, triggerEditor, kViewAscii, answerEditor, kViewHex));
    EXPECT_EQ(triggerEditor.GetText(), "AB");
    EXPECT_EQ(answerEditor.GetText(), "41 42 43 ");
}

} // namespace
