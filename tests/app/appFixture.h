#pragma once
// A fresh session and set of windows per test, shown offscreen, with boxes recorded.
#include "app/application.h"
#include "app/mainWindow.h"
#include "customsend/customSendWindow.h"
#include "data/bufferView.h"
#include "data/textEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/session.h"
#include "log/logWindow.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"
#include "widgets/addressBox.h"

#include <QListWidget>
#include <gtest/gtest.h>
#include <list>
#include <memory>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { StartWindows(); }
    // New windows over a new session, shown, with the channel list built.
    void StartWindows() {
        windows.reset();
        session = std::make_unique<Session>();
        windows = std::make_unique<Application>(*session);
        form = windows->mainForm;
        mainUi = &form->TestControls();
        sendUi = &windows->sendForm->TestControls();
        receiveUi = &windows->receiveForm->TestControls();
        form->show();
        ASSERT_TRUE(WaitFor([&] { return form->ChannelLineCount() > 0; }));
    }
    void TearDown() override {
        windows.reset();
        session.reset();
    }
    EngineUi& Engine() { return windows->Engine(); }
    Session& S() { return *session; }

    // Listens in server mode on a free port (held until the test ends); answers the port.
    int Listen() {
        const int port = HeldPortNumber();
        mainUi->ComboBox2->setEditText(QString::number(port));
        EXPECT_TRUE(ToggleConnection(S(), Engine()));
        EXPECT_TRUE(S().mainServer.IsListening());
        return port;
    }
    // Runs idle passes (the real idle timer) until cond holds.
    bool Until(const std::function<bool()>& cond) { return WaitFor(cond, std::chrono::seconds(5)); }
    // The connect command in client mode, then idle passes until the connect is decided:
    // whether it connected.
    bool ConnectClient() {
        const bool started = ToggleConnection(S(), Engine());
        EXPECT_TRUE(Until([this] { return !S().mainClient.IsConnecting(); }));
        return started && S().mainClient.IsConnected();
    }
    // Listens, connects peer and selects its channel, the first line (use in ASSERT_NO_FATAL_FAILURE).
    void ConnectFirstChannel(TestPeer& peer) {
        const int port = Listen();
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(0).endsWith("127.0.0.1"); }));
        mainUi->ListBox1->setCurrentRow(0);
    }

    // The texts of the log's notice rows, oldest first.
    QStringList Notices() const {
        QStringList texts;
        for (const SOCKETDATA& r : windows->logForm->Records())
            if (r.type == LOG_NOTICE)
                texts << r.text;
        return texts;
    }

    // A port for a server of the test to bind, held until the test ends.
    int HeldPortNumber() { return heldPorts.emplace_back().port; }

    std::list<HeldPort> heldPorts; // outlives the windows, whose servers may still listen there
    BoxRecorder boxes;
    std::unique_ptr<Session> session;
    std::unique_ptr<Application> windows;
    TMainForm* form = nullptr;
    const TMainForm::Controls* mainUi = nullptr;
    const TSendForm::Controls* sendUi = nullptr;
    const TReceiveForm::Controls* receiveUi = nullptr;
};
