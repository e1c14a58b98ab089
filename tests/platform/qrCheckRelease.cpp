// QR_CHECK as a release build has it, whatever this build's type.
#ifndef NDEBUG
#define NDEBUG
#endif
#include "platform/qrAssert.h"

int ReleaseCheckedRead(const int* table, int size, int i) {
    QR_CHECK(i >= 0 && i < size, return -1);
    return table[i];
}
