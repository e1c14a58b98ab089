#pragma once
// Programmer errors (a bad slot, panel or line index): stop a debug build at the call site,
// cost nothing in a release build.
#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#define QR_ASSERT(cond) ((void)0)
#else
#define QR_ASSERT(cond)                                                                                  \
    ((cond) ? (void)0                                                                                    \
            : (std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, __LINE__, #cond),         \
               std::abort()))
#endif
