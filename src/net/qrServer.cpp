#include "net/qrServer.h"

#include "platform/qrAssert.h"
#include "net/sendQueue.h"
#include "net/slotBits.h"
#include "net/socketAddress.h"
#include "net/socketErrors.h"
#include "net/tlsSession.h"

#include <algorithm>
#include <cstring>
#include <arpa/inet.h>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
constexpr uint32_t kListenerTag = qrServer::kSlotCount; // epoll tag of the listening socket
// Epoll tags of the handshakes under way, after the listener's.
constexpr uint32_t kHandshakeTag = kListenerTag + 1;

// The wall clock in microseconds: what a reception's bytes are stamped with.
int64_t RealtimeUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// A descriptor held back for the moment the process runs out of them.
int OpenSpare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
} // namespace

// Level-triggered epoll tells Poll which sockets have something to read, so an idle
// server with 1000 clients costs one system call per Poll instead of 1000 reads.
struct qrServer::Impl {
    int epollFd = -1;
    bool resetting = false; // CloseSlot for ResetSlot
    bool listenerWatched = false;
    int activeCount = 0;
    net::SlotBits<kSlotCount> readable; // this Poll: slots to read
    net::SlotBits<kSlotCount> touched;  // records whose length is not 0
    net::SlotBits<kSlotCount> queued;   // slots with bytes in their outgoing queue
    net::SendQueues queues{kSlotCount};
    std::array<epoll_event, kSlotCount + 1 + kHandshakeRoom> events{};
    int spareFd = -1;
    bool outOfDescriptors = false; // reported once until an accept succeeds again
    bool listenerPaused = false;   // all slots taken: the listener is not watched meanwhile
    bool listenerRetry = false;    // out of descriptors with no spare: paused until the next Poll
    uint64_t slotChanges = 0;
    bool filledARecord = false; // this Poll
    net::SlotBits<kSlotCount> closing; // peers that shut their sending side, answer still queued
    std::array<int64_t, kSlotCount> closingEnd{}; // NowMs() when a closing slot's time is up
    int closingLimitMs = kClosingLimitMs;
    bool backlogEpisode = false; // every slot taken and a client waiting, noticed
    bool backlogNotice = false;  // not yet taken
    std::unique_ptr<net::TlsContext> tlsContext; // null: plain TCP
    std::array<std::unique_ptr<net::TlsSession>, kSlotCount> tls;
    // Accepted TLS connections whose handshake is not through: they hold no slot (a channel)
    // until it is, so peers that never finish lock no one out.
    struct Handshake {
        int fd = -1;
        std::unique_ptr<net::TlsSession> session;
        int64_t endMs = 0;  // NowMs() when its time is up
        uint64_t order = 0; // accept order
        bool heard = false; // the peer has sent something
        bool ready = false; // to be stepped in this Poll
        std::array<char, 64> address{};
        int port = 0;
    };
    std::array<Handshake, kHandshakeRoom> handshakes;
    int handshakeCount = 0;
    uint64_t handshakeOrder = 0;
    int handshakeLimitMs = net::kHandshakeLimitMs;
    net::SlotBits<kSlotCount> tlsPending;  // decrypted bytes wait inside the session
    net::TlsReport tlsReport;

    // What one read took from the kernel beyond the record it filled: handed on as the next
    // Polls' records, up to kReceiveSize each, before the socket is read again.
    struct Stage {
        uint32_t at = 0, end = 0;
        int64_t timeUs = 0; // when it was read
    };
    size_t readSize = qrServer::kDefaultReadSize;
    std::array<Stage, kSlotCount> stage{};
    uint8_t* stageBytes = nullptr; // kSlotCount blocks of kMaxReadSize, touched only as filled
    net::SlotBits<kSlotCount> staged;
    // A Poll that serves only staged bytes does not ask epoll; one whose stage ran dry, or
    // that found a client waiting, makes the next one ask.
    bool askNext = true;
    int64_t pollTimeUs = 0; // this Poll's one clock read, 0 until a read needs it
    ParallelFor parallel;
    struct Read {
        long n = 0;
        int err = 0;
    };
    std::array<Read, kSlotCount> readAhead{}; // what ReadAtOnce's recv answered, for Take
    net::SlotBits<kSlotCount> readDone;
    std::vector<int> toRead;

    uint8_t* StageOf(int index) {
        if (stageBytes == nullptr) {
            void* p = ::mmap(nullptr, size_t(kSlotCount) * qrServer::kMaxReadSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED)
                return nullptr;
            stageBytes = static_cast<uint8_t*>(p);
        }
        return stageBytes + size_t(index) * qrServer::kMaxReadSize;
    }
    int64_t PollTimeUs() {
        if (pollTimeUs == 0)
            pollTimeUs = RealtimeUs();
        return pollTimeUs;
    }
    void DropStage(int index) {
        stage[size_t(index)] = Stage{};
        staged.Reset(index);
    }

    // A slot is watched for room to write only while its queue holds bytes, or a waiting
    // caller would wake at once for every idle socket.
    void WatchSlot(int fd, int index, bool write, bool read = true) {
        epoll_event ev{};
        ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
        ev.data.u32 = static_cast<uint32_t>(index);
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
    }
    void WatchListener(int listener, bool on) {
        epoll_event ev{};
        ev.events = on ? EPOLLIN : 0u;
        ev.data.u32 = kListenerTag;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listener, &ev);
        listenerPaused = !on;
    }
};

qrServer::qrServer(net::SocketReport report) : qrSocket(std::move(report)), impl(std::make_unique<Impl>()) {
    slots.fill(-1);
}

// Unlike the platform's sockets, ours would outlive nothing: release them quietly.
qrServer::~qrServer() {
    CloseAll();
    if (impl->epollFd >= 0)
        ::close(impl->epollFd);
    if (impl->stageBytes != nullptr)
        ::munmap(impl->stageBytes, size_t(kSlotCount) * kMaxReadSize);
}

bool qrServer::Open() {
    StartSockets();
    // A socket left from an earlier Open is replaced, not leaked.
    if (listening)
        CloseAll();
    else if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    // IPv6 first: one dual-stack socket serves both families. Listen may replace it by one
    // of the listen address's family.
    sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        net::SetLastSocketErrorFromErrno();
        sock = -1;
        return ReportSocketError(net::SocketStep::Open);
    }
    return true;
}

bool qrServer::Listen(int port) {
    net::SocketAddress local;
    const bool everyAddress = listenAddress.empty();
    if (everyAddress) {
        auto* any = reinterpret_cast<sockaddr_in6*>(&local.storage);
        any->sin6_family = AF_INET6;
        any->sin6_addr = in6addr_any;
        local.length = sizeof(sockaddr_in6);
        local.SetPort(port);
    } else if (!net::ParseNumericAddress(listenAddress, port, local)) {
        net::SetLastSocketError(net::kHostNotFound);
        return ReportSocketError(net::SocketStep::Listen);
    }
    auto bindTo = [this](const net::SocketAddress& at) {
        sockaddr_storage now{};
        socklen_t size = sizeof now;
        if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&now), &size) != 0 ||
            now.ss_family != at.Family()) {
            if (sock >= 0)
                ::close(sock);
            sock = ::socket(at.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (sock < 0)
                return false;
        }
        int one = 1, zero = 0;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (at.Family() == AF_INET6)
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero); // IPv4 clients too
        return ::bind(sock, at.Get(), at.length) == 0;
    };
    if (!bindTo(local)) {
        const int err = errno;
        // No IPv6 on this machine: every IPv4 address instead.
        if (everyAddress && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT)) {
            net::SocketAddress v4;
            auto* any = reinterpret_cast<sockaddr_in*>(&v4.storage);
            any->sin_family = AF_INET;
            any->sin_addr.s_addr = htonl(INADDR_ANY);
            v4.length = sizeof(sockaddr_in);
            v4.SetPort(port);
            if (!bindTo(v4)) {
                net::SetLastSocketErrorFromErrno();
                return ReportSocketError(net::SocketStep::Listen);
            }
        } else {
            net::SetLastSocketError(net::TranslateErrno(err));
            return ReportSocketError(net::SocketStep::Listen);
        }
    }
    if (::listen(sock, SOMAXCONN) != 0) {
        net::SetLastSocketErrorFromErrno();
        return ReportSocketError(net::SocketStep::Listen);
    }
    int flags = ::fcntl(sock, F_GETFL);
    if (flags >= 0)
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    if (impl->epollFd < 0) {
        impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (impl->epollFd < 0) {
            net::SetLastSocketErrorFromErrno();
            return ReportSocketError(net::SocketStep::Listen);
        }
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = kListenerTag;
    if (::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, sock, &ev) != 0) {
        net::SetLastSocketErrorFromErrno();
        return ReportSocketError(net::SocketStep::Listen);
    }
    impl->listenerWatched = true;
    if (impl->spareFd < 0)
        impl->spareFd = OpenSpare();
    listening = true;
    return true;
}

int qrServer::Poll() {
    Impl& m = *impl;
    // The records describe this call only.
    m.touched.ForEach([this](int i) { slotReceive[i].length = 0; });
    m.touched.Clear();

    m.readable.Clear();
    m.filledARecord = false;
    // The socket does not tell about bytes already decrypted: those slots are read regardless.
    m.tlsPending.ForEach([&m](int i) { m.readable.Set(i); });
    m.tlsPending.Clear();
    if (m.listenerRetry) {
        m.listenerRetry = false;
        if (m.listenerPaused && m.listenerWatched)
            m.WatchListener(sock, true);
    }
    m.pollTimeUs = 0;
    // Staged bytes are served without asking epoll, until a stage runs dry (its socket may
    // hold more, or its end) or a client waited at the last look.
    const bool staging = m.readSize > kReceiveSize;
    const bool ask = !staging || m.askNext || !m.staged.Any();
    m.askNext = false;
    m.staged.ForEach([&m](int i) { m.readable.Set(i); });
    bool listenerReady = false;
    if (ask && m.epollFd >= 0) {
        int n = ::epoll_wait(m.epollFd, m.events.data(), static_cast<int>(m.events.size()), 0);
        for (int e = 0; e < n; ++e) {
            uint32_t tag = m.events[e].data.u32;
            QR_ASSERT(tag < kHandshakeTag + kHandshakeRoom);
            if (tag == kListenerTag) {
                listenerReady = true;
            } else if (tag >= kHandshakeTag && tag < kHandshakeTag + kHandshakeRoom) {
                Impl::Handshake& h = m.handshakes[tag - kHandshakeTag];
                h.ready = true; // readable, or room for what it wants to write
            } else if (tag < static_cast<uint32_t>(kSlotCount) &&
                       (m.events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                m.readable.Set(static_cast<int>(tag)); // room to write alone is the flush step's business
            }
        }
    }

    // Accept step. Without a watched listening socket the accept still runs, so that a
    // Poll at the wrong time reports what the platform says about it.
    if (listenerReady)
        m.askNext = true; // one accept per Poll: the next looks for another
    if (listenerReady || (ask && !m.listenerWatched)) {
        int free = 0;
        while (free < kSlotCount && slots[free] != -1)
            ++free;
        // A handshake under way keeps a slot in reserve, so that each one through finds one.
        const bool room = free < kSlotCount && m.activeCount + m.handshakeCount < kSlotCount;
        // With every slot taken the waiting client stays in the backlog; a watched listener
        // would keep a waiting caller awake until a slot frees up.
        if (!room && m.listenerWatched && !m.listenerPaused)
            m.WatchListener(sock, false);
        if (!room && listenerReady && !m.backlogEpisode) {
            m.backlogEpisode = true;
            m.backlogNotice = true;
        }
        if (room) {
            sockaddr_storage peer{};
            socklen_t peerSize = sizeof peer;
            // Accepted sockets do not inherit non-blocking mode on Linux.
            int fd =
                ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int err = errno;
                if (err == EMFILE || err == ENFILE) {
                    // Out of descriptors: the slots must still be read, or no client
                    // leaving is ever noticed and nothing frees up.
                    ShedWaitingClient();
                    // With no spare to shed it, the waiting client would keep the listener
                    // readable and a waiting caller awake: try again on the next Poll instead.
                    if (m.spareFd < 0 && !m.listenerPaused) {
                        m.WatchListener(sock, false);
                        m.listenerRetry = true;
                    }
                    if (!m.outOfDescriptors) {
                        m.outOfDescriptors = true;
                        net::SetLastSocketError(net::TranslateErrno(err));
                        ReportSocketError(net::SocketStep::Accept);
                    }
                } else if (!WouldBlock(err)) {
                    net::SetLastSocketError(net::TranslateErrno(err));
                    ReportSocketError(net::SocketStep::Accept);
                    return 0;
                }
            } else if (m.tlsContext) {
                if (!BeginHandshake(fd, peer, peerSize))
                    return 0;
            } else {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u32 = static_cast<uint32_t>(free);
                if (::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                    net::SetLastSocketErrorFromErrno();
                    ::close(fd);
                    ReportSocketError(net::SocketStep::Accept);
                    return 0;
                }
                slots[free] = fd;
                ++m.activeCount;
                ++m.slotChanges;
                m.outOfDescriptors = false;
                if (m.spareFd < 0)
                    m.spareFd = OpenSpare();
                const std::string text = net::AddressText(reinterpret_cast<const sockaddr*>(&peer));
                const size_t n = std::min(text.size(), peerAddresses[free].size() - 1);
                std::copy_n(text.data(), n, peerAddresses[free].data());
                peerAddresses[free][n] = 0;
                // Kept from the accept: once the peer has reset, getpeername no longer tells it.
                peerPorts[size_t(free)] = net::SocketAddress{peer, peerSize}.Port();
                // Whatever the new client sent already is read in this call, as for any slot.
                m.readable.Set(free);
            }
        }
    }

    if (ask && !listenerReady && m.listenerWatched && !m.listenerPaused)
        m.backlogEpisode = false; // watched and quiet: no one waits
    StepHandshakes();

    // Receive step: only sockets with something to read can change their record.
    if (staging && m.parallel)
        ReadAtOnce();
    int count = m.activeCount;
    m.readable.ForEach([this, &m](int i) {
        int fd = slots[i];
        if (fd == -1 || m.closing.Test(i)) // a closing slot's end or error is the flush's business
            return;
        SlotReceive& record = slotReceive[i];
        const long n = Take(i, record);
        if (n > 0) {
            record.length = static_cast<int32_t>(n);
            m.touched.Set(i);
            if (static_cast<size_t>(n) == kReceiveSize || m.staged.Test(i))
                m.filledARecord = true;
            if (m.tls[size_t(i)] && m.tls[size_t(i)]->HasPending()) {
                m.tlsPending.Set(i);
                m.filledARecord = true;
            }
        } else if (n == 0) {
            // A peer that only shut its sending side still reads: its answer goes out
            // before the slot does.
            if (!m.queues.Flush(i, fd)) {
                ReportSocketError(net::SocketStep::Send, i);
                CloseSlot(i);
            } else if (m.queues.Pending(i) == 0) {
                CloseSlot(i);
            } else {
                StartClosing(i);
            }
        } else if (!WouldBlock(errno)) {
            net::SetLastSocketErrorFromErrno();
            ReportSocketError(net::SocketStep::Receive, i);
            CloseSlot(i);
            record.length = -1;
            m.touched.Set(i);
        }
    });

    if (m.staged.Any())
        m.filledARecord = true;

    // What earlier sends left behind goes out now, in order.
    m.queued.ForEach([this, &m](int i) {
        if (slots[i] == -1)
            return;
        if (!m.queues.Flush(i, slots[i])) {
            ReportSocketError(net::SocketStep::Send, i);
            CloseSlot(i);
            return;
        }
        if (m.queues.Pending(i) == 0) {
            if (m.closing.Test(i)) {
                CloseSlot(i); // its answer is out
                return;
            }
            m.queued.Reset(i);
            m.WatchSlot(slots[i], i, false);
        }
    });
    FlushClosingSlots();
    ExpireHandshakes();
    return count;
}

// Handshakes past their limit fail as any other failure does: told, then closed.
void qrServer::ExpireHandshakes() {
    Impl& m = *impl;
    if (m.handshakeCount == 0)
        return;
    const int64_t now = NowMs();
    for (int k = 0; k < kHandshakeRoom; ++k) {
        Impl::Handshake& h = m.handshakes[size_t(k)];
        if (h.fd >= 0 && now >= h.endMs) {
            h.session->GiveUp(m.handshakeLimitMs);
            EndHandshake(k, false);
        }
    }
}

// A new TLS connection: its handshake starts apart from the slots. With the room full, the
// oldest that has sent nothing gives way (else the oldest): a peer that opens connections and
// stays silent only ever pushes out its own.
bool qrServer::BeginHandshake(int fd, const sockaddr_storage& peer, socklen_t peerSize) {
    Impl& m = *impl;
    int k = 0;
    while (k < kHandshakeRoom && m.handshakes[size_t(k)].fd >= 0)
        ++k;
    if (k == kHandshakeRoom) {
        k = 0;
        for (int j = 1; j < kHandshakeRoom; ++j) {
            const Impl::Handshake &a = m.handshakes[size_t(j)], &b = m.handshakes[size_t(k)];
            if (a.heard != b.heard ? !a.heard : a.order < b.order)
                k = j;
        }
        m.handshakes[size_t(k)].session->GiveWay(kHandshakeRoom);
        EndHandshake(k, false);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = kHandshakeTag + uint32_t(k);
    if (::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        net::SetLastSocketErrorFromErrno();
        ::close(fd);
        ReportSocketError(net::SocketStep::Accept);
        return false;
    }
    Impl::Handshake& h = m.handshakes[size_t(k)];
    h.fd = fd;
    h.session = std::make_unique<net::TlsSession>();
    h.session->Begin(*m.tlsContext, fd);
    h.endMs = NowMs() + m.handshakeLimitMs;
    h.order = ++m.handshakeOrder;
    h.heard = false;
    h.ready = true; // what it sent already is read in this call
    const std::string text = net::AddressText(reinterpret_cast<const sockaddr*>(&peer));
    const size_t n = std::min(text.size(), h.address.size() - 1);
    std::copy_n(text.data(), n, h.address.data());
    h.address[n] = 0;
    h.port = net::SocketAddress{peer, peerSize}.Port();
    ++m.handshakeCount;
    ++m.slotChanges; // another client may wait behind it
    m.outOfDescriptors = false;
    if (m.spareFd < 0)
        m.spareFd = OpenSpare();
    return true;
}

// One step of each handshake that can go on, as far as its socket allows; none waits for
// another. One through takes the lowest free slot (one is kept for it) and is read in this
// Poll; one that failed is told with its reason and closed.
void qrServer::StepHandshakes() {
    Impl& m = *impl;
    if (m.handshakeCount == 0)
        return;
    for (int k = 0; k < kHandshakeRoom; ++k) {
        Impl::Handshake& h = m.handshakes[size_t(k)];
        if (h.fd < 0 || !h.ready)
            continue;
        h.ready = false;
        const net::TlsSession::Step step = h.session->Handshake();
        h.heard = h.session->HasHeard();
        if (step == net::TlsSession::Step::WantRead || step == net::TlsSession::Step::WantWrite) {
            epoll_event ev{};
            ev.events = EPOLLIN | (step == net::TlsSession::Step::WantWrite ? EPOLLOUT : 0u);
            ev.data.u32 = kHandshakeTag + uint32_t(k);
            ::epoll_ctl(m.epollFd, EPOLL_CTL_MOD, h.fd, &ev);
            continue;
        }
        EndHandshake(k, step == net::TlsSession::Step::Done);
    }
}

void qrServer::EndHandshake(int k, bool through) {
    Impl& m = *impl;
    Impl::Handshake& h = m.handshakes[size_t(k)];
    net::TlsHandshake info = h.session->Info();
    info.peer = (std::strchr(h.address.data(), ':') ? "[" + std::string(h.address.data()) + "]"
                                                     : std::string(h.address.data())) +
                ":" + std::to_string(h.port);
    int slot = -1;
    if (through) {
        while (++slot < kSlotCount && slots[slot] != -1) {
        }
        QR_ASSERT(slot < kSlotCount); // kept in reserve
        through = slot < kSlotCount;
    }
    if (through) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(slot);
        ::epoll_ctl(m.epollFd, EPOLL_CTL_MOD, h.fd, &ev);
        slots[slot] = h.fd;
        ++m.activeCount;
        peerAddresses[size_t(slot)] = h.address;
        peerPorts[size_t(slot)] = h.port;
        m.queues.SetTls(slot, h.session.get());
        m.tls[size_t(slot)] = std::move(h.session);
        m.readable.Set(slot); // the bytes that came with its end
        info.slot = slot;
    } else {
        ::epoll_ctl(m.epollFd, EPOLL_CTL_DEL, h.fd, nullptr);
        h.session->Close();
        h.session.reset();
        ::shutdown(h.fd, SHUT_RDWR);
        ::close(h.fd);
        info.slot = -1;
        info.ok = false;
    }
    h.fd = -1;
    --m.handshakeCount;
    ++m.slotChanges;
    if (m.listenerPaused && sock >= 0 && m.listenerWatched)
        m.WatchListener(sock, true);
    if (m.tlsReport)
        m.tlsReport(info);
}

// The slot only writes from now on: its end stays readable, which would wake a waiting caller
// on every pass.
void qrServer::StartClosing(int index) {
    Impl& m = *impl;
    m.closing.Set(index);
    m.closingEnd[size_t(index)] = NowMs() + m.closingLimitMs;
    m.DropStage(index); // it reads nothing more
    m.queued.Set(index);
    m.WatchSlot(slots[index], index, true, false);
    ++m.slotChanges; // the channel shows it
}

// Closing slots past their limit go, their rest dropped and reported.
void qrServer::FlushClosingSlots() {
    Impl& m = *impl;
    if (!m.closing.Any())
        return; // no clock read on every Poll for nothing
    const int64_t now = NowMs();
    m.closing.ForEach([this, &m, now](int i) {
        if (slots[i] == -1 || now < m.closingEnd[size_t(i)])
            return;
        if (!m.queues.FlushBeforeClose(i, slots[i]))
            ReportSocketError(net::SocketStep::Send, i);
        CloseSlot(i);
    });
}

bool qrServer::SendToSlot(int index, const uint8_t* data, size_t count) {
    Impl& m = *impl;
    if (!m.queues.Send(index, slots[index], data, count))
        return FailSlot(index);
    const bool wasQueued = m.queued.Test(index);
    const bool queued = m.queues.Pending(index) != 0;
    if (queued)
        m.queued.Set(index);
    else
        m.queued.Reset(index);
    if (queued != wasQueued)
        m.WatchSlot(slots[index], index, queued);
    return true;
}

// Out of descriptors, a waiting client keeps the listener readable and would come back on
// every pass. Lend it the spare just long enough to take it off the backlog and close it,
// so that it sees an orderly end instead of hanging in the backlog.
void qrServer::ShedWaitingClient() {
    Impl& m = *impl;
    if (m.spareFd < 0)
        return;
    ::close(m.spareFd);
    m.spareFd = -1;
    int fd = ::accept4(sock, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        // Unread bytes would turn the close into a reset.
        uint8_t scratch[4096];
        for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, 0) > 0; ++i) {
        }
        ::close(fd);
    }
    m.spareFd = OpenSpare();
}

bool qrServer::FailSlot(int index) {
    ReportSocketError(net::SocketStep::Send, index);
    CloseSlot(index);
    return false;
}

bool qrServer::Send(int index, const uint8_t* data, size_t count) {
    if (count > static_cast<size_t>(PTRDIFF_MAX) || (count > 0 && data == nullptr))
        return false;
    if (index < 0) {
        bool all = true;
        for (int i = 0; i < kSlotCount; ++i)
            if (slots[i] != -1 && !SendToSlot(i, data, count))
                all = false;
        return all;
    }
    if (index >= kSlotCount || slots[index] == -1)
        return false;
    return SendToSlot(index, data, count);
}

bool qrServer::SendByte(int index, uint8_t value) {
    return Send(index, &value, 1);
}

void qrServer::CloseSlot(int index) {
    if (index < 0 || index >= kSlotCount || slots[index] == -1)
        return;
    int fd = slots[index];
    if (impl->epollFd >= 0)
        ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    if (auto& session = impl->tls[size_t(index)]) {
        session->Close();
        session.reset();
        impl->queues.SetTls(index, nullptr);
    }
    impl->tlsPending.Reset(index);
    impl->DropStage(index);
    impl->readDone.Reset(index);
    if (!impl->resetting) // a shutdown would send a FIN before the reset
        ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    slots[index] = -1;
    --impl->activeCount;
    ++impl->slotChanges;
    impl->queues.Drop(index);
    impl->queued.Reset(index);
    impl->closing.Reset(index);
    if (impl->listenerPaused && sock >= 0 && impl->listenerWatched)
        impl->WatchListener(sock, true);
}

void qrServer::ResetSlot(int index) {
    if (index < 0 || index >= kSlotCount || slots[index] == -1)
        return;
    const linger hard{1, 0};
    ::setsockopt(slots[index], SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    impl->resetting = true;
    CloseSlot(index);
    impl->resetting = false;
}

void qrServer::CloseWhenSent(int index) {
    if (index < 0 || index >= kSlotCount || slots[index] == -1 || impl->closing.Test(index))
        return;
    if (impl->queues.Pending(index) == 0)
        CloseSlot(index);
    else
        StartClosing(index);
}

void qrServer::CloseAll() {
    for (int i = 0; i < kSlotCount; ++i)
        CloseSlot(i);
    for (Impl::Handshake& h : impl->handshakes) {
        if (h.fd < 0)
            continue;
        if (impl->epollFd >= 0)
            ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, h.fd, nullptr);
        h.session.reset();
        ::close(h.fd);
        h.fd = -1;
    }
    impl->handshakeCount = 0;
    if (sock >= 0) {
        if (impl->listenerWatched && impl->epollFd >= 0)
            ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, sock, nullptr);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        sock = -1;
    }
    impl->listenerWatched = false;
    impl->listenerPaused = false;
    if (impl->spareFd >= 0) {
        ::close(impl->spareFd);
        impl->spareFd = -1;
    }
    impl->outOfDescriptors = false;
    impl->backlogEpisode = impl->backlogNotice = false;
    listening = false;
}

int qrServer::ActiveSlots(int* indices) const {
    int count = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i] != -1) {
            if (indices != nullptr)
                indices[count] = i;
            ++count;
        }
    }
    return count;
}

const char* qrServer::PeerAddress(int index) const {
    if (index < 0 || index >= kSlotCount)
        return "";
    return peerAddresses[index].data();
}

int qrServer::PeerPort(int index) const {
    return IsSlotInUse(index) ? peerPorts[size_t(index)] : 0;
}

bool qrServer::IsSlotInUse(int index) const {
    return index >= 0 && index < kSlotCount && slots[index] != -1;
}

int qrServer::SlotHandle(int index) const {
    return IsSlotInUse(index) ? slots[index] : -1;
}

int qrServer::LocalPort() const {
    net::SocketAddress local;
    local.length = sizeof local.storage;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0)
        return 0;
    return local.Port();
}

const SlotReceive& qrServer::Received(int index) const {
    QR_ASSERT(index >= 0 && index < kSlotCount);
    return slotReceive[static_cast<size_t>(std::clamp(index, 0, kSlotCount - 1))];
}

int qrServer::ReceivedSlots(int* indices) const {
    int count = 0;
    impl->touched.ForEach([&](int i) { indices[count++] = i; });
    return count;
}

size_t qrServer::PendingBytes(int index) const {
    QR_ASSERT(index >= 0 && index < kSlotCount);
    if (index < 0 || index >= kSlotCount)
        return 0;
    return impl->queues.Pending(index);
}

void qrServer::SetSendQueueLimits(size_t perSlot, size_t total) {
    impl->queues.SetLimits(perSlot, total);
}

int qrServer::WaitHandle() const {
    return listening ? impl->epollFd : -1;
}

uint64_t qrServer::SlotChanges() const {
    return impl->slotChanges;
}

bool qrServer::RetriesListener() const { return impl->listenerRetry; }

bool qrServer::FilledARecord() const {
    return impl->filledARecord;
}

bool qrServer::IsSlotClosing(int index) const {
    return IsSlotInUse(index) && impl->closing.Test(index);
}

int qrServer::ClosingDueInMs() const {
    int64_t first = -1;
    impl->closing.ForEach([this, &first](int i) {
        if (slots[i] != -1 && (first < 0 || impl->closingEnd[size_t(i)] < first))
            first = impl->closingEnd[size_t(i)];
    });
    if (first < 0)
        return -1;
    return int(std::clamp<int64_t>(first - NowMs(), 0, INT32_MAX));
}

void qrServer::SetClosingLimit(int milliseconds) {
    impl->closingLimitMs = std::max(0, milliseconds);
}

bool qrServer::TakeBacklogNotice() {
    const bool notice = impl->backlogNotice;
    impl->backlogNotice = false;
    return notice;
}

bool qrServer::SetTls(const net::TlsSettings& settings, std::string* reason) {
    if (!settings.enabled) {
        impl->tlsContext.reset();
        return true;
    }
    auto context = std::make_unique<net::TlsContext>();
    if (!context->Configure(true, settings, reason))
        return false;
    impl->tlsContext = std::move(context);
    return true;
}

bool qrServer::UsesTls() const {
    return impl->tlsContext != nullptr;
}

void qrServer::SetTlsReport(net::TlsReport report) {
    impl->tlsReport = std::move(report);
}

int qrServer::HandshakesInProgress() const {
    return impl->handshakeCount;
}

const net::TlsHandshake* qrServer::SlotTls(int index) const {
    if (!IsSlotInUse(index) || !impl->tls[size_t(index)])
        return nullptr;
    return &impl->tls[size_t(index)]->Info();
}

void qrServer::SetHandshakeLimit(int milliseconds) {
    impl->handshakeLimitMs = std::max(0, milliseconds);
}

int qrServer::HandshakeDueInMs() const {
    int64_t first = -1;
    for (const Impl::Handshake& h : impl->handshakes)
        if (h.fd >= 0 && (first < 0 || h.endMs < first))
            first = h.endMs;
    if (first < 0)
        return -1;
    return int(std::clamp<int64_t>(first - NowMs(), 0, INT32_MAX));
}

long qrServer::ReceiveFrom(int index, uint8_t* data, size_t count) {
    if (net::TlsSession* session = impl->tls[size_t(index)].get())
        return session->Read(data, count);
    return ::recv(slots[index], data, count, 0);
}

// One record's worth for a slot: from its stage while that holds bytes, else from the socket,
// as much as the kernel holds up to the read size in one call. Answers as recv does.
long qrServer::Take(int index, SlotReceive& record) {
    Impl& m = *impl;
    Impl::Stage& st = m.stage[size_t(index)];
    if (st.at == st.end) {
        uint8_t* block = m.readSize > kReceiveSize ? m.StageOf(index) : nullptr;
        if (block == nullptr) {
            const long n = ReceiveFrom(index, record.data, kReceiveSize);
            if (n > 0)
                record.timeUs = m.PollTimeUs();
            return n;
        }
        long n = 0;
        if (m.readDone.Test(index)) { // read already, on another thread
            m.readDone.Reset(index);
            n = m.readAhead[size_t(index)].n;
            errno = m.readAhead[size_t(index)].err;
        } else {
            n = ReceiveFrom(index, block, m.readSize);
        }
        if (n <= 0)
            return n;
        st = Impl::Stage{0, uint32_t(n), m.PollTimeUs()};
        m.staged.Set(index);
    }
    const uint32_t take = std::min<uint32_t>(st.end - st.at, uint32_t(kReceiveSize));
    std::memcpy(record.data, m.stageBytes + size_t(index) * kMaxReadSize + st.at, take);
    record.timeUs = st.timeUs;
    st.at += take;
    if (st.at == st.end) {
        m.DropStage(index);
        m.askNext = true; // the socket may hold more, or its end
    }
    return long(take);
}

// The plain sockets of this Poll whose stage ran dry are read at once, each by one thread into
// its own stage; the receive step then takes the answers in slot order as if it had read them.
void qrServer::ReadAtOnce() {
    Impl& m = *impl;
    m.toRead.clear();
    m.readable.ForEach([this, &m](int i) {
        const Impl::Stage& st = m.stage[size_t(i)];
        if (slots[i] != -1 && !m.closing.Test(i) && !m.tls[size_t(i)] && st.at == st.end &&
            m.StageOf(i) != nullptr)
            m.toRead.push_back(i);
    });
    if (m.toRead.size() < 2)
        return;
    m.parallel(m.toRead.size(), [this, &m](size_t k) {
        const int i = m.toRead[k];
        const long n = ::recv(slots[i], m.StageOf(i), m.readSize, 0);
        m.readAhead[size_t(i)] = Impl::Read{n, n < 0 ? errno : 0};
    });
    for (const int i : m.toRead)
        m.readDone.Set(i);
}

void qrServer::SetParallelReads(ParallelFor run) {
    impl->parallel = std::move(run);
}

void qrServer::SetReadSize(size_t bytes) {
    // Whole records: a read that ends inside one would cut the next reception short.
    impl->readSize = std::clamp(bytes, kReceiveSize, kMaxReadSize) / kReceiveSize * kReceiveSize;
}

size_t qrServer::ReadSize() const {
    return impl->readSize;
}

bool qrServer::HasStaged() const {
    return impl->staged.Any();
}
