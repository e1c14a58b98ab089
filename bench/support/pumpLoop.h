#pragma once
// Runs the event loop (sleeping when it has nothing to do) until done answers true or the
// deadline passes, asking done every intervalMs.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

inline void Pump(const std::function<bool()>& done, int seconds, int intervalMs = 5) {
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(intervalMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
}
