#include "engine/helperPool.h"

#include "platform/prefault.h"

#include <algorithm>

HelperPool::HelperPool(int threads) : wanted(std::max(0, threads)) {}

HelperPool::~HelperPool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers)
        t.join();
}

// Few: the pass waits for every job it handed out, and on a busy machine a helper that waits
// for a core holds the pass (with 7 of them at a load of 30, passes of 4 ms CPU took 20-80 ms).
int HelperPool::DefaultThreads() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores / 4, 0, 3);
}

bool HelperPool::TakeOne() {
    size_t i = 0;
    const std::function<void(size_t)>* job = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (current == nullptr || next >= count)
            return false;
        i = next++;
        job = current;
    }
    (*job)(i);
    bool all = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        all = ++finished == count;
    }
    if (all)
        done.notify_all();
    return true;
}

void HelperPool::ForEach(size_t n, const std::function<void(size_t)>& job) {
    if (wanted == 0 || n < 2) {
        for (size_t i = 0; i < n; ++i)
            job(i);
        return;
    }
    while (int(helpers.size()) < wanted)
        helpers.emplace_back([this] { Work(); });
    {
        std::lock_guard<std::mutex> hold(lock);
        current = &job;
        count = n;
        next = finished = 0;
        ++generation;
    }
    wake.notify_all();
    while (TakeOne()) {
    }
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished == count; });
    current = nullptr;
}

void HelperPool::Prefault(const std::vector<Range>& ranges) {
    ForEach(ranges.size(), [&ranges](size_t i) { platform::PrefaultPages(ranges[i].from, ranges[i].bytes); });
}

void HelperPool::Work() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return stopping || (generation != seen && current != nullptr); });
            if (stopping)
                return;
            seen = generation;
        }
        while (TakeOne()) {
        }
    }
}
