#pragma once
// A fresh set of windows per test, shown offscreen, with boxes recorded and the
// module-level objects reset.
#include "app/application.h"
#include "app/mainWindow.h"
#include "customsend/customSendObjects.h"
#include "customsend/customSendWindow.h"
#include "data/bufferView.h"
#include "data/textEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "log/logWindow.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"
#include "widgets/addressBox.h"

#include <QListWidget>
#include <gtest/gtest.h>
#include <memory>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { StartWindows(); }
    // New windows over freshly reset module objects, shown, with the channel list built.
    void StartWindows() {
        windows.reset();
        ResetModuleObjects();
        ResetCustomSendObjects();
        windows = std::make_unique<Application>();
        form = windows->mainForm;
        mainUi = &form->TestControls();
        sendUi = &windows->sendForm->TestControls();
        receiveUi = &windows->receiveForm->TestControls();
        form->show();
        ASSERT_TRUE(WaitFor([&] { return form->ChannelLineCount() > 0; }));
    }
    void TearDown() override {
        windows.reset();
        ResetModuleObjects();
        ResetCustomSendObjects();
    }
    EngineUi& Engine() { return windows->Engine(); }

    // Listens in server mode on a free port; answers the port.
    int Listen() {
        const int port = FreePort();
        mainUi->ComboBox2->setEditText(QString::number(port));
        EXPECT_TRUE(ToggleConnection(Engine()));
        EXPECT_TRUE(mainServer.IsListening());
        return port;
    }
    // Runs idle passes (the real idle timer) until cond holds.
    bool Until(const std::function<bool()>& cond) { return WaitFor(cond, std::chrono::seconds(5)); }
    // The connect command in client mode, then idle passes until the connect is decided:
    // whether it connected.
    bool ConnectClient() {
        const bool started = ToggleConnection(Engine());
        EXPECT_TRUE(Until([] { return !mainClient.IsConnecting(); }));
        return started && mainClient.IsConnected();
    }
    // Listens, connects peer and selects its channel, the first line (use in ASSERT_NO_FATAL_FAILURE).
    void ConnectFirstChannel(TestPeer& peer) {
        const int port = Listen();
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(0).endsWith("127.0.0.1"); }));
        mainUi->ListBox1->setCurrentRow(0);
    }

    BoxRecorder boxes;
    std::unique_ptr<Application> windows;
    TMainForm* form = nullptr;
    const TMainForm::Controls* mainUi = nullptr;
    const TSendForm::Controls* sendUi = nullptr;
    const TReceiveForm::Controls* receiveUi = nullptr;
};
