#include "app/application.h"

#include "about/versionWindow.h"
#include "app/engineAdapter.h"
#include "app/hostListBinding.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "engine/relay.h"
#include "log/logWindow.h"
#include "settings/settingWindow.h"

Application::Application() : owner(std::make_unique<TMainForm>()) {
    mainForm = owner.get();
    receiveForm = new TReceiveForm(mainForm);
    sendForm = new TSendForm(mainForm);
    versionForm = new TVersionForm(exePath, mainForm);
    logForm = new TLogForm(mainForm);
    logForm->setWindowFlag(Qt::Window, true);
    logForm->hide();
    settingForm = new TSettingForm(mainForm);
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

    SettingNeeds settingNeeds;
    settingNeeds.receiveWraps = [this] { return receiveForm->WordWrap(); };
    settingNeeds.receiveReadOnly = [this] { return receiveForm->IsReadOnly(); };
    settingNeeds.sendWraps = [this] { return sendForm->WordWrap(); };
    settingNeeds.setReceiveWrap = [this](bool on) { receiveForm->SetWordWrap(on); };
    settingNeeds.setReceiveReadOnly = [this](bool on) { receiveForm->SetReadOnly(on); };
    settingNeeds.setSendWrap = [this](bool on) { sendForm->SetWordWrap(on); };
    settingNeeds.channelLineCount = [this] { return mainForm->ChannelLineCount(); };
    settingNeeds.rebuildChannelList = [this](int n) { mainForm->RebuildChannelList(n); };
    settingNeeds.relayOn = [&ui](bool serverForm, const QString& host, const QString& port) {
        return SwitchRelayOn(ui, serverForm, host, port);
    };
    settingNeeds.relayOff = [&ui](bool serverForm) { SwitchRelayOff(ui, serverForm); };
    settingNeeds.fillHostList = [](AddressBox& box) { FillHostList(box); };
    settingForm->SetNeeds(std::move(settingNeeds));

    mainForm->AttachWindows(MainFormWindows{receiveForm, sendForm, versionForm, logForm, settingForm}, &ui);
}

// The windows go first (the main window owns them), then the adapter that pointed at them.
Application::~Application() { owner.reset(); }

EngineUi& Application::Engine() { return *adapter; }
