// Log costs: appending traffic records, and repainting the list with a small or a huge store.
#include "log/logWindow.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QImage>
#include <benchmark/benchmark.h>

namespace {

std::vector<uint8_t> Block(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(0x20 + i % 90);
    return b;
}

// One 1 KiB receive (64 records) per iteration, the largest a poll step delivers.
void BM_AddLogReceive1KiB(benchmark::State& state) {
    TLogForm form;
    auto block = Block(1024);
    for (auto _ : state) {
        form.AddLog(LOG_RECEIVE, 1, 1024, block.data());
        if (form.Records().size() > 200000)
            form.Button1Click();
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AddLogReceive1KiB);

// Same with bytes of 128 and above, which go through the CP932 converter.
void BM_AddLogReceive1KiBKanji(benchmark::State& state) {
    TLogForm form;
    std::vector<uint8_t> block(1024);
    for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = 0x82;
        block[i + 1] = 0xA0;
    }
    for (auto _ : state) {
        form.AddLog(LOG_RECEIVE, 1, 1024, block.data());
        if (form.Records().size() > 200000)
            form.Button1Click();
    }
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AddLogReceive1KiBKanji);

// A full repaint of the shown list, scrolled to the end, with range(0) records in the store.
void BM_RepaintList(benchmark::State& state) {
    TLogForm form;
    auto block = Block(static_cast<size_t>(state.range(0)) * 16);
    form.AddLog(LOG_RECEIVE, 1, static_cast<int32_t>(block.size()), block.data());
    form.show();
    form.ListBox1->scrollToBottom();
    QApplication::processEvents();
    QWidget* vp = form.ListBox1->viewport();
    QImage img(vp->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        vp->render(&img);
    }
}
BENCHMARK(BM_RepaintList)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Appending one line to a shown list of range(0) lines, including the list's relayout.
void BM_AppendOneLineShown(benchmark::State& state) {
    TLogForm form;
    auto block = Block(static_cast<size_t>(state.range(0)) * 16);
    form.AddLog(LOG_RECEIVE, 1, static_cast<int32_t>(block.size()), block.data());
    form.show();
    QApplication::processEvents();
    const uint8_t b[4] = {'t', 'a', 'i', 'l'};
    for (auto _ : state) {
        form.AddLog(LOG_SEND, 1, 4, b);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_AppendOneLineShown)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
