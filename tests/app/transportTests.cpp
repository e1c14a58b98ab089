// The transport choice of the main window: what it puts into the session, what it shows in
// each mode, and a UDP server and client run through the window with plain datagram peers.
#include "app/commandLine.h"
#include "app/transportBox.h"
#include "appFixture.h"
#include "net/datagram.h"
#include "support/udpPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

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

// Settings that change several fields at once (a project's, the command line's) all reach the
// window and stay in the session, whichever field's widget tells the session first.
TEST_F(AppTest, AllUdpSettingsGivenAtOnceShowAndStay) {
    TransportBox& t = *mainUi->transport;
    ConnectionSettings c = S().Connection();
    c.serverMode = false;
    c.address = QStringLiteral("127.255.255.255");
    c.port = QStringLiteral("4000");
    c.udp = true;
    c.broadcast = true;
    c.multicastGroup = QStringLiteral("239.255.0.1");
    S().SetConnection(c);
    EXPECT_EQ(t.Choice()->currentIndex(), 1);
    EXPECT_TRUE(t.Broadcast()->isChecked());
    EXPECT_EQ(t.Group()->text(), QStringLiteral("239.255.0.1"));
    EXPECT_TRUE(mainUi->RadioButton2->isChecked());
    EXPECT_EQ(S().Connection(), c);
}

TEST_F(AppTest, AUdpServerRunsThroughTheWindowAndLocksItsChoice) {
    mainUi->transport->Choice()->setCurrentIndex(1);
    mainUi->ComboBox2->setEditText("0"); // the kernel chooses: read it back
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    ASSERT_TRUE(S().mainUdpServer.IsListening());
    const int port = S().mainUdpServer.LocalPort();
    EXPECT_FALSE(mainUi->transport->Choice()->isEnabled());

    UdpPeer peer;
    peer.SendTo(port, "hello");
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == QStringLiteral(" 0:127.0.0.1"); }));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 5; }));
    mainUi->ListBox1->setCurrentRow(0);
    mainUi->ListBox1->item(0)->setSelected(true);
    S().sendBuffer = {'o', 'k'};
    SendToChannels(S(), Engine());
    EXPECT_EQ(peer.NextText(), "ok");
    EXPECT_EQ(boxes.Count(), 0u);

    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    EXPECT_TRUE(mainUi->transport->Choice()->isEnabled());
    EXPECT_EQ(form->ChannelLine(0), QStringLiteral(" 0:"));
}

TEST_F(AppTest, TheTlsCheckIsForTcpOnly) {
    mainUi->CheckBoxTls->click();
    ASSERT_TRUE(S().tls.enabled);
    struct Case {
        bool server;
        int transport; // the choice's index: 0 TCP, 1 UDP
        bool enabled;
    };
    const Case cases[] = {
        {true, 1, false}, {true, 0, true}, {false, 1, false}, {false, 0, true},
        {false, 1, false}, {true, 1, false}, // the mode changed while UDP stays chosen
    };
    for (const Case& c : cases) {
        (c.server ? mainUi->RadioButton1 : mainUi->RadioButton2)->click();
        mainUi->transport->Choice()->setCurrentIndex(c.transport);
        EXPECT_EQ(mainUi->CheckBoxTls->isEnabled(), c.enabled) << c.server << ' ' << c.transport;
        EXPECT_TRUE(mainUi->CheckBoxTls->isChecked()); // kept for when TCP is chosen again
    }

    // The session's settings choosing UDP lock it too.
    ConnectionSettings c = S().Connection();
    c.udp = false;
    S().SetConnection(c);
    EXPECT_TRUE(mainUi->CheckBoxTls->isEnabled());
    c.udp = true;
    S().SetConnection(c);
    EXPECT_FALSE(mainUi->CheckBoxTls->isEnabled());

    // A UDP server opens without TLS's certificate (a TCP one would want it or ask for it),
    // and closing it leaves the check locked while UDP is chosen.
    mainUi->ComboBox2->setEditText("0"); // the kernel chooses
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    EXPECT_TRUE(S().mainUdpServer.IsListening());
    EXPECT_FALSE(S().mainServer.UsesTls());
    EXPECT_EQ(boxes.Count(), 0u);
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    EXPECT_FALSE(mainUi->CheckBoxTls->isEnabled());
    mainUi->transport->Choice()->setCurrentIndex(0);
    EXPECT_TRUE(mainUi->CheckBoxTls->isEnabled());
    EXPECT_TRUE(S().tls.enabled);
}

TEST_F(AppTest, TheCommandLinesUdpStartsAUdpServer) {
    const CommandLine cl = ParseCommandLine({"--udp", "--server", "5000"});
    ASSERT_TRUE(cl.error.isEmpty()) << cl.error.toStdString();
    EXPECT_TRUE(cl.udp);
    EXPECT_FALSE(ParseCommandLine({"--server", "5"}).udp);
    CommandLine start = cl;
    // The given port itself is checked, so it is chosen here. A UDP server binds it without
    // SO_REUSEADDR, so it cannot be held meanwhile: taken by another test before the server
    // binds it, it is chosen again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        {
            const UdpPeer probe;
            start.port = probe.Port();
        }
        form->StartFromCommandLine(start);
        if (S().mainUdpServer.IsListening() || boxes.Count() != 1 ||
            boxes.Last().text != "アドレスがすでに使用中です")
            break;
        boxes.Clear();
    }
    EXPECT_TRUE(S().Connection().udp);
    EXPECT_EQ(mainUi->transport->Choice()->currentIndex(), 1);
    EXPECT_TRUE(S().mainUdpServer.IsListening());
    EXPECT_EQ(S().mainUdpServer.LocalPort(), start.port);
    EXPECT_FALSE(S().mainServer.IsListening());
    EXPECT_EQ(boxes.Count(), 0u);
}

} // namespace
