#include "app/mainWindow.h"

#include "app/commandLine.h"
#include "data/codec.h"
#include "data/lineTextView.h"
#include "data/qtDataEditor.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "log/logWindow.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "platform/toolImages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kInitialChannelCount = 32;
constexpr int kStatusWidths[4] = {50, 150, 150, 50};
constexpr int kStatusRefreshMs = 40;
} // namespace

TMainForm::TMainForm() {
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("Quarlen"));
    setWindowIcon(platform::AppIcon());
    resize(882, 591);

    appWindow = this;
    exePath = QCoreApplication::applicationFilePath();
    exeDir = QFileInfo(exePath).absolutePath();
    if (!exeDir.endsWith('/'))
        exeDir += '/';

    BuildControls();
    BuildMenus();

    // Failures are reported by their boxes; every connect attempt opens again.
    mainServer.Open();
    mainClient.Open();

    idleTimer = new QTimer(this);
    idleTimer->setInterval(0);
    connect(idleTimer, &QTimer::timeout, this, &TMainForm::AppIdle);
    // No idle pass may run inside one of our message boxes.
    platform::SetIdleSuspender([this](bool suspend) {
        if (suspend)
            idleTimer->stop();
        else if (platform::OpenBoxCount() == 0 && !closing)
            idleTimer->start();
    });
    idleTimer->start();

    ComboBox2->addItem(QString::asprintf("%d", 1024));
    ComboBox2->setCurrentIndex(0);
}

TMainForm::~TMainForm() {
    platform::SetIdleSuspender({});
    if (appWindow == this)
        appWindow = nullptr;
}

void TMainForm::BuildControls() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    auto makeButton = [this](const char* name, int image, const QString& hint) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setIcon(platform::ToolImage(image));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        return b;
    };
    ToolButton1 = makeButton("ToolButton1", 0, QStringLiteral("接続"));
    ToolButton2 = makeButton("ToolButton2", 1, QStringLiteral("カスタム送信"));
    ToolButton2->setCheckable(true);
    ToolButton5 = makeButton("ToolButton5", 2, QStringLiteral("通信ログ"));
    ToolButton4 = makeButton("ToolButton4", 3, QStringLiteral("環境設定"));
    ToolBar1->addWidget(ToolButton1);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(ToolButton2);
    ToolBar1->addWidget(ToolButton5);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(ToolButton4);
    addToolBar(ToolBar1);
    connect(ToolButton1, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TMainForm::ToolButton5Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TMainForm::ToolButton4Click);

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
        statusPanels.push_back(panel);
    }

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    Panel1 = new QWidget(central);
    Panel1->setFixedWidth(217);
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(4, 4, 4, 4);

    GroupBox1 = new QGroupBox(QStringLiteral("接続設定"), Panel1);
    auto* g1 = new QVBoxLayout(GroupBox1);
    Label1 = new QLabel(QStringLiteral("IPアドレス"), GroupBox1);
    ComboBox1 = new DropDownComboBox(GroupBox1);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    Label2 = new QLabel(QStringLiteral("ポート番号"), GroupBox1);
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    RadioButton1 = new QRadioButton(QStringLiteral("サーバモード"), GroupBox1);
    RadioButton2 = new QRadioButton(QStringLiteral("クライアントモード"), GroupBox1);
    RadioButton1->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(Label2),
                       static_cast<QWidget*>(ComboBox2), static_cast<QWidget*>(RadioButton1),
                       static_cast<QWidget*>(RadioButton2)})
        g1->addWidget(w);
    left->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("接続リスト"), Panel1);
    auto* g2 = new QVBoxLayout(GroupBox2);
    ListBox1 = new QListWidget(GroupBox2);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setFont(platform::JapaneseFixedFont(16));
    Label3 = new QLabel(QStringLiteral("接続数:"), GroupBox2);
    g2->addWidget(ListBox1, 1);
    g2->addWidget(Label3);
    left->addWidget(GroupBox2, 1);
    row->addWidget(Panel1);

    Panel2 = new QMainWindow(central);
    Panel2->setObjectName("Panel2");
    Panel2->setWindowFlags(Qt::Widget);
    Panel2->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    row->addWidget(Panel2, 1);
    setCentralWidget(central);

    connect(RadioButton1, &QRadioButton::clicked, this, &TMainForm::RadioButtonClick);
    connect(RadioButton2, &QRadioButton::clicked, this, &TMainForm::RadioButtonClick);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
    ComboBox1->onDropDown = [this] { ComboBox1DropDown(); };
    ComboBox1->lineEdit()->installEventFilter(this);
    ComboBox2->lineEdit()->installEventFilter(this);
}

void TMainForm::AttachWindows(TReceiveForm* receive, TSendForm* send, TVersionForm* version, TLogForm* log) {
    receiveForm = receive;
    sendForm = send;
    versionForm = version;
    logForm = log;
    receiveForm->SetEngine(this);
    sendForm->SetEngine(this);
    receiveForm->dockBack = [this](QDockWidget* w) { DockBack(w); };
    sendForm->dockBack = [this](QDockWidget* w) { DockBack(w); };
    LogSources sources;
    sources.isServerMode = [this] { return IsServerMode(); };
    sources.addressText = [this] { return AddressText(); };
    sources.peerAddress = [](int channel) { return QString::fromLatin1(mainServer.PeerAddress(channel)); };
    sources.closed = [this] {
        // Called while the window is still closing: show the log as off directly.
        N17->setChecked(false);
        ToolButton5->setDown(false);
    };
    logForm->SetSources(sources);
}

// ---- EngineUi -------------------------------------------------------------------------

bool TMainForm::IsServerMode() const { return RadioButton1->isChecked(); }
QString TMainForm::AddressText() const { return ComboBox1->currentText(); }
QString TMainForm::PortText() const { return ComboBox2->currentText(); }
int TMainForm::ChannelLineCount() const { return static_cast<int>(channelTexts.size()); }
const QString& TMainForm::ChannelLine(int i) const { return channelTexts[i]; }

void TMainForm::SetChannelLine(int i, const QString& text) {
    channelTexts[i] = text;
    ListBox1->item(i)->setText(text);
}

bool TMainForm::IsChannelLineSelected(int i) const { return ListBox1->item(i)->isSelected(); }
int TMainForm::FocusedChannelLine() const { return ListBox1->currentRow(); }

void TMainForm::SetConnectionCountText(const QString& text) {
    if (Label3->text() != text)
        Label3->setText(text);
}

void TMainForm::SetStatusText(int panel, const QString& text) {
    if (statusTexts[panel] == text)
        return;
    statusTexts[panel] = text;
    // The byte count changes on every pass with traffic; the eye needs a few updates a second,
    // and each label repaint costs more than the pass's own work.
    if (!statusRefreshPending) {
        statusRefreshPending = true;
        QTimer::singleShot(kStatusRefreshMs, this, [this] {
            statusRefreshPending = false;
            for (size_t i = 0; i < statusPanels.size(); ++i)
                if (statusPanels[i]->text() != statusTexts[i])
                    statusPanels[i]->setText(statusTexts[i]);
        });
    }
}

QString TMainForm::StatusText(int panel) const { return statusTexts[panel]; }

void TMainForm::ShowConnectionState(bool open) {
    ToolButton1->setIcon(platform::ToolImage(open ? 4 : 0));
    ToolButton1->setToolTip(open ? QStringLiteral("切断") : QStringLiteral("接続"));
    for (QWidget* w : {static_cast<QWidget*>(RadioButton1), static_cast<QWidget*>(RadioButton2),
                       static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(ComboBox2)})
        w->setEnabled(!open);
    if (sendForm)
        sendForm->Button1->setEnabled(open);
}

void TMainForm::ShowModeControls(bool serverMode) {
    ComboBox1->setEnabled(!serverMode);
    GroupBox2->setVisible(serverMode);
}

int TMainForm::ReceiveViewMode() const { return receiveForm->ViewMode(); }
DataEditor& TMainForm::ReceiveView() { return *receiveForm->Memo1; }
void TMainForm::SetReceiveTitle(const QString& text) { receiveForm->Panel1->setText(text); }
void TMainForm::AppendToReceiveView(const QString& text) { receiveForm->AppendReceived(text); }
bool TMainForm::IsLogShown() const { return logForm && logForm->isVisible(); }

void TMainForm::AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) {
    logForm->AddLog(type, channel, count, bytes);
}

// ---- Channel list ---------------------------------------------------------------------

void TMainForm::RebuildChannelList(int n) {
    ListBox1->clear();
    channelTexts.clear();
    channelTexts.reserve(n);
    QStringList texts;
    for (int i = 0; i < n; ++i) {
        channelTexts.push_back(BareChannelText(i));
        texts << channelTexts.back();
    }
    ListBox1->addItems(texts);
}

void TMainForm::ListBox1Click() { ShowFocusedChannel(*this); }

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
    UpdateConnectionStatus(*this);
    Panel2->addDockWidget(Qt::TopDockWidgetArea, receiveForm);
    receiveForm->show();
    Panel2->addDockWidget(Qt::BottomDockWidgetArea, sendForm);
    sendForm->show();
    RadioButtonClick();
    // The computers of the local network would be listed here; there is no browsing
    // service to ask on this platform, so the address box starts with its history only.
    InstallDropRouting();
}

void TMainForm::DockBack(QDockWidget* window) {
    window->setFloating(false);
    if (Panel2->dockWidgetArea(window) == Qt::NoDockWidgetArea)
        Panel2->addDockWidget(window == receiveForm ? Qt::TopDockWidgetArea : Qt::BottomDockWidgetArea, window);
    window->show();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    const auto answer = platform::ShowMessageBox(this, "終了確認", "Quarlenを終了しますか？", platform::BoxIcon::Question,
                                                 platform::BoxButtons::YesNo, platform::BoxAnswer::No);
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
    idleTimer->stop();
    mainServer.CloseAll();
    mainClient.Close();
    relayServer.CloseAll();
    relayClient.Close();
    addressHistory.clear();
}

void TMainForm::AppIdle() {
    if (IsConnectionOpen(*this)) {
        PollCycle(*this);
        if (customSendTick)
            customSendTick();
    }
    QThread::msleep(1);
}

void TMainForm::SetIdleRunning(bool running) {
    if (running)
        idleTimer->start();
    else
        idleTimer->stop();
}

// ---- Connection settings --------------------------------------------------------------

void TMainForm::ToolButton1Click() { ToggleConnection(*this); }

void TMainForm::StartFromCommandLine(const CommandLine& cl) {
    if (cl.start == CommandLine::Start::None)
        return;
    const bool server = cl.start == CommandLine::Start::Server;
    (server ? RadioButton1 : RadioButton2)->setChecked(true);
    RadioButtonClick();
    ComboBox2->setEditText(QString::number(cl.port));
    ComboBoxExit(ComboBox2);
    if (!server) {
        ComboBox1->setEditText(cl.host);
        ComboBoxExit(ComboBox1);
    }
    ToolButton1Click();
}

void TMainForm::RadioButtonClick() { ModeChanged(*this); }

void TMainForm::ComboBoxExit(QComboBox* box) {
    const QString text = box->currentText().trimmed();
    box->setEditText(text);
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    box->addItem(text);
    box->setEditText(text);
    if (box == ComboBox1 && !text.isEmpty())
        addressHistory.append(text);
}

void TMainForm::ComboBox1DropDown() {
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    ComboBox1->addItems(addressHistory);
    ComboBox1->setEditText(text);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    QComboBox* box = watched == ComboBox1->lineEdit() ? static_cast<QComboBox*>(ComboBox1)
                     : watched == ComboBox2->lineEdit() ? ComboBox2
                                                        : nullptr;
    if (box && event->type() == QEvent::FocusOut) {
        ComboBoxExit(box);
    } else if (box && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            ComboBoxExit(box);
            return true;
        }
        if (box == ComboBox2) {
            const QString t = key->text();
            if (!t.isEmpty() && t[0].unicode() >= 32 && !(t[0] >= '0' && t[0] <= '9'))
                return true; // only digits and control keys reach the port box
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
