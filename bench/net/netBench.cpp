// qrServer::Poll over many connected clients: idle, and with a few of them sending.
// See docs/performance.md ("Socket layer") for the command and the figures.
#include "net/qrServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "benchSupport.h"

namespace {

// A listening server with n accepted loopback clients, built once per n and shared by
// the benchmarks (1000 connections take a while to set up).
struct Rig {
    qrServer server;
    std::vector<int> clients;

    explicit Rig(int n) {
        if (!server.Open() || !server.Listen(0))
            std::abort();
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(server.LocalPort()));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < n; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
                std::abort();
            clients.push_back(fd);
            for (int tries = 0; !server.IsSlotInUse(i); ++tries) {
                if (tries > 100000)
                    std::abort();
                server.Poll();
            }
        }
        // Nothing left over from the set-up.
        for (int i = 0; i < 10; ++i)
            server.Poll();
    }
    ~Rig() {
        server.CloseAll();
        for (int fd : clients)
            ::close(fd);
    }
};

Rig& RigOf(int n) {
    static std::map<int, std::unique_ptr<Rig>> rigs;
    auto& rig = rigs[n];
    if (!rig)
        rig = std::make_unique<Rig>(n);
    return *rig;
}

void BM_PollIdle(benchmark::State& state) {
    Rig& rig = RigOf(static_cast<int>(state.range(0)));
    int counted = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(counted = rig.server.Poll());
    if (counted != state.range(0))
        state.SkipWithError("slot count differs from the client count");
}
BENCHMARK(BM_PollIdle)->Arg(0)->Arg(100)->Arg(1000);

// 1000 clients, 10 of them (spread over the table, changing every iteration) have 64
// bytes waiting. Only the Poll is timed; the clients' sends happen outside it.
void BM_PollTenBusy(benchmark::State& state) {
    Rig& rig = RigOf(1000);
    char message[64] = {};
    int64_t received = 0, sent = 0;
    unsigned turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            int slot = k * 100 + static_cast<int>(turn % 100);
            if (::send(rig.clients[slot], message, sizeof message, MSG_NOSIGNAL) == sizeof message)
                sent += sizeof message;
        }
        ++turn;
        auto start = std::chrono::steady_clock::now();
        rig.server.Poll();
        auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        for (int k = 0; k < 10; ++k) {
            int slot = k * 100 + static_cast<int>((turn - 1) % 100);
            received += std::max(0, rig.server.Received(slot).length);
        }
    }
    // Bytes that arrived late are read by the next Poll; say how many were read in time.
    state.counters["read_in_poll_%"] =
        sent > 0 ? 100.0 * static_cast<double>(received) / static_cast<double>(sent) : 0;
    for (int i = 0; i < 20; ++i)
        rig.server.Poll();
}
BENCHMARK(BM_PollTenBusy)->UseManualTime();

// For comparison: what one non-blocking recv per slot costs over 1000 idle clients,
// i.e. a Poll that asked every socket instead of the kernel's ready list.
void BM_RecvEverySlotIdle(benchmark::State& state) {
    Rig& rig = RigOf(1000);
    char buffer[1024];
    for (auto _ : state)
        for (int i = 0; i < qrServer::kSlotCount; ++i)
            benchmark::DoNotOptimize(::recv(rig.server.SlotHandle(i), buffer, sizeof buffer, MSG_DONTWAIT));
}
BENCHMARK(BM_RecvEverySlotIdle);

} // namespace

int main(int argc, char** argv) {
    // 1100 client sockets and as many accepted ones: more than the usual soft limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t wanted = 8192;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2400) {
            std::fprintf(stderr, "net_bench: cannot raise the descriptor limit to 2400\n");
            return 1;
        }
    }
    return RunBenchmarks(argc, argv);
}
