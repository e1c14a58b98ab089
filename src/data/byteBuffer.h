#pragma once
#include <cstdint>
#include <vector>

// Every data block: a channel's received bytes, the send data, custom send and trigger data.
using ByteBuffer = std::vector<uint8_t>;

// How a buffer is shown and entered: the item index of a view-mode selector.
enum ViewMode : int { kViewHex = 0, kViewDecimal = 1, kViewAscii = 2 };

// The three items of every view-mode selector, in order (the custom send window's trigger
// and answer selectors use the half-width parenthesis form).
inline constexpr const char* kViewModeItems[3] = {"バイナリ（16進)", "バイナリ(10進)", "テキスト(ASCII)"};
inline constexpr const char* kViewModeItemsHalfWidth[3] = {"バイナリ(16進)", "バイナリ(10進)", "テキスト(ASCII)"};
