#include "engine/bufferBound.h"

#include <QCoreApplication>

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/session.h"
#include "log/logModel.h"

#include <QString>
#include <algorithm>

namespace {

uint64_t LimitBytes(const BufferBound& b) {
    return uint64_t(b.limitMiB) << 20;
}

uint64_t HeldBytes(const Session& s) {
    uint64_t n = 0;
    for (const ByteBuffer& b : s.channelBuffers)
        n += b.size();
    return n;
}

} // namespace

uint64_t ChannelBytesHeld(const Session& s) {
    return HeldBytes(s);
}

uint64_t ChannelBytesLimit(const Session& s) {
    return LimitBytes(s.bufferBound);
}

void SetBufferLimit(Session& s, int mib, EngineUi* ui) {
    BufferBound& b = s.bufferBound;
    b.limitMiB = std::clamp(mib, kBufferLimitMinMiB, kBufferLimitMaxMiB);
    b.droppedBefore = b.droppedTotal;
    b.told = false;
    if (!BoundChannelBuffers(s) || !ui)
        return;
    if (s.Connection().serverMode) {
        ShowFocusedChannel(s, *ui);
        return;
    }
    const ByteBuffer& client =
        s.channelBuffers[size_t(std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1))];
    ui->SetReceiveTitle(ReceiveTitle(s, -1, false));
    ui->ShowInReceiveView(client);
    ui->SetStatusText(kPanelReceived, ReceivedCountText(client.size()));
}

bool BoundChannelBuffers(Session& s) {
    BufferBound& b = s.bufferBound;
    const uint64_t limit = LimitBytes(b);
    if (b.heldRewrites != s.channelRewrites) // a clear, a load, a copy: counted anew
        b.held = HeldBytes(s);
    else
        b.held += b.appended - b.heldAppended;
    b.heldAppended = b.appended;
    b.heldRewrites = s.channelRewrites;
    uint64_t& held = b.held;
    if (held <= limit)
        return false;
    const uint64_t target = limit - limit / 4;
    while (held > target) {
        size_t largest = 0;
        for (size_t i = 1; i < s.channelBuffers.size(); ++i)
            if (s.channelBuffers[i].size() > s.channelBuffers[largest].size())
                largest = i;
        ByteBuffer& buffer = s.channelBuffers[largest];
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), held - target));
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        held -= n;
        b.dropped[largest] += n;
        b.droppedTotal += n;
        // A trigger page's mark counts from the buffer's start.
        int32_t& mark = s.custom.marks[largest];
        mark = mark > int64_t(n) ? int32_t(mark - int64_t(n)) : 0;
    }
    ++s.channelRewrites;                // every reader of a buffer by its length starts again
    b.heldRewrites = s.channelRewrites; // held is right as it is
    return true;
}

void TellBufferDrops(Session& s, EngineUi& ui) {
    BufferBound& b = s.bufferBound;
    if (b.told || b.droppedTotal == b.droppedBefore)
        return;
    if (LogModel& log = ui.Log(); log.IsRecording()) {
        log.AddNotice(QCoreApplication::translate(
                          "Engine", "受信データが上限(%1MiB)に達したため、古いデータから削除しています")
                          .arg(b.limitMiB));
        b.told = true;
    }
}

QString ReceiveTitle(const Session& s, int channel, bool serverMode) {
    QString title = serverMode ? QCoreApplication::translate("Engine", "受信データ:CH%1").arg(channel, 2)
                               : QCoreApplication::translate("Engine", "受信データ");
    const int index =
        serverMode ? channel : std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
    if (index >= 0 && index < kChannelBufferCount && s.bufferBound.dropped[size_t(index)] > 0)
        title += QCoreApplication::translate("Engine", "（上限により古い%1バイトを削除）")
                     .arg(qulonglong(s.bufferBound.dropped[size_t(index)]));
    return title;
}
