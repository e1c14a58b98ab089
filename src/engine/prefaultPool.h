#pragma once
// Threads that fault in the pages the pass's appends are about to write, several buffers at
// once on other cores, while the pass waits: with many connections the first touch of the
// memory that keeps their bytes is most of a pass. The pass hands over ranges only of buffers
// it does not change meanwhile (Run returns when every range is in), so nothing races it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PrefaultPool {
public:
    struct Range {
        uint8_t* from = nullptr;
        size_t bytes = 0;
    };
    // threads: helpers beside the caller (0: the caller does it all, as without the pool),
    // started at the first run that has work for them.
    explicit PrefaultPool(int threads);
    ~PrefaultPool();
    PrefaultPool(const PrefaultPool&) = delete;
    PrefaultPool& operator=(const PrefaultPool&) = delete;

    // Faults in every range, the caller taking its share; returns once all are in.
    void Run(const std::vector<Range>& ranges);
    // The helpers a session starts: the cores beside the pass thread, at most 7.
    static int DefaultThreads();

private:
    void Work();
    bool TakeOne(); // one range of the current run, false when none is left

    int wanted = 0;
    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable wake, done;
    const std::vector<Range>* current = nullptr;
    size_t next = 0, finished = 0;
    uint64_t generation = 0;
    bool stopping = false;
};
