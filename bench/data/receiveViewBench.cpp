// The read-only receive view: resident memory per received byte while a stream arrives in
// 1 KiB receptions, the cost of one such append, a view-mode switch of a large channel, and a
// channel past 2^31 units of text.
// The view drawn from the bytes (BufferView). One case per process (--benchmark_filter),
// since memory freed by an earlier case stays resident. See docs/performance.md, "Receive view".
#include "data/bufferView.h"
#include "data/codec.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <climits>
#include <memory>
#include <random>

#include "widgetBench.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr size_t kReception = 1024;

// lineLength 0: random bytes of every value; else printable text with CR LF every so many bytes.
ByteBuffer Stream(size_t n, size_t lineLength) {
    std::mt19937 rng(42);
    ByteBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = lineLength == 0 ? uint8_t(rng()) : uint8_t(rng() % 95 + 32);
    for (size_t i = lineLength; lineLength > 0 && i + 1 < n; i += lineLength)
        b[i - 1] = 0x0D, b[i] = 0x0A;
    return b;
}

// The two ways of feeding a view, as the receive window does.
void Show(BufferView& v, const ByteBuffer& b, int mode) { v.ShowBytes(b, mode); }
void Grew(BufferView& v, const ByteBuffer& b, size_t before, int mode) {
    v.BytesAppended(b, before, mode);
    v.ScrollLines(v.LineCount());
}

template <typename View> std::unique_ptr<View> MakeView(bool wrap) {
    auto view = std::make_unique<View>();
    view->SetWordWrap(wrap);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->resize(482, 400);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// Args: MiB streamed, view mode, line length (0: random bytes), wrap.
template <typename View> void BM_Stream(benchmark::State& state) {
    const size_t total = size_t(state.range(0)) * kMiB;
    const int mode = int(state.range(1));
    const ByteBuffer data = Stream(total, size_t(state.range(2)));
    for (auto _ : state) {
        auto view = MakeView<View>(state.range(3) != 0);
        ByteBuffer channel;
        Show(*view, channel, mode);
        const long rssBefore = ResidentBytes();
        double appendSeconds = 0;
        for (size_t at = 0; at < total; at += kReception) {
            const size_t before = channel.size();
            channel.insert(channel.end(), data.begin() + long(at), data.begin() + long(std::min(total, at + kReception)));
            const auto start = std::chrono::steady_clock::now();
            Grew(*view, channel, before, mode);
            appendSeconds += Seconds(start);
            if ((at / kReception) % 32 == 0)
                QCoreApplication::processEvents(); // the paints of a running idle loop
        }
        QCoreApplication::processEvents();
        state.counters["bytes_per_byte"] = double(ResidentBytes() - rssBefore) / double(total);
        state.counters["append_us"] = appendSeconds * 1e6 / double(total / kReception);
        if (view->TextLength() == 0)
            state.SkipWithError("nothing shown");
    }
}

// Args: MiB in the channel, line length, wrap. Switches hex -> decimal -> ASCII -> hex,
// each with the paint after it, and clicks the channel again (the same text).
template <typename View> void BM_Switch(benchmark::State& state) {
    const ByteBuffer channel = Stream(size_t(state.range(0)) * kMiB, size_t(state.range(1)));
    for (auto _ : state) {
        auto view = MakeView<View>(state.range(2) != 0);
        Show(*view, channel, kViewHex);
        QCoreApplication::processEvents();
        const long rssBefore = ResidentBytes();
        const char* names[] = {"hex_to_dec_ms", "dec_to_ascii_ms", "ascii_to_hex_ms", "same_again_ms"};
        const int modes[] = {kViewDecimal, kViewAscii, kViewHex, kViewHex};
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            Show(*view, channel, modes[i]);
            QCoreApplication::processEvents();
            state.counters[names[i]] = Seconds(start) * 1e3;
        }
        state.counters["rss_growth_MiB"] = double(ResidentBytes() - rssBefore) / double(kMiB);
    }
}

// Args: MiB in the channel, view mode, line length (0: random bytes). A channel past 2^31
// units of text, really held: shown with its paint, scrolled to its end as the receive window
// follows it, its last 64 KiB of text selected and copied, and the same text again.
void BM_Large(benchmark::State& state) {
    const ByteBuffer channel = Stream(size_t(state.range(0)) * kMiB, size_t(state.range(2)));
    const int mode = int(state.range(1));
    for (auto _ : state) {
        auto view = MakeView<BufferView>(true);
        auto time = [&](const char* name, auto&& step) {
            const auto start = std::chrono::steady_clock::now();
            step();
            QCoreApplication::processEvents();
            state.counters[name] = Seconds(start) * 1e3;
        };
        time("show_ms", [&] { view->ShowBytes(channel, mode); });
        time("to_end_ms", [&] { view->ScrollLines(view->LineCount()); });
        time("copy_end_ms", [&] {
            view->Select(view->Length() - 65536, view->Length());
            view->Copy();
        });
        time("same_again_ms", [&] { view->ShowBytes(channel, mode); });
        state.counters["text_G"] = double(view->Length()) / 1e9;
        state.counters["rows_M"] = double(view->Lines()) / 1e6;
        if (view->Length() <= INT_MAX || view->TopRow() != view->MaxTopRow() ||
            view->SelectedText().size() != 65536)
            state.SkipWithError("the end is not shown");
    }
}
BENCHMARK(BM_Large)
    ->Args({1024, kViewHex, 0})
    ->Args({1024, kViewDecimal, 0})
    ->Args({2300, kViewAscii, 80})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void StreamCases(benchmark::internal::Benchmark* b) {
    for (int wrap : {1, 0}) {
        b->Args({20, kViewHex, 0, wrap});
        b->Args({20, kViewDecimal, 0, wrap});
        b->Args({20, kViewAscii, 80, wrap});
        b->Args({20, kViewAscii, 2, wrap}); // many short lines
    }
}
BENCHMARK_TEMPLATE(BM_Stream, BufferView)->Apply(StreamCases)->Iterations(1)->Unit(benchmark::kMillisecond);

void SwitchCases(benchmark::internal::Benchmark* b) {
    b->Args({20, 0, 1});
    b->Args({100, 0, 1});
    b->Args({100, 0, 0});
    b->Args({100, 80, 1});
}
BENCHMARK_TEMPLATE(BM_Switch, BufferView)->Apply(SwitchCases)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
