#pragma once
// The trigger pages: the tab list's operations, storing the shown page into its record and
// showing a record, the marks, and the matching that answers received data.
#include "customsend/triggerData.h"
#include "data/byteBuffer.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class DataEditor;

// One trigger mark per entry of the engine's channel buffers (1000 server channels and the
// client-mode buffer).
inline constexpr int kTriggerMarkCount = 1001;

// The most trigger pages the window holds; a load of more is refused and the add command
// stops there, so every saved project loads again. (Each tab costs the tab strip time in
// proportion to the tabs already there, so a short file could keep the window busy for hours.)
inline constexpr size_t kMaxShownPages = 1000;
// The load's refusal for a file of that many pages, and the add command's at the limit.
QString TooManyPagesText(size_t pages);
QString PageLimitText();

// "Page%d" of index + 1: the label of tab index.
QString TriggerPageLabel(int index);

// Appends an empty, enabled record; answers its index, the tab to select. The window stores
// the shown page into the still-selected record first and shows the new one afterwards.
int AddTriggerPage(std::vector<TRIGGERDATA>& pages);
// The delete command is offered only while there are two pages or more.
bool CanDeleteTriggerPage(const std::vector<TRIGGERDATA>& pages);
// Removes the record at selected; the later ones move one place forward (and so stand under
// labels one lower), the last tab goes. Answers the tab to select and show: the same index,
// or the new last one when the last was deleted. With a single page nothing changes.
int DeleteTriggerPage(int selected, std::vector<TRIGGERDATA>& pages);

// Stores the shown page: the trigger editor parsed under its mode, the answer editor under
// its mode, and the state of the "有効" box.
void StoreTriggerPage(TRIGGERDATA& record, const DataEditor& triggerEditor, int triggerMode,
                      const DataEditor& answerEditor, int answerMode, bool enabledChecked);
// Shows a record in the two editors under their modes; answers its enabled state, which
// the "有効" box takes.
bool ShowTriggerPage(const TRIGGERDATA& record, DataEditor& triggerEditor, int triggerMode,
                     DataEditor& answerEditor, int answerMode);

// The start/stop button on the trigger page: every mark takes its buffer's length, so data
// received before never triggers.
void SetTriggerMarksToLengths(std::span<const ByteBuffer> channelBuffers, std::span<int32_t> marks);

// What earlier checks found nothing in: a channel whose mark and length are unchanged, while
// its bytes were only ever appended to and the enabled triggers are the same, gives the same
// answer again, so its pending bytes need not be searched on every tick.
struct TriggerCheckMemo {
    std::vector<int64_t> mark, length; // per channel; length -1: nothing remembered
    std::vector<std::pair<bool, ByteBuffer>> triggers; // the pages' enabled flags and triggers
    uint64_t rewrites = 0;
};

// The channels one trigger check examines, and how it answers them.
struct TriggerChannels {
    std::span<const ByteBuffer> buffers; // the engine's channel buffers
    // Server mode: channels 0 .. line count − 1; client mode: the one channel SelectedChannel.
    int first = 0;
    int count = 0;
    // Whether a match on channel c is answered (server mode: line c is selected). Empty: every
    // channel is (client mode). An unanswered match consumes its bytes all the same.
    std::function<bool(int c)> isAnswered;
    // One send of a record's answer to channel c; not called for an empty answer. The result
    // is the endpoint's business.
    std::function<void(int c, const ByteBuffer& answer)> send;
    // Optional: remembers the channels that did not match. rewrites must then change whenever
    // a buffer is changed other than by appending (cleared, loaded, copied into).
    TriggerCheckMemo* memo = nullptr;
    uint64_t rewrites = 0;
};

// One acting tick's trigger check. For each channel the enabled records are tried in tab
// order; only the first position of a trigger's first byte at or after the mark is tried, a
// match moves the mark past it (skipped bytes included), and a channel gets at most one
// answer per check. An empty trigger never matches. Answers the number of matches.
int CheckTriggers(const TriggerChannels& channels, const std::vector<TRIGGERDATA>& pages,
                  std::span<int32_t> marks);
