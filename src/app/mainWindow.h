#pragma once
// The main window: connection settings, the channel list, the docking site of the receive
// and send windows, the menus and the tool bar; and the idle loop that drives the network.
#include "data/byteBuffer.h"
#include "engine/engineUi.h"
#include "net/tlsContext.h"
#include "platform/codePage.h"

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class AddressBox;
class ClientSummary;
class HelpViewer;
class PassLoop;
class EngineUi;
class Session;
struct PassWait;
class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QFileDialog;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QRadioButton;
class QTimer;
class QToolBar;
class QToolButton;
class TCustomSendForm;
class TChannelOverviewForm;
class TRulesForm;
class ScriptPage;
class TDeviceStateForm;
class TLogForm;
class TReceiveForm;
class TSendForm;
class TSettingForm;
class TVersionForm;
class UnattendedMode;
class WiresharkFeed;
struct CommandLine;
struct PendingSetUp;
struct ProjectConnection;
struct ProjectTls;
struct ProjectWindows;
namespace rules {
struct RuleSet;
}

// What a file dialog is asked for; tests answer it instead of a real dialog.
struct FileDialogRequest {
    bool save = false;
    QString filter; // Qt name-filter form
    QString selectedFilter;
    QString defaultSuffix;        // added to a typed name without one
    bool confirmOverwrite = true; // save only: the dialog asks before it picks an existing file
};

// Sets a dialog up for a request; the real dialog runs it.
void ConfigureFileDialog(QFileDialog& dialog, const FileDialogRequest& request);

// Where a dropped file lands.
enum DropTarget { kDropSend = 0, kDropReceive = 1, kDropCustomData = 2, kDropTrigger = 3, kDropAnswer = 4 };

// The other windows the main window works with; all created before its first show.
struct MainFormWindows {
    TReceiveForm* receive = nullptr;
    TSendForm* send = nullptr;
    TVersionForm* version = nullptr;
    TLogForm* log = nullptr;
    TSettingForm* settings = nullptr;
    TCustomSendForm* customSend = nullptr;
    TChannelOverviewForm* overview = nullptr; // "チャンネル一覧"
    TRulesForm* rules = nullptr;              // "応答ルール"
    ScriptPage* script = nullptr;             // its page "スクリプト"
    TDeviceStateForm* deviceState = nullptr;  // "デバイスの状態"
};

class TransportBox;
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // session: the run state this window shows and edits; it outlives the window.
    explicit TMainForm(Session& session);
    ~TMainForm() override;

    // The windows and the engine's view of them; the first show needs both.
    void AttachWindows(const MainFormWindows& windows, EngineUi* engine);

    // The connection boxes and the channel list as shown; the session holds what they edit.
    bool IsServerMode() const;
    QString AddressText() const;
    QString PortText() const;
    int ChannelLineCount() const;
    QString ChannelLine(int i) const;
    // What the engine sets of this window (forwarded by the adapter).
    void SetChannelLine(int i, const QString& text);
    // Shows channel i as a click on its line does (the channel overview's row click).
    void ShowChannel(int i);
    bool IsChannelLineSelected(int i) const;
    int FocusedChannelLine() const;
    void SetConnectionCountText(const QString& text);
    void SetStatusText(StatusPanel panel, const QString& text);
    QString StatusText(StatusPanel panel) const;
    // Tool button image and hint, and the connection boxes' enabled states.
    void ShowConnectionState(ConnectionState state);
    void ShowModeControls(bool serverMode);

    // Loads the command line's project, as "プロジェクト読込" does; then puts its mode, port and
    // host into the boxes and connects, as if the user had pressed "接続".
    void StartFromCommandLine(const CommandLine& commandLine);
    // Empties the channel list and fills it with n bare lines (the settings dialog's OK).
    void RebuildChannelList(int n);
    // TLS's settings into the session, the check "TLS" showing whether it is on.
    void SetTlsSettings(const net::TlsSettings& settings);
    // The peer's code page: the session's rules are compiled in it, the log reads in it.
    void SetTextCode(platform::TextCode code);

    // The idle pass: the engine's pass (the loop decides when the next one runs).
    PassWait AppIdle();
    // Benchmarks drive the passes themselves.
    void SetIdleRunning(bool running);
    PassLoop& IdleLoop() { return *idleLoop; }

    // The commands, as the tool buttons and menu items give them.
    void ConnectOrDisconnect() { ToolButton1Click(); }
    void ToggleCustomSend() { ToolButton2Click(); }
    void ToggleLog() { ToolButton5Click(); }
    void OpenSettings() { ToolButton4Click(); }
    // The mode buttons' state takes effect: the address box, the channel list, the view.
    void ApplyMode() { RadioButtonClick(); }
    // The focused channel line's data goes into the receive window.
    void ShowSelectedChannel() { ListBox1Click(); }
    // The address box's list: the network's computers, then the history.
    void RefreshAddressList() { ComboBox1DropDown(); }
    void Quit() { N7Click(); }
    void LoadSendData() { N10Click(); }
    void SaveSendData() { N11Click(); }
    void LoadReceivedData() { N12Click(); }
    void SaveReceivedData() { N13Click(); }
    void SaveProjectToFile() { N15Click(); }
    void LoadProjectFromFile() { N16Click(); }
    void ShowHelp() { N14Click(); }
    void ShowVersion() { N1Click(); }
    void ShowChannelOverview() { N19Click(); }
    void ShowRulesWindow();
    void ShowDeviceStateWindow();
    // A file dialog, or what a test answers for it.
    QString ChooseFile(const FileDialogRequest& request);
    void ChannelListMenu(const QPoint& at);
    // Response rules (a loaded project's) go to the session and the rules window.
    void ShowResponseRules(const rules::RuleSet& set);
    // Applies a project's or the command line's device script (its errors are logged).
    void ShowDeviceScript(const std::string& text);
    void UpdateCustomSendCommand();
    void UpdateLogCommand();
    void HandleFileDrop(int target, const QStringList& paths);
    // The session's capture as a pcapng file, of every channel or of the shown one only.
    void SaveCapture(bool shownChannelOnly);
    // "キャプチャをWiresharkで表示": Wireshark started, fed the capture live.
    void ShowCaptureInWireshark();
    WiresharkFeed& Wireshark(); // made at first use; tests give it a stand-in program

    // Tests answer file dialogs here; the default shows QFileDialog. Empty answer: cancelled.
    std::function<QString(const FileDialogRequest&)> fileDialog;
    // Tests see what the help command would open.
    QString HelpPath() const;
    // The folder of the program, where help is looked for; tests point it elsewhere.
    void SetProgramFolder(const QString& folder);
    const QStringList& AddressHistory() const { return addressHistory; }
    // Our own help window, once the desktop could not open the page; null before.
    HelpViewer* HelpWindow() const { return helpViewer; }
    UnattendedMode& Unattended() { return *unattended; }

    // The controls, for tests that drive a widget directly.
    struct Controls {
        QToolBar* ToolBar1;
        QToolButton *ToolButton1, *ToolButton2, *ToolButton5, *ToolButton4;
        std::vector<QLabel*> statusPanels;
        QWidget* Panel1;
        QGroupBox* GroupBox1;
        QLabel *Label1, *Label2, *Label3;
        AddressBox* ComboBox1;
        AddressBox* ComboBox2;
        QRadioButton *RadioButton1, *RadioButton2;
        TransportBox* transport; // TCP or UDP, broadcast, multicast group
        QCheckBox* CheckBoxTls; // "TLS" under the mode
        QGroupBox* GroupBox2;
        QListWidget* ListBox1;
        QMainWindow* Panel2; // the docking site
        QAction *N8, *N10, *N11, *N12, *N13, *N15, *N16, *N7, *N5, *N17, *S1, *N14, *N1;
        QMenu *fileMenu, *sendDataMenu, *receiveDataMenu, *functionMenu, *helpMenu;
        QAction* N18;           // "無人運転モード"
        QAction* deviceBoxes = nullptr; // "応答中もメッセージボックスを表示"
        QAction* N19;           // "チャンネル一覧"
        QAction* rulesItem = nullptr;      // "応答ルール"
        QAction* deviceStateItem = nullptr; // "デバイスの状態"
        QToolButton* rulesButton = nullptr; // the same
        QAction *captureAll, *captureShown; // "キャプチャ保存(pcapng)": every channel, the shown one
        QAction* wiresharkItem;             // "キャプチャをWiresharkで表示"
        QLabel* unattendedNote; // its status bar note, right of the four panels
        QLabel* pendingNote;    // a loaded set-up waits for the connection to close
        ClientSummary* clientSummary; // client mode's channel line and figures, in the list's place
    };
    const Controls& TestControls() const { return ui; }

protected:
    // No context menu on the tool bar: its one item would hide the bar for good.
    QMenu* createPopupMenu() override { return nullptr; }
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    // Handlers, named after the controls.
    void ToolButton1Click(); // N8 too
    void ToolButton2Click(); // N5 too
    void ToolButton5Click(); // N17 too
    void ToolButton4Click(); // S1 too
    void RadioButtonClick(); // both mode buttons
    void ListBox1Click();
    void ComboBox1DropDown();
    void N7Click();
    void N10Click();
    void N11Click();
    void N12Click();
    void N13Click();
    void N15Click();
    void N16Click();
    void N14Click();
    void N1Click();
    void N19Click(); // "チャンネル一覧"

private:
    void BuildControls();
    void BuildMenus();
    void FormShowFirst();
    // The smallest size at which no box collapses and no panel is cut.
    void SetLeastSize();
    void FormClose();
    void DockBack(QDockWidget* window);
    void InstallDropRouting();
    QString AskFile(bool save, int viewMode);
    void ReportFileError(bool save, const QString& path);
    bool LoadBlock(const QString& path, ByteBuffer& block, int viewMode);
    ProjectWindows ProjectView();
    void WriteConnectionSettings();
    void ShowConnectionSettings();
    void ShowTlsCheck();
    ProjectConnection TakeConnection() const;
    void ShowConnection(const ProjectConnection& c);
    void ShowLoadedPort(const QStringList& entries, const QString& port);
    void ShowLoadedTls(const ProjectTls& tls);
    // Open or connecting: a load then keeps the boxes and the channel list as they are.
    bool ConnectionBusy() const;
    PendingSetUp& Pending();
    void ApplyPendingSetUp();

    Session& session;
    Controls ui;
    MainFormWindows windows;
    EngineUi* engine = nullptr;
    HelpViewer* helpViewer = nullptr;
    QStringList addressHistory;
    QString statusTexts[kStatusPanelCount];
    bool statusRefreshPending = false;
    QString programFolder; // ends with '/'
    PassLoop* idleLoop;
    std::unique_ptr<UnattendedMode> unattended;
    WiresharkFeed* wireshark = nullptr; // a child of the window
    std::unique_ptr<PendingSetUp> pendingSetUp;
    bool firstShowDone = false;
    bool closing = false;
};
