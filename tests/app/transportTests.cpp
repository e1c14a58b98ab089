// The transport choice of the main window: what it puts into the session, what it shows in
// each mode, and a UDP server and client run through the window with plain datagram peers.
#include "app/commandLine.h"
#include "app/transportBox.h"
#include "appFixture.h"
#include "net/datagram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A datagram socket on 127.0.0.1.
struct Datagrams {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Datagrams() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Datagrams() { ::close(fd); }
    int Port() const {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    void SendTo(int port, const QByteArray& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    QByteArray Next() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return {};
        QByteArray b(int(net::kDatagramBuffer), 0);
        const ssize_t n = ::recv(fd, b.data(), size_t(b.size()), MSG_DONTWAIT);
        b.resize(n > 0 ? n : 0);
        return b;
    }
};

TEST_F(AppTest, TheTransportChoiceReachesTheSessionAndShowsWhatUdpTakes) {
    TransportBox& t = *mainUi->transport;
    EXPECT_FALSE(S().Connection().udp);
    EXPECT_FALSE(t.isVisible()); // TCP: nothing more to set
    t.Choice()->setCurrentIndex(1);
    EXPECT_TRUE(S().Connection().udp);
    EXPECT_TRUE(t.Broadcast()->isVisible());
    EXPECT_TRUE(t.Group()->isVisible()); // server mode joins groups
    t.Broadcast()->setChecked(true);
    t.Group()->setText(QStringLiteral("239.255.0.1"));
    EXPECT_TRUE(S().Connection().broadcast);
    EXPECT_EQ(S().Connection().multicastGroup, QStringLiteral("239.255.0.1"));
    mainUi->RadioButton2->click();
    EXPECT_FALSE(t.Group()->isVisible());
    EXPECT_TRUE(t.Broadcast()->isVisible());
    mainUi->RadioButton1->click();

    // The session's settings show in the window.
    ConnectionSettings c = S().Connection();
    c.udp = false;
    S().SetConnection(c);
    EXPECT_EQ(t.Choice()->currentIndex(), 0);
    EXPECT_FALSE(t.isVisible());
}

TEST_F(AppTest, AUdpServerRunsThroughTheWindowAndLocksItsChoice) {
    mainUi->transport->Choice()->setCurrentIndex(1);
    Datagrams probe;
    const int port = probe.Port();
    ::close(probe.fd);
    probe.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    mainUi->ComboBox2->setEditText(QString::number(port));
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    ASSERT_TRUE(S().mainUdpServer.IsListening());
    EXPECT_FALSE(mainUi->transport->Choice()->isEnabled());

    Datagrams peer;
    peer.SendTo(port, "hello");
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == QStringLiteral(" 0:127.0.0.1"); }));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 5; }));
    mainUi->ListBox1->setCurrentRow(0);
    mainUi->ListBox1->item(0)->setSelected(true);
    S().sendBuffer = {'o', 'k'};
    SendToChannels(S(), Engine());
    EXPECT_EQ(peer.Next(), QByteArray("ok"));
    EXPECT_EQ(boxes.Count(), 0u);

    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    EXPECT_TRUE(mainUi->transport->Choice()->isEnabled());
    EXPECT_EQ(form->ChannelLine(0), QStringLiteral(" 0:"));
}

TEST_F(AppTest, TheCommandLinesUdpStartsAUdpServer) {
    const CommandLine cl = ParseCommandLine({"--udp", "--server", "5000"});
    ASSERT_TRUE(cl.error.isEmpty()) << cl.error.toStdString();
    EXPECT_TRUE(cl.udp);
    EXPECT_FALSE(ParseCommandLine({"--server", "5"}).udp);
    CommandLine start = cl;
    Datagrams probe;
    start.port = probe.Port();
    ::close(probe.fd);
    probe.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    form->StartFromCommandLine(start);
    EXPECT_TRUE(S().Connection().udp);
    EXPECT_EQ(mainUi->transport->Choice()->currentIndex(), 1);
    EXPECT_TRUE(S().mainUdpServer.IsListening());
    EXPECT_EQ(S().mainUdpServer.LocalPort(), start.port);
    EXPECT_FALSE(S().mainServer.IsListening());
    EXPECT_EQ(boxes.Count(), 0u);
}

} // namespace
