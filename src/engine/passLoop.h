#pragma once
// Drives the idle passes: the window and the headless runner both hand it their pass and let
// it decide when the next one runs. No pass runs while one of our message boxes is up.
//
// Between passes the loop goes back to the event loop and then either runs the next pass at
// once (the last one left work behind: bytes still waiting, a slot that came or went, a
// request), or sleeps on the sockets the pass serves and on the time of the next timed pass.
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

class QSocketNotifier;

// Something a pass serves changed outside a pass (a connect, a send, a mode switch, the relay,
// the channel count, custom sending): every running pass loop runs a pass soon.
void RequestIdlePass();
class QTimer;

// A descriptor to wake for: readable, and writable too when write is set.
struct PassWatch {
    int fd = -1;
    bool write = false;
};

// What the loop waits for after a pass.
struct PassWait {
    static constexpr int kMaxWatches = 4;
    bool again = false; // run the next pass at once
    int dueInMs = -1;   // run a pass after this many milliseconds; -1: no timed pass
    std::array<PassWatch, kMaxWatches> watches{};
    int watchCount = 0;
    void Watch(int fd, bool write = false);
};

class PassLoop : public QObject {
public:
    // pass answers what to wait for before the next one.
    explicit PassLoop(std::function<PassWait()> pass, QObject* parent = nullptr);
    ~PassLoop() override;

    // Start runs a first pass as soon as the event loop turns; Stop cancels any waiting.
    void Start();
    void Stop();
    bool IsRunning() const { return running; }
    // One pass now, as the loop would run it (benchmarks and tests drive passes themselves);
    // a running loop then plans its next pass.
    void RunPass();
    // A pass soon (the next event loop turn): a command changed what the passes serve.
    // Asked during a pass, the next pass follows at once. A stopped loop ignores it (Start
    // runs a pass anyway).
    void RequestPass();

    uint64_t PassCount() const { return passes; }
    // The longest pass so far, in microseconds of wall time and of this thread's CPU time
    // (benchmarks: a long pass of little CPU was preempted); ResetLongestPass starts over.
    int64_t LongestPassUs() const { return longestPassUs; }
    int64_t LongestPassCpuUs() const { return longestPassCpuUs; }
    void ResetLongestPass() { longestPassUs = longestPassCpuUs = 0; }
    // Asleep: no pass is scheduled, only the sockets or a timer can wake the loop.
    bool IsAsleep() const;

private:
    void Wake();
    void Plan();
    void SyncWatches(const PassWait& wait);
    bool ArmTimer(int dueMs);
    void DisarmTimer();

    std::function<PassWait()> pass;
    PassWait lastWait;
    QTimer* soon;  // zero interval: the next pass after this event loop turn
    QTimer* later; // the next timed pass
    int epollFd = -1; // the watched descriptors, behind one notifier
    QSocketNotifier* notifier = nullptr;
    int timerFd = -1; // the next timed pass, in the epoll set
    std::array<PassWatch, PassWait::kMaxWatches> watched{};
    int watchedCount = 0;
    bool unwatchable = false; // a descriptor could not be watched
    bool running = false;
    bool inPass = false;
    bool asked = false;
    uint64_t passes = 0;
    int64_t longestPassUs = 0;
    int64_t longestPassCpuUs = 0;
};
