// A stand-in system bus with Avahi on it, for the discovery tests: a private D-Bus peer on a
// Unix socket that answers the bus's own calls and the service browser's, each way a real
// Avahi may behave. Usage: fake_avahi_bus SOCKET_PATH MODE; prints "ready" once listening.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace {

// Plays both the bus daemon and the Avahi service on one private socket, so a client can connect,
// look for Avahi and start a browser without a real bus. main opens the socket and registers one
// FakeAvahi for each connection, and its handleMessage answers the calls. The mode from the
// command line decides whether the browser call is refused, ignored or answered, and in which
// order the reply, the items and the closing signal follow. The process runs until its standard
// input closes.
const QString kBrowser = QStringLiteral("/Client1/ServiceBrowser1");
const QString kBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");

class FakeAvahi : public QDBusVirtualObject {
public:
    explicit FakeAvahi(QString mode) : mode(std::move(mode)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        // A copy refers to the same connection. It is needed because SendItems takes a non-const
        // reference.
        QDBusConnection bus(connection);
        // A client that connects to a bus first calls Hello for its unique name, so these calls
        // must be answered before it gets as far as Avahi.
        if (call.interface() == QLatin1String("org.freedesktop.DBus")) {
            if (call.member() == QLatin1String("Hello"))
                bus.send(call.createReply(QStringLiteral(":1.7")));
            else if (call.member() == QLatin1String("NameHasOwner"))
                bus.send(call.createReply(mode != QLatin1String("absent")));
            else
                bus.send(call.createReply()); // AddMatch, RemoveMatch
            return true;
        }
        // Returning false leaves the message unhandled, and QtDBus then answers it with an error
        // of its own.
        if (call.member() != QLatin1String("ServiceBrowserNew"))
            return false;
        // Two ints, two strings and an unsigned: interface, protocol, type, domain and flags. A
        // call with other types is rejected in every mode.
        if (call.signature() != QLatin1String("iissu")) {
            bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), {}));
            return true;
        }
        // Wrapped as QDBusObjectPath so that the reply carries an object path and not a plain
        // string.
        const QVariant path = QVariant::fromValue(QDBusObjectPath(kBrowser));
        if (mode == QLatin1String("refuse")) {
            bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TooManyObjectsError"), {}));
        } else if (mode == QLatin1String("gone")) {
            bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), {}));
        } else if (mode == QLatin1String("mute")) {
            // never answers
        } else if (mode == QLatin1String("early")) {
            // Avahi before 0.8 starts browsing before it answers with the browser's path.
            SendItems(bus);
            bus.send(Signal(kBrowser, "AllForNow"));
            bus.send(call.createReply(path));
        } else {
            // Here the client knows the browser's path before the first signal for it arrives. The
            // "early" branch sends the same messages the other way round.
            bus.send(call.createReply(path));
            SendItems(bus);
            if (mode == QLatin1String("ok"))
                bus.send(Signal(kBrowser, "AllForNow"));
            else if (mode == QLatin1String("failure"))
                bus.send(Signal(kBrowser, "Failure") << QStringLiteral("Local name collision"));
            // "slow": the list is never complete
        }
        // Also true for "mute": the call counts as handled, so QtDBus sends no error and the
        // caller is left to its own timeout.
        return true;
    }

private:
    static QDBusMessage Signal(const QString& path, const char* name) {
        return QDBusMessage::createSignal(path, kBrowserInterface, QLatin1String(name));
    }
    static QDBusMessage Item(const QString& path, const char* name) {
        // The types must match the signal's signature, which is why the last argument is written
        // 0u: a plain 0 would go out as a signed int.
        return Signal(path, "ItemNew")
               << 2 << 0 << QString::fromUtf8(name) << QStringLiteral("_workstation._tcp")
               << QStringLiteral("local") << 0u;
    }
    static void SendItems(QDBusConnection& bus) {
        // "zeta" comes before "alpha" and is sent twice, so the receiver gets entries that are
        // neither sorted nor unique.
        bus.send(Item(kBrowser, "zeta [00:11:22:33:44:55]"));
        bus.send(Item(kBrowser, "alpha [00:11:22:33:44:66]"));
        bus.send(Item(kBrowser, "zeta [00:11:22:33:44:55]"));
        // Another client's browser: not ours to list.
        bus.send(Item(QStringLiteral("/Client9/ServiceBrowser1"), "foreign [00:11:22:33:44:77]"));
    }

    QString mode;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH MODE\n", argv[0]);
        return 2;
    }
    // Created before the server and so destroyed after it, since connections hold a pointer to it.
    FakeAvahi avahi{QString::fromLocal8Bit(argv[2])};
    QDBusServer server(QStringLiteral("unix:path=") + QString::fromLocal8Bit(argv[1]));
    if (!server.isConnected()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastError().message()));
        return 1;
    }
    // SubPath at "/" sends calls for any object path to the one handler. Registration goes through
    // a copy because the signal passes the connection as const.
    QObject::connect(&server, &QDBusServer::newConnection, [&](const QDBusConnection& connection) {
        QDBusConnection(connection)
            .registerVirtualObject(QStringLiteral("/"), &avahi, QDBusConnection::SubPath);
    });
    // Ends with its test: when the test closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c;
        // 0 is end of file and a negative value an error; both end the program. A byte that does
        // arrive is thrown away.
        if (read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    std::printf("ready\n");
    // Standard output to a pipe is buffered, so without the flush the waiting test would not see
    // "ready" while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
