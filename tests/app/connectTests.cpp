// Connecting without blocking the window, and both address families, through the real
// main window, its tool button and loopback peers.
#include "appFixture.h"

#include <QAction>
#include "platform/toolImages.h"

#include "net/qrClient.h"
#include "engine/passLoop.h"
#include "log/logEvents.h"
#include "net/socketAddress.h"
#include "net/socketErrors.h"
#include "settings/settingWindow.h"
#include "app/commandLine.h"
#include "app/transportBox.h"
#include "net/udpClient.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QComboBox>
#include <QFile>
#include <arpa/inet.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

namespace {

// A lookup that answers 127.0.0.1 when the test lets it (or after a deadline).
struct HeldLookup {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    bool released = false;
    // Callable once per HeldLookup, since a second get_future on the same promise throws. The
    // lambda holds only its own shared_future, not the struct, and that keeps it copyable. It
    // waits on the gate but does not call get, so a promise destroyed without Release, which makes
    // the future ready with a broken_promise error, still lets a waiting lookup go on.
    net::HostResolver Resolver() const {
        return [gate = release->get_future().share()](const std::string&, std::vector<net::SocketAddress>& found) {
            gate.wait_for(std::chrono::seconds(10));
            net::SocketAddress a;
            // The answer carries port 0, yet the tests expect to reach device.port, so the port
            // has to be filled in by whoever asked for the lookup.
            net::ParseNumericAddress("127.0.0.1", 0, a);
            found = {a};
            return int(net::kNoError);
        };
    }
    // Setting a promise twice throws, so the flag makes further calls do nothing.
    void Release() {
        if (!released)
            release->set_value();
        released = true;
    }
};

// The resolver is installed through a static call and so outlives a test unless it is taken back;
// the destructor passes an empty one even when an ASSERT leaves the test early. Declare it after
// the HeldLookup it uses: it is then destroyed first, and the promise goes last.
struct ResolverScope {
    explicit ResolverScope(net::HostResolver r) { qrSocket::SetResolver(std::move(r)); }
    ~ResolverScope() { qrSocket::SetResolver({}); }
};

} // namespace

class ConnectTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        form->ToggleLog(); // the log records the connection events
    }
    void TearDown() override {
        qrClient::SetConnectTimeout(qrClient::kDefaultConnectTimeoutMs);
        AppTest::TearDown();
    }
    void ClientModeTo(const QString& host, int port) {
        mainUi->RadioButton2->click();
        mainUi->ComboBox1->setEditText(host);
        mainUi->ComboBox2->setEditText(QString::number(port));
    }
    // The client mode's endpoint under test: TCP here, UDP in UdpLookupTest.
    virtual bool ClientConnecting() { return S().mainClient.IsConnecting(); }
    virtual bool ClientConnected() { return S().mainClient.IsConnected(); }
    // A timer started now fires while the connect (or lookup) is still under way: the window answers.
    bool TimerFiresWhileConnecting() {
        bool fired = false, connecting = false;
        QTimer::singleShot(20, [&] {
            fired = true;
            connecting = ClientConnecting();
        });
        return Until([&] { return fired; }) && connecting;
    }
    void ExpectConnectingShown() {
        EXPECT_TRUE(ClientConnecting());
        EXPECT_FALSE(ClientConnected());
        EXPECT_EQ(form->StatusText(kPanelConnection), "接続中");
        EXPECT_EQ(mainUi->ToolButton1->toolTip(), "接続中止");
        EXPECT_EQ(mainUi->N8->text(), "接続中止");
        // A picture of its own while under way, neither the closed nor the open one.
        EXPECT_EQ(mainUi->ToolButton1->icon().pixmap(16).toImage(), platform::ConnectingImage().pixmap(16).toImage());
        EXPECT_NE(mainUi->ToolButton1->icon().pixmap(16).toImage(),
                  platform::ToolImage(platform::kImageConnect).pixmap(16).toImage());
        EXPECT_NE(mainUi->ToolButton1->icon().pixmap(16).toImage(),
                  platform::ToolImage(platform::kImageDisconnect).pixmap(16).toImage());
        EXPECT_FALSE(mainUi->RadioButton1->isEnabled());
        EXPECT_FALSE(mainUi->ComboBox1->isEnabled());
        EXPECT_FALSE(mainUi->transport->Choice()->isEnabled());
        EXPECT_FALSE(sendUi->Button1->isEnabled()) << "nothing to send to yet";
    }
    // Connected to the host named host, as the window and the log show it.
    void ExpectConnectedShown(const char* host) {
        EXPECT_EQ(form->StatusText(kPanelConnection), "接続");
        EXPECT_EQ(mainUi->ToolButton1->toolTip(), "切断");
        EXPECT_EQ(mainUi->N8->text(), "切断"); // the menu item as the button
        EXPECT_TRUE(sendUi->Button1->isEnabled());
        const SOCKETDATA start = windows->logForm->Records().back();
        EXPECT_EQ(start.type, LOG_START);
        EXPECT_EQ(start.text, host);
    }
    void ExpectClosedShown() {
        EXPECT_FALSE(ClientConnecting());
        EXPECT_FALSE(ClientConnected());
        EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
        EXPECT_EQ(mainUi->ToolButton1->toolTip(), "接続");
        EXPECT_EQ(mainUi->N8->text(), "接続");
        EXPECT_TRUE(mainUi->RadioButton1->isEnabled());
        EXPECT_TRUE(mainUi->transport->Choice()->isEnabled());
    }
    uint32_t LastLogType() const { return windows->logForm->Records().back().type; }
};

TEST_F(ConnectTest, AConnectToAFullBacklogKeepsTheWindowAnsweringAndTheButtonGivesItUp) {
    // With the listener's queue full, a new connect gets no answer and stays pending, which gives
    // a steady "connecting" state on loopback. Without a successful Fill the connect would
    // complete at once and the checks below would mean nothing.
    FullBacklog device;
    ASSERT_TRUE(device.Fill());
    ClientModeTo("127.0.0.1", device.listener.port);
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    EXPECT_TRUE(TimerFiresWhileConnecting());
    // Asked a second time to show that the window keeps answering, not just for one pass after the
    // click.
    EXPECT_TRUE(TimerFiresWhileConnecting());

    mainUi->ToolButton1->click(); // gives the connect up
    ExpectClosedShown();
    EXPECT_EQ(LastLogType(), LOG_STOP);
    EXPECT_EQ(boxes.Count(), 0u);
    // A connect that was given up must leave no work behind, or the idle loop would keep running
    // passes instead of falling asleep.
    EXPECT_TRUE(Until([&] { return form->IdleLoop().IsAsleep(); }));
}

TEST_F(ConnectTest, AConnectPastTheTimeLimitFailsWithTheBoxAndTheErrorRecord) {
    FullBacklog device;
    ASSERT_TRUE(device.Fill());
    qrClient::SetConnectTimeout(150);
    ClientModeTo("127.0.0.1", device.listener.port);
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    ASSERT_TRUE(Until([&] { return !S().mainClient.IsConnecting(); })); // the time limit wakes the loop
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "qrSocketエラー");
    EXPECT_EQ(boxes.Last().text, "接続がタイムアウトしました\n接続先: 127.0.0.1:" + std::to_string(device.listener.port));
    EXPECT_EQ(LastLogType(), LOG_ERROR);
    ExpectClosedShown();
}

TEST_F(ConnectTest, ASlowLookupLeavesTheWindowAnsweringAndConnectsWhenItAnswers) {
    TestListener device;
    HeldLookup held;
    ResolverScope scope{held.Resolver()};
    ClientModeTo("device.test", device.port);
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    EXPECT_TRUE(TimerFiresWhileConnecting());
    // Up to here the resolver is parked on its gate, so the name has no address and no connect can
    // have begun.
    held.Release();
    ASSERT_TRUE(Until([&] { return S().mainClient.IsConnected(); }));
    ExpectConnectedShown("device.test");
    TestPeer peer = device.Accept();
    ASSERT_GE(peer.fd, 0);
    peer.Send("ok");
    // In client mode received bytes land in slot 32, apart from the server's clients, which are
    // numbered from 0.
    EXPECT_TRUE(Until([&] { return S().channelBuffers[32].size() == 2; }));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ConnectTest, ALookupGivenUpStaysGivenUpWhenItAnswers) {
    TestListener device;
    HeldLookup held;
    ResolverScope scope{held.Resolver()};
    ClientModeTo("device.test", device.port);
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    mainUi->ToolButton1->click();
    ExpectClosedShown();
    held.Release();
    // A negative fd means that nobody connected: the late answer must not open a connection the
    // user has already given up.
    EXPECT_LT(device.Accept(300).fd, 0);
    // A few passes give the late answer the chance to be picked up; only then does a second look
    // at the closed state prove anything.
    for (int i = 0; i < 3; ++i)
        form->IdleLoop().RunPass();
    ExpectClosedShown();
    EXPECT_EQ(LastLogType(), LOG_STOP);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ConnectTest, ClientModeConnectsToIPv6Literals) {
    // The plain and the bracketed spelling must both connect, and the log must keep the one that
    // was typed.
    for (const char* host : {"::1", "[::1]"}) {
        TestListener device("::1");
        ClientModeTo(host, device.port);
        ASSERT_TRUE(ConnectClient()) << host;
        TestPeer peer = device.Accept();
        ASSERT_GE(peer.fd, 0);
        // Without this the two bytes of the first round could still be there, and the wait for
        // size 2 would succeed before anything arrived.
        S().channelBuffers[32].clear();
        peer.Send("v6");
        EXPECT_TRUE(Until([&] { return S().channelBuffers[32].size() == 2; }));
        QString started;
        // Runs through the whole log and keeps the last start record, because data may have been
        // logged after it and the second round still sees the first round's record.
        for (const SOCKETDATA& r : windows->logForm->Records())
            if (r.type == LOG_START)
                started = r.text;
        EXPECT_EQ(started, host);
        ToggleConnection(S(), Engine());
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ConnectTest, ServerModeShowsIPv6AndIPv4ClientsInTheListTheLogAndTheCsv) {
    const int port = Listen();
    TestPeer v6, v4;
    ASSERT_TRUE(v6.Connect(port, "::1"));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0: ::1"; }));
    ASSERT_TRUE(v4.Connect(port, "127.0.0.1"));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:127.0.0.1"; }));
    std::vector<QString> joined;
    for (const SOCKETDATA& r : windows->logForm->Records())
        if (r.type == LOG_CLIENT_IN)
            joined.push_back(r.text);
    EXPECT_EQ(joined, (std::vector<QString>{"::1", "127.0.0.1"}));
    QTemporaryDir dir;
    const QString csv = dir.filePath("log.csv");
    ASSERT_TRUE(windows->logForm->SaveCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(",::1")) << text.toStdString();
    EXPECT_FALSE(text.contains("::ffff:")) << text.toStdString();
}

TEST_F(ConnectTest, TheListenAddressChosenInTheSettingsKeepsOtherAddressesOut) {
    TSettingForm* dialog = windows->settingForm;
    const TSettingForm::Controls& dui = dialog->TestControls();
    dialog->show();
    QCoreApplication::processEvents();
    QComboBox* box = dui.ComboBox3;
    ASSERT_GE(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "すべてのアドレス");
    EXPECT_EQ(box->currentIndex(), 0);
    const int loopback = box->findText("127.0.0.1");
    // findText gives -1 when the text is missing and index 0 is the entry for every address, so
    // only a result above 0 is a real match.
    ASSERT_GT(loopback, 0) << "the machine's own addresses are offered";
    box->setCurrentIndex(loopback);
    dui.Button1->click();
    EXPECT_EQ(S().Connection().listenAddress, "127.0.0.1");

    const int port = Listen();
    TestPeer v4, v6;
    EXPECT_TRUE(v4.Connect(port, "127.0.0.1"));
    EXPECT_FALSE(v6.Connect(port, "::1")) << "::1 is not the chosen address";
    // The server has to be stopped before the next Listen, which is to open with the changed
    // address.
    ToggleConnection(S(), Engine());

    // Shown again as chosen; "すべてのアドレス" gives every address back.
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(box->currentText(), "127.0.0.1");
    box->setCurrentIndex(0);
    dui.Button1->click();
    EXPECT_EQ(S().Connection().listenAddress, "");
    const int again = Listen();
    TestPeer v6again;
    EXPECT_TRUE(v6again.Connect(again, "::1"));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ConnectTest, TheCommandLineListensOnTheGivenAddress) {
    const int port = HeldPortNumber();
    form->StartFromCommandLine(ParseCommandLine({"--server", QString("[::1]:%1").arg(port)}));
    ASSERT_TRUE(S().mainServer.IsListening());
    EXPECT_EQ(S().Connection().listenAddress, "::1");
    TestPeer v4, v6;
    EXPECT_TRUE(v6.Connect(port, "::1"));
    EXPECT_FALSE(v4.Connect(port, "127.0.0.1"));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0: ::1"; }));
    ToggleConnection(S(), Engine());

    // An address no interface of this machine holds: the socket layer's box, and no listening.
    form->StartFromCommandLine(ParseCommandLine({"--server", QString("192.0.2.1:%1").arg(port)}));
    EXPECT_FALSE(S().mainServer.IsListening());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "識別不能のエラーが発生しました");
    EXPECT_EQ(LastLogType(), LOG_ERROR);
}

// UDP client mode looks a name up in the background too: the window answers meanwhile, the
// button gives the lookup up, and its answer opens the socket.
class UdpLookupTest : public ConnectTest {
protected:
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    // Binds the test's own UDP socket to port 0 on loopback, so the system picks a free port, and
    // getsockname reads it back. The transport is switched to its second entry and the endpoint
    // filled in, which leaves each test just the click.
    void SetUp() override {
        ConnectTest::SetUp();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        mainUi->transport->Choice()->setCurrentIndex(1);
        ClientModeTo("device.test", port);
    }
    void TearDown() override {
        ::close(fd);
        ConnectTest::TearDown();
    }
    // Waits up to five seconds for one datagram and returns its bytes, at most 64. A timeout or a
    // failed recv gives an empty array, so the comparison in the test fails instead of the test
    // hanging.
    QByteArray Next() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return {};
        QByteArray b(64, 0);
        const ssize_t n = ::recv(fd, b.data(), size_t(b.size()), MSG_DONTWAIT);
        b.resize(n > 0 ? n : 0);
        return b;
    }
    // These two redirect the inherited Expect helpers and the timer check to the UDP endpoint.
    bool ClientConnecting() override { return S().mainUdpClient.IsConnecting(); }
    bool ClientConnected() override { return S().mainUdpClient.IsConnected(); }
};

TEST_F(UdpLookupTest, ASlowLookupLeavesTheWindowAnsweringAndOpensWhenItAnswers) {
    HeldLookup held;
    ResolverScope scope{held.Resolver()};
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    EXPECT_TRUE(TimerFiresWhileConnecting());
    held.Release();
    ASSERT_TRUE(Until([&] { return S().mainUdpClient.IsConnected(); }));
    ExpectConnectedShown("device.test");
    EXPECT_TRUE(S().Peer(32).connected);
    EXPECT_EQ(S().Peer(32).port, port);
    // UDP has no accept to prove a connection, so a datagram reaching the test's socket shows that
    // the resolved address was joined with the right port.
    ASSERT_TRUE(S().mainUdpClient.Send(reinterpret_cast<const uint8_t*>("ok"), 2));
    EXPECT_EQ(Next(), QByteArray("ok"));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UdpLookupTest, ALookupGivenUpStaysGivenUpWhenItAnswers) {
    HeldLookup held;
    ResolverScope scope{held.Resolver()};
    mainUi->ToolButton1->click();
    ExpectConnectingShown();
    mainUi->ToolButton1->click();
    ExpectClosedShown();
    held.Release();
    for (int i = 0; i < 3; ++i)
        form->IdleLoop().RunPass();
    ExpectClosedShown();
    EXPECT_EQ(LastLogType(), LOG_STOP);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UdpLookupTest, AFailedOrTooSlowLookupShowsTheBoxAndTheErrorRecord) {
    struct Case {
        const char* what;
        bool answers; // false: held past the time limit
        int code;
    };
    const Case cases[] = {
        {"unknown host", true, net::kHostNotFound},
        {"time limit", false, net::kConnectTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        HeldLookup held;
        ResolverScope scope{c.answers ? net::HostResolver([code = c.code](const std::string&,
                                                                          std::vector<net::SocketAddress>&) {
                                            return code;
                                        })
                                      : held.Resolver()};
        qrClient::SetConnectTimeout(c.answers ? qrClient::kDefaultConnectTimeoutMs : 150);
        mainUi->ToolButton1->click();
        ASSERT_TRUE(Until([&] { return !S().mainUdpClient.IsConnecting(); }));
        held.Release();
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().caption, "qrSocketエラー");
        EXPECT_EQ(boxes.Last().text, c.answers ? std::string(net::ErrorMessage(c.code))
                                               : "接続がタイムアウトしました\n接続先: device.test:" + std::to_string(port));
        EXPECT_EQ(LastLogType(), LOG_ERROR);
        ExpectClosedShown();
    }
}
