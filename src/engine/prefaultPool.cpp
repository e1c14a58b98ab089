#include "engine/prefaultPool.h"

#include "platform/prefault.h"

#include <algorithm>

PrefaultPool::PrefaultPool(int threads) : wanted(std::max(0, threads)) {}

PrefaultPool::~PrefaultPool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers)
        t.join();
}

int PrefaultPool::DefaultThreads() {
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, 7);
}

bool PrefaultPool::TakeOne() {
    Range r;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (current == nullptr || next >= current->size())
            return false;
        r = (*current)[next++];
    }
    platform::PrefaultPages(r.from, r.bytes);
    bool all = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        all = ++finished == current->size();
    }
    if (all)
        done.notify_all();
    return true;
}

void PrefaultPool::Run(const std::vector<Range>& ranges) {
    // One range stays on the caller: shared out, one buffer's pages came in slower (the
    // helpers contend for the same pages' allocation).
    if (wanted == 0 || ranges.size() < 2) {
        for (const Range& r : ranges)
            platform::PrefaultPages(r.from, r.bytes);
        return;
    }
    while (int(helpers.size()) < wanted)
        helpers.emplace_back([this] { Work(); });
    {
        std::lock_guard<std::mutex> hold(lock);
        current = &ranges;
        next = finished = 0;
        ++generation;
    }
    wake.notify_all();
    while (TakeOne()) {
    }
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished == ranges.size(); });
    current = nullptr;
}

void PrefaultPool::Work() {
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
