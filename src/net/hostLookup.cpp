/*
 * Runs a host lookup on a detached thread and hands its result to a caller that polls for it.
 * StartHostLookup shares one HostLookup between caller and thread; Run stores the result under the
 * mutex and then signals readyFd, and Take moves it out once done is set.
 */
#include "net/hostLookup.h"

#include "net/socketErrors.h"

#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace net {

HostLookup::HostLookup() : readyFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HostLookup::~HostLookup() {
    if (readyFd >= 0)
        ::close(readyFd);
}

void HostLookup::Run(const HostResolver& resolve, const std::string& host) {
    std::vector<SocketAddress> found;
    const int rc = resolve(host, found);
    {
        const std::lock_guard lock(mutex);
        code = rc;
        addresses = std::move(found);
        done = true;
    }
    // Written after done is set, so a caller woken by readyFd finds the result in Take.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(readyFd, &one, sizeof one);
}

bool HostLookup::Take(int& result, std::vector<SocketAddress>& out) {
    const std::lock_guard lock(mutex);
    if (!done)
        return false;
    result = code;
    // The addresses are moved out, so one successful Take is all a lookup is good for.
    out = std::move(addresses);
    return true;
}

std::shared_ptr<HostLookup> StartHostLookup(const std::string& host) {
    auto lookup = std::make_shared<HostLookup>();
    if (lookup->readyFd < 0) {
        SetLastSocketErrorFromErrno();
        return nullptr;
    }
    HostResolver resolve = qrSocket::CurrentResolver();
    try {
        std::thread([lookup, resolve, host] { lookup->Run(resolve, host); }).detach();
    } catch (const std::system_error&) {
        // The lookup blocks the caller here, and its result is ready on return.
        lookup->Run(resolve, host); // no thread to be had: look up here
    }
    return lookup;
}

int64_t MonotonicNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace net
