// The send window's editor at size: loading a data file into it, one typed key with the file
// loaded (filter, insert, change handler and the repaint), and a paste of hex text; with the
// resident memory the load adds. One case per process (--benchmark_filter): memory freed by
// an earlier case stays resident and would be reused.
#include "data/codec.h"
#include "data/dataEditor.h"
#include "data/dataFile.h"
#include "data/windows/sendWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <unistd.h>

#include "widgetBench.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

struct Window {
    ByteBuffer buffer;
    TSendForm form;
    Window() {
        form.SetNeeds({&buffer, [] {}, [](bool) {}});
        form.resize(800, 600);
        form.show();
        QCoreApplication::processEvents();
    }
    QWidget* Memo() { return dynamic_cast<QWidget*>(&form.Editor()); }
    void Key(int key, Qt::KeyboardModifiers m, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, m, text);
        QCoreApplication::sendEvent(Memo(), &press);
        QCoreApplication::processEvents();
    }
};

// Arg: file size. Loads as the send window's file command does, then types keys mid-text.
void BM_SendEditorLoadAndType(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    const QString path = QDir::temp().filePath(QStringLiteral("quarlen-send-bench-%1.bin").arg(getpid()));
    {
        QFile f(path);
        const ByteBuffer data = RandomBytes(bytes);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(data.data()), qint64(bytes)) != qint64(bytes))
            state.SkipWithError("cannot write the file");
    }
    for (auto _ : state) {
        auto w = std::make_unique<Window>();
        w->Memo()->setFocus();
        const long rssBefore = ResidentBytes();
        auto start = std::chrono::steady_clock::now();
        if (LoadDataFile(path, w->buffer, kViewHex) != DataFileLoad::Ok)
            state.SkipWithError("load failed");
        w->form.ShowSendBuffer();
        QCoreApplication::processEvents();
        state.counters["load_s"] = Seconds(start);
        state.counters["rss_per_byte"] = double(ResidentBytes() - rssBefore) / double(bytes);
        DataEditor& editor = w->form.Editor();
        editor.SetCaretPos(editor.LineStart(editor.LineCount() / 2) + 1);
        // The first key after a load opens the text for editing there; then the keys after it.
        start = std::chrono::steady_clock::now();
        w->Key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.counters["first_key_ms"] = Seconds(start) * 1000;
        constexpr int kKeys = 20;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kKeys; ++i)
            w->Key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.counters["key_ms"] = Seconds(start) * 1000 / kKeys;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kKeys; ++i)
            w->Key(Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
        // A key far from the last edit: the text's gap and the row index move there.
        editor.SetCaretPos(10);
        start = std::chrono::steady_clock::now();
        w->Key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.counters["far_key_ms"] = Seconds(start) * 1000;
        state.counters["backspace_ms"] = Seconds(start) * 1000 / kKeys;
    }
    QFile::remove(path);
}
BENCHMARK(BM_SendEditorLoadAndType)->Arg(kMiB)->Arg(10 * kMiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg: bytes the pasted hex text stands for (3 characters each).
void BM_SendEditorPasteHex(benchmark::State& state) {
    const QString text = FormatBytes(RandomBytes(size_t(state.range(0))), kViewHex);
    for (auto _ : state) {
        auto w = std::make_unique<Window>();
        w->Memo()->setFocus();
        QGuiApplication::clipboard()->setText(text);
        if (QGuiApplication::clipboard()->text().size() != text.size())
            state.SkipWithError("no clipboard");
        const auto start = std::chrono::steady_clock::now();
        w->Key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        state.counters["paste_s"] = Seconds(start);
        state.counters["chars"] = double(w->form.Editor().TextLength());
    }
}
BENCHMARK(BM_SendEditorPasteHex)->Arg(8 * kMiB / 3)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
