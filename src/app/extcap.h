#pragma once
// Wireshark's extcap calls: the program (or its launcher in an extcap folder) offers the interface
// "Quarlen", whose capture is a headless run streaming its pcapng into Wireshark's FIFO.
#include "app/commandLine.h"

#include <QString>
#include <QStringList>

inline constexpr const char* kExtcapInterface = "quarlen";

// Whether the arguments are one of Wireshark's calls rather than our own command line.
bool IsExtcapCall(const QStringList& arguments);

// What one call asks for.
struct ExtcapCall {
    enum class Kind { Interfaces, Dlts, Config, Capture };
    Kind kind = Kind::Interfaces;
    CommandLine run; // Capture: the headless run, its --pcap the FIFO
    QString error;   // non-empty: told on standard error, the call fails
};
ExtcapCall ParseExtcapCall(const QStringList& arguments);

// The answers Wireshark reads from standard output.
QString ExtcapInterfacesText();
QString ExtcapDltsText();
QString ExtcapConfigText();

// Answers the call (a capture runs until Wireshark stops it); the exit status. A capture needs a
// QCoreApplication.
int RunExtcap(const QStringList& arguments);
