#pragma once
// Helpers the benchmark programs share: memory and time readings, and Google Benchmark's main.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <vector>

// n bytes of every value, the same ones on every run.
inline std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(42);
    std::vector<uint8_t> b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

// n printable bytes in a repeating run: traffic the log shows as plain text.
inline std::vector<uint8_t> Block(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(0x20 + i % 90);
    return b;
}

// The process's resident set from /proc/self/statm, in bytes (0 if unreadable).
inline long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// What malloc has handed out, spare capacity of the blocks included.
inline size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the benchmarks the command line selects; an argument it does not know is an error.
inline int RunBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
