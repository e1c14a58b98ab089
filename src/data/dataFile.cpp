#include "data/dataFile.h"

#include "platform/uniqueFd.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = platform::UniqueFd;

// 10737418 as "10,737,418".
QString GroupedDigits(size_t n) {
    QString digits = QString::number(qulonglong(n));
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return digits;
}

} // namespace

size_t EditorTextLength(size_t count, int viewMode) {
    if (viewMode == kViewAscii || count == 0)
        return count;
    // As the codec: "%02X " or "%03d " a byte, CR LF before every 16th.
    const size_t width = viewMode == kViewHex ? 3 : 4;
    return count * width + (count - 1) / 16 * 2;
}

size_t DataFileLimit(int viewMode) {
    // The text grows with the bytes: the last count whose text still fits.
    size_t low = 0, high = kMaxEditorText;
    while (low < high) {
        const size_t mid = low + (high - low + 1) / 2;
        if (EditorTextLength(mid, viewMode) <= kMaxEditorText)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

QString DataFileTooLargeText(const QString& path, int viewMode) {
    const int item = viewMode >= kViewHex && viewMode <= kViewAscii ? viewMode : kViewDecimal;
    const QString text =
        QCoreApplication::translate("DataFile", "ファイル'%1'は大きすぎるため読み込めません。\n") +
        QCoreApplication::translate("DataFile", "表示形式「%2」で読み込めるのは %3 バイトまでです。");
    return text.arg(path, QString::fromUtf8(kViewModeItems[item]), GroupedDigits(DataFileLimit(viewMode)));
}

DataFileLoad LoadDataFile(const QString& path, ByteBuffer& buffer, int viewMode) {
    return LoadDataFileUpTo(path, buffer, DataFileLimit(viewMode));
}

DataFileLoad LoadDataFileUpTo(const QString& path, ByteBuffer& buffer, size_t limit) {
    const QByteArray name = QFile::encodeName(path);
    // Only regular files, decided before opening: opening a pipe without a writer blocks, and
    // opening a device can act on it.
    struct stat st {};
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return DataFileLoad::Failed;
    if (uint64_t(st.st_size) > limit)
        return DataFileLoad::TooLarge;
    // Non-blocking, and asked again of what was opened: the path may have changed meanwhile,
    // and some files of /proc block a read.
    Fd file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return DataFileLoad::Failed;
    if (uint64_t(st.st_size) > limit)
        return DataFileLoad::TooLarge;
    ByteBuffer bytes;
    bytes.reserve(size_t(st.st_size));
    // Read to the end rather than trusting the size (files of /proc report none), but never
    // more than one byte past the limit, which tells a file too large.
    const size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    uint8_t chunk[65536];
    while (bytes.size() < most) {
        const ssize_t got = ::read(file.fd, chunk, std::min(sizeof chunk, most - bytes.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return DataFileLoad::Failed;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (bytes.size() > limit)
        return DataFileLoad::TooLarge;
    buffer.swap(bytes);
    return DataFileLoad::Ok;
}

bool SaveDataFile(const QString& path, const ByteBuffer& buffer) {
    const QByteArray name = QFile::encodeName(path);
    Fd file(::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0)
        return false;
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t put = ::write(file.fd, buffer.data() + done, buffer.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0)
            return false;
        done += size_t(put);
    }
    return file.Close();
}
