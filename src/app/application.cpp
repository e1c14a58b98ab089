#include "app/application.h"

#include "about/versionWindow.h"
#include "app/channelOverview.h"
#include "app/deviceStateWindow.h"
#include "app/rulesWindow.h"
#include "app/scriptPage.h"
#include "engine/scriptAnswers.h"
#include "engine/ruleAnswers.h"
#include "app/engineAdapter.h"
#include "app/tlsOptions.h"
#include "app/customSendWiring.h"
#include "app/hostListBinding.h"
#include "customsend/customSendWindow.h"
#include "data/codec.h"
#include "engine/idlePass.h"
#include "app/mainWindow.h"
#include "data/windows/editorOptionsBinding.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/session.h"
#include "engine/udpConnection.h"
#include "engine/relay.h"
#include "log/logWindow.h"
#include "net/socketAddress.h"
#include "settings/settingWindow.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace {

// The send and receive windows' blocks, for the custom send window's copy buttons.
class MainBlocks final : public CopyBlockAccess {
public:
    MainBlocks(Session& session, EngineUi& ui, TSendForm& send, TReceiveForm& receive)
        : session(session), ui(ui), send(send), receive(receive) {}
    // The session has a single send buffer, so channel matters just for the receive block.
    ByteBuffer& Block(CopyBlock block, int channel) override {
        return block == CopyBlock::SendData ? session.sendBuffer : session.ChannelBufferToRewrite(channel);
    }
    // Works in the opposite direction to Show, from editor to buffer; the window's view mode is
    // passed along so that ParseEditor knows how to read the editor.
    void TakeEditor(CopyBlock block, int channel) override {
        if (block == CopyBlock::SendData)
            ParseEditor(send.ViewMode(), send.Editor(), session.sendBuffer);
        else
            ParseEditor(receive.ViewMode(), receive.View(), Block(block, channel));
    }
    void Show(CopyBlock block, int channel) override {
        if (block == CopyBlock::SendData) {
            send.ShowSendBuffer();
        } else {
            // The status text follows so that the byte count agrees with the block now on view.
            receive.ShowBlock(Block(block, channel));
            ui.SetStatusText(kPanelReceived, ReceivedCountText(Block(block, channel).size()));
        }
    }

private:
    Session& session;
    EngineUi& ui;
    TSendForm& send;
    TReceiveForm& receive;
};

} // namespace

Application::Application(Session& session)
    : session(session), log(std::make_unique<LogModel>()), owner(std::make_unique<TMainForm>(session)) {
    mainForm = owner.get();
    receiveForm = new TReceiveForm(mainForm);
    sendForm = new TSendForm(mainForm);
    versionForm = new TVersionForm(QCoreApplication::applicationFilePath(), mainForm);
    logForm = new TLogForm(*log, mainForm);
    logForm->setWindowFlag(Qt::Window, true);
    logForm->hide();
    settingForm = new TSettingForm(mainForm);
    customSendForm = new TCustomSendForm(session.custom, mainForm);
    customSendForm->hide();
    overviewForm = new TChannelOverviewForm(mainForm);
    overviewForm->hide();
    rulesForm = new TRulesForm(mainForm);
    rulesForm->hide();
    rulesForm->ShowRules(session.rules.settings);
    rulesForm->SetApply([&session](const rules::RuleSet& set) { SetResponseRules(session, set); });
    rulesForm->SetDatagrams([&session] { return session.Connection().udp; });
    rulesForm->SetTextCode([&session] { return session.textCode; });
    scriptPage = new ScriptPage(rulesForm);
    rulesForm->AddPage(scriptPage, QCoreApplication::translate("MainWindow", "スクリプト"));
    deviceStateForm = new TDeviceStateForm(mainForm);
    deviceStateForm->hide();
    deviceStateForm->SetTextCode([&session] { return session.textCode; });
    deviceStateForm->SetDevice([&session] { return DeviceScriptActive(session) ? session.script.device.get() : nullptr; });
    adapter = std::make_unique<EngineAdapter>(*mainForm, *receiveForm, *sendForm, *log, *customSendForm);
    EngineUi& ui = *adapter;

    ReceiveWindowNeeds receiveNeeds;
    receiveNeeds.shownBuffer = [&session, &ui]() -> ByteBuffer* {
        const int ch = SelectedChannel(session, ui);
        return ch >= 0 ? &session.ChannelBufferToRewrite(ch) : nullptr; // the window may clear it
    };
    receiveNeeds.showReceivedCount = [&ui](size_t bytes) { ui.SetStatusText(kPanelReceived, ReceivedCountText(bytes)); };
    receiveForm->SetNeeds(std::move(receiveNeeds));

    SendWindowNeeds sendNeeds;
    sendNeeds.sendBuffer = &session.sendBuffer;
    sendNeeds.send = [&session, &ui] { SendToChannels(session, ui); };
    sendNeeds.showInsertMode = [&ui](bool insert) {
        ui.SetStatusText(kPanelInsertMode, insert ? QCoreApplication::translate("MainWindow", "挿入")
                                                  : QCoreApplication::translate("MainWindow", "上書"));
    };
    sendForm->SetNeeds(std::move(sendNeeds));

    SettingNeeds settingNeeds;
    settingNeeds.editorOptions = [this] { return EditorOptionsOf(*receiveForm, *sendForm); };
    settingNeeds.setEditorOptions = [this](const EditorOptions& o) { ApplyEditorOptions(*receiveForm, *sendForm, o); };
    settingNeeds.channelLineCount = [this] { return mainForm->ChannelLineCount(); };
    settingNeeds.rebuildChannelList = [this](int n) { mainForm->RebuildChannelList(n); };
    settingNeeds.relayOn = [this, &session, &ui](bool serverForm, const QString& host, const QString& port) {
        return SwitchRelayOn(session, ui, serverForm, host, port, [form = settingForm] { form->RelayOpenFailed(); });
    };
    settingNeeds.relayOff = [&session, &ui](bool serverForm) { SwitchRelayOff(session, ui, serverForm); };
    settingNeeds.fillHostList = [&session](AddressBox& box) { FillHostList(box, session.mainServer); };
    session.fillServerFiles = FillServerFiles;
    settingNeeds.tlsSettings = [&session] { return session.tls; };
    settingNeeds.setTlsSettings = [&session](const net::TlsSettings& s) { session.tls = s; };
    settingNeeds.tls.chooseFile = [this](const QString& caption) {
        FileDialogRequest request;
        request.filter =
            QCoreApplication::translate("MainWindow", "PEM (*.pem *.crt *.cer *.key);;すべてのファイル (*)");
        if (mainForm->fileDialog)
            return mainForm->fileDialog(request);
        return QFileDialog::getOpenFileName(settingForm, caption, QString(), request.filter);
    };
    settingNeeds.tls.makeCertificate = [](QString* cert, QString* key, QString* reason) {
        if (!MakeFirstCertificate(reason))
            return false;
        *cert = FirstCertificateFile();
        *key = FirstKeyFile();
        return true;
    };
    settingNeeds.listenAddress = [&session] { return session.Connection().listenAddress; };
    settingNeeds.setListenAddress = [&session](const QString& address) { session.SetListenAddress(address); };
    settingNeeds.localAddresses = [] {
        QStringList list;
        for (const std::string& a : net::LocalAddresses())
            list << QString::fromStdString(a);
        return list;
    };
    settingNeeds.captureLimit = [&session] { return session.capture.limitMiB; };
    settingNeeds.setCaptureLimit = [&session](int mib) { SetCaptureLimit(session, mib); };
    settingNeeds.textCode = [&session] { return session.textCode; };
    settingNeeds.setTextCode = [this](platform::TextCode code) { mainForm->SetTextCode(code); };
    settingNeeds.bufferLimit = [&session] { return session.bufferBound.limitMiB; };
    settingNeeds.setBufferLimit = [&session, &ui](int mib) { SetBufferLimit(session, mib, &ui); };
    settingForm->SetNeeds(std::move(settingNeeds));

    mainBlocks = std::make_unique<MainBlocks>(session, ui, *sendForm, *receiveForm);
    CustomSendNeeds customNeeds;
    customNeeds.engine = CustomSendEnginePorts(session, ui);
    customNeeds.selectedChannel = [&session, &ui] { return SelectedChannel(session, ui); };
    customNeeds.channelBuffers = [&session] { return std::span<const ByteBuffer>(session.channelBuffers); };
    customNeeds.mainBlocks = mainBlocks.get();
    customNeeds.shownChanged = [this] { mainForm->UpdateCustomSendCommand(); };
    customNeeds.tickChanged = [] { RequestIdlePass(); };
    customSendForm->SetNeeds(std::move(customNeeds));
    tick = std::make_unique<SendTickInstall>(
        session, [form = customSendForm] { form->SendTick(); },
        [form = customSendForm](uint32_t now) { return form->TickDueIn(now); });

    ChannelOverviewNeeds overviewNeeds;
    overviewNeeds.rows = [this, &session] {
        return ConnectedChannelRows(session.Peers(), mainForm->IsServerMode(), mainForm->ChannelLineCount(),
                                    session.Connection().channelCount);
    };
    overviewNeeds.showChannel = [this](int channel) { mainForm->ShowChannel(channel); };
    overviewNeeds.dropped = [&session] { return UdpDropSummary(session); };
    overviewForm->SetNeeds(std::move(overviewNeeds));

    ScriptPage::Needs scriptNeeds;
    scriptNeeds.apply = [&session, &ui](const std::string& text, std::string* message) {
        return SetDeviceScript(session, ui, text, message);
    };
    scriptNeeds.errors = [&session] { return std::vector<std::string>(session.script.errors.begin(), session.script.errors.end()); };
    scriptNeeds.errorCount = [&session] { return session.script.errorCount; };
    scriptNeeds.chooseFile = [this](bool save) {
        return mainForm->ChooseFile(FileDialogRequest{
            .save = save,
            .filter = QCoreApplication::translate("MainWindow", "Luaスクリプト (*.lua);;全てのファイル (*)"),
            .selectedFilter = QCoreApplication::translate("MainWindow", "Luaスクリプト (*.lua)"),
            .defaultSuffix = QStringLiteral("lua")});
    };
    scriptPage->SetNeeds(std::move(scriptNeeds));
    scriptPage->ShowScript(session.script.text);

    mainForm->AttachWindows(MainFormWindows{receiveForm, sendForm, versionForm, logForm, settingForm, customSendForm,
                                            overviewForm, rulesForm, scriptPage, deviceStateForm},
                            &ui);
}

// The windows go first (the main window owns them), then the adapter that pointed at them.
Application::~Application() {
    // tick goes before the windows its callbacks point at. After this body the members still alive
    // are destroyed in reverse order of declaration: mainBlocks, adapter, then log, which the
    // windows observed.
    tick.reset();
    owner.reset();
}

EngineUi& Application::Engine() { return *adapter; }
