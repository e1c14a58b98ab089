#pragma once
// Readable QString and ByteBuffer output in test failures, and short ways to write bytes.
#include "data/byteBuffer.h"

#include <QString>
#include <cstdio>
#include <initializer_list>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        char buf[12];
        if (u == '\r')
            *os << "\\r";
        else if (u == '\n')
            *os << "\\n";
        else if (u >= 0x20 && u < 0x7F)
            *os << char(u);
        else {
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
            *os << buf;
        }
    }
    *os << '"';
}

inline ByteBuffer Bytes(std::initializer_list<int> values) {
    ByteBuffer b;
    for (int v : values)
        b.push_back(uint8_t(v));
    return b;
}

// Every byte value once, then runs of CR, LF and 0 in the orders a stream can bring them.
inline ByteBuffer MixedBuffer() {
    ByteBuffer b;
    for (int v = 0; v < 256; ++v)
        b.push_back(uint8_t(v));
    for (int v : {0x0D, 0x0A, 0x0D, 0x0D, 0x0A, 0x0A, 0x00, 0x0D, 0x00, 0x00, 0x0A,
                  0x41, 0x0D, 0x00, 0x0D, 0x0A, 0x0A, 0x82, 0xA0, 0x00, 0x0D})
        b.push_back(uint8_t(v));
    return b;
}
