#pragma once
// The working set-up a project file keeps, as plain values: the texts and states the windows
// hold, the two data blocks and the trigger pages. The binding to the windows converts; this
// module knows no window.
#include "customsend/sequences.h"
#include "customsend/triggerData.h"
#include "data/byteBuffer.h"
#include "data/editorOptions.h"
#include "platform/codePage.h"
#include "rules/ruleSet.h"

#include <QString>
#include <QStringList>
#include <vector>

// The connection set-up: the main window's mode, address box and channel count, server mode's
// listen address and the relay's form, host and port (whether the relay is on is not kept:
// loading a file opens nothing). Each is written as an extra key line only when it differs
// from its default here, as the unattended mode is, so a default set-up's file is the plain
// format byte for byte; a load that finds no such line keeps the present value.
struct ProjectConnection {
    bool serverMode = true;
    QString host;
    int channels = 32;
    QString listenAddress; // empty: every address
    bool relayServerForm = true;
    QString relayHost;
    QString relayPort = QStringLiteral("1024");
    bool udp = false;       // the transport: UDP instead of TCP
    bool broadcast = false; // UDP: sends to broadcast addresses allowed
    QString multicastGroup; // UDP server mode: the group joined, empty for none

    bool operator==(const ProjectConnection&) const = default;
};

// TLS over the connection: on, with its files (empty: none) and checks. Written as extra key
// lines only while on, so a project without TLS is the plain format; a load that finds no
// such line keeps the present value.
struct ProjectTls {
    bool on = false;
    QString certFile = {}, keyFile = {}, caFile = {};
    bool insecure = false;    // the client does not check the server's certificate
    bool requestCert = false; // the server asks its clients for certificates

    bool operator==(const ProjectTls&) const = default;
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

    // The custom send's numeric box texts, as the boxes hold them, and its two check boxes. The
    // writer writes each text as a decimal integer (the box's initial text when it is none); a
    // load gives the decimal form of the file's value or that default, except the interval,
    // whose file text is kept unchanged.
    CustomSendValues custom;
    EditorOptions editors;
    // The main window's unattended mode. Written as one extra key line only while on, so a
    // file saved with the mode off is the plain format; a load that finds no such line keeps
    // the present mode.
    bool unattended = false;
    // The response rules. Written as extra key lines only when there are any (a file saved
    // without rules is the plain format); a load without such lines has none.
    rules::RuleSet rules;
    // The device script's text (Lua), one extra key line only when there is one.
    std::string script;
    // The capture's limit in MiB (1..65536), one extra key line only when not the default.
    int captureLimitMiB = 64;
    // What the channel buffers hold together, in MiB (1..65536); one key line only when not
    // the default.
    int bufferLimitMiB = 1024;
    // Boxes of communication events shown while a device simulation answers (by default they
    // are notices, as in the unattended mode); one key line only while on.
    bool deviceBoxes = false;
    ProjectConnection connection;
    ProjectTls tls;
    // The peer's code page: one extra key line only away from CP932.
    platform::TextCode textCode = platform::TextCode::Cp932;

    ByteBuffer sendBuffer;
    ByteBuffer customData;
    // The window keeps at least one page; so does every load that reads a project. Pages that
    // a load creates without naming them are enabled, as the page-add command creates them.
    std::vector<TRIGGERDATA> triggerPages = {TRIGGERDATA{}};
    // Set by a load whose pages end above the reader's limit: the count the file asks for
    // (saturated); the pages are then not made and the load is refused. 0 otherwise.
    uint64_t pagesAboveLimit = 0;

    bool operator==(const ProjectData&) const = default;
};
