// Codec throughput: formatting 1 MiB in each view mode, parsing the hex text of 1 MiB back
// from a real editor, and the incremental append of one receive onto a large buffer/view.
#include "data/bufferView.h"
#include "data/codec.h"
#include "data/textEditor.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include "widgetBench.h"

namespace {

constexpr size_t kMiB = 1 << 20;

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
    TextEditor editor;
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
    TextEditor editor;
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

// One receive of 1 KiB (64 hex lines of 48 characters, ~3 KiB of text) appended to a shown
// view that already holds the text of Arg received bytes, with the event pass that follows
// (repaints included). Fixed iterations: the view grows by 3 KiB of text each round.
template <typename View> void BM_AppendAndProcessEvents(benchmark::State& state) {
    const ByteBuffer held = RandomBytes(size_t(state.range(0)));
    const ByteBuffer more = RandomBytes(1024);
    View view;
    view.SetWordWrap(false);
    view.resize(800, 600);
    view.show();
    view.SetText(FormatBytes(held, kViewHex));
    view.ScrollLines(1 << 30); // at the bottom, following the stream
    QCoreApplication::processEvents();
    size_t shown = held.size();
    const QString first = FormatBytes(more, kViewHex, shown); // shown is a multiple of 16
    for (auto _ : state) {
        view.AppendText(first);
        QCoreApplication::processEvents();
        shown += more.size();
    }
    if (view.TextLength() < 3 * int(shown))
        state.SkipWithError("the view lost text");
}
BENCHMARK_TEMPLATE(BM_AppendAndProcessEvents, BufferView)
    ->Arg(kMiB)
    ->Arg(10 * kMiB)
    ->Iterations(4000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_AppendAndProcessEvents, TextEditor)
    ->Arg(kMiB)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

// ShowBuffer of Arg random bytes as hex (a channel switch), alternating two buffers so that
// every round sets a new text; the event pass that paints it is included.
template <typename View> void BM_ShowBufferOnView(benchmark::State& state) {
    const ByteBuffer one = RandomBytes(size_t(state.range(0)));
    ByteBuffer other = one;
    other[0] ^= 1;
    View view;
    view.SetWordWrap(false);
    view.resize(800, 600);
    view.show();
    bool flip = false;
    for (auto _ : state) {
        ShowBuffer(kViewHex, view, (flip = !flip) ? one : other);
        QCoreApplication::processEvents();
    }
}
BENCHMARK_TEMPLATE(BM_ShowBufferOnView, BufferView)
    ->Arg(kMiB)
    ->Arg(10 * kMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ShowBufferOnView, TextEditor)->Arg(kMiB)->Unit(benchmark::kMillisecond);

void BM_ParseBufferViewHex(benchmark::State& state) {
    const ByteBuffer b = RandomBytes(kMiB);
    BufferView view;
    view.SetWordWrap(false);
    view.SetText(FormatBytes(b, kViewHex));
    ByteBuffer parsed;
    for (auto _ : state) {
        ParseEditor(kViewHex, view, parsed);
        benchmark::DoNotOptimize(parsed.data());
    }
    if (parsed != b)
        state.SkipWithError("parse did not give the buffer back");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_ParseBufferViewHex)->Unit(benchmark::kMillisecond);

// Memory a view costs per character of received hex text, streamed in 1 KiB receives as the
// poll cycle appends them (the formatted pieces are freed as they go). Arg: received bytes.
// RSS counts what was touched: run each case in a process of its own (--benchmark_filter),
// since freed memory of an earlier case stays resident and is reused. The heap figure is what
// malloc handed out, spare capacity included.
template <typename View> void BM_ResidentPerCharacter(benchmark::State& state) {
    const ByteBuffer data = RandomBytes(size_t(state.range(0)));
    for (auto _ : state) {
        const long rssBefore = ResidentBytes();
        const size_t heapBefore = HeapInUse();
        auto view = std::make_unique<View>();
        view->SetWordWrap(false);
        view->resize(800, 600);
        for (size_t at = 0; at < data.size(); at += 1024)
            view->AppendText(FormatBytes(data.data() + at, 1024, kViewHex, at));
        const double rss = double(ResidentBytes() - rssBefore);
        const double heap = double(HeapInUse()) - double(heapBefore);
        state.counters["rss_per_char"] = rss / view->TextLength();
        state.counters["rss_per_received_byte"] = rss / double(data.size());
        state.counters["heap_per_char"] = heap / view->TextLength();
    }
}
BENCHMARK_TEMPLATE(BM_ResidentPerCharacter, BufferView)
    ->Arg(10 * kMiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ResidentPerCharacter, TextEditor)
    ->Arg(kMiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
