#pragma once
// A host name looked up on a thread of its own, for the client endpoints' background connects.
// The thread owns a share of the lookup, so a connect that is given up (or an endpoint that
// goes) leaves the thread to finish into nothing.
#include "net/qrSocket.h"
#include "net/socketErrors.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace net {

struct HostLookup {
    std::mutex mutex;
    bool done = false;
    int code = kNoError;
    std::vector<SocketAddress> addresses;
    int readyFd; // readable once done; -1 when no eventfd could be had

    HostLookup();
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;
    void Run(const HostResolver& resolve, const std::string& host);
    // False while the lookup goes on.
    bool Take(int& result, std::vector<SocketAddress>& out);
};

// Starts looking host up with the resolver now in place (here, when no thread can be had).
// Null, with the socket error set, when it cannot start.
std::shared_ptr<HostLookup> StartHostLookup(const std::string& host);

int64_t MonotonicNowMs();

} // namespace net
