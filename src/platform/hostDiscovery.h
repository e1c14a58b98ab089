#pragma once
// The computers of the local network on Linux, where there is no workgroup browsing: the
// workstations that the machine's own service discovery (Avahi, over the system D-Bus) has
// seen advertise themselves. Nothing is needed at run time: without a system bus or Avahi on
// it the list is just empty.
#include "platform/hostSource.h"

#include <string>
#include <vector>

namespace platform {

// One _workstation._tcp service as Avahi reports it.
struct WorkstationItem {
    std::u16string name;   // "host [aa:bb:cc:dd:ee:ff]": Avahi adds the interface's MAC address
    std::u16string domain; // "local"
};

// The items' host names ("host.local", which nss-mdns resolves) in UNC form, once each and
// sorted. A name holding a comma is dropped, since the host list's text could not carry it.
std::vector<std::u16string> WorkstationHostNames(const std::vector<WorkstationItem>& items);

// Browses for workstations for at most about a second, on a thread of its own so that no
// event of the application runs meanwhile; the caller waits. NoService when there is no
// application object, no system bus or no Avahi on it, or the bus itself does not answer;
// Failed when Avahi runs but refuses the browse, fails it or does not answer.
HostSourceResult DiscoverNetworkHosts();
// The same on the bus at a D-Bus address ("unix:path=..."); empty means the system bus.
HostSourceResult DiscoverNetworkHostsOnBus(const std::string& address);

// Whether a browse the caller gave up on is still running (the next one then answers
// NoService at once).
bool HostDiscoveryBusy();

} // namespace platform
