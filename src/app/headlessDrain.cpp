#include "app/headlessDrain.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/session.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <vector>

namespace {

// A pass that found nothing waits this long for more before the drain ends: a peer's bytes
// still in its own send buffer follow as soon as ours has room.
constexpr int kQuietMs = 20;

// The sockets whose bytes would become channel data.
std::vector<int> ReadSockets(const Session& s) {
    std::vector<int> fds;
    if (s.Connection().udp) {
        const int fd = s.Connection().serverMode ? s.mainUdpServer.WaitHandle() : s.mainUdpClient.Socket();
        if (fd >= 0)
            fds.push_back(fd);
        return fds;
    }
    if (!s.Connection().serverMode) {
        if (s.mainClient.IsConnected())
            fds.push_back(s.mainClient.Socket());
        return fds;
    }
    std::array<int, qrServer::kSlotCount> active{};
    const int n = s.mainServer.ActiveSlots(active.data());
    for (int k = 0; k < n && active[size_t(k)] < s.Connection().channelCount; ++k)
        if (!s.mainServer.IsSlotClosing(active[size_t(k)])) // read to its end already
            fds.push_back(s.mainServer.SlotHandle(active[size_t(k)]));
    return fds;
}

bool AnyUnread(const std::vector<int>& fds) {
    for (int fd : fds) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
            return true;
    }
    return false;
}

// Whether a socket turns readable (bytes or its end) within ms.
bool TurnsReadable(const std::vector<int>& fds, int ms) {
    std::vector<pollfd> polls;
    polls.reserve(fds.size());
    for (int fd : fds)
        polls.push_back(pollfd{fd, POLLIN, 0});
    int rc;
    do
        rc = ::poll(polls.data(), polls.size(), ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

void DrainReceived(Session& s, EngineUi& ui, int maxMs, const std::function<void()>& afterPass) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(maxMs);
    while (IsConnectionOpen(s) && Clock::now() < end) {
        const PassWait wait = IdlePass(s, ui);
        if (afterPass)
            afterPass();
        const std::vector<int> fds = ReadSockets(s);
        if (fds.empty())
            return;
        if (wait.again || AnyUnread(fds)) // bytes already read wait to be handed on too
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !TurnsReadable(fds, int(std::min<long long>(left, kQuietMs))))
            return;
    }
}
