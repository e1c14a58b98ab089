#pragma once
// Data files: the raw bytes of one block, nothing else.
#include "data/byteBuffer.h"

#include <QString>

// Replaces buffer by the file's bytes; false, buffer unchanged, when it cannot be read whole.
bool LoadDataFile(const QString& path, ByteBuffer& buffer);
// Writes the buffer's bytes, replacing the file; false when any byte could not be written.
bool SaveDataFile(const QString& path, const ByteBuffer& buffer);
