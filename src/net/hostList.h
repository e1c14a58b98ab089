#pragma once
// The network host list: the names of the local network's computers as one comma-separated
// text, and how that text fills an address box. Where the names come from is replaceable
// (platform/hostSource.h).
#include "platform/hostSource.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

using platform::HostSource;
using platform::HostSourceResult;
using platform::HostSourceStatus;

// Receives a failed source's report: caption and message in UTF-8.
using HostReport = std::function<void(const char* caption, const char* message)>;

// Installs the process-wide source; an empty function restores the default, which has no
// service.
void SetHostSource(HostSource source);

// Asks `source` and joins its names as "%s," items without the last comma; none when no
// name was found. A failed source is reported ("qrSocketエラー") and yields none. The
// container (the LAN group) is kept for the caller's sake: a source that browses the local
// link has no use for it.
std::optional<std::u16string> EnumNetworkHosts(std::u16string_view container, const HostSource& source,
                                               const HostReport& report);
// The same with the installed source.
std::optional<std::u16string> EnumNetworkHosts(std::u16string_view container, const HostReport& report);

struct HostListItems {
    std::vector<std::u16string> items;
    bool selectFirst = false; // selecting puts the first computer's name into the box's text
};

// Splits the text at every ",", drops each name's UNC prefix (its first two characters) and
// skips names shorter than three characters; no text gives no items.
HostListItems HostListItemsFromText(const std::optional<std::u16string>& text);

// What the host list needs of an address box.
class HostListBox {
public:
    // Removes all items; the box's own text stays as it is.
    virtual void ClearItems() = 0;
    virtual void AddItem(const std::u16string& text) = 0;
    virtual void SelectItem(int index) = 0;

protected:
    ~HostListBox() = default;
};

// Refills the box's list from an enumeration's text and selects the first item, if any.
void FillHostList(HostListBox& box, const std::optional<std::u16string>& text);

} // namespace net
