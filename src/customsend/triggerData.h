#pragma once
// One trigger page: the bytes to look for in received data and the answer sent back. The
// custom send and the project file share this one value.
#include "data/byteBuffer.h"

struct TRIGGERDATA {
    ByteBuffer trigger;
    ByteBuffer sendData;
    // New records take part in matching, as every page the user adds does.
    bool enabled = true;

    bool operator==(const TRIGGERDATA&) const = default;
};
