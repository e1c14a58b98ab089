#pragma once
// Waits for a condition with a deadline, processing Qt events (when a QCoreApplication
// exists) and running an optional step each round, e.g. a poll.
#include <chrono>
#include <functional>
#include <thread>

#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#endif

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                    const std::function<void()>& step = {}) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (step)
            step();
#if __has_include(<QCoreApplication>)
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// As WaitFor, but the deadline is for a stall: it starts again whenever progress() answers a new
// value, so that a long transfer takes what the machine's load makes it take (at most cap).
inline bool WaitWhileMoving(const std::function<bool()>& done, const std::function<size_t()>& progress,
                            std::chrono::milliseconds stall = std::chrono::seconds(30),
                            std::chrono::milliseconds cap = std::chrono::minutes(3)) {
    size_t last = progress();
    auto stalledAt = std::chrono::steady_clock::now() + stall;
    const bool ended = WaitFor(
        [&] {
            const size_t now = progress();
            if (now != last) {
                last = now;
                stalledAt = std::chrono::steady_clock::now() + stall;
            }
            return done() || std::chrono::steady_clock::now() > stalledAt;
        },
        cap);
    return ended && done();
}
