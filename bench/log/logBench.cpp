// Log costs: appending traffic records, and what a shown list pays per event-loop pass and per repaint.
#include "log/logWindow.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <algorithm>

#include "widgetBench.h"

namespace {

// A shown log window holding `lines` receive records (16 bytes each).
void Fill(LogModel& model, int lines) {
    auto block = Block(static_cast<size_t>(lines) * 16);
    model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), static_cast<int32_t>(block.size())));
}

// One 1 KiB receive (64 records) per iteration, the largest a poll step delivers.
void BM_AddLogReceive1KiB(benchmark::State& state) {
    LogModel model;
    TLogForm form(model);
    auto block = Block(1024);
    for (auto _ : state) {
        model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), 1024));
        if (form.Records().size() > 200000)
            form.Button1Click();
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AddLogReceive1KiB);

// Same with bytes of 128 and above, which go through the CP932 converter.
void BM_AddLogReceive1KiBKanji(benchmark::State& state) {
    LogModel model;
    TLogForm form(model);
    std::vector<uint8_t> block(1024);
    for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = 0x82;
        block[i + 1] = 0xA0;
    }
    for (auto _ : state) {
        model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, block.data(), 1024));
        if (form.Records().size() > 200000)
            form.Button1Click();
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AddLogReceive1KiBKanji);

// A full repaint of the shown list's viewport, scrolled to the end, with range(0) records in the store.
void BM_RepaintList(benchmark::State& state) {
    LogModel model;
    TLogForm form(model);
    Fill(model, static_cast<int>(state.range(0)));
    form.show();
    QApplication::processEvents();
    QScrollBar* bar = form.ListBox1->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QWidget* vp = form.ListBox1->viewport();
    QImage img(vp->size(), QImage::Format_RGB32);
    for (auto _ : state)
        vp->render(&img);
}
BENCHMARK(BM_RepaintList)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One idle pass with traffic on a shown list of range(0) lines: one 16-byte receive (one record)
// and the event-loop pass that follows, which is where a list view relays out.
void BM_AppendOneReceiveShown(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    // Refilled now and then so the store stays close to its nominal size.
    const size_t limit = static_cast<size_t>(lines) + static_cast<size_t>(std::max(100, lines / 100));
    LogModel model;
    TLogForm form(model);
    Fill(model, lines);
    form.show();
    QApplication::processEvents();
    const uint8_t b[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (auto _ : state) {
        model.Add(LogEntry::Traffic(LOG_RECEIVE, 1, b, 16));
        QApplication::processEvents();
        if (form.Records().size() > limit) {
            state.PauseTiming();
            form.Button1Click();
            Fill(model, lines);
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AppendOneReceiveShown)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One repaint of the list's scroll bar and the pass that paints it: what a range change would cost
// on every pass if the scroll bar repainted each one.
void BM_ScrollBarRepaint(benchmark::State& state) {
    LogModel model;
    TLogForm form(model);
    Fill(model, 100);
    form.show();
    QApplication::processEvents();
    QScrollBar* bar = form.ListBox1->verticalScrollBar();
    for (auto _ : state) {
        bar->update();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ScrollBarRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen"); // always: the figures are the offscreen ones
    return RunWidgetBenchmarks(argc, argv);
}
