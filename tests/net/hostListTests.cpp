/*
 * Checks the path from a host source to a list box: names are joined into one comma-separated
 * text, that text is split back into items, and the items are put into a box. The sources are
 * canned lambdas, and reports and box calls are recorded in memory, so the results don't depend on
 * a real network. An absent optional stands for "no hosts" along the whole path, and a failure
 * additionally produces one report.
 */
#include "net/hostList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using net::HostSourceResult;
using net::HostSourceStatus;

namespace {

struct Report {
    std::string caption;
    std::string message;
};

class Reports {
public:
    net::HostReport Sink() {
        // The sink captures this, so the Reports object must outlive it. The pointers are copied
        // into strings, so the caller's text needn't outlive the call.
        return [this](const char* caption, const char* message) { seen.push_back({caption, message}); };
    }
    std::vector<Report> seen;
};

net::HostSource Fixed(HostSourceStatus status, std::vector<std::u16string> names = {}) {
    // Capturing by value keeps status and names alive after Fixed returns, when the source is
    // finally called.
    return [=] { return HostSourceResult{status, names}; };
}

// Records the box operations in order, with the box's own text as a combo box keeps it.
class FakeBox : public net::HostListBox {
public:
    void ClearItems() override {
        // The text stays as it was, so a test can tell an emptied list from an overwritten entry.
        items.clear();
        calls.push_back(u"clear");
    }
    void AddItem(const std::u16string& text) override {
        items.push_back(text);
        calls.push_back(u"add " + text);
    }
    void SelectItem(int index) override {
        // An index outside the list, a negative one included, throws here before anything is
        // logged.
        text = items.at(static_cast<size_t>(index));
        // One digit is enough for indexes 0 to 9; 0 is logged as "select 0".
        calls.push_back(u"select " + std::u16string(1, static_cast<char16_t>(u'0' + index)));
    }

    std::vector<std::u16string> items;
    std::vector<std::u16string> calls;
    std::u16string text;
};

const std::u16string kGroup = u"WORKGROUP";

} // namespace

TEST(EnumNetworkHosts, JoinsNamesWithOneCommaBetween) {
    struct Case {
        std::vector<std::u16string> names;
        std::optional<std::u16string> text;
    };
    const Case cases[] = {
        {{u"\\\\A1", u"\\\\B2"}, u"\\\\A1,\\\\B2"},
        {{u"\\\\ONLY"}, u"\\\\ONLY"},
        {{u"\\\\ホスト", u"\\\\B2", u"\\\\C3"}, u"\\\\ホスト,\\\\B2,\\\\C3"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        Reports reports;
        // No names must give nullopt, not an empty string.
        EXPECT_EQ(net::EnumNetworkHosts(kGroup, Fixed(HostSourceStatus::Ok, c.names), reports.Sink()), c.text)
            << c.names.size();
        EXPECT_TRUE(reports.seen.empty());
    }
}

TEST(EnumNetworkHosts, NoServiceIsAnEmptyListWithoutReport) {
    Reports reports;
    EXPECT_EQ(net::EnumNetworkHosts(kGroup, Fixed(HostSourceStatus::NoService), reports.Sink()),
              std::nullopt);
    EXPECT_TRUE(reports.seen.empty());
}

TEST(EnumNetworkHosts, FailureIsReportedAndYieldsNothingEvenWithNames) {
    Reports reports;
    EXPECT_EQ(net::EnumNetworkHosts(kGroup, Fixed(HostSourceStatus::Failed, {u"\\\\A1"}), reports.Sink()),
              std::nullopt);
    // Stops the test here if nothing was reported, since the next lines index the first entry.
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].caption, "qrSocketエラー");
    EXPECT_EQ(reports.seen[0].message, "ネットワークが利用できません。");
}

TEST(EnumNetworkHosts, InstalledSourceIsUsedAndItsRemovalMeansNoService) {
    Reports reports;
    int asked = 0;
    net::SetHostSource([&] {
        ++asked;
        return HostSourceResult{HostSourceStatus::Ok, {u"\\\\A1"}};
    });
    EXPECT_EQ(net::EnumNetworkHosts(kGroup, reports.Sink()), u"\\\\A1");
    EXPECT_EQ(asked, 1);

    // The installed lambda refers to the local asked, so it has to be removed before this test
    // ends.
    net::SetHostSource({});
    EXPECT_EQ(net::EnumNetworkHosts(kGroup, reports.Sink()), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(reports.seen.empty());
}

TEST(HostListItems, SplitsDropsThePrefixAndSkipsShortNames) {
    struct Case {
        std::optional<std::u16string> text;
        std::vector<std::u16string> items;
    };
    // Each escaped pair is one backslash, so the first text splits into two four-character names,
    // and dropping two characters leaves A1 and B2.
    const Case cases[] = {
        {u"\\\\A1,\\\\B2", {u"A1", u"B2"}},
        {std::nullopt, {}},
        {u"", {}},
        // Two characters or fewer: nothing left after the prefix.
        {u"\\\\,\\\\A1,,\\,\\\\B2", {u"A1", u"B2"}},
        {u"\\\\X", {u"X"}},
        // The first two characters go whatever they are.
        {u"ABCD", {u"CD"}},
        {u"\\\\A1,", {u"A1"}},
        {u"\\\\ホスト名", {u"ホスト名"}},
    };
    for (const Case& c : cases) {
        net::HostListItems list = net::HostListItemsFromText(c.text);
        EXPECT_EQ(list.items, c.items);
        EXPECT_EQ(list.selectFirst, !c.items.empty());
    }
}

TEST(FillHostList, TwoComputersAreListedAndTheFirstIsShown) {
    Reports reports;
    auto text =
        net::EnumNetworkHosts(kGroup, Fixed(HostSourceStatus::Ok, {u"\\\\A1", u"\\\\B2"}), reports.Sink());
    ASSERT_EQ(text, u"\\\\A1,\\\\B2");

    FakeBox box;
    // Set directly, not through AddItem, so calls holds just what FillHostList does.
    box.items = {u"old"};
    box.text = u"typed";
    net::FillHostList(box, text);
    // Order matters: select 0 before the adds would find no item.
    EXPECT_EQ(box.calls, (std::vector<std::u16string>{u"clear", u"add A1", u"add B2", u"select 0"}));
    EXPECT_EQ(box.items, (std::vector<std::u16string>{u"A1", u"B2"}));
    EXPECT_EQ(box.text, u"A1");
}

TEST(FillHostList, NoComputerEmptiesTheListAndLeavesTheText) {
    for (HostSourceStatus status :
         {HostSourceStatus::Ok, HostSourceStatus::NoService, HostSourceStatus::Failed}) {
        Reports reports;
        FakeBox box;
        box.items = {u"old", u"older"};
        box.text = u"192.168.0.5";
        net::FillHostList(box, net::EnumNetworkHosts(kGroup, Fixed(status), reports.Sink()));
        // No select may follow the clear, or the typed text would be replaced.
        EXPECT_EQ(box.calls, std::vector<std::u16string>{u"clear"});
        EXPECT_TRUE(box.items.empty());
        EXPECT_EQ(box.text, u"192.168.0.5");
    }
}
