#pragma once
// The working set-up a project file keeps, as plain values: the texts and states the windows
// hold, the two data blocks and the trigger pages. The binding to the windows converts; this
// module knows no window.
#include "data/byteBuffer.h"

#include <QString>
#include <QStringList>
#include <vector>

// One trigger page: the bytes looked for, the answer sent back, and whether it takes part.
struct ProjectPage {
    ByteBuffer trigger;
    ByteBuffer sendData;
    // Pages that a load creates without naming them are enabled, as the page-add command
    // creates them.
    bool enabled = true;

    bool operator==(const ProjectPage&) const = default;
};

// The connection set-up: the main window's mode, address box and channel count, server mode's
// listen address and the relay's form, host and port (whether the relay is on is not kept:
// loading a file opens nothing). Each is written as an extra key line only when it differs
// from its default here, as the unattended mode is, so a default set-up's file is the plain
// format byte for byte; a load that finds no such line takes the default.
struct ProjectConnection {
    bool serverMode = true;
    QString host;
    int channels = 32;
    QString listenAddress; // empty: every address
    bool relayServerForm = true;
    QString relayHost;
    QString relayPort = QStringLiteral("1024");

    bool operator==(const ProjectConnection&) const = default;
};

// Defaults are the windows' initial state.
struct ProjectData {
    QString port = QStringLiteral("1024"); // the main window's port box text
    // Filled by a load only: every port value of the file in file order, each to be appended
    // to the port box's drop-down list (repeats included). The writer ignores it.
    QStringList portEntries;

    // View-mode selectors hold their current item text. A load stores one of the selector's
    // own three item texts, the first (hexadecimal) when the file names none of them.
    QString receiveViewMode = QString::fromUtf8(kViewModeItems[kViewHex]);
    QString sendViewMode = QString::fromUtf8(kViewModeItems[kViewHex]);
    QString customDataViewMode = QString::fromUtf8(kViewModeItems[kViewHex]);
    QString customTriggerTrigViewMode = QString::fromUtf8(kViewModeItemsHalfWidth[kViewHex]);
    QString customTriggerSrndViewMode = QString::fromUtf8(kViewModeItemsHalfWidth[kViewHex]);

    // Numeric box texts, as the boxes hold them. The writer writes each as a decimal integer
    // (its file default when the text is none); a load gives the decimal form of the file's
    // value or the default, except the interval, whose file text is kept unchanged.
    QString customInterval = QStringLiteral("10");
    QString customRandomMax = QStringLiteral("255");
    QString customRandomMin = QStringLiteral("0");
    QString customSinMax = QStringLiteral("127");
    QString customSinBase = QStringLiteral("0");
    QString customSinStep = QStringLiteral("5");
    QString customLinearBase = QStringLiteral("255");
    QString customLinearTarget = QStringLiteral("0");
    QString customLinearStep = QStringLiteral("1");

    bool customRepeat = false;
    bool customLinearTurn = false;
    bool receiveWordWrap = true;
    bool receiveReadOnly = true;
    bool sendWordWrap = true;
    // The main window's unattended mode. Written as one extra key line only while on, so a
    // file saved with the mode off is the plain format; a load that finds no such line turns
    // the mode off.
    bool unattended = false;
    ProjectConnection connection;

    ByteBuffer sendBuffer;
    ByteBuffer customData;
    // The window keeps at least one page; so does every load that reads a project.
    std::vector<ProjectPage> triggerPages = {ProjectPage{}};

    bool operator==(const ProjectData&) const = default;
};
