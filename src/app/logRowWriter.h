#pragma once
// The output of a headless run's CSV log: rows gathered during a pass and written by Flush so
// that the output always ends after a whole row, also when the disk fills or the reader of a
// pipe goes away.
#include <QByteArray>
#include <cstddef>
#include <vector>

class LogRowWriter {
public:
    // fd is written to and not closed here; -1 writes nothing.
    explicit LogRowWriter(int fd = -1);
    bool IsOn() const { return fd >= 0; }
    // Append whole rows here, then mark where they end.
    QByteArray& Rows() { return pending; }
    void EndRows();
    // Writes the gathered rows; false once a write failed. After a failure nothing more is
    // written: a regular file is cut back to the end of its last whole row (a full disk takes
    // part of a row), and a pipe or device is written in slices that end on rows and that the
    // kernel takes whole (at most PIPE_BUF, or one longer row alone).
    bool Flush();
    bool Failed() const { return failed; }

private:
    bool WriteSome(const char* data, size_t count, size_t& written);

    int fd;
    bool failed = false;
    bool regular = false;
    QByteArray pending;
    std::vector<qsizetype> ends; // row ends within pending, ascending
};
