// What a loaded data file costs the editor that shows it: ShowBuffer of the bytes (with the
// paint after it), the resident memory it adds, ParseEditor of the shown text and one typed
// key. One shot per case, and one case per process (--benchmark_filter): memory freed by an
// earlier case stays resident and would be reused. See docs/data-limits.md.
#include "data/bufferView.h"
#include "data/codec.h"
#include "data/dataFile.h"
#include "data/textEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>

#include "widgetBench.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

// Printable bytes, so that ASCII shows every one; lineLength > 0 ends a line with CR LF
// every so many bytes, as a text file does.
ByteBuffer RandomBytes(size_t n, size_t lineLength = 0) {
    std::mt19937 rng(42);
    ByteBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(rng() % 95 + 32);
    for (size_t i = lineLength; lineLength > 0 && i + 1 < n; i += lineLength)
        b[i - 1] = 0x0D, b[i] = 0x0A;
    return b;
}

// Args: bytes, view mode, and for ASCII the length of the file's lines (0: one line).
template <typename View> void BM_LoadIntoEditor(benchmark::State& state) {
    const int mode = int(state.range(1));
    const size_t lineLength = size_t(state.range(2));
    const ByteBuffer data = RandomBytes(size_t(state.range(0)), lineLength);
    for (auto _ : state) {
        auto view = std::make_unique<View>();
        view->SetWordWrap(false);
        view->resize(800, 600);
        view->show();
        QCoreApplication::processEvents();
        const long rssBefore = ResidentBytes();
        auto start = std::chrono::steady_clock::now();
        ShowBuffer(mode, *view, data);
        QCoreApplication::processEvents();
        state.counters["show_s"] = Seconds(start);
        const double rss = double(ResidentBytes() - rssBefore);
        state.counters["rss_MiB"] = rss / double(kMiB);
        state.counters["rss_per_char"] = rss / view->TextLength();
        ByteBuffer parsed;
        start = std::chrono::steady_clock::now();
        ParseEditor(mode, *view, parsed);
        state.counters["parse_s"] = Seconds(start);
        if (mode != kViewAscii && parsed != data)
            state.SkipWithError("parse did not give the buffer back");
        // One typed character in the middle of the text, with the repaint after it.
        view->SetCaretPos(view->TextLength() / 2);
        start = std::chrono::steady_clock::now();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(view.get(), &key);
        QCoreApplication::processEvents();
        state.counters["key_s"] = Seconds(start);
    }
    state.SetLabel(mode == kViewHex ? "hex" : mode == kViewDecimal ? "decimal" : "ascii");
}
// 1 and 4 MiB for the growth, then each mode's file limit; ASCII also as a text file of
// 80-byte lines (the other ASCII cases are one line, the worst case for an editor that lays
// out a line whole).
void Sizes(benchmark::internal::Benchmark* b) {
    for (int mode : {kViewHex, kViewDecimal, kViewAscii})
        for (int64_t bytes : {kMiB, 4 * kMiB, int64_t(DataFileLimit(mode))}) {
            b->Args({bytes, mode, 0});
            if (mode == kViewAscii)
                b->Args({bytes, mode, 80});
        }
}
BENCHMARK_TEMPLATE(BM_LoadIntoEditor, TextEditor)
    ->Apply(Sizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadIntoEditor, BufferView)
    ->Apply(Sizes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
