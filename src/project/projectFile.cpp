#include "project/projectFile.h"

#include "platform/uniqueFd.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0)
            return false;
        done += size_t(put);
    }
    return true;
}

// The file a save replaces: a symbolic link's target, so the link stays a link.
std::string SaveTarget(const QByteArray& name) {
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(name.constData(), resolved))
            return resolved;
    }
    return name.toStdString();
}

// Creates a new file beside target, named after it and hidden; the open applies the umask
// as a plain create would.
int CreateBeside(const std::string& target, std::string& tempName) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Short enough that the suffix never pushes a valid name past the length limit.
    const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tempName =
            dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool ReplaceFile(const QByteArray& name, std::string_view bytes) {
    if (name.isEmpty())
        return false;
    const std::string target = SaveTarget(name);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // A plain create would fail on these; a rename would not, so ask first.
    if (exists && (S_ISDIR(old.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return false;
    std::string tempName;
    Fd file(CreateBeside(target, tempName));
    if (file.fd < 0)
        return false;
    if (exists)
        (void)::fchmod(file.fd, old.st_mode & 07777);
    // EINVAL: a file system that has nothing to sync.
    const bool written =
        WriteAll(file.fd, bytes) && (::fsync(file.fd) == 0 || errno == EINVAL) && file.Close();
    if (!written || ::rename(tempName.c_str(), target.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    return true;
}

} // namespace

bool SaveProjectFile(const QString& path, const ProjectData& data) {
    return ReplaceFile(QFile::encodeName(path), WriteProject(data));
}

ProjectLoad LoadProjectFile(const QString& path, ProjectData& data) {
    std::string bytes;
    if (!ReadWhole(QFile::encodeName(path), bytes))
        return ProjectLoad::CannotRead;
    return ReadProject(bytes, data);
}
