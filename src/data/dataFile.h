#pragma once
// Data files: the raw bytes of one block, nothing else.
#include "data/byteBuffer.h"

#include <QString>
#include <cstddef>

enum class DataFileLoad {
    Ok,       // the buffer holds the file's bytes
    Failed,   // not a readable regular file; the buffer is unchanged
    TooLarge, // more bytes than DataFileLimit allows; the buffer is unchanged, nothing past it was read
};

// The most characters a loaded block's text may have in an editor (see docs/data-limits.md).
inline constexpr size_t kMaxEditorText = size_t(1) << 25;

// Characters of the text FormatBytes gives for count bytes in the view mode, at most (ASCII
// drops zero bytes, so its text may be shorter).
size_t EditorTextLength(size_t count, int viewMode);
// The most bytes a data file may hold to be loaded for an editor in the view mode: the most
// whose text fits kMaxEditorText.
size_t DataFileLimit(int viewMode);
// The message for a file refused as too large for the view mode; it names the limit.
QString DataFileTooLargeText(const QString& path, int viewMode);

// Replaces buffer by the file's bytes when it is a regular file of at most
// DataFileLimit(viewMode) bytes. Never blocks: pipes, devices, sockets and directories fail.
DataFileLoad LoadDataFile(const QString& path, ByteBuffer& buffer, int viewMode);
// The same with the limit in bytes given; reads at most limit + 1 bytes.
DataFileLoad LoadDataFileUpTo(const QString& path, ByteBuffer& buffer, size_t limit);

// Writes the buffer's bytes, replacing the file; false when any byte could not be written.
bool SaveDataFile(const QString& path, const ByteBuffer& buffer);
