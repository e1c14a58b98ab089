#include "platform/hostDiscovery.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::HostSourceStatus;
using platform::WorkstationItem;

TEST(WorkstationHostNames, ServiceNamesBecomeUncHostNames) {
    struct Case {
        std::vector<WorkstationItem> items;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {
        {{{u"alpha [00:1a:2B:3c:4d:5e]", u"local"}}, {u"\\\\alpha.local"}},
        // Published by something else than Avahi: the name is the host.
        {{{u"beta", u"local"}}, {u"\\\\beta.local"}},
        // Brackets that are no MAC address belong to the name.
        {{{u"gamma [lab]", u"local"}}, {u"\\\\gamma [lab].local"}},
        {{{u"delta [00:1a:2b:3c:4d:5]", u"local"}}, {u"\\\\delta [00:1a:2b:3c:4d:5].local"}},
        {{{u" [00:1a:2b:3c:4d:5e]", u"local"}}, {u"\\\\ [00:1a:2b:3c:4d:5e].local"}},
        {{{u"ホスト [00:1a:2b:3c:4d:5e]", u"local."}}, {u"\\\\ホスト.local"}},
        {{{u"eps", u""}}, {u"\\\\eps"}},
        // Seen on two interfaces, listed once; sorted.
        {{{u"zeta [00:00:00:00:00:01]", u"local"},
          {u"alpha [00:00:00:00:00:02]", u"local"},
          {u"zeta [00:00:00:00:00:01]", u"local"}},
         {u"\\\\alpha.local", u"\\\\zeta.local"}},
        // The comma-separated text could not carry these.
        {{{u"a,b [00:00:00:00:00:01]", u"local"}, {u"ok", u"lo,cal"}, {u"", u"local"}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WorkstationHostNames(c.items), c.names) << c.items.size();
}

namespace {

// Whether this machine has a system bus to talk to; the tests below need it not to.
bool SystemBusAbsent() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    struct stat st {};
    return (address == nullptr || *address == 0) && stat("/run/dbus/system_bus_socket", &st) != 0 &&
           stat("/var/run/dbus/system_bus_socket", &st) != 0;
}

} // namespace

TEST(DiscoverNetworkHosts, WithoutASystemBusThereIsNoServiceAndNoName) {
    if (!SystemBusAbsent())
        GTEST_SKIP() << "a system bus is configured here";
    platform::HostSourceResult result = platform::DiscoverNetworkHosts();
    EXPECT_EQ(result.status, HostSourceStatus::NoService);
    EXPECT_TRUE(result.names.empty());
    // Nothing is left running that would turn the next drop-down away.
    EXPECT_FALSE(platform::HostDiscoveryBusy());
    EXPECT_EQ(platform::DiscoverNetworkHosts().status, HostSourceStatus::NoService);
}

TEST(DiscoverNetworkHosts, AnAddressWithNothingBehindIsNoService) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& address :
         {QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), QStringLiteral("nonsense")}) {
        platform::HostSourceResult result = platform::DiscoverNetworkHostsOnBus(address.toStdString());
        EXPECT_EQ(result.status, HostSourceStatus::NoService) << address.toStdString();
        EXPECT_TRUE(result.names.empty());
    }
}

// A bus that takes the connection and then never answers: the caller must get its answer
// anyway, and the stuck browse must not hold up the ones after it for good.
TEST(DiscoverNetworkHosts, ABusThatNeverAnswersIsGivenUpOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("silent")).toStdString();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections wait in the backlog, never accepted

    platform::HostSourceResult result = platform::DiscoverNetworkHostsOnBus("unix:path=" + path);
    EXPECT_EQ(result.status, HostSourceStatus::NoService);
    EXPECT_TRUE(result.names.empty());
    EXPECT_TRUE(platform::HostDiscoveryBusy());

    // Closing the bus ends the stuck browse; the next one runs again.
    close(listener);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (platform::HostDiscoveryBusy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(platform::HostDiscoveryBusy());
}

namespace {

// The stand-in bus with Avahi on it, in a process of its own (Qt's D-Bus cannot be both ends
// of one connection in one process).
class FakeAvahiBus {
public:
    explicit FakeAvahiBus(const QString& mode) {
        process.start(QStringLiteral(FAKE_AVAHI_BUS), {dir.filePath(QStringLiteral("bus")), mode});
        ready = process.waitForReadyRead(10000) && process.readLine().trimmed() == "ready";
    }
    ~FakeAvahiBus() {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool Ready() const { return ready; }
    std::string Address() const { return "unix:path=" + dir.filePath(QStringLiteral("bus")).toStdString(); }

private:
    QTemporaryDir dir;
    QProcess process;
    bool ready = false;
};

} // namespace

TEST(DiscoverNetworkHosts, AvahiAnswersBecomeStatusAndNames) {
    const std::vector<std::u16string> found = {u"\\\\alpha.local", u"\\\\zeta.local"};
    struct Case {
        const char* mode;
        HostSourceStatus status;
        bool names;
    };
    const Case cases[] = {
        {"ok", HostSourceStatus::Ok, true},
        {"early", HostSourceStatus::Ok, true}, // signals before the browser's path
        {"slow", HostSourceStatus::Ok, true},  // no end of the list: what came in time
        {"absent", HostSourceStatus::NoService, false},
        {"gone", HostSourceStatus::NoService, false}, // left between the two calls
        {"refuse", HostSourceStatus::Failed, false},
        {"failure", HostSourceStatus::Failed, false},
        {"mute", HostSourceStatus::Failed, false},
    };
    for (const Case& c : cases) {
        FakeAvahiBus bus(QString::fromLatin1(c.mode));
        ASSERT_TRUE(bus.Ready()) << c.mode;
        platform::HostSourceResult result = platform::DiscoverNetworkHostsOnBus(bus.Address());
        EXPECT_EQ(result.status, c.status) << c.mode;
        EXPECT_EQ(result.names, c.names ? found : std::vector<std::u16string>{}) << c.mode;
        EXPECT_FALSE(platform::HostDiscoveryBusy()) << c.mode;
    }
}
