#include "app/logRowWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A reader that stopped reading without closing holds the run at most this long per write.
constexpr int kBlockedWriteMs = 5000;
} // namespace

LogRowWriter::LogRowWriter(int fd) : fd(fd) {
    struct stat st {};
    regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void LogRowWriter::EndRows() {
    if (ends.empty() || ends.back() != pending.size())
        ends.push_back(pending.size());
}

// One write, waiting (bounded) while a non-blocking output is full; false on a failure.
bool LogRowWriter::WriteSome(const char* data, size_t count, size_t& written) {
    for (;;) {
        const ssize_t n = ::write(fd, data, count);
        if (n > 0) {
            written = size_t(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do
                rc = ::poll(&p, 1, kBlockedWriteMs);
            while (rc < 0 && errno == EINTR);
            if (rc > 0 && (p.revents & POLLOUT))
                continue;
        }
        return false;
    }
}

bool LogRowWriter::Flush() {
    const qsizetype size = ends.empty() ? 0 : ends.back(); // bytes after the last mark are no row yet
    if (failed || size == 0) {
        pending.remove(0, size);
        ends.clear();
        return !failed;
    }
    // Where a cut-back file ends: the offset the rows start at.
    off_t base = -1;
    if (regular) {
        struct stat st {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND))
            base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
        else
            base = ::lseek(fd, 0, SEEK_CUR);
    }
    qsizetype done = 0;
    size_t next = 0; // the first row end past done
    while (done < size) {
        while (next < ends.size() && ends[next] <= done)
            ++next;
        qsizetype stop = size;
        if (!regular) {
            // Rows up to PIPE_BUF together, else the next row alone: either goes whole.
            const auto last = std::upper_bound(ends.begin() + qsizetype(next), ends.end(), done + PIPE_BUF);
            stop = last == ends.begin() + qsizetype(next) ? ends[next] : *(last - 1);
        }
        size_t written = 0;
        if (!WriteSome(pending.constData() + done, size_t(stop - done), written)) {
            failed = true;
            break;
        }
        done += qsizetype(written);
    }
    if (failed && regular && base >= 0) {
        const auto whole = std::upper_bound(ends.begin(), ends.end(), done);
        const qsizetype keep = whole == ends.begin() ? 0 : *(whole - 1);
        if (keep < done && ::ftruncate(fd, base + off_t(keep)) == 0)
            ::lseek(fd, base + off_t(keep), SEEK_SET);
    }
    pending.remove(0, size);
    ends.clear();
    return !failed;
}
