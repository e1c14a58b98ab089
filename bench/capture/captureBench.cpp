// The capture store's cost per reception (time and heap) and the pcapng export's speed.
#include "benchSupport.h"
#include "capture/pcapngWriter.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Medians with the spread: min and max beside the mean and median.
benchmark::internal::Benchmark* Spread(benchmark::internal::Benchmark* b) {
    return b
        ->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond);
}

CaptureConnection Loopback(int channel) {
    CaptureConnection c;
    c.channel = channel;
    ParseCaptureAddress("127.0.0.1", c.local.address);
    ParseCaptureAddress("127.0.0.1", c.peer.address);
    c.local.port = 5020;
    c.peer.port = uint16_t(40000 + channel);
    return c;
}

// 100 connections, receptions of size bytes in turn, one send of 16 bytes after every tenth,
// 250 µs apart: payload bytes in all.
void Fill(CaptureStore& s, size_t size, uint64_t payload) {
    std::vector<uint32_t> ids;
    int64_t t = CaptureNowUs();
    for (int i = 0; i < 100; ++i)
        ids.push_back(s.Open(Loopback(i), t));
    const auto bytes = Block(size), answer = Block(16);
    uint64_t n = 0;
    for (uint64_t i = 0; n < payload; ++i) {
        s.Add(ids[i % 100], CaptureKind::Received, bytes, t += 250);
        n += size;
        if (i % 10 == 9) {
            s.Add(ids[i % 100], CaptureKind::Sent, answer, t += 250);
            n += 16;
        }
    }
}

// Adding one reception; the heap and header bytes per reception beside its bytes, over 64 MiB
// of receptions (the default limit) in a fresh store.
void BM_StoreReception(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const auto bytes = Block(size);
    double heapPer = 0, headerPer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t heapBefore = HeapInUse();
        {
            CaptureStore s;
            s.SetLimits({uint64_t(1) << 40, uint64_t(1) << 40});
            const uint32_t id = s.Open(Loopback(0), 0);
            const uint64_t count = (uint64_t(64) << 20) / size;
            int64_t t = CaptureNowUs();
            state.ResumeTiming();
            for (uint64_t i = 0; i < count; ++i)
                s.Add(id, CaptureKind::Received, bytes, t += 250);
            state.PauseTiming();
            heapPer = double(HeapInUse() - heapBefore - count * size) / double(count);
            headerPer = double(s.StoredBytes() - count * size) / double(count);
            state.SetItemsProcessed(state.items_processed() + int64_t(count));
            state.SetBytesProcessed(state.bytes_processed() + int64_t(count * size));
        }
        state.ResumeTiming();
    }
    state.counters["heap_B_per_rec"] = heapPer;
    state.counters["header_B_per_rec"] = headerPer;
}
BENCHMARK(BM_StoreReception)->Arg(16)->Arg(256)->Arg(1024)->Apply([](auto* b) { Spread(b); });

// The export of a 64 MiB capture into memory: the packet building alone.
void BM_ExportToMemory(benchmark::State& state) {
    CaptureStore s;
    s.SetLimits({uint64_t(1) << 40, uint64_t(1) << 40});
    Fill(s, size_t(state.range(0)), uint64_t(64) << 20);
    size_t out = 0;
    for (auto _ : state) {
        PcapngWriter w;
        w.Begin();
        w.WriteFrom(s, 0);
        out = w.Output().size();
        benchmark::DoNotOptimize(w.Output().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.StoredBytes()));
    state.counters["file_per_payload"] = double(out) / double(s.StoredBytes());
}
BENCHMARK(BM_ExportToMemory)->Arg(16)->Arg(1024)->Apply([](auto* b) { Spread(b); });

// The same into a file (the page cache of /tmp), as the menu command writes it.
void BM_ExportToFile(benchmark::State& state) {
    CaptureStore s;
    s.SetLimits({uint64_t(1) << 40, uint64_t(1) << 40});
    Fill(s, size_t(state.range(0)), uint64_t(64) << 20);
    const std::string path = "/tmp/quarlen_capture_bench.pcapng";
    std::string error;
    for (auto _ : state)
        if (!ExportPcapng(s, path, -1, error))
            state.SkipWithError(error.c_str());
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.StoredBytes()));
}
BENCHMARK(BM_ExportToFile)->Arg(16)->Arg(1024)->Apply([](auto* b) { Spread(b); });

// One pass of a headless run with --pcap: a reception of size bytes, then the file's append
// (the records since the last pass, written to the system), over a store already holding
// 64 MiB of 16-byte receptions.
void BM_PcapAppendPerPass(benchmark::State& state) {
    CaptureStore s;
    s.SetLimits({uint64_t(1) << 40, uint64_t(1) << 40});
    Fill(s, 16, uint64_t(64) << 20);
    const std::string path = "/tmp/quarlen_capture_pass.pcapng";
    PcapngFile f;
    std::string error;
    if (!f.Open(path, -1, error) || !f.Append(s, error))
        state.SkipWithError(error.c_str());
    const auto bytes = Block(size_t(state.range(0)));
    const uint32_t id = s.Open(Loopback(0), CaptureNowUs());
    int64_t t = CaptureNowUs();
    for (auto _ : state) {
        s.Add(id, CaptureKind::Received, bytes, t += 250);
        if (!f.Append(s, error))
            state.SkipWithError(error.c_str());
    }
    f.Close();
    std::remove(path.c_str());
}
BENCHMARK(BM_PcapAppendPerPass)->Arg(16)->Arg(1024)->Apply([](auto* b) { Spread(b)->Unit(benchmark::kMicrosecond); });

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv);
}
