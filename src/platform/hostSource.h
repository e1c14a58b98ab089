#pragma once
// Where the names of the local network's computers come from: each platform (and each test)
// has its own source, and the host list asks whichever is installed.
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class HostSourceStatus {
    Ok,        // the names are the computers found (possibly none)
    NoService, // nothing on this machine to ask: an empty list, and nothing to report
    Failed,    // the service is there but failed: reported, and the list stays empty
};

struct HostSourceResult {
    HostSourceStatus status = HostSourceStatus::NoService;
    std::vector<std::u16string> names; // the computers' network names in UNC form ("\\\\NAME")
};

using HostSource = std::function<HostSourceResult()>;

} // namespace platform
