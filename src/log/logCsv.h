#pragma once
// The log as a CSV file a spreadsheet opens: UTF-8 with a byte-order mark, CR LF line ends,
// one line per log record with its time (with its date, ISO 8601, where the record knows it),
// event, channel, byte count, hex dump and text.
// A field with a separator, a quote or a line break is quoted (its line breaks become LF, a
// spreadsheet's line break within a cell); one that a spreadsheet would take for a formula
// (=, +, -, @, a tab or CR first, also their full-width forms) gets a leading apostrophe.
#include "log/logRecords.h"
#include "log/logStore.h"

#include <QByteArray>
#include <QString>

// The byte-order mark and the heading line.
QByteArray LogCsvHeader();
// One record's line, CR LF included.
QByteArray LogCsvLine(const SOCKETDATA& record);
// A stored record's line, the same bytes as LogCsvLine(LogStore::RecordOf(row)), made without
// building the record's texts.
void AppendLogCsvLine(QByteArray& out, const LogStore::Row& row, platform::TextCode code = platform::TextCode::Cp932);

// Writes the header and the first count records of store to path, through a temporary file
// that replaces path only when every byte is written; false on any failure, an earlier file
// then unchanged, and *error (when given) the errno of the failure. The file is written in
// slices of about a megabyte.
bool SaveLogCsv(const QString& path, const LogStore& store, size_t count, int* error = nullptr);
