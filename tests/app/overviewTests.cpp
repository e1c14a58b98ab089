// The channel overview: its rates and texts, and the window over real loopback clients.
#include "appFixture.h"

#include "app/channelOverview.h"
#include "app/channelRates.h"
#include "app/transportBox.h"
#include "support/udpPeer.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

namespace {

ChannelOverviewRow Row(int channel, uint64_t received, const QDateTime& since) {
    ChannelOverviewRow r;
    r.channel = channel;
    r.connectedSince = since;
    r.bytesReceived = received;
    return r;
}

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

} // namespace

TEST(ChannelRates, RatePerSampleIntervalAMinuteKeptAndANewClientStartsAfresh) {
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1000), later = QDateTime::fromSecsSinceEpoch(2000);
    ChannelRates rates;
    rates.Sample({Row(0, 100, since), Row(3, 0, since)}, 0);
    EXPECT_EQ(rates.RateNow(0), 0.0); // one sample is no rate yet
    EXPECT_TRUE(rates.History(0).empty());
    rates.Sample({Row(0, 1124, since), Row(3, 500, since)}, 1000);
    EXPECT_DOUBLE_EQ(rates.RateNow(0), 1024.0);
    EXPECT_DOUBLE_EQ(rates.RateNow(3), 500.0);
    rates.Sample({Row(0, 1124, since), Row(3, 1500, since)}, 500 + 1000 * 2); // 1.5 s later
    EXPECT_DOUBLE_EQ(rates.RateNow(0), 0.0);
    EXPECT_NEAR(rates.RateNow(3), 1000.0 / 1.5, 1e-9);
    EXPECT_EQ(rates.History(3), (std::vector<double>{500.0, 1000.0 / 1.5}));

    // A new client on channel 3, and channel 0 gone: both start afresh.
    rates.Sample({Row(3, 10, later)}, 3000);
    EXPECT_EQ(rates.RateNow(3), 0.0);
    EXPECT_TRUE(rates.History(3).empty());
    EXPECT_TRUE(rates.History(0).empty());

    // Only the last minute stays.
    for (int s = 1; s <= 100; ++s)
        rates.Sample({Row(3, 10 + uint64_t(s) * 7, later)}, 3000 + s * 1000);
    const auto history = rates.History(3);
    ASSERT_EQ(history.size(), size_t(ChannelRates::kSeconds));
    for (double r : history)
        EXPECT_DOUBLE_EQ(r, 7.0);
    // A count that went down (a buffer cleared) is no negative rate.
    rates.Sample({Row(3, 0, later)}, 200000);
    EXPECT_TRUE(rates.History(3).empty());
}

TEST(ChannelRates, TextsOfRatesAndHints) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {{0, "0 B/s"}, {1023.4, "1023 B/s"}, {1024, "1.0 KB/s"}, {1536, "1.5 KB/s"}, {5.5 * 1048576, "5.5 MB/s"}};
    for (const auto& c : cases)
        EXPECT_EQ(RateText(c.rate), QString::fromUtf8(c.text)) << c.rate;
    EXPECT_EQ(PeerHintText("127.0.0.1", 40001), QStringLiteral("接続元: 127.0.0.1  ポート 40001"));
    EXPECT_EQ(PeerHintText("127.0.0.1", 0), QStringLiteral("接続元: 127.0.0.1"));
    EXPECT_TRUE(PeerHintText("", 5).isEmpty());
}

class OverviewTest : public AppTest {
protected:
    TChannelOverviewForm& Overview() { return *windows->overviewForm; }
    QTableWidget& Table() { return *Overview().TestControls().table; }
    QString Cell(int row, int column) { return Table().item(row, column)->text(); }
};

// Three clients of one machine look alike in the channel list; the overview and the lines'
// tooltips tell them apart by their ports, and a row click shows that channel.
TEST_F(OverviewTest, ThreeClientsOfOneMachineShowTheirPortsCountsAndRates) {
    const int port = Listen();
    TestPeer peers[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers[i].Connect(port));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(i) == QString::asprintf("%2d:127.0.0.1", i); }));
    }
    peers[0].Send(std::string(100, 'a'));
    peers[2].Send(std::string(7, 'c'));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 100 && S().channelBuffers[2].size() == 7; }));

    mainUi->N19->trigger();
    ASSERT_TRUE(Overview().isVisible());
    EXPECT_EQ(Overview().windowTitle(), "チャンネル一覧");
    ASSERT_EQ(Table().rowCount(), 3);
    const uint64_t counts[] = {100, 0, 7};
    for (int i = 0; i < 3; ++i) {
        const QString ownPort = QString::number(LocalPort(peers[i].fd));
        EXPECT_EQ(Overview().ChannelOfRow(i), i);
        EXPECT_EQ(Cell(i, TChannelOverviewForm::kChannel), QString::asprintf("CH%2d", i));
        EXPECT_EQ(Cell(i, TChannelOverviewForm::kAddress), "127.0.0.1");
        EXPECT_EQ(Cell(i, TChannelOverviewForm::kPort), ownPort);
        EXPECT_EQ(Cell(i, TChannelOverviewForm::kReceived), QString::number(counts[i]));
        EXPECT_FALSE(Cell(i, TChannelOverviewForm::kSince).isEmpty());
        // The list line keeps its text; its tooltip names the port.
        EXPECT_EQ(form->ChannelLine(i), QString::asprintf("%2d:127.0.0.1", i));
        EXPECT_EQ(mainUi->ListBox1->item(i)->toolTip(), PeerHintText("127.0.0.1", ownPort.toInt()));
    }
    EXPECT_EQ(Overview().TestControls().summary->text(), "接続数:3");

    // The rate over one sampled second.
    Overview().Refresh(1000000);
    peers[2].Send(std::string(2048, 'c'));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[2].size() == 7 + 2048; }));
    Overview().Refresh(1001000);
    EXPECT_EQ(Cell(2, TChannelOverviewForm::kRate), "2.0 KB/s");
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kRate), "0 B/s");
    EXPECT_EQ(Cell(2, TChannelOverviewForm::kReceived), "2055"); // plain digits, as the status bar writes them

    // What the send button sends counts on the selected channels.
    mainUi->ListBox1->setCurrentRow(1);
    sendUi->Memo1->SetText("01 02 03 ");
    sendUi->Button1->click();
    Overview().Refresh(1001500);
    EXPECT_EQ(Cell(1, TChannelOverviewForm::kSent), "3");
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kSent), "0");
    ASSERT_TRUE(Until([&] {
        peers[1].Drain(); // read, so that its close is no reset
        return peers[1].received.size() == 3;
    }));

    // A row click shows the channel as the channel list click does.
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, {},
                      Table().visualItemRect(Table().item(2, TChannelOverviewForm::kAddress)).center());
    EXPECT_EQ(mainUi->ListBox1->currentRow(), 2);
    EXPECT_EQ(windows->receiveForm->Title(), "受信データ:CH 2");
    EXPECT_EQ(form->StatusText(kPanelReceived), ReceivedCountText(7 + 2048));
    // The selection stays on that channel while the rows are read again.
    Overview().Refresh(1002000);
    EXPECT_EQ(Table().currentRow(), 2);
    EXPECT_EQ(mainUi->ListBox1->currentRow(), 2);

    // A client that leaves leaves the overview; its line's tooltip goes.
    peers[1].Close();
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:"; }));
    Overview().Refresh(1003000);
    ASSERT_EQ(Table().rowCount(), 2);
    EXPECT_EQ(Overview().ChannelOfRow(1), 2);
    EXPECT_TRUE(mainUi->ListBox1->item(1)->toolTip().isEmpty());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OverviewTest, ClientModeShowsTheServerAndAClosedConnectionNothing) {
    TestListener server;
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    TestPeer accepted = server.Accept();
    ASSERT_GE(accepted.fd, 0);
    accepted.Send("hello");
    const int n = form->ChannelLineCount();
    ASSERT_TRUE(Until([&] { return S().channelBuffers[size_t(n)].size() == 5; }));
    mainUi->N19->trigger();
    ASSERT_EQ(Table().rowCount(), 1);
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kChannel), "サーバ");
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kAddress), "127.0.0.1");
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kPort), QString::number(server.port));
    EXPECT_EQ(Cell(0, TChannelOverviewForm::kReceived), "5");
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    Overview().Refresh(5000);
    EXPECT_EQ(Table().rowCount(), 0);
    EXPECT_EQ(Overview().TestControls().summary->text(), "接続数:0");
}

// Opening the overview, or its table taking the focus, changes nothing in the channel list.
TEST_F(OverviewTest, OpeningTheOverviewLeavesTheShownChannelAlone) {
    const int port = Listen();
    TestPeer peers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].Connect(port));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(i) == QString::asprintf("%2d:127.0.0.1", i); }));
    }
    mainUi->ListBox1->setCurrentRow(1);
    mainUi->N19->trigger();
    Overview().activateWindow();
    Table().setFocus();
    QApplication::processEvents();
    Overview().Refresh(1000);
    EXPECT_EQ(mainUi->ListBox1->currentRow(), 1);
    EXPECT_EQ(windows->receiveForm->Title(), "受信データ:CH 1");
    // Enter on a row shows it, as a click does.
    Table().setCurrentCell(0, 0);
    QTest::keyClick(&Table(), Qt::Key_Return);
    EXPECT_EQ(mainUi->ListBox1->currentRow(), 0);
}

// Over UDP the summary tells what was dropped beside the count: here a second sender's
// datagrams while the only channel is taken.
TEST_F(OverviewTest, TheSummaryTellsTheDatagramsDroppedOverUdp) {
    form->RebuildChannelList(1);
    mainUi->transport->Choice()->setCurrentIndex(1);
    mainUi->ComboBox2->setEditText("0"); // the kernel chooses: read it back
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    const int port = S().mainUdpServer.LocalPort();
    UdpPeer a, b;
    ASSERT_TRUE(a.SendTo(port, "a"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 1; }));
    mainUi->N19->trigger();
    EXPECT_EQ(Overview().TestControls().summary->text(), "接続数:1");
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(b.SendTo(port, "b"));
    ASSERT_TRUE(a.SendTo(port, "a"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 2; }));
    Overview().Refresh(1000);
    EXPECT_EQ(Overview().TestControls().summary->text(), "接続数:1　破棄したデータグラム: チャンネル不足 3個");
    EXPECT_EQ(boxes.Count(), 0u);
}
