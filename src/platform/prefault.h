#pragma once
// Faults in a fresh block's pages with one system call, where filling it would take a fault
// per page. Only the whole pages inside the block are touched; a kernel without
// MADV_POPULATE_WRITE (before 5.14) refuses it and the pages fault in as they are filled.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

inline void PrefaultPages(void* block, size_t n) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (at + page - 1) / page * page, to = (at + n) / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)n;
#endif
}

} // namespace platform
