#pragma once
// Threads that take part of a pass's work onto the other cores while the pass waits: the reads
// of many sockets that all have bytes, and the first touch of the pages the appends are about to
// write. The pass hands over only work that nothing else touches meanwhile (ForEach returns
// when all of it is done), so nothing races it and the order an observer sees stays the pass's.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HelperPool {
public:
    struct Range {
        uint8_t* from = nullptr;
        size_t bytes = 0;
    };
    // threads: helpers beside the caller (0: the caller does it all, as without the pool),
    // started at the first call that has work for them.
    explicit HelperPool(int threads);
    ~HelperPool();
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // job(0) .. job(count - 1), on the helpers and the caller; returns once all are done. One
    // job runs on the caller alone.
    void ForEach(size_t count, const std::function<void(size_t)>& job);
    // Faults in every range's pages. One range stays on the caller: shared out, one buffer's
    // pages came in slower (the helpers contend for the same pages' allocation).
    void Prefault(const std::vector<Range>& ranges);
    // The helpers a session starts: a quarter of the cores, at most 3.
    static int DefaultThreads();

private:
    void Work();
    bool TakeOne(); // one job of the current call, false when none is left

    int wanted = 0;
    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(size_t)>* current = nullptr;
    size_t count = 0, next = 0, finished = 0;
    uint64_t generation = 0;
    bool stopping = false;
};
