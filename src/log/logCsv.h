#pragma once
// The log as a CSV file a spreadsheet opens: UTF-8 with a byte-order mark, CR LF line ends,
// one line per log record with its time, event, channel, byte count, hex dump and text.
#include "log/logRecords.h"

#include <QByteArray>

// The byte-order mark and the heading line.
QByteArray LogCsvHeader();
// One record's line, CR LF included.
QByteArray LogCsvLine(const SOCKETDATA& record);
// Appends the lines of the records that one AddLog call makes (as BuildLogRecords does);
// answers how many.
int AppendLogCsv(QByteArray& out, uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes,
                 const QString& time, const QString& sourceText, const QString& peerAddress);
