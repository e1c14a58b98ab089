#include "app/application.h"

#include "about/versionWindow.h"
#include "app/engineAdapter.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "log/logWindow.h"

Application::Application() : owner(std::make_unique<TMainForm>()) {
    mainForm = owner.get();
    receiveForm = new TReceiveForm(mainForm);
    sendForm = new TSendForm(mainForm);
    versionForm = new TVersionForm(exePath, mainForm);
    logForm = new TLogForm(mainForm);
    logForm->setWindowFlag(Qt::Window, true);
    logForm->hide();
    adapter = std::make_unique<EngineAdapter>(*mainForm, *receiveForm, *sendForm, *logForm);
    EngineUi& ui = *adapter;

    ReceiveWindowNeeds receiveNeeds;
    receiveNeeds.shownBuffer = [&ui]() -> ByteBuffer* {
        const int ch = SelectedChannel(ui);
        return ch >= 0 ? &channelBuffers[ch] : nullptr;
    };
    receiveNeeds.showReceivedCount = [&ui](size_t bytes) { ui.SetStatusText(kPanelReceived, ReceivedCountText(bytes)); };
    receiveForm->SetNeeds(std::move(receiveNeeds));

    SendWindowNeeds sendNeeds;
    sendNeeds.sendBuffer = &sendBuffer;
    sendNeeds.send = [&ui] { SendToChannels(ui); };
    sendNeeds.showInsertMode = [&ui](bool insert) {
        ui.SetStatusText(kPanelInsertMode, insert ? QStringLiteral("挿入") : QStringLiteral("上書"));
    };
    sendForm->SetNeeds(std::move(sendNeeds));

    mainForm->AttachWindows(MainFormWindows{receiveForm, sendForm, versionForm, logForm}, &ui);
}

// The windows go first (the main window owns them), then the adapter that pointed at them.
Application::~Application() { owner.reset(); }

EngineUi& Application::Engine() { return *adapter; }
