// The main window's menu and tool bar commands: data and project files, file drops, log, help, about.
#include "app/mainWindow.h"
#include "app/transportBox.h"
#include "app/tlsOptions.h"
#include "app/pendingSetUp.h"

#include "about/helpViewer.h"
#include "about/versionInfo.h"
#include "about/versionWindow.h"
#include "app/channelOverview.h"
#include "app/deviceStateWindow.h"
#include "app/rulesWindow.h"
#include "app/scriptPage.h"
#include "app/unattendedMode.h"
#include "app/wiresharkFeed.h"
#include "capture/pcapngWriter.h"
#include "customsend/customSendWindow.h"
#include "data/codec.h"
#include "data/dataFile.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "log/logWindow.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "platform/toolImages.h"
#include "project/projectBinding.h"
#include "settings/settingWindow.h"

#include "widgets/addressBox.h"

#include "capture/pcapngWriter.h"
#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QRadioButton>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QUrl>

namespace {

// Visible entries: "バイナリファイル", "テキストファイル", "全てのファイル" (details hidden).
const QString kDataFilter = QCoreApplication::translate(
    "MainWindow", "バイナリファイル (*.bin);;テキストファイル (*.txt);;全てのファイル (*)");
const QString kBinaryEntry = QCoreApplication::translate("MainWindow", "バイナリファイル (*.bin)");
const QString kTextEntry = QCoreApplication::translate("MainWindow", "テキストファイル (*.txt)");

// The project entry lists both extensions: names saved without one end in ".qrp".
const QString kProjectEntry = QCoreApplication::translate("MainWindow", "プロジェクトファイル (*.qrp *.qtp)");
const QString kProjectFilter =
    kProjectEntry + QCoreApplication::translate("MainWindow", ";;全てのファイル (*)");

// Runs the dialog modally and answers the first chosen path. An empty string stands for a
// cancelled dialog, and the commands below take it as nothing to do. While the dialog is open,
// events go on being handled, so session data can change before it returns.
QString RunFileDialog(QWidget* parent, const FileDialogRequest& r) {
    QFileDialog dialog(parent);
    ConfigureFileDialog(dialog, r);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

// Sets up a dialog from a request without showing it. The request's save flag decides between a
// name that may be new and a file that has to exist.
void ConfigureFileDialog(QFileDialog& dialog, const FileDialogRequest& r) {
    dialog.setNameFilter(r.filter);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    // Has to follow setNameFilter: only an entry already in the dialog's list can be selected.
    dialog.selectNameFilter(r.selectedFilter);
    dialog.setDefaultSuffix(r.defaultSuffix);
    if (r.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The option is a negative one, hence the inversion: confirmOverwrite true leaves the
        // question on, false turns it off.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
}

void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    ui.fileMenu = bar->addMenu(QCoreApplication::translate("MainWindow", "ファイル(&F)"));
    ui.N8 = ui.fileMenu->addAction(QCoreApplication::translate("MainWindow", "接続"));
    ui.fileMenu->addSeparator(); // N9
    ui.sendDataMenu = ui.fileMenu->addMenu(QCoreApplication::translate("MainWindow", "送信データ"));
    ui.N10 = ui.sendDataMenu->addAction(QCoreApplication::translate("MainWindow", "データ読込"));
    ui.N11 = ui.sendDataMenu->addAction(QCoreApplication::translate("MainWindow", "データ保存"));
    ui.receiveDataMenu = ui.fileMenu->addMenu(QCoreApplication::translate("MainWindow", "受信データ"));
    ui.N12 = ui.receiveDataMenu->addAction(QCoreApplication::translate("MainWindow", "データ読込"));
    ui.N13 = ui.receiveDataMenu->addAction(QCoreApplication::translate("MainWindow", "データ保存"));
    QMenu* captureMenu =
        ui.fileMenu->addMenu(QCoreApplication::translate("MainWindow", "キャプチャ保存(pcapng)"));
    ui.captureAll = captureMenu->addAction(QCoreApplication::translate("MainWindow", "全チャンネル..."));
    ui.captureShown =
        captureMenu->addAction(QCoreApplication::translate("MainWindow", "表示中のチャンネル..."));
    ui.wiresharkItem =
        ui.fileMenu->addAction(QCoreApplication::translate("MainWindow", "キャプチャをWiresharkで表示"));
    ui.fileMenu->addSeparator(); // N4
    ui.N15 = ui.fileMenu->addAction(QCoreApplication::translate("MainWindow", "プロジェクト保存"));
    ui.N16 = ui.fileMenu->addAction(QCoreApplication::translate("MainWindow", "プロジェクト読込"));
    ui.fileMenu->addSeparator(); // N6
    ui.N7 = ui.fileMenu->addAction(QCoreApplication::translate("MainWindow", "終了"));

    ui.functionMenu = bar->addMenu(QCoreApplication::translate("MainWindow", "機能(&U)"));
    ui.N5 = ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "カスタム送信"));
    ui.N5->setCheckable(true);
    ui.N17 = ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "ログ開始"));
    ui.N17->setCheckable(true);
    ui.N19 = ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "チャンネル一覧"));
    ui.rulesItem = ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "応答ルール"));
    ui.deviceStateItem =
        ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "デバイスの状態"));
    ui.functionMenu->addSeparator();
    ui.N18 = ui.functionMenu->addAction(QCoreApplication::translate("MainWindow", "無人運転モード"));
    ui.N18->setCheckable(true);
    // While a device simulation answers, its communication events are notices unless this is on.
    ui.deviceBoxes = ui.functionMenu->addAction(
        QCoreApplication::translate("MainWindow", "応答中もメッセージボックスを表示"));
    ui.deviceBoxes->setCheckable(true);

    ui.S1 = bar->addAction(QCoreApplication::translate("MainWindow", "設定(&S)"));

    ui.helpMenu = bar->addMenu(QCoreApplication::translate("MainWindow", "ヘルプ(&H)"));
    ui.N14 = ui.helpMenu->addAction(QCoreApplication::translate("MainWindow", "ヘルプ"));
    // The usual keys where the editors leave them to the window (they keep the editing keys).
    ui.N15->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ui.N16->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    ui.N7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    ui.N14->setShortcut(QKeySequence(Qt::Key_F1));
    ui.N14->setShortcutContext(Qt::ApplicationShortcut);
    ui.N1 = ui.helpMenu->addAction(QCoreApplication::translate("MainWindow", "バージョン情報"));

    connect(ui.N8, &QAction::triggered, this, &TMainForm::ToolButton1Click);
    connect(ui.N10, &QAction::triggered, this, &TMainForm::N10Click);
    connect(ui.N11, &QAction::triggered, this, &TMainForm::N11Click);
    connect(ui.N12, &QAction::triggered, this, &TMainForm::N12Click);
    connect(ui.N13, &QAction::triggered, this, &TMainForm::N13Click);
    connect(ui.N15, &QAction::triggered, this, &TMainForm::N15Click);
    connect(ui.N16, &QAction::triggered, this, &TMainForm::N16Click);
    connect(ui.N7, &QAction::triggered, this, &TMainForm::N7Click);
    connect(ui.N5, &QAction::triggered, this, &TMainForm::ToolButton2Click);
    connect(ui.N17, &QAction::triggered, this, &TMainForm::ToolButton5Click);
    connect(ui.S1, &QAction::triggered, this, &TMainForm::ToolButton4Click);
    connect(ui.N14, &QAction::triggered, this, &TMainForm::N14Click);
    connect(ui.N1, &QAction::triggered, this, &TMainForm::N1Click);
    connect(ui.captureAll, &QAction::triggered, this, [this] { SaveCapture(false); });
    connect(ui.captureShown, &QAction::triggered, this, [this] { SaveCapture(true); });
    connect(ui.wiresharkItem, &QAction::triggered, this, &TMainForm::ShowCaptureInWireshark);
    connect(ui.N19, &QAction::triggered, this, &TMainForm::N19Click);
    connect(ui.rulesItem, &QAction::triggered, this, &TMainForm::ShowRulesWindow);
    connect(ui.deviceStateItem, &QAction::triggered, this, &TMainForm::ShowDeviceStateWindow);
    ui.ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.ListBox1, &QWidget::customContextMenuRequested, this, &TMainForm::ChannelListMenu);
    // toggled, not triggered: a project load sets the check too.
    connect(ui.N18, &QAction::toggled, this, [this](bool on) {
        if (unattended)
            unattended->SetOn(on);
    });
    connect(ui.deviceBoxes, &QAction::toggled, this, [this](bool on) {
        if (unattended)
            unattended->SetDeviceBoxesShown(on);
    });
}

// Server mode: the selected channels' clients can be let go from the list (a UDP sender is
// freed, as when it stays quiet past the idle time).
void TMainForm::ChannelListMenu(const QPoint& at) {
    const bool udp = session.Connection().udp;
    QMenu menu(ui.ListBox1);
    QAction* close =
        menu.addAction(udp ? QCoreApplication::translate("MainWindow", "選択したチャンネルを解放")
                           : QCoreApplication::translate("MainWindow", "選択したチャンネルを切断"));
    bool any = false;
    for (int i = 0, n = ui.ListBox1->count(); i < n && !any; ++i)
        any = ui.ListBox1->item(i)->isSelected() && session.Peer(i).connected;
    close->setEnabled(session.Connection().serverMode && IsConnectionOpen(session) && any);
    if (menu.exec(ui.ListBox1->viewport()->mapToGlobal(at)) == close)
        CloseSelectedChannels(session, *engine);
}

// Toggles by what is on the screen, not by the check mark, so menu and tool button can share it.
void TMainForm::ToolButton2Click() {
    if (windows.customSend->isVisible())
        windows.customSend->close();
    else
        windows.customSend->show();
    // The state is read back after the call: a close that the window refuses leaves entry and
    // button marked as shown.
    UpdateCustomSendCommand();
}

// Brings the menu check, the button's check and its picture in line with the window's visibility.
// It changes nothing but their look, so it can be called again at no harm.
void TMainForm::UpdateCustomSendCommand() {
    if (!windows.customSend)
        return; // the windows are being destroyed
    const bool shown = windows.customSend->isVisible();
    ui.N5->setChecked(shown);
    ui.ToolButton2->setChecked(shown);
    ui.ToolButton2->setIcon(platform::ToolImage(shown ? platform::kImageCustomSendDown : platform::kImageCustomSendUp));
}

void TMainForm::ToolButton5Click() {
    if (windows.log->isVisible())
        windows.log->close();
    else
        windows.log->show();
    UpdateLogCommand();
}

// The counterpart of UpdateCustomSendCommand for the log window. The tool button is drawn pressed
// with setDown and is not given a checked state.
void TMainForm::UpdateLogCommand() {
    const bool shown = windows.log->isVisible();
    ui.N17->setChecked(shown);
    ui.ToolButton5->setDown(shown);
}

void TMainForm::ToolButton4Click() {
    if (windows.settings)
        windows.settings->exec(); // the idle loop keeps serving the connection meanwhile
}

// Goes through close, so quitting from the menu meets the same close event as the window's own
// close button.
void TMainForm::N7Click() { close(); }

// Unlike the custom send and log commands this one never closes its window: a second call brings
// it to the front, also when it is hidden behind others.
void TMainForm::N19Click() {
    if (!windows.overview)
        return;
    windows.overview->show();
    windows.overview->raise();
    windows.overview->activateWindow();
}

QString TMainForm::HelpPath() const { return HelpFilePath(programFolder); }

// Keeps programFolder ending in a slash, which HelpPath passes on: "/opt/q" becomes "/opt/q/", and
// "/opt/q/" stays as it is.
void TMainForm::SetProgramFolder(const QString& folder) {
    programFolder = folder.endsWith('/') ? folder : folder + '/';
}

// The desktop's own program for the file is tried first. Only when OpenWithShell answers false is
// the built-in viewer used; it is created at the first need and kept for later calls.
void TMainForm::N14Click() {
    const QString path = HelpPath();
    if (platform::OpenWithShell(QUrl::fromLocalFile(path)))
        return;
    if (!helpViewer)
        helpViewer = new HelpViewer(this);
    helpViewer->ShowPage(path);
}

void TMainForm::N1Click() {
    if (windows.version)
        windows.version->exec();
}

// ---- Data files -----------------------------------------------------------------------

QString TMainForm::AskFile(bool save, int viewMode) {
    // The view mode of the pane concerned picks the preselected entry: text for kViewAscii, binary
    // for any other mode. When saving it also picks the suffix, so a name typed as "dump" in the
    // ASCII view becomes "dump.txt", and otherwise "dump.bin".
    FileDialogRequest r;
    r.save = save;
    r.filter = kDataFilter;
    r.selectedFilter = viewMode == kViewAscii ? kTextEntry : kBinaryEntry;
    if (save)
        r.defaultSuffix = viewMode == kViewAscii ? QStringLiteral("txt") : QStringLiteral("bin");
    // When fileDialog is set, it receives the same request and its answer is used in place of a
    // dialog's. An empty answer means cancelled there too.
    return fileDialog ? fileDialog(r) : RunFileDialog(this, r);
}

void TMainForm::ReportFileError(bool save, const QString& path) {
    const QString text =
        (save ? QCoreApplication::translate("MainWindow", "ファイル'%1'の保存に失敗しました")
              : QCoreApplication::translate("MainWindow", "ファイル'%1'の読込に失敗しました"))
            .arg(path);
    platform::ShowMessageBox(this,
                             QCoreApplication::translate("MainWindow", "データファイルエラー").toStdString(),
                             text.toStdString(), platform::BoxIcon::Error);
}

bool TMainForm::LoadBlock(const QString& path, ByteBuffer& block, int viewMode) {
    switch (LoadDataFile(path, block, viewMode)) {
    case DataFileLoad::Ok:
        return true;
    case DataFileLoad::TooLarge:
        platform::ShowMessageBox(
            this, QCoreApplication::translate("MainWindow", "データファイルエラー").toStdString(),
            DataFileTooLargeText(path, viewMode).toStdString(), platform::BoxIcon::Error);
        return false;
    case DataFileLoad::Failed:
        break;
    }
    ReportFileError(false, path);
    return false;
}

void TMainForm::N10Click() {
    // The view mode is asked for again after the dialog, so the file is read in the mode the send
    // pane has at that moment.
    const QString path = AskFile(false, windows.send->ViewMode());
    if (!path.isEmpty() && LoadBlock(path, session.sendBuffer, windows.send->ViewMode()))
        windows.send->ShowSendBuffer();
}

void TMainForm::N11Click() {
    const QString path = AskFile(true, windows.send->ViewMode());
    if (path.isEmpty())
        return;
    // Written as sendBuffer holds it: text typed since the last send is not parsed here.
    if (!SaveDataFile(path, session.sendBuffer))
        ReportFileError(true, path);
}

void TMainForm::N12Click() {
    const QString path = AskFile(false, windows.receive->ViewMode());
    if (path.isEmpty())
        return;
    // The channel is looked up after the dialog has closed, so the selection at that time counts,
    // not the one at the click.
    const int ch = SelectedChannel(session, *engine);
    // The order of the conditions matters: ChannelBufferToRewrite is reached only with a channel
    // of 0 or more, as the index -1 would lie outside the buffers. The view is refreshed from the
    // same channel's buffer once the load has succeeded.
    if (ch >= 0 && LoadBlock(path, session.ChannelBufferToRewrite(ch), windows.receive->ViewMode()))
        windows.receive->ShowBlock(session.channelBuffers[ch]);
}

void TMainForm::N13Click() {
    const QString path = AskFile(true, windows.receive->ViewMode());
    if (path.isEmpty())
        return;
    const int ch = SelectedChannel(session, *engine);
    // Without a selected channel there is no buffer to write, so the chosen path is dropped and no
    // file is made.
    if (ch < 0)
        return;
    if (!SaveDataFile(path, session.channelBuffers[ch]))
        ReportFileError(true, path);
}

void TMainForm::SaveCapture(bool shownChannelOnly) {
    const int ch = shownChannelOnly ? SelectedChannel(session, *engine) : -1;
    if (shownChannelOnly && ch < 0) {
        platform::ShowMessageBox(
            this, QCoreApplication::translate("MainWindow", "キャプチャ保存").toStdString(),
            QCoreApplication::translate("MainWindow", "表示中のチャンネルがありません").toStdString(),
            platform::BoxIcon::Warning);
        return;
    }
    FileDialogRequest r;
    r.save = true;
    r.filter = QCoreApplication::translate("MainWindow", "pcapngファイル (*.pcapng);;すべてのファイル (*)");
    r.selectedFilter = QCoreApplication::translate("MainWindow", "pcapngファイル (*.pcapng)");
    r.defaultSuffix = QStringLiteral("pcapng");
    const QString path = fileDialog ? fileDialog(r) : RunFileDialog(this, r);
    if (path.isEmpty())
        return;
    std::string error;
    const CaptureStore& store = session.capture.store;
    if (!ExportPcapng(store, QFile::encodeName(path).toStdString(), ch, error)) {
        const QString text =
            QCoreApplication::translate("MainWindow", "ファイル'%1'の保存に失敗しました").arg(path);
        platform::ShowMessageBox(this,
                                 QCoreApplication::translate("MainWindow", "キャプチャ保存").toStdString(),
                                 text.toStdString(), platform::BoxIcon::Error);
        return;
    }
    if (store.DroppedRecords() > 0) {
        const QString text =
            QCoreApplication::translate("MainWindow",
                                        "記録の上限を超えたため、古い記録%1件(%2バイト)は保存されていません")
                .arg(qulonglong(store.DroppedRecords()))
                .arg(qulonglong(store.DroppedBytes()));
        platform::ShowMessageBox(this,
                                 QCoreApplication::translate("MainWindow", "キャプチャ保存").toStdString(),
                                 text.toStdString(), platform::BoxIcon::Information);
    }
}

WiresharkFeed& TMainForm::Wireshark() {
    if (!wireshark)
        wireshark = new WiresharkFeed(session.capture.store, this);
    return *wireshark;
}

void TMainForm::ShowCaptureInWireshark() {
    if (Wireshark().FindProgram().isEmpty()) {
        platform::ShowMessageBox(
            this, QCoreApplication::translate("MainWindow", "キャプチャ表示").toStdString(),
            QCoreApplication::translate("MainWindow",
                                        "Wiresharkが見つかりません。Wiresharkをインストールしてください")
                .toStdString(),
            platform::BoxIcon::Warning);
        return;
    }
    if (!wireshark->Start())
        platform::ShowMessageBox(
            this, QCoreApplication::translate("MainWindow", "キャプチャ表示").toStdString(),
            QCoreApplication::translate("MainWindow", "Wiresharkを起動できません").toStdString(),
            platform::BoxIcon::Error);
}

// ---- Project files --------------------------------------------------------------------

ProjectWindows TMainForm::ProjectView() {
    ProjectWindows w{this, ui.ComboBox2, windows.receive, windows.send, &session.sendBuffer, windows.customSend,
                     &session.custom, ui.N18};
    w.takeRules = [this] { return session.rules.settings; };
    w.showRules = [this](const rules::RuleSet& set) { ShowResponseRules(set); };
    w.takeScript = [this] { return session.script.text; };
    w.showScript = [this](const std::string& text) { ShowDeviceScript(text); };
    w.takeCaptureLimit = [this] { return session.capture.limitMiB; };
    w.showCaptureLimit = [this](int mib) { SetCaptureLimit(session, mib); };
    w.takeBufferLimit = [this] { return session.bufferBound.limitMiB; };
    w.showBufferLimit = [this](int mib) { SetBufferLimit(session, mib, engine); };
    w.deviceBoxes = ui.deviceBoxes;
    // A set-up waiting for the connection to close is the one saved and built on.
    w.tls = [this] {
        return pendingSetUp && pendingSetUp->tls ? *pendingSetUp->tls : ProjectTlsOf(session.tls);
    };
    w.setTls = [this](const ProjectTls& t) { ShowLoadedTls(t); };
    w.takePort = [this] { return pendingSetUp ? pendingSetUp->port : PortText(); };
    w.showPort = [this](const QStringList& entries, const QString& port) { ShowLoadedPort(entries, port); };
    w.takeTextCode = [this] { return session.textCode; };
    w.showTextCode = [this](platform::TextCode code) { SetTextCode(code); };
    w.takeConnection = [this] { return TakeConnection(); };
    w.showConnection = [this](const ProjectConnection& c) { ShowConnection(c); };
    return w;
}

bool TMainForm::ConnectionBusy() const { return IsConnectionOpen(session) || IsConnecting(session); }

PendingSetUp& TMainForm::Pending() {
    if (!pendingSetUp) {
        PendingSetUp now{.connection = TakeConnection(), .port = PortText(), .portEntries = {}, .tls = {}};
        pendingSetUp = std::make_unique<PendingSetUp>(std::move(now));
        ui.pendingNote->show();
    }
    return *pendingSetUp;
}

// The connection closed: what a load brought meanwhile goes into the boxes now, before the
// next connect uses them.
void TMainForm::ApplyPendingSetUp() {
    if (!pendingSetUp || ConnectionBusy())
        return;
    const PendingSetUp p = *pendingSetUp;
    pendingSetUp.reset();
    ui.pendingNote->hide();
    ShowLoadedPort(p.portEntries, p.port);
    ShowConnection(p.connection);
    if (p.tls)
        ShowLoadedTls(*p.tls);
}

void TMainForm::ShowLoadedPort(const QStringList& entries, const QString& port) {
    if (ConnectionBusy()) { // the box shows the port in use
        Pending().portEntries += entries;
        Pending().port = port;
        return;
    }
    ui.ComboBox2->AppendKeepingText(entries);
    ui.ComboBox2->setEditText(port);
}

void TMainForm::ShowLoadedTls(const ProjectTls& tls) {
    if (ConnectionBusy())
        Pending().tls = tls;
    else
        SetTlsSettings(TlsSettingsOf(tls));
}

ProjectConnection TMainForm::TakeConnection() const {
    if (pendingSetUp) {
        ProjectConnection c = pendingSetUp->connection;
        if (windows.settings) {
            const TSettingForm::RelayChoice relay = windows.settings->Relay();
            c.relayServerForm = relay.serverForm;
            c.relayHost = relay.host;
            c.relayPort = relay.port;
        }
        return c;
    }
    const ConnectionSettings& s = session.Connection();
    ProjectConnection c;
    c.serverMode = s.serverMode;
    c.host = s.address;
    c.channels = s.channelCount;
    c.listenAddress = s.listenAddress;
    c.udp = s.udp;
    c.broadcast = s.broadcast;
    c.multicastGroup = s.multicastGroup;
    if (windows.settings) {
        const TSettingForm::RelayChoice relay = windows.settings->Relay();
        c.relayServerForm = relay.serverForm;
        c.relayHost = relay.host;
        c.relayPort = relay.port;
    }
    return c;
}

// What an open or connecting connection uses stays as it is shown (no client is cut, no box
// changes): the set-up waits for the close. The relay keeps its choice while it is on.
void TMainForm::ShowConnection(const ProjectConnection& c) {
    if (windows.settings)
        windows.settings->SetRelayChoice({c.relayServerForm, c.relayHost, c.relayPort});
    if (ConnectionBusy()) {
        Pending().connection = c;
        return;
    }
    if (c.serverMode != IsServerMode()) {
        (c.serverMode ? ui.RadioButton1 : ui.RadioButton2)->setChecked(true);
        RadioButtonClick();
    }
    ui.ComboBox1->setEditText(c.host);
    if (c.channels != ChannelLineCount())
        RebuildChannelList(c.channels);
    session.SetListenAddress(c.listenAddress);
    ConnectionSettings s = session.Connection();
    s.udp = c.udp;
    s.broadcast = c.broadcast;
    s.multicastGroup = c.multicastGroup;
    session.SetConnection(s); // the transport box shows it
}

void TMainForm::SetTextCode(platform::TextCode code) {
    ::SetTextCode(session, code);
    if (windows.log)
        windows.log->SetTextCode(code);
}

// Gives the rules to the session first and then to the window, if there is one. The window shows
// the set also when SetResponseRules answers false, so rules with mistakes can still be seen and
// edited.
void TMainForm::ShowResponseRules(const rules::RuleSet& set) {
    SetResponseRules(session, set);
    if (windows.rules)
        windows.rules->ShowRules(set);
}

void TMainForm::ShowDeviceScript(const std::string& text) {
    std::string message;
    const bool ok = SetDeviceScript(session, *engine, text, &message);
    if (windows.script) {
        windows.script->ShowScript(text);
        if (!ok)
            windows.script->ShowOutcome(false, message); // the mistake in place, as after 適用
    }
}

void TMainForm::ShowDeviceStateWindow() {
    if (!windows.deviceState)
        return;
    windows.deviceState->show();
    windows.deviceState->raise();
    windows.deviceState->activateWindow();
}

QString TMainForm::ChooseFile(const FileDialogRequest& r) {
    return fileDialog ? fileDialog(r) : RunFileDialog(this, r);
}

void TMainForm::ShowRulesWindow() {
    if (!windows.rules)
        return;
    windows.rules->show();
    windows.rules->raise();
    windows.rules->activateWindow();
}

void TMainForm::N15Click() {
    FileDialogRequest r;
    r.save = true;
    r.filter = kProjectFilter;
    r.selectedFilter = kProjectEntry;
    // Added to a name typed without an extension: "test" is saved as "test.qrp".
    r.defaultSuffix = QStringLiteral("qrp");
    const QString path = fileDialog ? fileDialog(r) : RunFileDialog(this, r);
    if (!path.isEmpty())
        SaveProject(ProjectView(), path);
}

void TMainForm::N16Click() {
    FileDialogRequest r;
    // save is not set here, unlike in N15Click: the request's default has to mean opening a file.
    r.filter = kProjectFilter;
    r.selectedFilter = kProjectEntry;
    r.defaultSuffix = QStringLiteral("qrp");
    const QString path = fileDialog ? fileDialog(r) : RunFileDialog(this, r);
    if (!path.isEmpty())
        LoadProject(ProjectView(), path);
}

// ---- File drops -----------------------------------------------------------------------

void TMainForm::InstallDropRouting() {
    // Every pane sends its drops to HandleFileDrop with a target number that tells where the file
    // landed. The three windows have to exist before this is called.
    windows.receive->SetFileDropHandler([this](const QStringList& p) { HandleFileDrop(kDropReceive, p); });
    windows.send->SetFileDropHandler([this](const QStringList& p) { HandleFileDrop(kDropSend, p); });
    // target is captured by value: each handler keeps its own number after the loop variable is
    // gone.
    for (int target : {kDropCustomData, kDropTrigger, kDropAnswer})
        windows.customSend->SetFileDropHandler(target, [this, target](const QStringList& p) { HandleFileDrop(target, p); });
}

// Loads a dropped file into the block behind the pane it fell on, through LoadBlock as the menu
// commands do. So the same size limit and messages apply, and after a failed load the pane is not
// redrawn.
void TMainForm::HandleFileDrop(int target, const QStringList& paths) {
    if (paths.isEmpty())
        return;
    const QString& path = paths.first(); // further files of the same drop are ignored
    switch (target) {
    case kDropSend:
        if (LoadBlock(path, session.sendBuffer, windows.send->ViewMode()))
            windows.send->ShowSendBuffer();
        break;
    case kDropReceive: {
        // A drop on the receive pane with no channel selected is ignored without a message.
        const int ch = SelectedChannel(session, *engine);
        if (ch >= 0 && LoadBlock(path, session.ChannelBufferToRewrite(ch), windows.receive->ViewMode()))
            windows.receive->ShowBlock(session.channelBuffers[ch]);
        break;
    }
    case kDropCustomData:
    case kDropTrigger:
    case kDropAnswer:
        // The custom send window holds these three blocks itself: the target number selects the
        // block to fill, the view mode to read the file in and the pane to redraw.
        if (LoadBlock(path, windows.customSend->DropBlock(target), windows.customSend->DropViewMode(target)))
            windows.customSend->ShowDropBlock(target);
        break;
    default:
        break;
    }
}
