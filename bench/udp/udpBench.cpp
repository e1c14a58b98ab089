// UDP receive rate with the window's real loop and the hex view of the sending peer's channel
// live, and a sender that both Quarlen and a socat receiver are measured against.
//   udp_bench receive PORT [SIZE=1024]
//                             Quarlen listens on PORT (UDP) and, once 1 s passes without a
//                             datagram, prints the datagrams received and the kernel's drops
//   udp_bench send PORT SECONDS [RATE=0] [SIZE=1024] [THREADS=1]
//                             SIZE-byte datagrams to 127.0.0.1:PORT for SECONDS, RATE a second
//                             in all (0: as fast as the socket takes them), from THREADS threads
//                             sharing one socket (one peer); prints the count sent
#include "app/application.h"
#include "app/mainWindow.h"
#include "app/transportBox.h"
#include "engine/connection.h"
#include "engine/session.h"
#include "widgets/addressBox.h"

#include "pumpLoop.h"
#include "windowBench.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fails (sends nothing) rather than measure a size the receivers would cut.
constexpr long kLargestSize = 65507;

int Send(int port, double seconds, long rate, long size, int threads) {
    if (size < 1 || size > kLargestSize || threads < 1) {
        std::fprintf(stderr, "size 1-%ld, threads 1 or more\n", kLargestSize);
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("udp_bench send");
        return 1;
    }
    std::vector<char> block(static_cast<size_t>(size));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const double share = double(rate) / threads;
    std::vector<long> sent(size_t(threads), 0);
    auto sender = [&](long& count) {
        for (auto now = start; now < end; now = Clock::now()) {
            // Flat out, 64 sends a clock read (the read is dearer than a send); paced, only
            // those due, so that the rate holds over every 100 us and not only on average.
            long burst = 64;
            if (rate > 0) {
                const long due = long(std::chrono::duration<double>(now - start).count() * share);
                burst = std::min(burst, due - count);
                if (burst <= 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
            }
            for (long k = 0; k < burst; ++k)
                if (::send(fd, block.data(), block.size(), 0) == ssize_t(block.size()))
                    ++count;
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t)
        others.emplace_back(sender, std::ref(sent[size_t(t)]));
    sender(sent[0]);
    for (std::thread& t : others)
        t.join();
    std::printf("sent %ld\n", std::accumulate(sent.begin(), sent.end(), 0L));
    ::close(fd);
    return 0;
}

int Receive(int port, size_t size) {
    const auto session = std::make_unique<Session>();
    Application w(*session);
    w.mainForm->show();
    Pump([&] { return w.mainForm->ChannelLineCount() > 0; }, 30);
    TMainForm& form = *w.mainForm;
    form.TestControls().transport->Choice()->setCurrentIndex(1);
    form.TestControls().ComboBox2->setEditText(QString::number(port));
    if (!ToggleConnection(w.session, w.Engine()))
        return 1;
    std::printf("listening %d\n", port);
    std::fflush(stdout);
    Pump([&] { return form.ChannelLine(0).endsWith("127.0.0.1"); }, 60);
    ShowFirstChannelInHex(w);
    // Until a second passes without a new datagram.
    size_t last = 0;
    auto lastChange = Clock::now();
    const auto first = Clock::now();
    Pump(
        [&] {
            const size_t now = w.session.channelBuffers[0].size();
            if (now != last) {
                last = now;
                lastChange = Clock::now();
            }
            return Clock::now() - lastChange > std::chrono::seconds(1);
        },
        600);
    const double active = std::chrono::duration<double>(lastChange - first).count();
    // Every datagram is size bytes: a remainder means one was cut or mixed in.
    const size_t bytes = w.session.channelBuffers[0].size();
    const size_t datagrams = bytes / size;
    std::printf("received %zu datagrams, kernel drops %u, %.0f datagrams/s over %.1f s%s\n", datagrams,
                w.session.mainUdpServer.KernelDrops(), double(datagrams) / active, active,
                bytes % size != 0 ? ", BYTES NOT A WHOLE NUMBER OF DATAGRAMS" : "");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
    if (what == "send")
        return Send(int(arg(2, 0)), double(arg(3, 5)), arg(4, 0), arg(5, 1024), int(arg(6, 1)));
    if (what != "receive" || arg(3, 1024) < 1) {
        std::fprintf(stderr, "udp_bench receive PORT [SIZE] | send PORT SECONDS [RATE] [SIZE] [THREADS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Receive(int(arg(2, 0)), size_t(arg(3, 1024)));
}
