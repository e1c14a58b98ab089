// The settings dialog and the pass-through relay, with real loopback peers.
#include "appFixture.h"

#include "app/commandLine.h"
#include "engine/bufferBound.h"
#include "engine/relay.h"
#include "net/hostList.h"
#include "platform/hostDiscovery.h"
#include "settings/settingWindow.h"
#include "widgets/numberBox.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>
#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

namespace {

ByteBuffer Pattern(size_t n, int seed) {
    ByteBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + seed);
    return b;
}

} // namespace

class SettingsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dialog = windows->settingForm;
        dui = &dialog->TestControls();
    }
    // Shows the dialog without its modal loop, as exec would (FormShow runs).
    void Open() {
        dialog->show();
        QCoreApplication::processEvents();
    }
    // Switches the relay on in the chosen form; answers whether it stayed on.
    bool RelayOn(bool serverForm, int port, const QString& host = "127.0.0.1") {
        Open();
        (serverForm ? dui->RadioButton1 : dui->RadioButton2)->click();
        dui->ComboBox1->setEditText(host);
        dui->ComboBox2->setEditText(QString::number(port));
        dui->CheckBox4->click();
        EXPECT_TRUE(Until([&] { return !S().relayClient.IsConnecting(); })); // a connect ends in the passes
        return dui->CheckBox4->isChecked();
    }
    TSettingForm* dialog = nullptr;
    const TSettingForm::Controls* dui = nullptr;
};

// The groups share two columns and take the height their controls need: the taller group of
// each row, and each wide group, has no empty band under its last control; none overlaps
// another, all of them and "OK" lie inside the dialog, and Tab still walks the controls group
// by group.
TEST_F(SettingsTest, TheDialogIsCompactAndTabWalksItsGroupsInOrder) {
    Open();
    QWidget* tlsBox = const_cast<TlsSettingsBox*>(&dialog->TlsBox());
    const QList<QWidget*> groups = {dui->GroupBox1, dui->GroupBox2, dui->GroupBox3, dui->GroupBox4,
                                    dui->GroupBox5, dui->GroupBox6, tlsBox};
    // The room between a group's lowest control and its bottom edge.
    const auto room = [](const QWidget* g) {
        int lowest = 0;
        for (const QWidget* child : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                lowest = std::max(lowest, child->geometry().bottom());
        return g->height() - lowest;
    };
    const int line = dialog->fontMetrics().height();
    EXPECT_LE(std::min(room(dui->GroupBox1), room(dui->GroupBox2)), line);
    EXPECT_LE(std::min(room(dui->GroupBox3), room(dui->GroupBox4)), line);
    EXPECT_LE(room(dui->GroupBox5), line);
    EXPECT_LE(room(dui->GroupBox6), line);
    EXPECT_LE(room(tlsBox), line);
    for (QWidget* g : groups) {
        EXPECT_TRUE(dialog->rect().contains(g->geometry())) << g->objectName().toStdString();
        for (QWidget* other : groups)
            EXPECT_TRUE(other == g || !g->geometry().intersects(other->geometry())) << g->objectName().toStdString();
    }
    EXPECT_EQ(dui->GroupBox3->geometry().top(), dui->GroupBox4->geometry().top());
    EXPECT_EQ(dui->GroupBox3->height(), dui->GroupBox4->height());
    EXPECT_TRUE(dialog->rect().contains(dui->Button1->geometry()));
    EXPECT_TRUE(dialog->rect().contains(dui->Button2->geometry()));
    EXPECT_EQ(dui->Button2->text(), "キャンセル");
    EXPECT_LT(dui->Button1->geometry().right(), dui->Button2->geometry().left());
    // The relay's own choice is named for the relay, not taken for the main mode.
    EXPECT_EQ(dui->RadioButton1->text(), "中継先を待ち受ける");
    EXPECT_EQ(dui->RadioButton2->text(), "中継先に接続する");

    const TlsSettingsBox::Controls& tls = dialog->TlsBox().TestControls();
    const QList<QWidget*> expected = {dui->CheckBox1,    dui->CheckBox2,     dui->CheckBox3,   dui->CheckBox4,
                                      dui->RadioButton1, dui->RadioButton2,  dui->ComboBox1,   dui->ComboBox2,
                                      dui->LabeledEdit1, dui->ComboBox3,     dui->SpinEdit1,   dui->SpinEdit2,     dui->ComboBox4,
                                      tls.certEdit,      tls.certBrowse,     tls.keyEdit,      tls.keyBrowse,
                                      tls.caEdit,        tls.caBrowse,       tls.insecureCheck, tls.requestCheck,
                                      tls.makeButton,    dui->Button1,       dui->Button2};
    QList<QWidget*> chain;
    QWidget* w = dui->CheckBox1;
    do {
        // An editable box's line edit is its focus proxy: the box stands for it.
        QWidget* shown = w->parentWidget() && w->parentWidget()->focusProxy() == w ? w->parentWidget() : w;
        if ((w->focusPolicy() & Qt::TabFocus) && !chain.contains(shown) && expected.contains(shown))
            chain << shown;
        w = w->nextInFocusChain();
    } while (w != dui->CheckBox1);
    EXPECT_EQ(chain, expected);
}

TEST_F(SettingsTest, NumberBoxIsClampedWhenLeftAndOkRebuildsTheList) {
    Open();
    EXPECT_EQ(dui->LabeledEdit1->text(), "32");
    EXPECT_EQ(dui->ComboBox2->currentText(), "1024");
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"5000", "1000"}, {"0", "1"}, {"", "32"}, {"77", "77"}, {"99999999999", "1000"}};
    for (const auto& c : cases) {
        dui->LabeledEdit1->setText(c.typed);
        QTest::keyClick(dui->LabeledEdit1, Qt::Key_Return);
        EXPECT_EQ(dui->LabeledEdit1->text(), c.shown) << c.typed;
    }
    // The arrows step within 1..100.
    dui->LabeledEdit1->setText("1");
    dialog->CheckChannelCount();
    dui->UpDown1->stepDown();
    EXPECT_EQ(dui->LabeledEdit1->text(), "1");
    dui->UpDown1->stepUp();
    EXPECT_EQ(dui->LabeledEdit1->text(), "2");

    dui->LabeledEdit1->setText("77");
    dui->Button1->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(form->ChannelLineCount(), 77);
    EXPECT_EQ(form->ChannelLine(76), "76:");
}

TEST_F(SettingsTest, OkWithClientsConnectedRebuildsBareLinesThatComeBackAndAreLoggedAgain) {
    form->ToggleLog(); // log shown
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    mainUi->ListBox1->setCurrentRow(0);
    Open();
    dui->Button1->click(); // number unchanged: still rebuilt, selection lost
    EXPECT_EQ(form->ChannelLine(0), " 0:");
    EXPECT_EQ(mainUi->ListBox1->currentRow(), -1);
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    int clientIns = 0;
    for (const SOCKETDATA& r : windows->logForm->Records())
        clientIns += r.type == LOG_CLIENT_IN && r.channel == 0;
    EXPECT_EQ(clientIns, 2);
}

TEST_F(SettingsTest, CloseBoxAndCancelApplyNothingAndTheNextShowingShowsTheRealState) {
    Open();
    EXPECT_TRUE(dui->CheckBox1->isChecked()); // editors wrap at start
    EXPECT_TRUE(dui->CheckBox2->isChecked()); // receive editor read-only
    dui->CheckBox1->setChecked(false);
    dui->LabeledEdit1->setText("7");
    dui->ComboBox4->setCurrentIndex(1);
    dui->Button2->click(); // "キャンセル"
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(windows->receiveForm->WordWrap());
    EXPECT_EQ(form->ChannelLineCount(), 32);
    EXPECT_EQ(S().textCode, platform::TextCode::Cp932);
    Open();
    EXPECT_EQ(dui->ComboBox4->currentIndex(), 0);
    dui->CheckBox1->setChecked(false);
    dui->CheckBox3->setChecked(false);
    dui->LabeledEdit1->setText("5");
    dialog->reject(); // the close box
    EXPECT_TRUE(windows->receiveForm->WordWrap());
    EXPECT_TRUE(windows->sendForm->WordWrap());
    EXPECT_EQ(form->ChannelLineCount(), 32);
    Open();
    EXPECT_TRUE(dui->CheckBox1->isChecked());
    EXPECT_TRUE(dui->CheckBox3->isChecked());
    EXPECT_EQ(dui->LabeledEdit1->text(), "32");
}

// Typed, confirmed, then the dialog closed by Esc or its close box: shown again, the arrows
// step from the number the box shows, not from the one typed before.
TEST_F(SettingsTest, ArrowsStepFromTheShownNumberAfterTheDialogWasClosed) {
    for (bool escape : {true, false}) {
        Open();
        dui->LabeledEdit1->setFocus();
        dui->LabeledEdit1->selectAll();
        QTest::keyClicks(dui->LabeledEdit1, "64");
        QTest::keyClick(dui->LabeledEdit1, Qt::Key_Return);
        ASSERT_EQ(dui->LabeledEdit1->text(), "64");
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->reject();
        ASSERT_FALSE(dialog->isVisible());
        Open();
        EXPECT_EQ(dui->LabeledEdit1->text(), "32");
        dui->UpDown1->stepUp();
        EXPECT_EQ(dui->LabeledEdit1->text(), "33") << escape;
        dialog->reject();
    }
}

TEST_F(SettingsTest, ClearingReadOnlyMakesTheReceiveEditorEditableAndDataKeepsArriving) {
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    mainUi->ListBox1->setCurrentRow(0);
    peer.Send("AB");
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 2; }));

    Open();
    dui->CheckBox2->setChecked(false);
    dui->Button1->click();
    mainUi->ListBox1->setCurrentRow(0); // OK rebuilt the list and dropped the focus
    TextEditor* editor = windows->receiveForm->EditableEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(editor->IsReadOnly());
    EXPECT_EQ(editor->GetText(), "41 42 ");
    peer.Send("C");
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 3; }));
    EXPECT_EQ(editor->GetText(), "41 42 43 ");

    Open();
    EXPECT_FALSE(dui->CheckBox2->isChecked());
    dui->CheckBox2->setChecked(true);
    dui->Button1->click();
    mainUi->ListBox1->setCurrentRow(0);
    EXPECT_EQ(windows->receiveForm->EditableEditor(), nullptr);
    EXPECT_EQ(windows->receiveForm->View().GetText(), "41 42 43 ");
}

TEST_F(SettingsTest, ServerFormRelayForwardsExactlyTheFocusedChannelToEveryRelayClient) {
    const int port = Listen();
    TestPeer ch0, ch1, ch2;
    ASSERT_TRUE(ch0.Connect(port) && ch1.Connect(port) && ch2.Connect(port));
    ASSERT_TRUE(Until([&] { return mainUi->Label3->text() == "接続数:3"; }));
    mainUi->ListBox1->setCurrentRow(2);

    const int relayPort = HeldPortNumber();
    ASSERT_TRUE(RelayOn(true, relayPort));
    EXPECT_EQ(form->StatusText(kPanelRelay), QString("データスルー[127.0.0.1][%1]").arg(relayPort));
    for (QWidget* w : {static_cast<QWidget*>(dui->RadioButton1), static_cast<QWidget*>(dui->RadioButton2),
                       static_cast<QWidget*>(dui->ComboBox1), static_cast<QWidget*>(dui->ComboBox2)})
        EXPECT_FALSE(w->isEnabled());
    TestPeer relayA, relayB;
    ASSERT_TRUE(relayA.Connect(relayPort) && relayB.Connect(relayPort));
    ASSERT_TRUE(Until([&] { return S().relayServer.ActiveSlots(std::array<int, 1000>{}.data()) == 2; }));
    relayB.Send("talking back"); // read and dropped, never stalls the relay

    // A channel takes 1 KiB per pass: 2 MiB is enough to fill the kernel's buffers and use the
    // relay's own queue.
    const ByteBuffer two = Pattern(2u << 20, 2), one = Pattern(256u << 10, 1);
    std::thread sender([&] {
        ch1.Send(one);
        ch2.Send(two);
    });
    const bool arrived = WaitFor(
        [&] {
            relayA.Drain();
            relayB.Drain();
            return relayA.received.size() >= two.size() && relayB.received.size() >= two.size() &&
                   S().channelBuffers[1].size() == one.size();
        },
        std::chrono::seconds(60));
    if (!arrived) { // unblocks the sender
        ::shutdown(ch1.fd, SHUT_RDWR);
        ::shutdown(ch2.fd, SHUT_RDWR);
    }
    sender.join();
    ASSERT_TRUE(arrived) << relayA.received.size() << " " << relayB.received.size();
    EXPECT_TRUE(relayA.received == two);
    EXPECT_TRUE(relayB.received == two);
    EXPECT_TRUE(S().channelBuffers[2] == two);

    // A relay client that leaves frees its slot; the relay stays on across main reconnects.
    relayA.Close();
    ASSERT_TRUE(Until([&] { return S().relayServer.ActiveSlots(std::array<int, 1000>{}.data()) == 1; }));
    ToggleConnection(S(), Engine());
    const int again = Listen();
    TestPeer ch0b;
    ASSERT_TRUE(ch0b.Connect(again));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    mainUi->ListBox1->setCurrentRow(0);
    relayB.received.clear();
    ch0b.Send("again");
    ASSERT_TRUE(Until([&] {
        relayB.Drain();
        return relayB.received.size() == 5;
    }));
    EXPECT_TRUE(dui->CheckBox4->isChecked());
    EXPECT_EQ(boxes.Count(), 0u);

    dui->CheckBox4->click();
    EXPECT_FALSE(S().relayServer.IsListening());
    EXPECT_EQ(form->StatusText(kPanelRelay), "");
    EXPECT_TRUE(dui->RadioButton2->isEnabled());
    EXPECT_FALSE(dui->ComboBox1->isEnabled()); // server form chosen
}

TEST_F(SettingsTest, ClientFormRelayForwardsEveryByteTheServerSends) {
    TestListener mainServerPeer, relayTarget;
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(mainServerPeer.port));
    ASSERT_TRUE(RelayOn(false, relayTarget.port));
    TestPeer relay = relayTarget.Accept();
    ASSERT_GE(relay.fd, 0);
    ASSERT_TRUE(ConnectClient());
    TestPeer server = mainServerPeer.Accept();
    ASSERT_GE(server.fd, 0);

    const ByteBuffer data = Pattern(2u << 20, 7);
    std::thread sender([&] { server.Send(data); });
    const bool arrived = WaitFor(
        [&] {
            relay.Drain();
            return relay.received.size() >= data.size();
        },
        std::chrono::seconds(60));
    if (!arrived)
        ::shutdown(server.fd, SHUT_RDWR); // unblocks the sender
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(relay.received == data);

    // A target that closes ends the relay connection quietly; the box stays on.
    relay.Close();
    ASSERT_TRUE(Until([&] { return !S().relayClient.IsConnected(); }));
    EXPECT_TRUE(dui->CheckBox4->isChecked());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SettingsTest, RelayForwardsOverIPv6InBothForms) {
    for (const bool serverForm : {true, false}) {
        const int port = Listen();
        TestPeer device;
        ASSERT_TRUE(device.Connect(port, "::1"));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0: ::1"; }));
        mainUi->ListBox1->setCurrentRow(0);

        TestListener target("::1"); // the client form's target
        const int relayPort = serverForm ? HeldPortNumber() : target.port;
        ASSERT_TRUE(RelayOn(serverForm, relayPort, "::1")) << serverForm;
        TestPeer relay;
        if (serverForm) {
            ASSERT_TRUE(relay.Connect(relayPort, "::1")); // the relay server listens on both families
            ASSERT_TRUE(Until([&] { return S().relayServer.ActiveSlots(std::array<int, 1000>{}.data()) == 1; }));
            EXPECT_STREQ(S().relayServer.PeerAddress(0), "::1");
        } else {
            relay = target.Accept();
            ASSERT_GE(relay.fd, 0);
        }
        device.Send("via v6");
        EXPECT_TRUE(Until([&] {
            relay.Drain();
            return relay.received.size() == 6;
        })) << serverForm;
        dui->CheckBox4->click();
        EXPECT_FALSE(S().relay.on);
        ToggleConnection(S(), Engine());
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SettingsTest, TheRelaysConnectRunsInTheBackgroundAndSwitchingOffGivesItUp) {
    FullBacklog target;
    ASSERT_TRUE(target.Fill());
    Open();
    dui->RadioButton2->click();
    dui->ComboBox1->setEditText("127.0.0.1");
    dui->ComboBox2->setEditText(QString::number(target.listener.port));
    dui->CheckBox4->click(); // answers at once
    EXPECT_TRUE(S().relayClient.IsConnecting());
    EXPECT_TRUE(dui->CheckBox4->isChecked());
    EXPECT_TRUE(S().relay.on);
    EXPECT_EQ(form->StatusText(kPanelRelay), QString("データスルー[127.0.0.1][%1]").arg(target.listener.port));
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = S().relayClient.IsConnecting(); });
    EXPECT_TRUE(Until([&] { return fired; })) << "the window answers meanwhile";
    dui->CheckBox4->click();
    EXPECT_FALSE(S().relayClient.IsConnecting());
    EXPECT_FALSE(S().relay.on);
    EXPECT_EQ(form->StatusText(kPanelRelay), "");
    EXPECT_EQ(boxes.Count(), 0u);
}

namespace {

// The count in the relay panel's "データスルー[host][port] エラーN件", 0 without one.
int RelayErrorCount(const QString& panel) {
    const qsizetype at = panel.lastIndexOf(QStringLiteral(" エラー"));
    if (at < 0 || !panel.endsWith(u'件'))
        return 0;
    return panel.mid(at + 4, panel.size() - at - 5).toInt();
}

} // namespace

// Relay clients that come and go, most of them by a reset, while a device streams into the
// main channel: no box, every error a notice and counted in the relay's panel, and the main
// channel is read on in the passes right after each error.
TEST_F(SettingsTest, RelayClientsThatResetRaiseNoBoxAndNeverStopTheMainChannel) {
    // One reception a pass, so that the relay clients' rounds spread over many checks below
    // (a pass of many receptions serves them all between two checks); that such passes show
    // what one-reception passes show, relay output included, ReceptionsTest holds.
    S().receiveBudget.receptions = 1;
    windows->logForm->show();
    TestPeer device;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(device)); // the shown channel is forwarded
    const int mainPort = mainUi->ComboBox2->currentText().toInt();
    const int relayPort = HeldPortNumber();
    ASSERT_TRUE(RelayOn(true, relayPort));
    const QString panel = QString("データスルー[127.0.0.1][%1]").arg(relayPort);

    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread streamer([&] {
        const ByteBuffer chunk = Pattern(16 * 1024, 3);
        while (!stop && device.Send(chunk))
            sent += chunk.size();
    });
    // Each relay client waits until it is being forwarded to (so the relay holds it in a
    // slot), then leaves: three of four by a reset.
    constexpr int kLoops = 4, kRounds = 12;
    std::atomic<int> resets{0}, rounds{0};
    std::vector<std::thread> churn;
    for (int k = 0; k < kLoops; ++k) {
        churn.emplace_back([&, k] {
            for (int r = 0; r < kRounds && !stop; ++r, ++rounds) {
                TestPeer relayPeer;
                if (!relayPeer.Connect(relayPort))
                    continue;
                for (int wait = 0; wait < 2000 && relayPeer.received.empty() && !stop; ++wait) {
                    pollfd p{relayPeer.fd, POLLIN, 0};
                    ::poll(&p, 1, 5);
                    relayPeer.Drain();
                }
                if ((k + r) % 4 != 0) {
                    relayPeer.Reset();
                    ++resets;
                } else {
                    relayPeer.Close();
                }
            }
        });
    }

    // Each time the error count moves, the main channel must grow again before the next check.
    int errorsSeen = 0, errorSteps = 0, grewAfterError = 0;
    size_t lengthAtError = 0;
    bool awaitingGrowth = false;
    bool joinedLater = false;
    TestPeer late;
    // The rounds take what the machine's load makes them take: only a stall of them ends the wait.
    const bool done = WaitWhileMoving(
        [&] {
            const int errors = RelayErrorCount(form->StatusText(kPanelRelay));
            if (awaitingGrowth && S().channelBuffers[0].size() > lengthAtError) {
                awaitingGrowth = false;
                ++grewAfterError;
            }
            if (errors > errorsSeen && !awaitingGrowth) {
                errorsSeen = errors;
                ++errorSteps;
                lengthAtError = S().channelBuffers[0].size();
                awaitingGrowth = true;
            }
            if (!joinedLater && errorsSeen > 0) { // the main server still accepts meanwhile
                joinedLater = true;
                EXPECT_TRUE(late.Connect(mainPort));
            }
            return rounds == kLoops * kRounds && !awaitingGrowth && errorSteps >= 3;
        },
        [&] { return size_t(rounds) + size_t(errorSteps) + size_t(grewAfterError); }, std::chrono::seconds(30),
        std::chrono::seconds(120));
    stop = true;
    for (std::thread& t : churn)
        t.join();
    ::shutdown(device.fd, SHUT_WR);
    // The kernel holds megabytes by now, read at one reception a pass: that takes what the
    // machine's load makes it take, so only a stall ends the wait.
    const bool drained = WaitWhileMoving([&] { return S().channelBuffers[0].size() == sent; },
                                         [&] { return S().channelBuffers[0].size(); }, std::chrono::seconds(30),
                                         std::chrono::seconds(120));
    if (!drained)
        ::shutdown(device.fd, SHUT_RDWR); // unblocks the streamer
    streamer.join();

    ASSERT_TRUE(done) << "rounds " << rounds << " error steps " << errorSteps << " grew " << grewAfterError;
    EXPECT_TRUE(drained) << S().channelBuffers[0].size() << " of " << sent;
    EXPECT_GT(resets, 0);
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().caption << ":" << boxes.Last().text;
    EXPECT_GE(grewAfterError, 3);
    EXPECT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:127.0.0.1"; }));

    const int errors = RelayErrorCount(form->StatusText(kPanelRelay));
    EXPECT_TRUE(form->StatusText(kPanelRelay).startsWith(panel + " エラー"))
        << form->StatusText(kPanelRelay).toStdString();
    const QStringList notices = Notices();
    ASSERT_EQ(notices.size(), errors) << "one notice per error";
    for (const QString& text : notices)
        EXPECT_TRUE(text.startsWith("データスルー(127.0.0.1):")) << text.toStdString();
    EXPECT_TRUE(S().relay.on);

    dui->CheckBox4->click(); // off: the panel empties and the count starts again
    EXPECT_EQ(form->StatusText(kPanelRelay), "");
}

// The relay's own connection failing (its target resets): one box that names the relay, shown
// after the pass with the passes going on, a notice, and the count in the panel; one box per
// switching on, however often it fails.
TEST_F(SettingsTest, ARelayTargetThatResetsRaisesOneBoxNamingTheRelay) {
    windows->logForm->show();
    TestPeer device;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(device));
    int openWhileUp = -1;
    boxes.SetOnShow([&](const platform::BoxRequest&) { openWhileUp = platform::OpenBoxCount(); });
    for (int episode = 1; episode <= 2; ++episode) {
        TestListener target;
        ASSERT_TRUE(RelayOn(false, target.port));
        TestPeer relay = target.Accept();
        ASSERT_GE(relay.fd, 0);
        ASSERT_TRUE(device.Send("abc"));
        ASSERT_TRUE(Until([&] {
            relay.Drain();
            return relay.received.size() == 3;
        }));
        relay.Reset();
        ASSERT_TRUE(Until([&] { return boxes.Count() == size_t(episode); })) << episode;
        EXPECT_EQ(boxes.Last().caption, "qrSocketエラー");
        EXPECT_EQ(boxes.Last().text,
                  "データスルーで通信エラーが発生しました\n識別不能のエラーが発生しました");
        EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);
        EXPECT_TRUE(boxes.Last().keepPasses);
        EXPECT_EQ(openWhileUp, 0) << "the passes went on while the box was up";
        EXPECT_FALSE(S().relayClient.IsConnected());
        EXPECT_EQ(form->StatusText(kPanelRelay),
                  QString("データスルー[127.0.0.1][%1] エラー1件").arg(target.port));
        const QStringList notices = Notices();
        ASSERT_EQ(notices.size(), episode);
        EXPECT_EQ(notices.back(), "データスルー:識別不能のエラーが発生しました");

        // Still connected to nothing: more forwarding raises nothing more.
        ASSERT_TRUE(device.Send("more"));
        ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == size_t(7 * episode); }));
        EXPECT_EQ(boxes.Count(), size_t(episode));
        dui->CheckBox4->click(); // off, so that the next round switches on again
    }
}

TEST_F(SettingsTest, FailedRelayOpensShowTheirBoxAndLeaveTheRelayOff) {
    TestListener busy;
    const ClosedPort refusing;
    struct {
        bool serverForm;
        int port;
        const char* text;
    } cases[] = {{true, busy.port, "アドレスがすでに使用中です"},
                 {false, refusing.port, "サーバに接続できませんでした"}};
    for (const auto& c : cases) {
        boxes.Clear();
        EXPECT_FALSE(RelayOn(c.serverForm, c.port));
        ASSERT_GE(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text, c.text);
        EXPECT_EQ(form->StatusText(kPanelRelay), "");
        EXPECT_FALSE(S().relay.on);
        EXPECT_TRUE(dui->RadioButton1->isEnabled());
        EXPECT_EQ(dui->ComboBox1->isEnabled(), !c.serverForm);
    }
}

TEST_F(SettingsTest, ModalDialogKeepsTheIdleLoopServingAPeer) {
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    bool sawData = false;
    QTimer::singleShot(0, [&] {
        peer.Send("XYZ");
        sawData = WaitFor([&] { return S().channelBuffers[0].size() == 3; }, std::chrono::seconds(5));
        dialog->reject();
    });
    mainUi->ToolButton4->click(); // exec: returns when the timer closes it
    EXPECT_TRUE(sawData);
    EXPECT_TRUE(mainUi->S1->isEnabled());
}

TEST_F(SettingsTest, AddressBoxesListTheNetworksComputersThenTheHistory) {
    net::SetHostSource([] {
        return net::HostSourceResult{net::HostSourceStatus::Ok, {u"\\\\A1", u"\\\\B2"}};
    });
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("10.0.0.9");
    mainUi->ComboBox1->ApplyExit(); // into the main window's history
    form->RefreshAddressList();
    ASSERT_EQ(mainUi->ComboBox1->count(), 3);
    EXPECT_EQ(mainUi->ComboBox1->itemText(0), "A1");
    EXPECT_EQ(mainUi->ComboBox1->itemText(2), "10.0.0.9");
    EXPECT_EQ(mainUi->ComboBox1->currentText(), "A1");

    // The dialog: its own history, and the typed text replaced by the first computer.
    Open();
    dui->RadioButton2->click();
    dui->ComboBox1->setEditText("relay-host");
    dui->ComboBox1->ApplyExit();
    dialog->reject();
    Open();
    EXPECT_EQ(dui->ComboBox1->currentText(), "A1");
    EXPECT_EQ(dui->ComboBox1->itemText(dui->ComboBox1->count() - 1), "relay-host");
    dialog->reject();

    // No computer: the list is the history and the text stays.
    net::SetHostSource({});
    mainUi->ComboBox1->setEditText("typed");
    form->RefreshAddressList();
    EXPECT_EQ(mainUi->ComboBox1->count(), 1);
    EXPECT_EQ(mainUi->ComboBox1->currentText(), "typed");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(SettingsTest, NoDiscoveryServiceOnThisMachineShowsNoBox) {
    net::SetHostSource(platform::DiscoverNetworkHosts);
    form->RefreshAddressList();
    Open();
    dialog->RefreshHostList();
    dialog->reject();
    net::SetHostSource({});
    if (!platform::HostDiscoveryBusy() && mainUi->ComboBox1->count() > 0)
        GTEST_SKIP() << "this machine answers with computers of its network";
    EXPECT_EQ(boxes.Count(), 0u);
}

// The capture limit: shown from the session, set by OK, kept in the project file.
TEST_F(SettingsTest, CaptureLimitIsSetByOkAndKeptInTheProject) {
    Open();
    EXPECT_EQ(dui->Label5->text(), "キャプチャ上限(MiB)");
    EXPECT_EQ(dui->SpinEdit1->value(), 64);
    dui->SpinEdit1->setValue(0);
    EXPECT_EQ(dui->SpinEdit1->value(), 1);
    dui->SpinEdit1->setValue(70000);
    EXPECT_EQ(dui->SpinEdit1->value(), 65536);
    dui->SpinEdit1->setValue(128);
    EXPECT_EQ(S().capture.limitMiB, 64); // nothing before OK
    dui->Button1->click();
    EXPECT_EQ(S().capture.limitMiB, 128);
    EXPECT_EQ(S().capture.store.Limits().maxBytes, uint64_t(128) << 20);

    QTemporaryDir dir;
    const QString path = dir.filePath("limit.qrp");
    form->fileDialog = [&](const FileDialogRequest&) { return path; };
    mainUi->N15->trigger();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(":CAPTURELIMIT=128\r\n"));
    SetCaptureLimit(S(), 64);
    mainUi->N16->trigger();
    EXPECT_EQ(S().capture.limitMiB, 128);
    Open();
    EXPECT_EQ(dui->SpinEdit1->value(), 128);
    EXPECT_EQ(boxes.Count(), 0u);
}

// The channel buffers' bound: shown from the session, set by OK, in the project only away from
// its default, and given on the command line over a project's.
TEST_F(SettingsTest, BufferLimitIsSetByOkAndKeptInTheProjectOnlyAwayFromItsDefault) {
    Open();
    EXPECT_EQ(dui->Label6->text(), "受信データ上限(MiB)");
    EXPECT_EQ(dui->SpinEdit2->value(), 1024);
    dui->SpinEdit2->setValue(0);
    EXPECT_EQ(dui->SpinEdit2->value(), 1);
    dui->SpinEdit2->setValue(3);
    EXPECT_EQ(S().bufferBound.limitMiB, 1024); // nothing before OK
    dui->Button1->click();
    EXPECT_EQ(S().bufferBound.limitMiB, 3);

    QTemporaryDir dir;
    QString path = dir.filePath("bound.qrp");
    form->fileDialog = [&](const FileDialogRequest&) { return path; };
    const auto saved = [&] {
        mainUi->N15->trigger();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(saved().contains(":BUFFERLIMIT=3\r\n"));
    SetBufferLimit(S(), 1024);
    mainUi->N16->trigger();
    EXPECT_EQ(S().bufferBound.limitMiB, 3);
    Open();
    EXPECT_EQ(dui->SpinEdit2->value(), 3);
    dui->SpinEdit2->setValue(1024);
    dui->Button1->click();
    path = dir.filePath("default.qrp");
    EXPECT_FALSE(saved().contains(":BUFFERLIMIT"));

    CommandLine cl = ParseCommandLine({"--project", dir.filePath("bound.qrp"), "--buffer-limit", "7"});
    ASSERT_TRUE(cl.error.isEmpty()) << cl.error.toStdString();
    form->StartFromCommandLine(cl);
    EXPECT_EQ(S().bufferBound.limitMiB, 7);
    EXPECT_FALSE(ParseCommandLine({"--buffer-limit", "0"}).error.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"--buffer-limit"}).error.isEmpty());
    EXPECT_EQ(boxes.Count(), 0u);
}
