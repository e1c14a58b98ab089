#pragma once
// Programmer errors (a bad slot, panel or line index).
// QR_ASSERT stops a debug build at the call site and costs nothing in a release build: for
// conditions whose breach a release build survives anyway.
// QR_CHECK(cond, action) stops a debug build the same way; a release build says so on standard
// error and runs action (return a neutral value, skip the step), so that a broken invariant
// there costs one operation, not the process and the data it holds.
#include <cstdio>
#include <cstdlib>

#define QR_ASSERT_FAILED(text)                                                                               \
    (std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, __LINE__, text), std::abort())

#ifdef NDEBUG
#define QR_ASSERT(cond) ((void)0)
#define QR_CHECK(cond, action)                                                                               \
    if (cond) {                                                                                              \
    } else {                                                                                                 \
        std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                        \
        action;                                                                                              \
    }                                                                                                        \
    do {                                                                                                     \
    } while (0)
#else
#define QR_ASSERT(cond) ((cond) ? (void)0 : QR_ASSERT_FAILED(#cond))
#define QR_CHECK(cond, action)                                                                               \
    if (cond) {                                                                                              \
    } else {                                                                                                 \
        QR_ASSERT_FAILED(#cond);                                                                             \
        action;                                                                                              \
    }                                                                                                        \
    do {                                                                                                     \
    } while (0)
#endif
