#pragma once
// A large read-only byte range that costs the memory of one chunk: the chunk's pages mapped
// again and again, one after another. For views over buffers of several GiB.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

class RepeatedBytes {
public:
    // chunkSize must be a multiple of the page size.
    RepeatedBytes(const uint8_t* chunk, size_t chunkSize, size_t times) : size_(chunkSize * times) {
        const int fd = memfd_create("repeated", 0);
        if (fd < 0 || ftruncate(fd, off_t(chunkSize)) != 0 ||
            write(fd, chunk, chunkSize) != ssize_t(chunkSize)) {
            if (fd >= 0)
                close(fd);
            return;
        }
        void* area = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area != MAP_FAILED) {
            base_ = static_cast<uint8_t*>(area);
            for (size_t k = 0; k < times && base_; ++k)
                if (mmap(base_ + k * chunkSize, chunkSize, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
                    MAP_FAILED) {
                    munmap(base_, size_);
                    base_ = nullptr;
                }
        }
        close(fd);
    }
    ~RepeatedBytes() {
        if (base_)
            munmap(base_, size_);
    }
    RepeatedBytes(const RepeatedBytes&) = delete;
    RepeatedBytes& operator=(const RepeatedBytes&) = delete;

    const uint8_t* data() const { return base_; }
    uint64_t size() const { return base_ ? size_ : 0; }

private:
    uint8_t* base_ = nullptr;
    size_t size_;
};
