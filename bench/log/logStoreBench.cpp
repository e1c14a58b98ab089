// The log store's costs: heap and resident memory per 16-byte traffic record, the time of one event
// at different store sizes, the worst single AddLog while the store grows, and saving as CSV.
#include "log/logWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "widgetBench.h"

#if __has_include("log/logStore.h")
#include "log/logCsv.h"
#define HAVE_LOG_EXPORT 1
#endif

namespace {

// The event loop runs between idle passes; without it the list's posted events would pile up.
void Pass(size_t calls) {
    if (calls % 1000 == 0)
        QApplication::processEvents();
}

// Adds `records` 16-byte receive records, `perCall` of them per AddLog.
void Fill(LogModel& model, size_t records, size_t perCall) {
    const auto block = Block(perCall * 16);
    size_t calls = 0;
    for (size_t done = 0; done < records; done += perCall) {
        model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(),
                                    static_cast<int32_t>(std::min(perCall, records - done) * 16)));
        Pass(++calls);
    }
}

// Heap and resident growth per record over 1 M records, with range(0) records per AddLog call;
// after the clear, what is left of the growth.
void BM_BytesPerRecord(benchmark::State& state) {
    const size_t records = 1000000, perCall = static_cast<size_t>(state.range(0));
    double heap = 0, rss = 0, heapAfterClear = 0, rssAfterClear = 0;
    for (auto _ : state) {
        LogModel model;
        TLogForm form(model);
        const size_t heap0 = HeapInUse(), rss0 = size_t(ResidentBytes());
        Fill(model, records, perCall);
        heap = double(HeapInUse() - heap0) / double(records);
        rss = double(ResidentBytes() - rss0) / double(records);
        form.Button1Click();
        heapAfterClear = double(HeapInUse()) - double(heap0);
        rssAfterClear = double(ResidentBytes()) - double(rss0);
    }
    state.counters["heap_B_per_record"] = heap;
    state.counters["rss_B_per_record"] = rss;
    state.counters["heap_left_after_clear_B"] = heapAfterClear;
    state.counters["rss_left_after_clear_B"] = rssAfterClear;
}
BENCHMARK(BM_BytesPerRecord)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// One AddLog of one 16-byte receive record with range(0) records already in the store; the store
// is cut back to its size now and then (untimed), so every size is measured in its neighbourhood.
void BM_AddLogAtSize(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t limit = size + std::max<size_t>(1000, size / 10);
    LogModel model;
    TLogForm form(model);
    Fill(model, size, 100);
    const auto b = Block(16);
    size_t calls = 0;
    for (auto _ : state) {
        model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, b.data(), 16));
        Pass(++calls);
        if (form.Records().size() > limit) {
            state.PauseTiming();
            form.Button1Click();
            Fill(model, size, 100);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AddLogAtSize)->Arg(1000)->Arg(100000)->Arg(1000000);

// Grows an empty store to 4 M records one 16-byte AddLog at a time and reports the mean and the
// slowest single call, and how many took over 1 ms: a store that copies itself when it grows
// shows it there (a loaded machine preempts a few calls anyway).
void BM_GrowTo4M(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto b = Block(16);
    double worst = 0, mean = 0, over1ms = 0;
    for (auto _ : state) {
        LogModel model;
        TLogForm form(model);
        const auto start = Clock::now();
        for (int i = 0; i < 4000000; ++i) {
            const auto t0 = Clock::now();
            model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, b.data(), 16));
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            worst = std::max(worst, us);
            over1ms += us > 1000;
            Pass(size_t(i) + 1);
        }
        mean = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 4e6;
    }
    state.counters["mean_us"] = mean;
    state.counters["worst_us"] = worst;
    state.counters["calls_over_1ms"] = over1ms;
}
BENCHMARK(BM_GrowTo4M)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef HAVE_LOG_EXPORT
// Saves 1 M receive records (100 per AddLog, CP932 text in every other call) as CSV.
void BM_Export1M(benchmark::State& state) {
    LogModel model;
    TLogForm form(model);
    const auto plain = Block(1600);
    std::vector<uint8_t> kanji(1600);
    for (size_t i = 0; i < kanji.size(); i += 2) {
        kanji[i] = 0x82;
        kanji[i + 1] = 0xA0;
    }
    for (int i = 0; i < 10000; ++i)
        model.Add(LogEntry::Traffic(LOG_RECEIVE, i % 4, (i % 2 ? kanji : plain).data(), 1600));
    const QString path = QDir::tempPath() + QStringLiteral("/quarlen-log-bench.csv");
    double fileBytes = 0;
    for (auto _ : state) {
        if (!form.SaveCsv(path))
            state.SkipWithError("save failed");
        fileBytes = double(QFile(path).size());
    }
    QFile::remove(path);
    state.counters["file_MB"] = fileBytes / 1e6;
}
BENCHMARK(BM_Export1M)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen"); // always: the figures are the offscreen ones
    return RunWidgetBenchmarks(argc, argv);
}
