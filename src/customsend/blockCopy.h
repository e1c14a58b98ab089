#pragma once
// The eight copy buttons between the custom send window's blocks and the send and receive
// windows' blocks: which block each copies from and to, and the one order of steps they all
// follow. The windows' blocks and editors are reached through CopyBlockAccess.
#include "customsend/sequences.h"
#include "data/byteBuffer.h"

enum class CopyBlock {
    SendData,     // sendBuffer, the send window's editor and selector
    ReceivedData, // the current channel's channelBuffers entry, the receive window's editor
    CustomData,   // the custom send data block, Memo1 under ComboBox1
    AnswerData,   // the selected trigger record's sendData, Memo3 under ComboBox3
};

struct CopyButton {
    int button; // Button2 .. Button9
    int page;   // kPageData or kPageTrigger
    const char* caption;
    CopyBlock source;
    CopyBlock target;
    // The source editor's text is parsed into the source block before the copy.
    bool takeSourceFirst;
};

inline constexpr CopyButton kCopyButtons[8] = {
    {2, kPageData, QT_TRANSLATE_NOOP("CustomSend", "送信データからコピー"), CopyBlock::SendData,
     CopyBlock::CustomData, false},
    {3, kPageData, QT_TRANSLATE_NOOP("CustomSend", "受信データからコピー"), CopyBlock::ReceivedData,
     CopyBlock::CustomData, false},
    {4, kPageData, QT_TRANSLATE_NOOP("CustomSend", "送信データへコピー"), CopyBlock::CustomData,
     CopyBlock::SendData, false},
    {5, kPageData, QT_TRANSLATE_NOOP("CustomSend", "受信データへコピー"), CopyBlock::CustomData,
     CopyBlock::ReceivedData, false},
    {6, kPageTrigger, QT_TRANSLATE_NOOP("CustomSend", "送信データからコピー"), CopyBlock::SendData,
     CopyBlock::AnswerData, true},
    {7, kPageTrigger, QT_TRANSLATE_NOOP("CustomSend", "受信データからコピー"), CopyBlock::ReceivedData,
     CopyBlock::AnswerData, true},
    {8, kPageTrigger, QT_TRANSLATE_NOOP("CustomSend", "送信データへコピー"), CopyBlock::AnswerData,
     CopyBlock::SendData, false},
    {9, kPageTrigger, QT_TRANSLATE_NOOP("CustomSend", "受信データへコピー"), CopyBlock::AnswerData,
     CopyBlock::ReceivedData, false},
};

// The button's row, or nullptr for a number outside 2..9.
const CopyButton* FindCopyButton(int button);

// What a copy needs of the windows. channel is the current channel for ReceivedData and
// unused for the other blocks.
class CopyBlockAccess {
public:
    virtual ~CopyBlockAccess() = default;
    virtual ByteBuffer& Block(CopyBlock block, int channel) = 0;
    // ParseEditor of the block's editor, under its view mode, into the block.
    virtual void TakeEditor(CopyBlock block, int channel) = 0;
    // ShowBuffer of the block in its editor under that editor's current view mode. (A copy
    // into CustomData must also count as a change of the data block: dataVersion.)
    virtual void Show(CopyBlock block, int channel) = 0;
};

// One click of ButtonN: take the source editor first where the row says so, replace the
// target by an exact copy of the source, show the target. A button that uses the received
// data does nothing at all while selectedChannel is negative; answers whether it copied.
bool CopyBetweenBlocks(int button, int selectedChannel, CopyBlockAccess& access);
