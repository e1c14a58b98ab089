#pragma once
// The main window: connection settings, the channel list, the docking site of the receive
// and send windows, the menus and the tool bar; and the idle loop that drives the network.
#include "data/byteBuffer.h"
#include "engine/engineUi.h"

#include <QComboBox>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QRadioButton;
class QTimer;
class QToolBar;
class QToolButton;
class TLogForm;
class TReceiveForm;
class TSendForm;
class TVersionForm;
struct CommandLine;

// An editable combo box that tells before its list opens (the address box's drop-down).
class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    void showPopup() override {
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
};

// What a file dialog is asked for; tests answer it instead of a real dialog.
struct FileDialogRequest {
    bool save = false;
    QString filter;       // Qt name-filter form
    QString selectedFilter;
    QString defaultSuffix; // save only
};

// Where a dropped file lands.
enum DropTarget { kDropSend = 0, kDropReceive = 1, kDropCustomData = 2, kDropTrigger = 3, kDropAnswer = 4 };

class TMainForm : public QMainWindow, public EngineUi {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    // The other windows, created after this one; the first show needs them.
    void AttachWindows(TReceiveForm* receive, TSendForm* send, TVersionForm* version, TLogForm* log);

    // EngineUi
    bool IsServerMode() const override;
    QString AddressText() const override;
    QString PortText() const override;
    int ChannelLineCount() const override;
    const QString& ChannelLine(int i) const override;
    void SetChannelLine(int i, const QString& text) override;
    bool IsChannelLineSelected(int i) const override;
    int FocusedChannelLine() const override;
    void SetConnectionCountText(const QString& text) override;
    void SetStatusText(int panel, const QString& text) override;
    void ShowConnectionState(bool open) override;
    void ShowModeControls(bool serverMode) override;
    int ReceiveViewMode() const override;
    DataEditor& ReceiveView() override;
    void SetReceiveTitle(const QString& text) override;
    void AppendToReceiveView(const QString& text) override;
    bool IsLogShown() const override;
    void AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) override;

    // Puts the command line's mode, port and host into the boxes and connects, as if the
    // user had pressed "接続".
    void StartFromCommandLine(const CommandLine& commandLine);
    // Empties the channel list and fills it with n bare lines (the settings dialog's OK).
    void RebuildChannelList(int n);
    QString StatusText(int panel) const;

    // The idle pass: poll and custom send tick while a connection is open, then 1 ms sleep.
    void AppIdle();
    // Benchmarks drive the passes themselves.
    void SetIdleRunning(bool running);
    // The custom send window installs its tick here.
    std::function<void()> customSendTick;

    // Handlers, named after the controls.
    void ToolButton1Click();  // N8 too
    void ToolButton2Click();  // N5 too
    void ToolButton5Click();  // N17 too
    void ToolButton4Click();  // S1 too
    void RadioButtonClick();  // both mode buttons
    void ListBox1Click();
    void ComboBoxExit(QComboBox* box);
    void ComboBox1DropDown();
    void N7Click();
    void N10Click();
    void N11Click();
    void N12Click();
    void N13Click();
    void N14Click();
    void N1Click();
    void UpdateCustomSendCommand();
    void UpdateLogCommand();
    void HandleFileDrop(int target, const QStringList& paths);
    void InstallDropRouting();

    // Tests answer file dialogs here; the default shows QFileDialog. Empty answer: cancelled.
    std::function<QString(const FileDialogRequest&)> fileDialog;
    // Tests see what the help command would open.
    QString HelpPath() const;

    // Controls
    QToolBar* ToolBar1;
    QToolButton *ToolButton1, *ToolButton2, *ToolButton5, *ToolButton4;
    std::vector<QLabel*> statusPanels;
    QWidget* Panel1;
    QGroupBox* GroupBox1;
    QLabel *Label1, *Label2, *Label3;
    DropDownComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QRadioButton *RadioButton1, *RadioButton2;
    QGroupBox* GroupBox2;
    QListWidget* ListBox1;
    QMainWindow* Panel2; // the docking site
    QAction *N8, *N10, *N11, *N12, *N13, *N15, *N16, *N7, *N5, *N17, *S1, *N14, *N1;
    QMenu *fileMenu, *sendDataMenu, *receiveDataMenu, *functionMenu, *helpMenu;

    QStringList addressHistory;

    TReceiveForm* receiveForm = nullptr;
    TSendForm* sendForm = nullptr;
    TVersionForm* versionForm = nullptr;
    TLogForm* logForm = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void FormShowFirst();
    void FormClose();
    void DockBack(QDockWidget* window);
    QString AskFile(bool save, int viewMode);
    void ReportFileError(bool save, const QString& path);
    void LoadIntoView(const QString& path, ByteBuffer& block, int mode, DataEditor& editor);

    QString statusTexts[4];
    bool statusRefreshPending = false;
    std::vector<QString> channelTexts; // mirrors the list's texts: the poll cycle compares them every pass
    QTimer* idleTimer;
    bool firstShowDone = false;
    bool closing = false;
};
