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
