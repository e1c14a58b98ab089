#include "platform/hostDiscovery.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

// The whole browse, from connecting to the bus to the last name taken: a drop-down waits
// this long at most.
constexpr int kBrowseMs = 1000;
// Beyond that the caller stops waiting: only a bus that accepts but never answers gets here.
constexpr int kGiveUpMs = kBrowseMs + 500;

constexpr char kAvahiService[] = "org.freedesktop.Avahi";
constexpr char kBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";
constexpr int kAnyInterface = -1; // AVAHI_IF_UNSPEC
constexpr int kIpv4 = 0;          // AVAHI_PROTO_INET: the client connects over IPv4 only

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Avahi names a workstation "host [aa:bb:cc:dd:ee:ff]"; other publishers may name it "host".
std::u16string HostOfServiceName(const std::u16string& name) {
    constexpr size_t kSuffix = 20; // " [" + 17 + "]"
    if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, 2, u" [") != 0 || name.back() != u']')
        return name;
    const size_t mac = name.size() - kSuffix + 2;
    for (size_t i = 0; i < 17; ++i) {
        bool ok = i % 3 == 2 ? name[mac + i] == u':' : IsHex(name[mac + i]);
        if (!ok)
            return name;
    }
    return name.substr(0, name.size() - kSuffix);
}

int RemainingMs(const QDeadlineTimer& deadline) {
    return std::max<int>(1, static_cast<int>(deadline.remainingTime()));
}

// Collects the browser's signals. Those that come before ServiceBrowserNew has answered with
// the browser's path wait in this thread's queue (a blocking call dispatches nothing), so the
// path is known by the time any of them arrives here.
class BrowseCollector : public QObject {
    Q_OBJECT
public:
    explicit BrowseCollector(QEventLoop& loop) : loop(loop) {}

    void SetBrowser(const QString& path) { browser = path; }
    bool Failed() const { return failed; }
    const std::vector<WorkstationItem>& Items() const { return items; }

public Q_SLOTS:
    void ItemNew(int, int, const QString& name, const QString&, const QString& domain, uint,
                 const QDBusMessage& message) {
        if (Ours(message))
            items.push_back({name.toStdU16String(), domain.toStdU16String()});
    }
    void AllForNow(const QDBusMessage& message) {
        if (Ours(message))
            Finish(false);
    }
    void Failure(const QString&, const QDBusMessage& message) {
        if (Ours(message))
            Finish(true);
    }

private:
    // Another client's browser may signal on the same match.
    bool Ours(const QDBusMessage& message) const { return !finished && message.path() == browser; }
    void Finish(bool failure) {
        finished = true;
        failed = failure;
        loop.quit();
    }

    QString browser;
    QEventLoop& loop;
    std::vector<WorkstationItem> items;
    bool finished = false;
    bool failed = false;
};

HostSourceResult BrowseOn(QDBusConnection& bus, const QDeadlineTimer& deadline) {
    if (!bus.isConnected())
        return {HostSourceStatus::NoService, {}};

    // Asking the bus first keeps D-Bus activation from starting an Avahi that is installed but
    // not running, which could take longer than the whole bound.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(kAvahiService);
    QDBusMessage owned = bus.call(hasOwner, QDBus::Block, RemainingMs(deadline));
    if (owned.type() != QDBusMessage::ReplyMessage || !owned.arguments().value(0).toBool())
        return {HostSourceStatus::NoService, {}};

    QEventLoop loop;
    BrowseCollector collector(loop);
    const QString browserInterface = QString::fromLatin1(kBrowserInterface);
    // Before the browser exists, since it may signal before its path is answered; no sender
    // and no path, which are not known yet.
    bus.connect(QString(), QString(), browserInterface, QStringLiteral("ItemNew"), QStringLiteral("iisssu"),
                &collector, SLOT(ItemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
    bus.connect(QString(), QString(), browserInterface, QStringLiteral("AllForNow"), QStringLiteral(""),
                &collector, SLOT(AllForNow(QDBusMessage)));
    bus.connect(QString(), QString(), browserInterface, QStringLiteral("Failure"), QStringLiteral("s"),
                &collector, SLOT(Failure(QString, QDBusMessage)));

    QDBusMessage create = QDBusMessage::createMethodCall(
        QString::fromLatin1(kAvahiService), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("ServiceBrowserNew"));
    create << kAnyInterface << kIpv4 << QStringLiteral("_workstation._tcp") << QString() << 0u;
    QDBusMessage created = bus.call(create, QDBus::Block, RemainingMs(deadline));
    if (created.type() != QDBusMessage::ReplyMessage) {
        const QString error = created.errorName();
        // Avahi left between the two calls: as if it had not been running.
        if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return {HostSourceStatus::NoService, {}};
        return {HostSourceStatus::Failed, {}};
    }
    const QString path = created.arguments().value(0).value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return {HostSourceStatus::Failed, {}};

    collector.SetBrowser(path);
    QTimer::singleShot(RemainingMs(deadline), &loop, &QEventLoop::quit);
    loop.exec();
    // Running out of time is no failure: what came by then is the list.
    if (collector.Failed())
        return {HostSourceStatus::Failed, {}};
    return {HostSourceStatus::Ok, WorkstationHostNames(collector.Items())};
}

// A private connection per browse: the browser goes with it when it closes, and a system bus
// that starts after the application is found at the next drop-down.
HostSourceResult Browse(const QString& address) {
    static std::atomic<unsigned> serial{0};
    const QDeadlineTimer deadline(kBrowseMs);
    const QString name = QStringLiteral("quarlen-hosts-%1").arg(++serial);
    HostSourceResult result;
    {
        QDBusConnection bus = address.isEmpty()
                                  ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                  : QDBusConnection::connectToBus(address, name);
        result = BrowseOn(bus, deadline);
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

struct BrowseResult {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    HostSourceResult result;
};

// True while a browse runs; one that hangs keeps it set, so that drop-downs do not pile up
// threads behind it.
std::atomic<bool> browsing{false};

} // namespace

std::vector<std::u16string> WorkstationHostNames(const std::vector<WorkstationItem>& items) {
    std::vector<std::u16string> names;
    for (const WorkstationItem& item : items) {
        std::u16string host = HostOfServiceName(item.name);
        std::u16string domain = item.domain;
        while (!domain.empty() && domain.back() == u'.')
            domain.pop_back();
        if (host.empty() || host.find(u',') != std::u16string::npos ||
            domain.find(u',') != std::u16string::npos)
            continue;
        std::u16string name = u"\\\\" + host;
        if (!domain.empty())
            name += u"." + domain;
        names.push_back(std::move(name));
    }
    // One service shows up once per interface it is seen on.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

HostSourceResult DiscoverNetworkHosts() {
    return DiscoverNetworkHostsOnBus({});
}

HostSourceResult DiscoverNetworkHostsOnBus(const std::string& address) {
    // Qt's D-Bus needs the application object.
    if (QCoreApplication::instance() == nullptr)
        return {};
    bool idle = false;
    if (!browsing.compare_exchange_strong(idle, true))
        return {};

    auto shared = std::make_shared<BrowseResult>();
    std::thread worker([shared, bus = QString::fromStdString(address)] {
        HostSourceResult result = Browse(bus);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
        browsing = false;
        shared->ready.notify_all();
    });

    std::unique_lock lock(shared->mutex);
    if (!shared->ready.wait_for(lock, std::chrono::milliseconds(kGiveUpMs), [&] { return shared->done; })) {
        // A thread cannot be stopped inside a blocked D-Bus call; it ends on its own.
        worker.detach();
        return {};
    }
    HostSourceResult result = std::move(shared->result);
    lock.unlock();
    worker.join();
    return result;
}

bool HostDiscoveryBusy() {
    return browsing;
}

} // namespace platform

#include "hostDiscovery.moc"
