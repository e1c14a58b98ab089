#include "project/projectFile.h"

#include "platform/fileReplace.h"
#include "platform/uniqueFd.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = platform::UniqueFd;

// The header is checked on the first block, so that a large file of something else is not
// read at all. Ok: bytes hold the whole file, read to its end rather than trusting its size,
// as it may grow meanwhile (never past the limit).
ProjectLoad ReadBounded(const QByteArray& name, std::string& bytes) {
    constexpr size_t kFirstBlock = 4096;
    // Non-blocking, so that opening a pipe with no writer does not wait for one.
    Fd file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return ProjectLoad::CannotRead;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return ProjectLoad::CannotRead;
    const size_t limit = size_t(kMaxProjectFileBytes);
    // One byte more than the size (up to one past the limit), so that the end shows without
    // growing (and copying) the buffer.
    bytes.resize(std::min(size_t(kFirstBlock), size_t(std::min<off_t>(st.st_size, off_t(limit))) + 1));
    size_t done = 0;
    bool checked = false;
    for (;;) {
        if (done == bytes.size()) {
            if (!checked && !StartsAsProject(bytes))
                return ProjectLoad::NotProject;
            checked = true;
            if (done > limit || size_t(st.st_size) > limit)
                return ProjectLoad::TooLarge;
            const size_t want = std::max(done + 65536, size_t(st.st_size) + 1);
            bytes.resize(std::min(want, limit + 1));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ProjectLoad::CannotRead;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    bytes.resize(done);
    if (done > limit)
        return ProjectLoad::TooLarge;
    return ProjectLoad::Ok;
}

} // namespace

bool SaveProjectFile(const QString& path, const ProjectData& data) {
    return platform::ReplaceFile(QFile::encodeName(path).toStdString(), WriteProject(data));
}

ProjectLoad LoadProjectFile(const QString& path, ProjectData& data) {
    std::string bytes;
    const ProjectLoad read = ReadBounded(QFile::encodeName(path), bytes);
    if (read != ProjectLoad::Ok)
        return read;
    return ReadProject(bytes, data);
}

QString TooLargeProjectText() {
    return QStringLiteral("プロジェクトファイルが大きすぎるため読み込めません（上限%1MiB）")
        .arg(kMaxProjectFileBytes >> 20);
}
