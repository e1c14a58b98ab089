// Growing a channel buffer 1 KiB at a time, as the receive step does: the slowest append (a
// growth) and the mean, ByteBuffer against the std::vector it replaced; and 100 buffers
// growing side by side, the slowest round of one append to each (one reception of 100 slots).
#include "data/byteBuffer.h"

#include "benchSupport.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Buffer> void BM_GrowOne(benchmark::State& state) {
    const size_t total = size_t(state.range(0)) << 20;
    const std::vector<uint8_t> block = RandomBytes(1024);
    double slowest = 0, sum = 0;
    size_t appends = 0;
    for (auto _ : state) {
        Buffer b;
        while (b.size() < total) {
            const auto t0 = Clock::now();
            b.insert(b.end(), block.begin(), block.end());
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            slowest = std::max(slowest, us);
            sum += us;
            ++appends;
        }
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["slowest_us"] = slowest;
    state.counters["mean_us"] = sum / double(appends);
}

template <class Buffer> void BM_Grow100(benchmark::State& state) {
    const size_t total = size_t(state.range(0)) << 20;
    const std::vector<uint8_t> block = RandomBytes(1024);
    double slowest = 0;
    for (auto _ : state) {
        std::vector<Buffer> buffers(100);
        for (size_t done = 0; done < total; done += block.size()) {
            const auto t0 = Clock::now();
            for (Buffer& b : buffers)
                b.insert(b.end(), block.begin(), block.end());
            slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        benchmark::DoNotOptimize(buffers.data());
    }
    state.counters["slowest_round_us"] = slowest;
}

using Vector = std::vector<uint8_t>;
BENCHMARK(BM_GrowOne<ByteBuffer>)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowOne<Vector>)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grow100<ByteBuffer>)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grow100<Vector>)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
