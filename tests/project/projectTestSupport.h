/*
 * Turns project values into readable text for failed assertions and gives tests the raw content of
 * stored project files. GoogleTest finds the PrintTo overloads by argument-dependent lookup, so
 * each must stay in the namespace of the type it prints. The printer for a whole project hands its
 * pages to the page printer, and both write their buffers through PrintBytes, which shortens long
 * ones.
 */
#pragma once
// Helpers shared by the project file tests: readable failure output and the test files.
#include "project/projectFormat.h"

#include <QString>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

inline QString U8(const char* text) {
    return QString::fromUtf8(text);
}
inline QString FullItem(int i) {
    return QString::fromUtf8(kViewModeItems[i]);
}
inline QString HalfItem(int i) {
    return QString::fromUtf8(kViewModeItemsHalfWidth[i]);
}

inline std::string FilePath(const std::string& name) {
    return std::string(QUARLEN_PROJECT_FILES) + "/" + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a wrong name
// shows up only in later checks.
inline std::string FileBytes(const std::string& name) {
    // Binary mode keeps CR LF pairs as stored; text mode on Windows would turn them into LF.
    std::ifstream in(FilePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PrintBytes(const ByteBuffer& b, std::ostream* os) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    *os << "{";
    // A buffer of 65 bytes prints its first 64 and then "... (65 bytes)", so the full size can
    // still be compared.
    for (size_t i = 0; i < b.size() && i < 64; ++i)
        *os << (i ? " " : "") << kHex[b[i] >> 4] << kHex[b[i] & 15];
    if (b.size() > 64)
        *os << " ... (" << b.size() << " bytes)";
    *os << "}";
}

inline void PrintTo(const TRIGGERDATA& p, std::ostream* os) {
    *os << "page{trigger ";
    PrintBytes(p.trigger, os);
    *os << ", sendData ";
    PrintBytes(p.sendData, os);
    *os << (p.enabled ? ", enabled}" : ", disabled}");
}

inline void PrintTo(const ProjectData& d, std::ostream* os) {
    // The quotes make empty strings and stray spaces visible.
    auto q = [](const QString& s) { return "\"" + s.toStdString() + "\""; };
    *os << "\n  port " << q(d.port) << " entries [" << q(d.portEntries.join(QStringLiteral("|"))) << "]"
        << "\n  views " << q(d.receiveViewMode) << " " << q(d.sendViewMode) << " " << q(d.customDataViewMode)
        << " " << q(d.customTriggerTrigViewMode) << " " << q(d.customTriggerSrndViewMode) << "\n  numbers "
        << q(d.custom.interval) << " " << q(d.custom.randomMax) << " " << q(d.custom.randomMin) << " "
        << q(d.custom.sineAmplitude) << " " << q(d.custom.sineBase) << " " << q(d.custom.sineStep) << " "
        << q(d.custom.linearBase) << " " << q(d.custom.linearTarget) << " " << q(d.custom.linearStep)
        << "\n  flags repeat " << d.custom.repeat << " turn " << d.custom.linearTurn << " rwrap "
        << d.editors.receiveWordWrap << " rro " << d.editors.receiveReadOnly << " swrap " << d.editors.sendWordWrap << "\n  send ";
    PrintBytes(d.sendBuffer, os);
    *os << " custom ";
    PrintBytes(d.customData, os);
    *os << "\n  " << d.triggerPages.size() << " pages:";
    // At most eight pages are written, but the count printed before them is the full one.
    for (size_t i = 0; i < d.triggerPages.size() && i < 8; ++i) {
        *os << " ";
        PrintTo(d.triggerPages[i], os);
    }
    *os << "\n";
}

inline const char* LoadName(ProjectLoad r) {
    switch (r) {
    case ProjectLoad::Ok:
        return "Ok";
    case ProjectLoad::CannotRead:
        return "CannotRead";
    case ProjectLoad::NotProject:
        return "NotProject";
    case ProjectLoad::Stopped:
        return "Stopped";
    case ProjectLoad::TooLarge:
        return "TooLarge";
    }
    // Reached only by a value outside the named results, such as a bad cast.
    return "?";
}
inline void PrintTo(ProjectLoad r, std::ostream* os) {
    *os << LoadName(r);
}
