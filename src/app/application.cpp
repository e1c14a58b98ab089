#include "app/application.h"

#include "about/versionWindow.h"
#include "app/engineAdapter.h"
#include "app/engineTriggers.h"
#include "app/hostListBinding.h"
#include "customsend/customSendObjects.h"
#include "customsend/customSendWindow.h"
#include "customsend/triggerPages.h"
#include "data/codec.h"
#include "engine/idlePass.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "engine/relay.h"
#include "log/logWindow.h"
#include "net/socketAddress.h"
#include "settings/settingWindow.h"

namespace {

// The send and receive windows' blocks, for the custom send window's copy buttons.
class MainBlocks final : public CopyBlockAccess {
public:
    MainBlocks(EngineUi& ui, TSendForm& send, TReceiveForm& receive) : ui(ui), send(send), receive(receive) {}
    ByteBuffer& Block(CopyBlock block, int channel) override {
        return block == CopyBlock::SendData ? sendBuffer : ChannelBufferToRewrite(channel);
    }
    void TakeEditor(CopyBlock block, int channel) override {
        if (block == CopyBlock::SendData)
            ParseEditor(send.ViewMode(), send.Editor(), sendBuffer);
        else
            ParseEditor(receive.ViewMode(), receive.View(), Block(block, channel));
    }
    void Show(CopyBlock block, int channel) override {
        if (block == CopyBlock::SendData) {
            send.ShowSendBuffer();
        } else {
            receive.ShowBlock(Block(block, channel));
            ui.SetStatusText(kPanelReceived, ReceivedCountText(Block(block, channel).size()));
        }
    }

private:
    EngineUi& ui;
    TSendForm& send;
    TReceiveForm& receive;
};

} // namespace

Application::Application() : owner(std::make_unique<TMainForm>()) {
    mainForm = owner.get();
    receiveForm = new TReceiveForm(mainForm);
    sendForm = new TSendForm(mainForm);
    versionForm = new TVersionForm(exePath, mainForm);
    logForm = new TLogForm(mainForm);
    logForm->setWindowFlag(Qt::Window, true);
    logForm->hide();
    settingForm = new TSettingForm(mainForm);
    customSendForm = new TCustomSendForm(mainForm);
    customSendForm->hide();
    adapter = std::make_unique<EngineAdapter>(*mainForm, *receiveForm, *sendForm, *logForm);
    EngineUi& ui = *adapter;

    ReceiveWindowNeeds receiveNeeds;
    receiveNeeds.shownBuffer = [&ui]() -> ByteBuffer* {
        const int ch = SelectedChannel(ui);
        return ch >= 0 ? &ChannelBufferToRewrite(ch) : nullptr; // the window may clear it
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
    settingNeeds.relayOn = [this, &ui](bool serverForm, const QString& host, const QString& port) {
        return SwitchRelayOn(ui, serverForm, host, port, [form = settingForm] { form->RelayOpenFailed(); });
    };
    settingNeeds.relayOff = [&ui](bool serverForm) { SwitchRelayOff(ui, serverForm); };
    settingNeeds.fillHostList = [](AddressBox& box) { FillHostList(box); };
    settingNeeds.listenAddress = [] { return connectOptions.listenAddress; };
    settingNeeds.setListenAddress = [](const QString& address) { connectOptions.listenAddress = address; };
    settingNeeds.localAddresses = [] {
        QStringList list;
        for (const std::string& a : net::LocalAddresses())
            list << QString::fromStdString(a);
        return list;
    };
    settingForm->SetNeeds(std::move(settingNeeds));

    mainBlocks = std::make_unique<MainBlocks>(ui, *sendForm, *receiveForm);
    CustomSendNeeds customNeeds;
    customNeeds.isConnectionOpen = [&ui] { return IsConnectionOpen(ui); };
    customNeeds.sendByte = [&ui](uint8_t value) { return SendByteToChannels(ui, value); };
    customNeeds.reportError = [&ui] { ReportCommError(ui, -1); };
    customNeeds.checkTriggers = [&ui] { CheckEngineTriggers(ui); };
    customNeeds.selectedChannel = [&ui] { return SelectedChannel(ui); };
    customNeeds.channelBuffers = [] { return std::span<const ByteBuffer>(channelBuffers); };
    customNeeds.mainBlocks = mainBlocks.get();
    customNeeds.shownChanged = [this] { mainForm->UpdateCustomSendCommand(); };
    customNeeds.tickChanged = [] { RequestIdlePass(); };
    customSendForm->SetNeeds(std::move(customNeeds));
    SetSendTick([form = customSendForm](EngineUi&) { form->SendTick(); });
    SetSendTickDue([form = customSendForm](uint32_t now) { return form->TickDueIn(now); });

    mainForm->AttachWindows(MainFormWindows{receiveForm, sendForm, versionForm, logForm, settingForm, customSendForm},
                            &ui);
}

// The windows go first (the main window owns them), then the adapter that pointed at them.
Application::~Application() {
    SetSendTick({});
    SetSendTickDue({});
    owner.reset();
}

EngineUi& Application::Engine() { return *adapter; }
