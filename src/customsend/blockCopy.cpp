/*
 * Runs a copy button by its table row: check the channel, parse the source editor if the row asks,
 * copy, show.
 */
#include "customsend/blockCopy.h"

const CopyButton* FindCopyButton(int button) {
    for (const CopyButton& row : kCopyButtons)
        if (row.button == button)
            return &row;
    return nullptr;
}

bool CopyBetweenBlocks(int button, int selectedChannel, CopyBlockAccess& access) {
    const CopyButton* row = FindCopyButton(button);
    if (row == nullptr)
        return false;
    const bool usesChannel = row->source == CopyBlock::ReceivedData || row->target == CopyBlock::ReceivedData;
    if (usesChannel && selectedChannel < 0)
        return false;
    // Comes before the copy, or the target would get the block's older bytes instead of the text
    // now in the editor.
    if (row->takeSourceFirst)
        access.TakeEditor(row->source, selectedChannel);
    const ByteBuffer& source = access.Block(row->source, selectedChannel);
    ByteBuffer& target = access.Block(row->target, selectedChannel);
    if (&source != &target)
        target = source;
    access.Show(row->target, selectedChannel);
    return true;
}
