#include "app/mainWindow.h"

#include "app/channelLineDelegate.h"
#include "app/channelRates.h"
#include "app/clientSummary.h"
#include "app/commandLine.h"
#include "app/hostListBinding.h"
#include "app/pendingSetUp.h"
#include "app/transportBox.h"
#include "app/tlsOptions.h"
#include "app/unattendedMode.h"
#include "customsend/customSendWindow.h"
#include "data/codec.h"
#include "data/textEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/passLoop.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "log/logWindow.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "platform/qrAssert.h"
#include "platform/toolImages.h"
#include "project/projectBinding.h"
#include "widgets/addressBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kInitialChannelCount = 32;
constexpr int kClientWidth = 882, kClientHeight = 591; // below the menu bar

// The docking site of the data windows, without the menu that would hide them for good.
class DockSite : public QMainWindow {
public:
    using QMainWindow::QMainWindow;
    QMenu* createPopupMenu() override { return nullptr; }
};

constexpr int kStatusWidths[4] = {50, 150, 150, 50};
constexpr int kStatusRefreshMs = 40;
constexpr int kUnattendedNoteWidth = 240;
constexpr int kStatusPanelGap = 8, kStatusSizeGrip = 24; // the status bar's room around its panels
} // namespace

TMainForm::TMainForm(Session& session) : session(session) {
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("Quarlen"));
    setWindowIcon(platform::AppIcon());

    session.boxOwner = this;
    SetProgramFolder(QCoreApplication::applicationDirPath());

    BuildControls();
    BuildMenus();
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    // Failures are reported by their boxes; every connect attempt opens again.
    session.mainServer.Open();
    session.mainClient.Open();

    idleLoop = new PassLoop([this] { return AppIdle(); }, this);
    // No idle pass may run inside one of our message boxes.
    platform::SetIdleSuspender([this](bool suspend) {
        if (suspend)
            idleLoop->Stop();
        else if (platform::OpenBoxCount() == 0 && !closing)
            idleLoop->Start();
    });
    idleLoop->Start();

    ui.ComboBox2->addItem(QString::asprintf("%d", 1024));
    ui.ComboBox2->setCurrentIndex(0);

    // The boxes write what they hold into the session; what the session is told otherwise,
    // they show.
    WriteConnectionSettings();
    connect(ui.RadioButton1, &QRadioButton::toggled, this, [this] { WriteConnectionSettings(); });
    connect(ui.ComboBox1, &QComboBox::currentTextChanged, this, [this] { WriteConnectionSettings(); });
    connect(ui.ComboBox2, &QComboBox::currentTextChanged, this, [this] { WriteConnectionSettings(); });
    ui.transport->changed = [this] { WriteConnectionSettings(); };
    session.ObserveConnection(this, [this](const ConnectionSettings&) { ShowConnectionSettings(); });
}

TMainForm::~TMainForm() {
    unattended.reset(); // its sink writes to the log window, which goes with the children
    // The child windows go after this body; whatever they report then must not reach our
    // controls, which may be gone.
    windows = MainFormWindows{};
    platform::SetIdleSuspender({});
    session.StopObserving(this);
    if (session.boxOwner == this)
        session.boxOwner = nullptr;
}

void TMainForm::BuildControls() {
    ui.ToolBar1 = new QToolBar(this);
    ui.ToolBar1->setObjectName("ToolBar1");
    ui.ToolBar1->setMovable(false);
    auto makeButton = [this](const char* name, int image, const QString& hint) {
        auto* b = new QToolButton(ui.ToolBar1);
        b->setObjectName(name);
        b->setIcon(platform::ToolImage(image));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        return b;
    };
    ui.ToolButton1 = makeButton("ToolButton1", 0, QCoreApplication::translate("MainWindow", "接続"));
    ui.ToolButton2 = makeButton("ToolButton2", 1, QCoreApplication::translate("MainWindow", "カスタム送信"));
    ui.ToolButton2->setCheckable(true);
    ui.ToolButton5 = makeButton("ToolButton5", 2, QCoreApplication::translate("MainWindow", "通信ログ"));
    ui.ToolButton4 = makeButton("ToolButton4", 3, QCoreApplication::translate("MainWindow", "環境設定"));
    ui.ToolBar1->addWidget(ui.ToolButton1);
    ui.ToolBar1->addSeparator();
    ui.ToolBar1->addWidget(ui.ToolButton2);
    ui.ToolBar1->addWidget(ui.ToolButton5);
    ui.rulesButton = new QToolButton(ui.ToolBar1);
    ui.rulesButton->setObjectName("rulesButton");
    ui.rulesButton->setText(QCoreApplication::translate("MainWindow", "応答"));
    ui.rulesButton->setIcon(platform::RulesImage()); // shown alone, as its neighbours' are
    ui.rulesButton->setToolTip(QCoreApplication::translate("MainWindow", "応答ルール"));
    ui.rulesButton->setAutoRaise(true);
    ui.ToolBar1->addWidget(ui.rulesButton);
    ui.ToolBar1->addSeparator();
    ui.ToolBar1->addWidget(ui.ToolButton4);
    addToolBar(ui.ToolBar1);
    connect(ui.rulesButton, &QToolButton::clicked, this, &TMainForm::ShowRulesWindow);
    connect(ui.ToolButton1, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(ui.ToolButton2, &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    connect(ui.ToolButton5, &QToolButton::clicked, this, &TMainForm::ToolButton5Click);
    connect(ui.ToolButton4, &QToolButton::clicked, this, &TMainForm::ToolButton4Click);

    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(statusBar());
        panel->setObjectName(QString("StatusPanel%1").arg(i));
        // Fixed sizes: the received-byte count changes on every pass with traffic, and a label
        // that may change size makes the status bar lay itself out again each time.
        if (i < 3)
            panel->setFixedSize(kStatusWidths[i], panel->fontMetrics().height() + 4);
        else
            panel->setMinimumWidth(kStatusWidths[i]);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusBar()->addWidget(panel, i == 3 ? 1 : 0);
        ui.statusPanels.push_back(panel);
    }
    // A permanent widget sits right of the panels and leaves their widths alone.
    ui.unattendedNote = new QLabel(statusBar());
    ui.unattendedNote->setObjectName("UnattendedNote");
    ui.unattendedNote->setFixedSize(kUnattendedNoteWidth, ui.unattendedNote->fontMetrics().height() + 4);
    ui.unattendedNote->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addPermanentWidget(ui.unattendedNote);
    unattended = std::make_unique<UnattendedMode>(*ui.unattendedNote);
    unattended->SetDeviceQuery([this] { return session.DeviceSimulationActive(); });
    ui.pendingNote = new QLabel(
        QCoreApplication::translate("MainWindow", "読み込んだ接続設定は切断後に反映されます"), statusBar());
    ui.pendingNote->setObjectName("PendingNote");
    ui.pendingNote->hide();
    statusBar()->addPermanentWidget(ui.pendingNote);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    ui.Panel1 = new QWidget(central);
    ui.Panel1->setFixedWidth(217);
    auto* left = new QVBoxLayout(ui.Panel1);
    left->setContentsMargins(4, 4, 4, 4);

    ui.GroupBox1 = new QGroupBox(QCoreApplication::translate("MainWindow", "接続設定"), ui.Panel1);
    // Its natural height in both modes: without the channel list (client mode) it would
    // otherwise spread its boxes over the whole column.
    ui.GroupBox1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* g1 = new QVBoxLayout(ui.GroupBox1);
    ui.Label1 = new QLabel(QCoreApplication::translate("MainWindow", "IPアドレス"), ui.GroupBox1);
    ui.ComboBox1 = new AddressBox(AddressBox::Kind::Address, ui.GroupBox1);
    ui.ComboBox1->setObjectName("ComboBox1");
    ui.ComboBox1->SetHistory(&addressHistory);
    ui.Label2 = new QLabel(QCoreApplication::translate("MainWindow", "ポート番号"), ui.GroupBox1);
    ui.ComboBox2 = new AddressBox(AddressBox::Kind::Port, ui.GroupBox1);
    ui.ComboBox2->setObjectName("ComboBox2");
    ui.RadioButton1 =
        new QRadioButton(QCoreApplication::translate("MainWindow", "サーバモード"), ui.GroupBox1);
    ui.RadioButton2 =
        new QRadioButton(QCoreApplication::translate("MainWindow", "クライアントモード"), ui.GroupBox1);
    ui.RadioButton1->setChecked(true);
    ui.CheckBoxTls = new QCheckBox(QStringLiteral("TLS"), ui.GroupBox1);
    ui.CheckBoxTls->setObjectName("CheckBoxTls");
    ui.CheckBoxTls->setToolTip(
        QCoreApplication::translate("MainWindow", "TLSで暗号化して通信します（証明書は環境設定で選びます）"));
    ui.transport = new TransportBox(ui.GroupBox1);
    // The transport beside the port, as in "1024/udp": TCP's layout keeps its height.
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(ui.ComboBox2, 1);
    portRow->addWidget(ui.transport->Choice());
    for (QWidget* w : {static_cast<QWidget*>(ui.Label1), static_cast<QWidget*>(ui.ComboBox1), static_cast<QWidget*>(ui.Label2)})
        g1->addWidget(w);
    g1->addLayout(portRow);
    for (QWidget* w : {static_cast<QWidget*>(ui.RadioButton1), static_cast<QWidget*>(ui.RadioButton2),
                       static_cast<QWidget*>(ui.CheckBoxTls), static_cast<QWidget*>(ui.transport)})
        g1->addWidget(w);
    left->addWidget(ui.GroupBox1);

    ui.GroupBox2 = new QGroupBox(QCoreApplication::translate("MainWindow", "接続リスト"), ui.Panel1);
    auto* g2 = new QVBoxLayout(ui.GroupBox2);
    ui.ListBox1 = new QListWidget(ui.GroupBox2);
    ui.ListBox1->setObjectName("ListBox1");
    ui.ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui.ListBox1->setUniformItemSizes(true);
    ui.ListBox1->setFont(platform::JapaneseFixedFont(16));
    ui.ListBox1->setItemDelegate(new ChannelLineDelegate(ui.ListBox1)); // "（切断中）" stays in sight
    ui.Label3 = new QLabel(QCoreApplication::translate("MainWindow", "接続数:"), ui.GroupBox2);
    g2->addWidget(ui.ListBox1, 1);
    g2->addWidget(ui.Label3);
    left->addWidget(ui.GroupBox2, 1);
    ui.clientSummary = new ClientSummary(session, ui.Panel1);
    ui.clientSummary->hide();
    left->addWidget(ui.clientSummary, 1);
    left->addStretch(0); // takes the room of the channel list while it is hidden
    row->addWidget(ui.Panel1);

    ui.Panel2 = new DockSite(central);
    ui.Panel2->setObjectName("Panel2");
    ui.Panel2->setWindowFlags(Qt::Widget);
    ui.Panel2->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    row->addWidget(ui.Panel2, 1);
    setCentralWidget(central);

    connect(ui.RadioButton1, &QRadioButton::clicked, this, &TMainForm::RadioButtonClick);
    connect(ui.RadioButton2, &QRadioButton::clicked, this, &TMainForm::RadioButtonClick);
    connect(ui.CheckBoxTls, &QCheckBox::toggled, this, [this](bool on) { session.tls.enabled = on; });
    connect(ui.ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(ui.ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
    ui.ComboBox1->onDropDown = [this] { ComboBox1DropDown(); };
}

void TMainForm::AttachWindows(const MainFormWindows& w, EngineUi* engineUi) {
    windows = w;
    engine = engineUi;
    windows.receive->dockBack = [this](QDockWidget* d) { DockBack(d); };
    windows.send->dockBack = [this](QDockWidget* d) { DockBack(d); };
    windows.log->SetClosedHandler([this] {
        // Called while the window is still closing: show the log as off directly.
        ui.N17->setChecked(false);
        ui.ToolButton5->setDown(false);
    });
    unattended->SetNoticeTarget([&log = windows.log->Model()](const QString& text) { log.AddNotice(text); });
}

// ---- What the engine reads and sets ----------------------------------------------------------------------

bool TMainForm::IsServerMode() const { return ui.RadioButton1->isChecked(); }
QString TMainForm::AddressText() const { return ui.ComboBox1->currentText(); }
QString TMainForm::PortText() const { return ui.ComboBox2->currentText(); }
int TMainForm::ChannelLineCount() const { return ui.ListBox1->count(); }
QString TMainForm::ChannelLine(int i) const {
    QR_CHECK(i >= 0 && i < ChannelLineCount(), return QString());
    return ui.ListBox1->item(i)->text();
}

void TMainForm::SetChannelLine(int i, const QString& text) {
    QR_CHECK(i >= 0 && i < ChannelLineCount(), return);
    QListWidgetItem* item = ui.ListBox1->item(i);
    item->setText(text);
    // The line keeps its text; where its client connects from shows on the pointer.
    const ChannelPeer& peer = session.Peer(i);
    const QString hint = peer.connected ? PeerHintText(peer.address, peer.port) : QString();
    if (item->toolTip() != hint)
        item->setToolTip(hint);
}

void TMainForm::ShowChannel(int i) {
    if (!IsServerMode() || i < 0 || i >= ChannelLineCount())
        return;
    ui.ListBox1->scrollToItem(ui.ListBox1->item(i));
    if (ui.ListBox1->currentRow() == i)
        ListBox1Click();
    else
        ui.ListBox1->setCurrentRow(i); // its change shows the channel
}

void TMainForm::WriteConnectionSettings() {
    ConnectionSettings s = session.Connection();
    s.serverMode = IsServerMode();
    s.address = AddressText();
    s.port = PortText();
    ui.transport->Read(s);
    session.SetConnection(s);
    ShowTlsCheck();
}

void TMainForm::ShowConnectionSettings() {
    // A copy: each widget set here tells the session its own state at once, which would change
    // a reference to the session's settings before the later fields are shown.
    const ConnectionSettings s = session.Connection();
    if (s.serverMode != IsServerMode())
        (s.serverMode ? ui.RadioButton1 : ui.RadioButton2)->setChecked(true);
    if (s.address != AddressText())
        ui.ComboBox1->setEditText(s.address);
    if (s.port != PortText())
        ui.ComboBox2->setEditText(s.port);
    ui.transport->Show(s);
    ShowTlsCheck();
}

bool TMainForm::IsChannelLineSelected(int i) const { return ui.ListBox1->item(i)->isSelected(); }
int TMainForm::FocusedChannelLine() const { return ui.ListBox1->currentRow(); }

void TMainForm::SetConnectionCountText(const QString& text) {
    if (ui.Label3->text() != text)
        ui.Label3->setText(text);
}

void TMainForm::SetStatusText(StatusPanel panel, const QString& text) {
    QR_CHECK(panel >= 0 && panel < kStatusPanelCount, return);
    if (statusTexts[panel] == text)
        return;
    statusTexts[panel] = text;
    // The byte count changes on every pass with traffic; the eye needs a few updates a second,
    // and each label repaint costs more than the pass's own work.
    if (!statusRefreshPending) {
        statusRefreshPending = true;
        QTimer::singleShot(kStatusRefreshMs, this, [this] {
            statusRefreshPending = false;
            for (size_t i = 0; i < ui.statusPanels.size(); ++i)
                if (ui.statusPanels[i]->text() != statusTexts[i])
                    ui.statusPanels[i]->setText(statusTexts[i]);
        });
    }
}

QString TMainForm::StatusText(StatusPanel panel) const {
    QR_CHECK(panel >= 0 && panel < kStatusPanelCount, return QString());
    return statusTexts[panel];
}

void TMainForm::ShowConnectionState(ConnectionState state) {
    const bool closed = state == ConnectionState::Closed;
    const bool connecting = state == ConnectionState::Connecting;
    ui.ToolButton1->setIcon(connecting ? platform::ConnectingImage()
                                       : platform::ToolImage(closed ? platform::kImageConnect : platform::kImageDisconnect));
    const QString command = closed       ? QCoreApplication::translate("MainWindow", "接続")
                            : connecting ? QCoreApplication::translate("MainWindow", "接続中止")
                                         : QCoreApplication::translate("MainWindow", "切断");
    ui.ToolButton1->setToolTip(command);
    ui.N8->setText(command); // the menu item says what it does, as the button does
    for (QWidget* w : {static_cast<QWidget*>(ui.RadioButton1), static_cast<QWidget*>(ui.RadioButton2),
                       static_cast<QWidget*>(ui.ComboBox1), static_cast<QWidget*>(ui.ComboBox2),
                       static_cast<QWidget*>(ui.CheckBoxTls)})
        w->setEnabled(closed);
    ui.transport->SetEditable(closed);
    ShowTlsCheck();
    if (closed && pendingSetUp) // not inside the pass that closed it
        QTimer::singleShot(0, this, [this] { ApplyPendingSetUp(); });
}

// TLS runs over TCP only: with UDP chosen the check is kept as it is but cannot be changed.
void TMainForm::ShowTlsCheck() {
    ui.CheckBoxTls->setEnabled(ui.RadioButton1->isEnabled() && !session.Connection().udp);
}

void TMainForm::ShowModeControls(bool serverMode) {
    ui.ComboBox1->setEnabled(!serverMode);
    ui.GroupBox2->setVisible(serverMode);
    ui.clientSummary->setVisible(!serverMode);
    if (firstShowDone)
        SetLeastSize(); // each mode's column keeps its boxes whole
    ui.transport->ShowMode(serverMode);
}

// ---- Channel list ---------------------------------------------------------------------

void TMainForm::RebuildChannelList(int n) {
    ui.ListBox1->clear();
    QStringList texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts << BareChannelText(i);
    ui.ListBox1->addItems(texts);
    session.SetChannelCount(n);
    RequestIdlePass(); // the next pass shows the clients again and turns away those past the count
}

void TMainForm::ListBox1Click() {
    if (engine)
        ShowFocusedChannel(session, *engine);
}

// ---- Life cycle -----------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!firstShowDone) {
        firstShowDone = true;
        FormShowFirst();
    }
}

void TMainForm::FormShowFirst() {
    RebuildChannelList(kInitialChannelCount);
    UpdateConnectionStatus(session, *engine);
    ui.Panel2->addDockWidget(Qt::TopDockWidgetArea, windows.receive);
    windows.receive->show();
    ui.Panel2->addDockWidget(Qt::BottomDockWidgetArea, windows.send);
    windows.send->show();
    RadioButtonClick();
    FillHostList(*ui.ComboBox1, session.mainServer);
    InstallDropRouting();
    SetLeastSize();
}

void TMainForm::SetLeastSize() {
    // The layout's own minimum keeps every box at its natural height; the status bar's panels
    // have fixed widths that the layout leaves out, the unattended note's among them (hidden
    // until the mode is on, and the window should not grow then).
    int statusWidth = ui.unattendedNote->width() + kStatusSizeGrip;
    for (QLabel* panel : ui.statusPanels)
        statusWidth += panel->minimumWidth() + kStatusPanelGap;
    if (QLayout* l = layout())
        l->activate();
    setMinimumSize(minimumSizeHint().expandedTo(QSize(statusWidth, 0)).expandedTo(minimumSize()));
}

void TMainForm::DockBack(QDockWidget* window) {
    window->setFloating(false);
    if (ui.Panel2->dockWidgetArea(window) == Qt::NoDockWidgetArea)
        ui.Panel2->addDockWidget(window == windows.receive ? Qt::TopDockWidgetArea : Qt::BottomDockWidgetArea, window);
    window->show();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    const auto answer = platform::ShowMessageBox(
        this, QCoreApplication::translate("MainWindow", "終了確認").toStdString(),
        QCoreApplication::translate("MainWindow", "Quarlenを終了しますか？").toStdString(),
        platform::BoxIcon::Question, platform::BoxButtons::YesNo, platform::BoxAnswer::No);
    if (answer != platform::BoxAnswer::Yes) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    QCoreApplication::quit(); // the message loop ends even while the log window is still open
}

void TMainForm::FormClose() {
    closing = true;
    idleLoop->Stop();
    session.CloseEndpoints();
    addressHistory.clear();
    SetSendTick(session, {}); // no tick after the endpoints are closed
    SetSendTickDue(session, {});
    if (windows.customSend)
        windows.customSend->SetSending(false);
}

PassWait TMainForm::AppIdle() {
    return engine ? IdlePass(session, *engine) : PassWait{};
}

void TMainForm::SetIdleRunning(bool running) {
    if (running)
        idleLoop->Start();
    else
        idleLoop->Stop();
}

// ---- Connection settings --------------------------------------------------------------

void TMainForm::ToolButton1Click() { ToggleConnection(session, *engine); }

void TMainForm::StartFromCommandLine(const CommandLine& cl) {
    if (!cl.project.isEmpty())
        LoadProject(ProjectView(), cl.project); // first, so that a given port wins over the file's
    if (cl.bufferLimitGiven) // over the project's
        SetBufferLimit(session, cl.bufferLimitMiB, engine);
    if (std::string text; !cl.script.isEmpty() && ReadScriptFile(QFile::encodeName(cl.script).toStdString(), text, nullptr))
        ShowDeviceScript(text); // over the project's
    if (cl.udp)
        session.SetUdp(true);
    if (cl.tls) // also without a mode: the next connect speaks TLS
        SetTlsSettings(TlsSettingsFrom(cl));
    if (cl.start == CommandLine::Start::None)
        return;
    const bool server = cl.start == CommandLine::Start::Server;
    if (server && !cl.listenAddress.isEmpty())
        session.SetListenAddress(cl.listenAddress); // over the project's
    (server ? ui.RadioButton1 : ui.RadioButton2)->setChecked(true);
    RadioButtonClick();
    ui.ComboBox2->setEditText(QString::number(cl.port));
    ui.ComboBox2->ApplyExit();
    if (!server) {
        ui.ComboBox1->setEditText(cl.host);
        ui.ComboBox1->ApplyExit();
    }
    ToolButton1Click();
}

void TMainForm::SetTlsSettings(const net::TlsSettings& settings) {
    session.tls = settings;
    const QSignalBlocker quiet(ui.CheckBoxTls);
    ui.CheckBoxTls->setChecked(settings.enabled);
}

void TMainForm::RadioButtonClick() { ModeChanged(session, *engine); }

void TMainForm::ComboBox1DropDown() {
    FillHostList(*ui.ComboBox1, session.mainServer);
    ui.ComboBox1->AppendKeepingText(addressHistory);
}
