#pragma once
// QR_ASSERT(cond): a broken invariant or an argument no caller may pass stops a debug
// build on the spot; a release build (NDEBUG) skips the check and goes on with the
// code's safe answer.
#include <cstdio>
#include <cstdlib>

namespace net {
[[noreturn]] inline void AssertFailed(const char* cond, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, cond);
    std::abort();
}
} // namespace net

#ifdef NDEBUG
#define QR_ASSERT(cond) ((void)0)
#else
#define QR_ASSERT(cond) ((cond) ? (void)0 : ::net::AssertFailed(#cond, __FILE__, __LINE__))
#endif
