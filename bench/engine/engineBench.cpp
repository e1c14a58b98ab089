// The idle pass with 1000 channel lines and 1000 idle clients, and the sustained receive
// rate of one channel whose peer sends as fast as it can (hex view, 10 s).
#include "app/application.h"
#include "app/mainWindow.h"
#include "customsend/customSendData.h"
#include "customsend/customSendWindow.h"
#include "widgets/numberBox.h"
#include "pumpLoop.h"
#include "windowBench.h"

#include <QCheckBox>
#include <QPushButton>
#include "data/windows/receiveWindow.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "support/testPeer.h"
#include "widgets/addressBox.h"

#include <QApplication>
#include <memory>
#include <QComboBox>
#include <QListWidget>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <sys/resource.h>
#include <thread>

namespace {

Application* windows = nullptr;

long RssKiB() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long v;
            f >> v;
            return v;
        }
    }
    return 0;
}

void StopServer(TMainForm&) {
    if (windows->session.mainServer.IsListening())
        ToggleConnection(windows->session, windows->Engine());
}

void BM_IdlePass1000Clients(benchmark::State& state) {
    TMainForm& form = *windows->mainForm;
    form.RebuildChannelList(1000);
    const int port = StartServer(*windows);
    std::vector<TestPeer> peers(1000);
    for (auto& p : peers)
        p.Connect(port);
    Pump([&] { return form.ChannelLine(999).endsWith("127.0.0.1"); }, 20);
    const bool withSleep = state.range(0) != 0;
    for (auto _ : state) {
        PollCycle(windows->session, windows->Engine());
        if (withSleep)
            QThread::msleep(1);
    }
    state.SetLabel(withSleep ? "PollCycle + 1 ms sleep" : "PollCycle alone");
    peers.clear();
    StopServer(form);
    form.RebuildChannelList(32);
}

// Arg 1: the pass-through is on, forwarding the shown channel to one relay client that reads
// everything on its own thread.
void BM_ReceiveRateOneChannelHex(benchmark::State& state) {
    const bool relayed = state.range(0) != 0;
    TMainForm& form = *windows->mainForm;
    TestPeer relayPeer;
    std::atomic<bool> relayStop{false};
    std::atomic<size_t> relayBytes{0};
    std::thread relayReader;
    if (relayed) {
        const HeldPort held; // until the relay has bound it
        const int relayPort = held.port;
        SwitchRelayOn(windows->session, windows->Engine(), true, QString(), QString::number(relayPort));
        relayPeer.Connect(relayPort);
        Pump([&] { return windows->session.relayServer.IsSlotInUse(0) || (IdlePass(windows->session, windows->Engine()), false); }, 5);
        relayReader = std::thread([&] { relayPeer.CountUntil(relayStop, relayBytes, 65536); });
    }
    const int port = StartServer(*windows);
    TestPeer peer;
    peer.Connect(port);
    Pump([&] { return form.ChannelLine(0).endsWith("127.0.0.1"); }, 20);
    form.TestControls().ListBox1->setCurrentRow(0);
    windows->receiveForm->TestControls().ComboBox1->setCurrentIndex(0);
    windows->session.channelBuffers[0].clear();
    form.ShowSelectedChannel();

    // The ceiling: 1024 bytes on every pass the idle loop makes with the connection open
    // and nothing arriving.
    form.SetIdleRunning(false);
    long idlePasses = 0;
    const auto idleStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < idleStart + std::chrono::seconds(2)) {
        form.AppIdle();
        QCoreApplication::processEvents();
        ++idlePasses;
    }
    const double idleRate =
        idlePasses / std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    form.SetIdleRunning(true);

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            std::vector<uint8_t> block(64 * 1024);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(i * 7);
            // Blocking: the peer waits while the socket buffers are full, as a real device would.
            while (!stop && ::send(peer.fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        const long rssBefore = RssKiB();
        long passes = 0;
        // The idle passes run here, one per round, so they can be counted; events (the
        // coalesced repaints among them) are processed between them as in the real loop.
        form.SetIdleRunning(false);
        const size_t before = windows->session.channelBuffers[0].size();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            form.AppIdle();
            QCoreApplication::processEvents();
            ++passes;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t bytes = windows->session.channelBuffers[0].size() - before;
        form.SetIdleRunning(true);
        stop = true;
        ::shutdown(peer.fd, SHUT_WR); // ends a send blocked on full buffers
        sender.join();
        const long rssAfter = RssKiB();
        state.SetIterationTime(seconds);
        state.counters["bytes_per_s"] = bytes / seconds;
        state.counters["passes_per_s"] = passes / seconds;
        state.counters["idle_passes_per_s"] = idleRate;
        state.counters["per_pass_ratio"] = static_cast<double>(bytes) / (passes * 1024.0);
        state.counters["ceiling_ratio"] = bytes / seconds / (idleRate * 1024.0);
        state.counters["rss_bytes_per_received_byte"] = (rssAfter - rssBefore) * 1024.0 / std::max<size_t>(bytes, 1);
        if (relayed)
            state.counters["relay_bytes_per_s"] = relayBytes / seconds;
    }
    StopServer(form);
    if (relayed) {
        relayStop = true;
        SwitchRelayOff(windows->session, windows->Engine(), true);
        ::shutdown(relayPeer.fd, SHUT_RDWR);
        relayReader.join();
    }
}

// Idle passes per second with one client on channel 0: arg 0 sending off, 1 sending a 10-byte
// data block at interval 0 with repeat, 2 the same with a 1 MiB block (the editor's text is
// parsed once, not on every tick).
void BM_IdlePassCustomSend(benchmark::State& state) {
    TMainForm& form = *windows->mainForm;
    TCustomSendForm& cs = *windows->customSendForm;
    const auto& cui = cs.TestControls();
    const int port = StartServer(*windows);
    TestPeer peer;
    peer.Connect(port);
    Pump([&] { return form.ChannelLine(0).endsWith("127.0.0.1"); }, 20);
    form.TestControls().ListBox1->setCurrentRow(0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        uint8_t buf[65536];
        while (!stop && ::recv(peer.fd, buf, sizeof buf, 0) > 0) {
        }
    });
    const size_t blockSize = state.range(0) == 2 ? (size_t{1} << 20) : 10;
    ByteBuffer block(blockSize);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    windows->session.custom.data = block;
    cs.ShowDropBlock(2); // shows windows->session.custom.data in the data editor
    cui.LabeledEdit[1]->setText("0");
    cui.CheckBox1->setChecked(true);
    if (state.range(0) != 0)
        cui.Button1->click();
    form.SetIdleRunning(false);
    for (auto _ : state) { // the wall time per pass is the figure: passes per second = 1 s / it
        form.AppIdle();
        QCoreApplication::processEvents();
    }
    form.SetIdleRunning(true);
    if (cs.IsSending())
        cui.Button1->click();
    StopServer(form);
    stop = true;
    ::shutdown(peer.fd, SHUT_RDWR);
    reader.join();
}

} // namespace

BENCHMARK(BM_IdlePassCustomSend)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_IdlePass1000Clients)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ReceiveRateOneChannelHex)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    rlimit lim{8192, 8192};
    setrlimit(RLIMIT_NOFILE, &lim);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto session = std::make_unique<Session>();
    Application w(*session);
    windows = &w;
    w.mainForm->show();
    Pump([&] { return w.mainForm->ChannelLineCount() > 0; }, 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopServer(*w.mainForm);
    return 0;
}
