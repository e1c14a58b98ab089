#include "engine/passLoop.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {
// Every live loop; RequestIdlePass reaches them without anyone wiring it up.
std::vector<PassLoop*>& Loops() {
    static std::vector<PassLoop*> loops;
    return loops;
}
} // namespace

void RequestIdlePass() {
    for (PassLoop* loop : Loops())
        loop->RequestPass();
}

void PassWait::Watch(int fd, bool write) {
    if (fd < 0 || watchCount >= kMaxWatches)
        return;
    watches[static_cast<size_t>(watchCount++)] = PassWatch{fd, write};
}

PassLoop::PassLoop(std::function<PassWait()> pass, QObject* parent) : QObject(parent), pass(std::move(pass)) {
    soon = new QTimer(this);
    soon->setSingleShot(true);
    soon->setInterval(0);
    connect(soon, &QTimer::timeout, this, &PassLoop::Wake);
    later = new QTimer(this);
    later->setSingleShot(true);
    later->setTimerType(Qt::PreciseTimer); // a custom send interval is counted in milliseconds
    connect(later, &QTimer::timeout, this, &PassLoop::Wake);
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd >= 0) {
        notifier = new QSocketNotifier(epollFd, QSocketNotifier::Read, this);
        notifier->setEnabled(false);
        connect(notifier, &QSocketNotifier::activated, this, &PassLoop::Wake);
        // The timed pass on the same notifier: a timer descriptor fires on the millisecond
        // itself, where a millisecond Qt timer comes up to a millisecond late.
        timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = timerFd;
        if (timerFd >= 0 && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &ev) != 0) {
            ::close(timerFd);
            timerFd = -1;
        }
    }
    Loops().push_back(this);
}

PassLoop::~PassLoop() {
    std::erase(Loops(), this);
    delete notifier;
    if (timerFd >= 0)
        ::close(timerFd);
    if (epollFd >= 0)
        ::close(epollFd);
}

void PassLoop::Start() {
    running = true;
    soon->start();
}

void PassLoop::Stop() {
    running = false;
    soon->stop();
    later->stop();
    DisarmTimer();
    if (notifier)
        notifier->setEnabled(false);
}

bool PassLoop::IsAsleep() const {
    return running && !inPass && !soon->isActive();
}

void PassLoop::RequestPass() {
    if (inPass)
        asked = true;
    else if (running && !soon->isActive())
        soon->start();
}

void PassLoop::Wake() {
    if (!running)
        return;
    if (inPass) { // an event loop inside the pass; the pass in progress plans the next one
        asked = true;
        return;
    }
    RunPass();
}

void PassLoop::RunPass() {
    soon->stop();
    later->stop();
    DisarmTimer();
    if (notifier)
        notifier->setEnabled(false);
    asked = false;
    ++passes;
    timespec start{}, startCpu{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &startCpu);
    {
        // A pass that throws must not leave the loop believing it is still inside one.
        struct InPass {
            bool& flag;
            explicit InPass(bool& f) : flag(f) { flag = true; }
            ~InPass() { flag = false; }
        } scope(inPass);
        lastWait = pass ? pass() : PassWait{};
    }
    timespec end{}, endCpu{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &endCpu);
    auto us = [](const timespec& a, const timespec& b) {
        return (b.tv_sec - a.tv_sec) * int64_t(1000000) + (b.tv_nsec - a.tv_nsec) / 1000;
    };
    longestPassUs = std::max(longestPassUs, us(start, end));
    longestPassCpuUs = std::max(longestPassCpuUs, us(startCpu, endCpu));
    Plan();
}

void PassLoop::Plan() {
    if (!running) // stopped inside the pass (a box, the window closing)
        return;
    const PassWait& wait = lastWait;
    if (asked || wait.again) {
        soon->start();
        return;
    }
    SyncWatches(wait);
    if (watchedCount > 0) {
        // Still readable (a slot had more than one block, another client waits): no sleep.
        epoll_event ready{};
        if (::epoll_wait(epollFd, &ready, 1, 0) > 0) {
            soon->start();
            return;
        }
        notifier->setEnabled(true);
    }
    int due = wait.dueInMs;
    if (unwatchable && (due < 0 || due > 1))
        due = 1; // what cannot be waited on is polled, once a millisecond as before
    if (due == 0) {
        soon->start();
    } else if (due > 0) {
        if (ArmTimer(due))
            notifier->setEnabled(true);
        else
            later->start(due);
    }
}

// The millisecond clock counts whole milliseconds of the monotonic clock, so the pass due in
// `due` milliseconds is due at that many millisecond boundaries from now.
bool PassLoop::ArmTimer(int due) {
    if (timerFd < 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t atMs = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + due;
    itimerspec at{};
    at.it_value.tv_sec = atMs / 1000;
    at.it_value.tv_nsec = long(atMs % 1000) * 1000000;
    return ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
}

// Disarmed and read empty, so that an expiry left over cannot keep the notifier readable.
void PassLoop::DisarmTimer() {
    if (timerFd < 0)
        return;
    const itimerspec off{};
    ::timerfd_settime(timerFd, 0, &off, nullptr);
    uint64_t expiries = 0;
    while (::read(timerFd, &expiries, sizeof expiries) > 0) {
    }
}

// Descriptors come and go with the endpoints, and a closed one leaves the set by itself, so
// each one asked for is written again (a reused number must not pass for the old one).
void PassLoop::SyncWatches(const PassWait& wait) {
    for (int i = 0; i < watchedCount; ++i) {
        const int fd = watched[static_cast<size_t>(i)].fd;
        const bool kept = std::any_of(wait.watches.begin(), wait.watches.begin() + wait.watchCount,
                                      [fd](const PassWatch& w) { return w.fd == fd; });
        if (!kept)
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    }
    watchedCount = 0;
    unwatchable = epollFd < 0 && wait.watchCount > 0;
    for (int i = 0; i < wait.watchCount && epollFd >= 0; ++i) {
        const PassWatch& w = wait.watches[static_cast<size_t>(i)];
        epoll_event ev{};
        ev.events = EPOLLIN | (w.write ? EPOLLOUT : 0u);
        ev.data.fd = w.fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, w.fd, &ev) != 0 &&
            (errno != ENOENT || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, w.fd, &ev) != 0)) {
            unwatchable = true;
            continue;
        }
        watched[static_cast<size_t>(watchedCount++)] = w;
    }
}
