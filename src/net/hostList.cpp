/*
 * Joins the names a host source delivers into one comma-separated text, and splits such a text
 * into the entries of an address box. SetHostSource replaces the process-wide source, which the
 * two-argument EnumNetworkHosts hands to the three-argument one. The resulting text, or none, is
 * what FillHostList takes and has split by HostListItemsFromText.
 */
#include "net/hostList.h"

#include "net/socketErrors.h"

#include <utility>

namespace net {

namespace {

HostSource& InstalledSource() {
    static HostSource source;
    return source;
}

} // namespace

void SetHostSource(HostSource source) {
    InstalledSource() = std::move(source);
}

std::optional<std::u16string> EnumNetworkHosts(std::u16string_view /*container*/, const HostSource& source,
                                               const HostReport& report) {
    HostSourceResult found;
    // Calling an empty std::function throws, so without a source the result keeps its default
    // status.
    if (source)
        found = source();
    if (found.status == HostSourceStatus::Failed) {
        if (report)
            report(kSocketCaption, ErrorMessage(kNetworkUnavailable));
        return std::nullopt;
    }
    if (found.status != HostSourceStatus::Ok || found.names.empty())
        return std::nullopt;

    std::u16string text;
    for (const std::u16string& name : found.names) {
        text += name;
        text += u',';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

std::optional<std::u16string> EnumNetworkHosts(std::u16string_view container, const HostReport& report) {
    return EnumNetworkHosts(container, InstalledSource(), report);
}

HostListItems HostListItemsFromText(const std::optional<std::u16string>& text) {
    HostListItems list;
    if (!text)
        return list;
    std::u16string_view rest = *text;
    for (;;) {
        size_t comma = rest.find(u',');
        // At the last name comma is npos, and substr then takes all that is left. For "\\AB,x,\\C"
        // the entries are "AB" and "C"; "x" is too short to hold a prefix and a name.
        std::u16string_view name = rest.substr(0, comma);
        if (name.size() >= 3)
            list.items.emplace_back(name.substr(2));
        if (comma == std::u16string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    list.selectFirst = !list.items.empty();
    return list;
}

void FillHostList(HostListBox& box, const std::optional<std::u16string>& text) {
    HostListItems list = HostListItemsFromText(text);
    box.ClearItems();
    for (const std::u16string& item : list.items)
        box.AddItem(item);
    if (list.selectFirst)
        box.SelectItem(0);
}

} // namespace net
