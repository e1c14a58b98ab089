// Socket addresses: the numeric forms users type, the text shown for a peer, the machine's own.
#include "net/socketAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Each row is parsed with port 4242, and an accepted one must give back its family, port, length
// and text. The text need not equal the input: 127.1 comes back as 127.0.0.1.
TEST(SocketAddress, NumericFormsParseToTheirFamilyAndPort) {
    const struct {
        const char* text;
        int family;  // AF_UNSPEC: refused
        const char* shown;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"127.1", AF_INET, "127.0.0.1"}, // the short form users type
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"::1", AF_INET6, "::1"},
        {"[::1]", AF_INET6, "::1"},
        {"2001:DB8:0:0::1", AF_INET6, "2001:db8::1"},
        {"::ffff:192.0.2.7", AF_INET6, "192.0.2.7"}, // mapped: shown as plain IPv4
        {"", AF_UNSPEC, ""},
        {"[]", AF_UNSPEC, ""},
        {"localhost", AF_UNSPEC, ""}, // a name is no numeric address: nothing is looked up
        {"1.2.3.4.5", AF_UNSPEC, ""},
        {"::1]", AF_UNSPEC, ""},
        {"[::1", AF_UNSPEC, ""},
        {"fe80::1::2", AF_UNSPEC, ""},
    };
    for (const auto& c : cases) {
        net::SocketAddress a;
        const bool parsed = net::ParseNumericAddress(c.text, 4242, a);
        EXPECT_EQ(parsed, c.family != AF_UNSPEC) << c.text;
        // A refused row ends here, so its shown column is never compared and nothing is asked of
        // the address after a failed parse.
        if (!parsed)
            continue;
        EXPECT_EQ(a.Family(), c.family) << c.text;
        EXPECT_EQ(a.Port(), 4242) << c.text;
        EXPECT_EQ(a.length, c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) << c.text;
        EXPECT_EQ(net::AddressText(a.Get()), c.shown) << c.text;
    }
}

TEST(SocketAddress, OtherFamiliesHaveNoText) {
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    // A family without a numeric form gives an empty string, and so does a null pointer.
    EXPECT_EQ(net::AddressText(reinterpret_cast<const sockaddr*>(&unix)), "");
    EXPECT_EQ(net::AddressText(nullptr), "");
}

TEST(SocketAddress, LocalAddressesHoldLoopbackOnceIPv4First) {
    const std::vector<std::string> all = net::LocalAddresses();
    const auto v4 = std::find(all.begin(), all.end(), "127.0.0.1");
    ASSERT_NE(v4, all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "127.0.0.1"), 1);
    // A colon tells the families apart, since dotted IPv4 text has none. Without any IPv6 address
    // firstV6 is end(), and all_of over the empty range holds.
    const auto firstV6 = std::find_if(all.begin(), all.end(), [](const std::string& a) {
        return a.find(':') != std::string::npos;
    });
    EXPECT_TRUE(std::all_of(firstV6, all.end(), [](const std::string& a) { return a.find(':') != std::string::npos; }))
        << "IPv4 addresses come first";
    // What the list offers must be accepted by the parser, so that a user can pick an entry to
    // listen on.
    for (const std::string& a : all) {
        net::SocketAddress parsed;
        EXPECT_TRUE(net::ParseNumericAddress(a, 0, parsed)) << a << " would not be taken back as a listen address";
    }
}

} // namespace
