#include "project/projectFile.h"

#include "platform/fileReplace.h"
#include "platform/uniqueFd.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = platform::UniqueFd;

bool ReadWhole(const QByteArray& name, std::string& bytes) {
    // Non-blocking, so that opening a pipe with no writer does not wait for one.
    Fd file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // One byte more than the size, so that the end shows without growing (and copying) the
    // buffer; read to the end rather than trusting the size, as the file may grow meanwhile.
    bytes.resize(size_t(st.st_size) + 1);
    size_t done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536);
        const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    bytes.resize(done);
    return true;
}

} // namespace

bool SaveProjectFile(const QString& path, const ProjectData& data) {
    return platform::ReplaceFile(QFile::encodeName(path).toStdString(), WriteProject(data));
}

ProjectLoad LoadProjectFile(const QString& path, ProjectData& data) {
    std::string bytes;
    if (!ReadWhole(QFile::encodeName(path), bytes))
        return ProjectLoad::CannotRead;
    return ReadProject(bytes, data);
}
