#include "data/dataFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    // The close of a written file can report a write the kernel deferred.
    bool Close() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

} // namespace

bool LoadDataFile(const QString& path, ByteBuffer& buffer) {
    const QByteArray name = QFile::encodeName(path);
    Fd file(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return false;
    struct stat st {};
    ByteBuffer bytes;
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(size_t(st.st_size));
    // Read to the end rather than trusting the size: files of /proc and pipes report none.
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    buffer.swap(bytes);
    return true;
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
