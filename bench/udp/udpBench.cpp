// UDP receive rate with the window's real loop and the hex view of the sending peer's channel
// live, and a sender that both Quarlen and a socat receiver are measured against.
//   udp_bench receive PORT   Quarlen listens on PORT (UDP) and, once 1 s passes without a
//                             datagram, prints the datagrams received and the kernel's drops
//   udp_bench send PORT SECONDS [RATE=0]
//                             1 KiB datagrams to 127.0.0.1:PORT for SECONDS, RATE a second
//                             (0: as fast as the socket takes them); prints the count sent
#include "app/application.h"
#include "app/mainWindow.h"
#include "app/transportBox.h"
#include "data/windows/receiveWindow.h"
#include "engine/connection.h"
#include "engine/session.h"
#include "widgets/addressBox.h"

#include "pumpLoop.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int Send(int port, double seconds, long rate) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char block[1024];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = char(i * 7);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long sent = 0;
    for (auto now = start; now < end; now = Clock::now()) {
        if (rate > 0) {
            const long due = long(std::chrono::duration<double>(now - start).count() * double(rate));
            if (sent >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
        }
        for (int k = 0; k < 64; ++k) // the clock read is dearer than a send
            if (::send(fd, block, sizeof block, 0) == ssize_t(sizeof block))
                ++sent;
    }
    std::printf("sent %ld\n", sent);
    ::close(fd);
    return 0;
}

int Receive(int port) {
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
    form.TestControls().ListBox1->setCurrentRow(0);
    w.receiveForm->TestControls().ComboBox1->setCurrentIndex(0); // hex
    form.ShowSelectedChannel();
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
    const size_t datagrams = w.session.channelBuffers[0].size() / 1024;
    std::printf("received %zu datagrams, kernel drops %u, %.0f datagrams/s over %.1f s\n", datagrams,
                w.session.mainUdpServer.KernelDrops(), double(datagrams) / active, active);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
    if (what == "send")
        return Send(int(arg(2, 0)), double(arg(3, 5)), arg(4, 0));
    if (what != "receive") {
        std::fprintf(stderr, "udp_bench receive PORT | send PORT SECONDS [RATE]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Receive(int(arg(2, 0)));
}
