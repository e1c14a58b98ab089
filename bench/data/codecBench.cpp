// Codec throughput: formatting 1 MiB in each view mode, parsing the hex text of 1 MiB back
// from a real editor, and the incremental append of one receive onto a large buffer/view.
#include "data/codec.h"
#include "data/qtDataEditor.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr size_t kMiB = 1 << 20;

ByteBuffer RandomBytes(size_t n) {
    std::mt19937 rng(42);
    ByteBuffer b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

void BM_FormatBytes(benchmark::State& state) {
    const int mode = int(state.range(0));
    const ByteBuffer b = RandomBytes(kMiB);
    for (auto _ : state) {
        QString text = FormatBytes(b, mode);
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
    state.SetLabel(mode == kViewHex ? "hex" : mode == kViewDecimal ? "decimal" : "ascii");
}
BENCHMARK(BM_FormatBytes)->Arg(kViewHex)->Arg(kViewDecimal)->Arg(kViewAscii)->Unit(benchmark::kMillisecond);

void BM_ParseEditorHex(benchmark::State& state) {
    const ByteBuffer b = RandomBytes(kMiB);
    QtDataEditor editor;
    editor.SetWordWrap(false);
    editor.resize(800, 600);
    editor.SetText(FormatBytes(b, kViewHex));
    ByteBuffer parsed;
    for (auto _ : state) {
        ParseEditor(kViewHex, editor, parsed);
        benchmark::DoNotOptimize(parsed.data());
    }
    if (parsed != b)
        state.SkipWithError("parse did not give the buffer back");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_ParseEditorHex)->Unit(benchmark::kMillisecond);

void BM_FormatAppend(benchmark::State& state) {
    const int mode = int(state.range(0));
    const ByteBuffer b = RandomBytes(kMiB + 1024);
    for (auto _ : state) {
        QString text = FormatAppend(b, kMiB, mode);
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetLabel(mode == kViewHex ? "hex" : mode == kViewDecimal ? "decimal" : "ascii");
}
BENCHMARK(BM_FormatAppend)->Arg(kViewHex)->Arg(kViewDecimal)->Arg(kViewAscii)->Unit(benchmark::kMicrosecond);

// The worst case of the ASCII rule: a LF after a megabyte of zeros behind a CR.
void BM_FormatAppendAfterZeros(benchmark::State& state) {
    ByteBuffer b(kMiB, 0);
    b.front() = 0x0D;
    b.push_back(0x0A);
    b.resize(kMiB + 1024, 0x41);
    for (auto _ : state) {
        QString text = FormatAppend(b, kMiB, kViewAscii);
        benchmark::DoNotOptimize(text.constData());
    }
}
BENCHMARK(BM_FormatAppendAfterZeros)->Unit(benchmark::kMicrosecond);

// One receive of 1 KiB appended to a shown receive view that already holds Arg bytes:
// the cost must not grow with what the view holds.
void BM_AppendTextToView(benchmark::State& state) {
    const ByteBuffer held = RandomBytes(size_t(state.range(0)));
    const ByteBuffer more = RandomBytes(1024);
    QtDataEditor editor;
    editor.SetWordWrap(false);
    editor.resize(800, 600);
    editor.show();
    editor.SetText(FormatBytes(held, kViewHex));
    size_t shown = held.size();
    for (auto _ : state) {
        editor.AppendText(FormatBytes(more, kViewHex, shown));
        shown += more.size();
    }
}
BENCHMARK(BM_AppendTextToView)->Arg(0)->Arg(kMiB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
