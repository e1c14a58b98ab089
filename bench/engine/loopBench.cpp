// The idle loop as it runs in the window (no pass driven by hand): the receive rate of peers
// sending as fast as they can, how late a 10 ms timer fires meanwhile (what a click or a
// menu waits for at most), and the pace of a custom send at interval 0.
//   loop_bench receive [connections=1] [MiB per connection=50] [log=0|1] [view=1|0]
//   loop_bench customsend [seconds=5]
//   loop_bench serve PORT [lines=100] [log=0|1]: the window listening for outside peers (until
//   killed), channel 0 shown in hex once its client is there (bench/loop/capture.sh drives it)
#include "app/application.h"
#include "app/mainWindow.h"
#include "customsend/customSendData.h"
#include "customsend/customSendWindow.h"
#include "data/bufferView.h"
#include "data/windows/receiveWindow.h"
#include "engine/connection.h"
#include "engine/session.h"
#include "engine/passLoop.h"
#include "support/testPeer.h"
#include "widgets/addressBox.h"
#include "widgets/numberBox.h"

#include "pumpLoop.h"
#include "windowBench.h"

#include <QApplication>
#include <memory>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Scans the status text word by word until the key turns up, then reads the number after it; 0
// means the key was not found. Linux keeps this count per thread, and here it is the main
// thread's, so waits of a reader or sender thread do not enter it.
long VoluntarySwitches() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key)
        if (key == "voluntary_ctxt_switches:") {
            long v;
            f >> v;
            return v;
        }
    return 0;
}

// User plus system time of the whole process, all threads together. The figure for Receive
// therefore includes the sender threads, and a share of elapsed time can pass 100 %.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// How late a 10 ms timer fires while the loop works: the event loop's longest stretch away.
struct Lateness {
    QTimer timer;
    QElapsedTimer since;
    std::vector<double> late;
    Lateness() {
        // Qt's default coarse timer may shift its firing by some percent to save wakeups, which
        // would blur the lateness measured here.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The time since the previous firing less the 10 ms due: a gap of 34 ms is stored as
            // 24, and a firing that comes early counts as 0.
            late.push_back(std::max(0.0, since.nsecsElapsed() / 1e6 - 10.0));
            since.restart();
        });
        // The clock starts before the timer so that the first firing already has something to
        // measure from.
        since.start();
        timer.start();
    }
    // Gives the position in firing order, so it must be called before Percentile, which sorts the
    // samples in place.
    size_t WorstAt() const { return size_t(std::max_element(late.begin(), late.end()) - late.begin()); }
    double Percentile(double p) {
        if (late.empty())
            return 0;
        std::sort(late.begin(), late.end());
        // The index is cut to a whole number and held to the last sample: with 200 samples, 0.5
        // gives index 100, and 1.0 gives 200, which becomes 199, the maximum.
        return late[std::min(late.size() - 1, size_t(p * late.size()))];
    }
};

// The gaps between two paints of a widget while the loop works: what a user sees of a burst.
struct PaintGaps : QObject {
    QElapsedTimer since;
    std::vector<double> gaps;
    bool started = false;
    explicit PaintGaps(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        // The filter sees the event before the widget does, so a gap runs from the start of one
        // paint to the start of the next. The first paint only starts the clock.
        if (e->type() == QEvent::Paint) {
            if (started)
                gaps.push_back(since.nsecsElapsed() / 1e6);
            started = true;
            since.restart();
        }
        // False passes the event on; true would swallow it and the widget would never paint.
        return false;
    }
    double Longest() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    double Percentile(double p) {
        if (gaps.empty())
            return 0;
        std::sort(gaps.begin(), gaps.end());
        return gaps[std::min(gaps.size() - 1, size_t(p * gaps.size()))];
    }
};

int Receive(Application& w, int connections, size_t mib, bool log, bool view) {
    TMainForm& form = *w.mainForm;
    // Each peer shows in a line of its own, so more than 32 connections need a longer list.
    if (connections > 32)
        form.RebuildChannelList(std::min(connections, 1000));
    if (log)
        form.ToggleLog();
    const int port = StartServer(w);
    std::vector<TestPeer> peers(static_cast<size_t>(connections));
    for (TestPeer& p : peers)
        p.Connect(port);
    // The last line showing its address is taken as the sign that all peers are in, so connecting
    // stays outside the timing.
    Pump([&] { return form.ChannelLine(connections - 1).endsWith("127.0.0.1"); }, 30);
    if (view)
        ShowFirstChannelInHex(w);
    const size_t each = mib << 20;
    const uint64_t passesBefore = form.IdleLoop().PassCount();
    Lateness lateness;
    // A scroll area paints its content on the viewport, so the filter has to sit there and not on
    // the widget itself.
    PaintGaps paints(w.receiveForm->TestControls().Memo1->viewport());
    // Clears what the passes during set-up left behind; the pass count is handled by a baseline
    // instead.
    form.IdleLoop().ResetLongestPass();
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (TestPeer& p : peers)
        senders.emplace_back([&p, each] {
            std::vector<uint8_t> block(64 * 1024);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(i * 7);
            for (size_t sent = 0; sent < each;) {
                // The last piece is trimmed so that exactly `each` bytes go out, and a short send
                // is carried on from where it stopped. MSG_NOSIGNAL turns a closed connection into
                // an error return instead of a signal that ends the process.
                const ssize_t n = ::send(p.fd, block.data(), std::min(block.size(), each - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += size_t(n);
            }
        });
    // Serves twice: as the condition that ends the wait, and afterwards for the printed verdict
    // and the exit status, since the wait can also end by its time limit.
    auto all = [&] {
        for (int i = 0; i < connections; ++i)
            if (w.session.channelBuffers[size_t(i)].size() < each)
                return false;
        return true;
    };
    // The window's own loop does the work; this only turns the event loop.
    Pump(all, 600);
    // Both figures are taken before the joins, so that waiting for the threads does not count.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    for (std::thread& t : senders)
        t.join();
    std::fprintf(stderr, "worst lateness at sample %zu of %zu\n", lateness.WorstAt(), lateness.late.size());
    size_t total = 0;
    for (int i = 0; i < connections; ++i)
        total += w.session.channelBuffers[size_t(i)].size();
    // Sizes go in as MiB but the rate is in units of a million bytes: 50 MiB is 52,428,800 bytes,
    // so 0.5 s gives 104.9 MB/s.
    std::printf("receive connections=%d MiB_each=%zu log=%d view=%d: %.1f MB/s (%.2f s, %zu bytes, all=%s), "
                "passes=%llu, cpu=%.2f s, 10ms-timer late p50=%.1f p99=%.1f max=%.1f ms, paints=%zu gap p50=%.1f p99=%.1f longest=%.1f ms, longest pass %.1f ms (CPU %.1f ms)\n",
                connections, mib, int(log), int(view), total / seconds / 1e6, seconds, total, all() ? "yes" : "NO",
                static_cast<unsigned long long>(form.IdleLoop().PassCount() - passesBefore), cpu,
                lateness.Percentile(0.5), lateness.Percentile(0.99), lateness.Percentile(1.0), paints.gaps.size() + 1,
                paints.Percentile(0.5), paints.Percentile(0.99), paints.Longest(), form.IdleLoop().LongestPassUs() / 1e3,
                form.IdleLoop().LongestPassCpuUs() / 1e3);
    return all() ? 0 : 1;
}

int CustomSend(Application& w, int seconds) {
    TMainForm& form = *w.mainForm;
    TCustomSendForm& cs = *w.customSendForm;
    const int port = StartServer(w);
    TestPeer peer;
    peer.Connect(port);
    Pump([&] { return form.ChannelLine(0).endsWith("127.0.0.1"); }, 30);
    form.TestControls().ListBox1->item(0)->setSelected(true);
    w.session.custom.data = ByteBuffer{1, 2, 3, 4, 5, 6, 7, 8};
    cs.ShowDropBlock(2); // into the data editor
    cs.TestControls().LabeledEdit[1]->setText("0");
    cs.TestControls().CheckBox1->setChecked(true);
    std::atomic<bool> stop{false};
    std::atomic<size_t> got{0};
    // Keeps emptying the peer's socket, as full buffers would otherwise hold back the sending
    // side.
    std::thread reader([&] { peer.CountUntil(stop, got, 4096); });
    const long switchesBefore = VoluntarySwitches();
    const double cpuBefore = CpuSeconds();
    const uint64_t passesBefore = form.IdleLoop().PassCount();
    cs.TestControls().Button1->click();
    const auto start = Clock::now();
    // The condition is never true, so this simply runs the event loop for the given time.
    Pump([] { return false; }, seconds);
    cs.TestControls().Button1->click();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const long switches = VoluntarySwitches() - switchesBefore;
    const uint64_t passes = form.IdleLoop().PassCount() - passesBefore;
    // Lets bytes already on their way reach the reader. The elapsed time is fixed by now, so this
    // second does not lower the rates.
    Pump([] { return false; }, 1);
    // The flag alone does not wake a reader blocked in a receive; the shutdown after it does, and
    // only then can the join return.
    stop = true;
    ::shutdown(peer.fd, SHUT_RDWR);
    reader.join();
    std::printf("customsend interval=0 over %.1f s: %.0f values/s, %.0f passes/s, %.0f voluntary switches/s, cpu %.1f %%\n",
                elapsed, got / elapsed, passes / elapsed, switches / elapsed, 100 * cpu / elapsed);
    return 0;
}

int Serve(Application& w, int port, int lines, bool log) {
    TMainForm& form = *w.mainForm;
    form.RebuildChannelList(std::clamp(lines, 1, 1000));
    if (log)
        form.ToggleLog();
    // The port goes in through the window's own field, so it has to be set before the connection
    // is toggled.
    form.TestControls().ComboBox2->setEditText(QString::number(port));
    if (!ToggleConnection(w.session, w.Engine()))
        return 1;
    // Its ticks arrive only once exec() below turns the event loop. It stops after the first
    // success, so the view is set up once and then left alone.
    QTimer shown;
    QObject::connect(&shown, &QTimer::timeout, [&] {
        if (!form.ChannelLine(0).endsWith("127.0.0.1"))
            return;
        ShowFirstChannelInHex(w);
        shown.stop();
    });
    shown.start(20);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    // Peers and server share this process, so each connection takes two descriptors: 1000 of them
    // need over 2000, more than the common limit of 1024.
    rlimit lim{8192, 8192};
    setrlimit(RLIMIT_NOFILE, &lim);
    // Must be set before QApplication is built, which picks its platform then. A value already in
    // the environment wins, so the bench can also run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared before the Application that refers to it, so it is destroyed after it.
    const auto session = std::make_unique<Session>();
    Application w(*session);
    w.mainForm->show();
    Pump([&] { return w.mainForm->ChannelLineCount() > 0; }, 30);
    const std::string what = argc > 1 ? argv[1] : "receive";
    // A missing argument gives the fallback, but text that is not a number gives 0.
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (what == "customsend")
        return CustomSend(w, arg(2, 5));
    if (what == "serve")
        return Serve(w, arg(2, 0), arg(3, 100), arg(4, 0) != 0);
    return Receive(w, arg(2, 1), size_t(arg(3, 50)), arg(4, 0) != 0, arg(5, 1) != 0);
}
