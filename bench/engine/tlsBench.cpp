// TLS against plain TCP in one run, the window's own loop doing the work:
//   tls_bench stream [MiB=50] [rounds=3] [view=1|0]
//                                             one connection streaming into the window (hex view
//                                             shown or not), plain and TLS rounds taken in turn
//   tls_bench handshakes [count=500]          full handshakes one after another, each closed at
//                                             once, into the window's server and into
//                                             `openssl s_server -www` with the same certificate
#include "app/application.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "engine/connection.h"
#include "engine/session.h"
#include "net/tlsContext.h"
#include "support/childProcess.h"
#include "support/testPeer.h"
#include "widgets/addressBox.h"

#include "pumpLoop.h"
#include "windowBench.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <openssl/ssl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A blocking TLS client over a connected socket, not checking the certificate (ours).
struct TlsClient {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ~TlsClient() { SSL_CTX_free(ctx); }
    // The caller owns the returned object and must free it. The socket stays the caller's in
    // either case: SSL_set_fd does not hand over its closing, so freeing the SSL leaves fd open.
    SSL* Connect(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            return nullptr;
        }
        return ssl;
    }
};

int ConnectTcp(int port) {
    TestPeer p;
    if (!p.Connect(port))
        return -1;
    const int fd = p.fd;
    // Takes the descriptor away from the peer object, which goes out of scope here, so the caller
    // now has to close it.
    p.fd = -1;
    return fd;
}

// Works on a copy, so the caller keeps the order of rounds. Needs at least one value; for an even
// count it takes the upper of the two middle ones, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Setup {
    std::string dir, cert, key;
    Setup() {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char pattern[] = "/tmp/quarlen-tlsbench-XXXXXX";
        dir = ::mkdtemp(pattern);
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        std::string why;
        if (!net::MakeSelfSignedCertificate(cert, key, {"localhost"}, {"127.0.0.1"}, &why))
            std::fprintf(stderr, "%s\n", why.c_str());
    }
    ~Setup() {
        // The files go first, since rmdir removes only an empty directory.
        std::remove(cert.c_str());
        std::remove(key.c_str());
        ::rmdir(dir.c_str());
    }
};

int Listen(Application& w, bool tls, const Setup& files) {
    net::TlsSettings s;
    s.enabled = tls;
    s.certFile = files.cert;
    s.keyFile = files.key;
    // Set on every start, plain ones too, as rounds alternate and the previous round's choice
    // would otherwise remain. It has to come before the server starts.
    w.mainForm->SetTlsSettings(s);
    return StartServer(w);
}

void Stop(Application& w) {
    // The call is a toggle: on a closed connection it would open one.
    if (IsConnectionOpen(w.session))
        ToggleConnection(w.session, w.Engine());
    // The next round counts channel 0 from zero and compares its size exactly, so nothing may be
    // left over. The view is then shown again from the emptied buffer.
    w.session.ChannelBufferToRewrite(0).clear();
    w.mainForm->ShowSelectedChannel();
}

// One round: MB/s of `mib` MiB from one peer until all is in channel 0.
double StreamRound(Application& w, bool tls, size_t mib, const Setup& files, bool view) {
    const int port = Listen(w, tls, files);
    const int fd = ConnectTcp(port);
    TlsClient client;
    SSL* ssl = nullptr;
    std::thread handshake;
    // The client's handshake blocks until the server replies, and the server runs on this thread.
    // Made here, it would wait for itself.
    if (tls) // the window's loop answers the handshake meanwhile
        handshake = std::thread([&] { ssl = client.Connect(fd); });
    TMainForm& form = *w.mainForm;
    Pump([&] { return form.ChannelLine(0).endsWith("127.0.0.1"); }, 60, 2);
    if (handshake.joinable()) {
        // Waits for the server's side to report TLS as well; after the join, ssl is set and safe
        // to read from this thread and from the sender.
        Pump([&] { return !w.session.Peer(0).tls.isEmpty(); }, 60, 2);
        handshake.join();
    }
    if (view)
        ShowFirstChannelInHex(w);
    const size_t each = mib << 20;
    // Taken after the handshake, so a TLS round measures the stream alone.
    const auto start = Clock::now();
    std::thread sender([&] {
        std::vector<uint8_t> block(64 * 1024);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 7);
        for (size_t sent = 0; sent < each;) {
            const size_t piece = std::min(block.size(), each - sent);
            // Both calls answer the bytes taken, or 0 or less on failure, so one loop serves both.
            // A piece is at most 65,536 bytes, so the cast to int cannot overflow.
            const long n = ssl != nullptr ? SSL_write(ssl, block.data(), int(piece))
                                          : ::send(fd, block.data(), piece, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    });
    // The clock stops when the last byte is in the channel buffer, not when the sender has handed
    // it over.
    Pump([&] { return w.session.channelBuffers[0].size() >= each; }, 600, 2);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    // Must be read before Stop empties the buffer.
    const bool whole = w.session.channelBuffers[0].size() == each;
    if (ssl != nullptr)
        SSL_free(ssl);
    ::close(fd);
    Stop(w);
    // A round that lost or gained bytes counts as 0 and so shows up in the minimum. A whole one of
    // 50 MiB in 0.25 s gives 209.7 MB/s.
    return whole ? double(each) / seconds / 1e6 : 0;
}

int Stream(Application& w, size_t mib, int rounds, bool view) {
    // One certificate serves all rounds; its files must last until the final round ends.
    Setup files;
    std::vector<double> plain, tls;
    for (int r = 0; r < rounds; ++r) {
        // Taking the two kinds in turn spreads a change in the machine's load over both, which
        // keeps the ratio of medians fair.
        plain.push_back(StreamRound(w, false, mib, files, view));
        tls.push_back(StreamRound(w, true, mib, files, view));
        std::printf("round %d: plain %.1f MB/s, TLS %.1f MB/s\n", r + 1, plain.back(), tls.back());
    }
    auto line = [](const char* name, const std::vector<double>& v) {
        std::printf("%s: median %.1f, min %.1f, max %.1f MB/s\n", name, Median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    line("plain TCP", plain);
    line("TLS", tls);
    std::printf("TLS / plain (medians): %.2f\n", Median(tls) / Median(plain));
    return 0;
}

// Handshakes one after another into port; answers how many per second went through.
double HandshakeRate(int port, int count, const std::function<void(const std::function<bool()>&)>& wait) {
    // Written by the client thread and read by the waiting one, hence atomic.
    std::atomic<int> done{0}, failed{0};
    const auto start = Clock::now();
    std::thread clients([&] {
        // The context is shared by all handshakes, but no earlier session is set on a new
        // connection, so none is shortened by resumption.
        TlsClient client;
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectTcp(port);
            SSL* ssl = fd >= 0 ? client.Connect(fd) : nullptr;
            if (ssl != nullptr) {
                // A single call sends the closing notice without waiting for the server's own.
                SSL_shutdown(ssl);
                SSL_free(ssl);
                ++done;
            } else {
                // Failures are counted too, because the wait ends only when both counts add up to
                // `count`.
                ++failed;
            }
            if (fd >= 0)
                ::close(fd);
        }
    });
    // The caller decides how to wait: by running the window's loop when that is the server, or not
    // at all, in which case the join below does the waiting.
    wait([&] { return done + failed == count; });
    clients.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed > 0)
        std::fprintf(stderr, "%d handshakes failed\n", failed.load());
    // Only successes count, over the whole time: 480 done out of 500 in 0.5 s gives 960 per
    // second.
    return done / seconds;
}

int Handshakes(Application& w, int count, int rounds) {
    Setup files;
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const int port = Listen(w, true, files);
        // The window's loop serves the handshakes while the client thread makes them.
        ours.push_back(HandshakeRate(port, count, [](const std::function<bool()>& all) { Pump(all, 600, 2); }));
        Stop(w);
        const HeldPort held; // s_server binds it with SO_REUSEADDR
        const int other = held.port;
        ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(other), "-cert",
                             files.cert, "-key", files.key, "-www"});
        Pump([&] {
            server.Drain();
            return server.Output().find("ACCEPT") != std::string::npos;
        }, 60, 2);
        theirs.push_back(HandshakeRate(other, count, [](const std::function<bool()>&) {}));
        std::printf("round %d: Quarlen %.0f/s, openssl s_server -www %.0f/s\n", r + 1, ours.back(), theirs.back());
    }
    std::printf("Quarlen: median %.0f, min %.0f, max %.0f handshakes/s\n", Median(ours),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("openssl s_server -www: median %.0f, min %.0f, max %.0f handshakes/s\n", Median(theirs),
                *std::min_element(theirs.begin(), theirs.end()), *std::max_element(theirs.begin(), theirs.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto session = std::make_unique<Session>();
    Application w(*session);
    w.mainForm->show();
    Pump([&] { return w.mainForm->ChannelLineCount() > 0; }, 60, 2);
    const std::string what = argc > 1 ? argv[1] : "stream";
    // As the lambda tests argc first, arguments can be left off only from the end.
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (what == "handshakes")
        return Handshakes(w, arg(2, 500), arg(3, 3));
    // Any first word other than handshakes ends up here, a mistyped one included.
    return Stream(w, size_t(arg(2, 50)), arg(3, 3), arg(4, 1) != 0);
}
