#pragma once
// A file descriptor closed on every way out of a scope.
#include <unistd.h>

namespace platform {

struct UniqueFd {
    int fd;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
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

} // namespace platform
