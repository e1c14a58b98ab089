/*
 * Runs the copy buttons against blocks held in memory and checks what was copied and in which
 * order. CopyBetweenBlocks reaches the blocks through the CopyBlockAccess interface, which
 * FakeBlocks implements; each call there is logged in steps before it acts. TakeEditor turns a
 * block's text into bytes and Show turns bytes into text, so a test can let the two disagree and
 * see which one a button used.
 */
#include "customsend/blockCopy.h"

#include "data/codec.h"
#include "data/fakeDataEditor.h"
#include "data/testText.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// The four blocks with an editor and a view mode each, as the windows hold them, and a
// record of every step a copy asked for.
class FakeBlocks : public CopyBlockAccess {
public:
    struct Slot {
        ByteBuffer bytes;
        FakeDataEditor editor;
        int mode = kViewHex;
    };

    ByteBuffer& Block(CopyBlock block, int channel) override {
        steps.push_back("block " + Name(block, channel));
        return At(block, channel).bytes;
    }
    void TakeEditor(CopyBlock block, int channel) override {
        steps.push_back("take " + Name(block, channel));
        Slot& s = At(block, channel);
        ParseEditor(s.mode, s.editor, s.bytes);
    }
    void Show(CopyBlock block, int channel) override {
        steps.push_back("show " + Name(block, channel));
        Slot& s = At(block, channel);
        ShowBuffer(s.mode, s.editor, s.bytes);
    }

    // Leaves no entry in steps, so tests can prepare and inspect blocks without disturbing the
    // log. The channel counts for ReceivedData alone and is not range-checked; a block not yet in
    // slots is created empty in hex mode.
    Slot& At(CopyBlock block, int channel) {
        if (block == CopyBlock::ReceivedData)
            return received[size_t(channel)];
        return slots[block];
    }

    std::map<CopyBlock, Slot> slots;
    std::array<Slot, 4> received; // channels 0..3
    std::vector<std::string> steps;

private:
    // Received data carries its channel, as in "received2", so a copy using the wrong channel
    // shows in the steps.
    static std::string Name(CopyBlock block, int channel) {
        switch (block) {
        case CopyBlock::SendData:
            return "send";
        case CopyBlock::ReceivedData:
            return "received" + std::to_string(channel);
        case CopyBlock::CustomData:
            return "custom";
        case CopyBlock::AnswerData:
            return "answer";
        }
        return "?";
    }
};

TEST(CopyButtons, EachButtonsSourceTargetAndOrder) {
    struct Row {
        int button;
        const char* caption;
        std::vector<std::string> steps;
    };
    const Row rows[] = {
        {2, "送信データからコピー", {"block send", "block custom", "show custom"}},
        {3, "受信データからコピー", {"block received2", "block custom", "show custom"}},
        {4, "送信データへコピー", {"block custom", "block send", "show send"}},
        {5, "受信データへコピー", {"block custom", "block received2", "show received2"}},
        {6, "送信データからコピー", {"take send", "block send", "block answer", "show answer"}},
        {7, "受信データからコピー", {"take received2", "block received2", "block answer", "show answer"}},
        {8, "送信データへコピー", {"block answer", "block send", "show send"}},
        {9, "受信データへコピー", {"block answer", "block received2", "show received2"}},
    };
    for (const Row& r : rows) {
        FakeBlocks blocks;
        const CopyButton* button = FindCopyButton(r.button);
        ASSERT_NE(button, nullptr);
        EXPECT_STREQ(button->caption, r.caption);
        EXPECT_EQ(button->page, r.button <= 5 ? kPageData : kPageTrigger);
        blocks.At(button->source, 2).bytes = Bytes({0x10, 0x20, 0x30});
        // The text has to match the bytes because buttons 6 and 7 parse the source's editor first;
        // other text would replace the bytes set above.
        blocks.At(button->source, 2).editor.SetText(QStringLiteral("10 20 30 "));
        blocks.At(button->target, 2).bytes = Bytes({0xEE});
        ASSERT_TRUE(CopyBetweenBlocks(r.button, 2, blocks)) << r.button;
        EXPECT_EQ(blocks.steps, r.steps) << r.button;
        EXPECT_EQ(blocks.At(button->target, 2).bytes, Bytes({0x10, 0x20, 0x30})) << r.button;
        EXPECT_EQ(blocks.At(button->target, 2).editor.GetText(), "10 20 30 ") << r.button;
    }
    FakeBlocks blocks;
    // 1 and 10 lie just outside the buttons 2 to 9, and an unknown one must not touch any block.
    EXPECT_EQ(FindCopyButton(1), nullptr);
    EXPECT_FALSE(CopyBetweenBlocks(10, 0, blocks));
    EXPECT_TRUE(blocks.steps.empty());
}

TEST(CopyButtons, NegativeChannelStopsTheReceivedDataButtonsOnly) {
    for (int button = 2; button <= 9; ++button) {
        FakeBlocks blocks;
        const bool received = button == 3 || button == 5 || button == 7 || button == 9;
        EXPECT_EQ(CopyBetweenBlocks(button, -1, blocks), !received) << button;
        if (received) {
            // Refusal has to come before the first access, since At would turn -1 into a huge
            // index into a four-slot array.
            EXPECT_TRUE(blocks.steps.empty()) << button;
        }
    }
}

TEST(CopyButtons, TriggerPageTakesTheSendWindowsTextTheDataPageDoesNot) {
    // 01 02 typed into the send window without sending; its block still holds FF.
    for (int button : {2, 6}) {
        FakeBlocks blocks;
        FakeBlocks::Slot& send = blocks.slots[CopyBlock::SendData];
        send.bytes = Bytes({0xFF});
        send.editor.SetText(QStringLiteral("01 02"));
        CopyBlock target = button == 2 ? CopyBlock::CustomData : CopyBlock::AnswerData;
        // The target keeps a mode of its own, so its text must be the decimal form even though the
        // source is in hex.
        blocks.slots[target].mode = kViewDecimal;
        CopyBetweenBlocks(button, 0, blocks);
        // Button 2 reads the block as it stands, FF; button 6 parses the editor first, which
        // replaces FF with 01 02.
        const ByteBuffer expected = button == 2 ? Bytes({0xFF}) : Bytes({0x01, 0x02});
        EXPECT_EQ(blocks.slots[target].bytes, expected) << button;
        EXPECT_EQ(blocks.slots[target].editor.GetText(), FormatBytes(expected, kViewDecimal)) << button;
    }
}

TEST(CopyButtons, EmptySourceEmptiesTheTarget) {
    FakeBlocks blocks;
    // Filled beforehand so that the emptiness below comes from the copy; the send block is not set
    // here and starts empty.
    blocks.slots[CopyBlock::CustomData].bytes = Bytes({1, 2});
    blocks.slots[CopyBlock::CustomData].editor.SetText(QStringLiteral("01 02 "));
    ASSERT_TRUE(CopyBetweenBlocks(2, 0, blocks));
    EXPECT_TRUE(blocks.slots[CopyBlock::CustomData].bytes.empty());
    EXPECT_TRUE(blocks.slots[CopyBlock::CustomData].editor.GetText().isEmpty());
}

TEST(CopyButtons, ReceivedDataTakenUnderTheReceiveWindowsMode) {
    // Button7 parses the receive view first, so the channel's data becomes what its text gives.
    FakeBlocks blocks;
    FakeBlocks::Slot& received = blocks.received[1];
    received.bytes = Bytes({0x41, 0x00, 0x42});
    received.mode = kViewAscii;
    received.editor.SetText(FormatBytes(received.bytes, kViewAscii));
    ASSERT_TRUE(CopyBetweenBlocks(7, 1, blocks));
    EXPECT_EQ(received.bytes, Bytes({0x41, 0x42})); // the zero byte has no ASCII form
    // The answer block gets the shortened bytes because the parse runs before the source is read.
    EXPECT_EQ(blocks.slots[CopyBlock::AnswerData].bytes, Bytes({0x41, 0x42}));
}

} // namespace
