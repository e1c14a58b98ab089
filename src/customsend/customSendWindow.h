#pragma once
// The custom send window "カスタム送信ウインドウ": five pages of sequence settings, the interval
// and repeat controls and the start/stop button. The window is a view of the custom send
// state (the settings value, the data block, the trigger pages); the tick itself is the core's.
#include "customsend/blockCopy.h"
#include "customsend/sendTick.h"
#include "customsend/sequences.h"

#include <QWidget>
#include <array>
#include <functional>

class DropDownBox;
class NumberBox;
class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTabBar;
class QTabWidget;
class TextEditor;
class SequencePreview;

// What the window needs of the rest of the system.
struct CustomSendNeeds {
    // The engine's side of the tick: the connection state, bytes to the selected channels, the
    // error of a failed byte, the trigger check (parseData and sendingChanged are the window's).
    CustomSendPorts engine;
    std::function<int()> selectedChannel;
    std::function<std::span<const ByteBuffer>()> channelBuffers;
    // The send and receive windows' blocks for the copy buttons (SendData, ReceivedData).
    CopyBlockAccess* mainBlocks = nullptr;
    std::function<void()> shownChanged; // the main window's command check and tool button
    std::function<void()> tickChanged;  // sending switched or the interval edited: the next tick moved
};

class TCustomSendForm : public QWidget {
    Q_OBJECT
public:
    // data: the session's custom send data, which outlives the window.
    explicit TCustomSendForm(CustomSendData& data, QWidget* parent = nullptr);
    ~TCustomSendForm() override;
    void SetNeeds(CustomSendNeeds n);

    void SetSending(bool on);
    // The start button is usable exactly while a connection is open (sending stays as it is).
    void SetStartEnabled(bool on);
    bool IsSending() const { return ticker.IsSending(); }
    // One idle pass's tick (after the poll cycle, while connected).
    void SendTick();
    // Milliseconds from nowMs until the tick next acts (0: now), -1 while sending is off.
    int TickDueIn(uint32_t nowMs) const { return ticker.DueIn(nowMs, settings); }
    const CustomSendSettings& Settings() const { return settings; }

    // The commands, as the controls give them.
    void StartOrStop() { Button1Click(); }
    // The data editor's view mode: its text is taken in the old mode and shown in the new.
    void SelectDataViewMode(int mode) { ComboBox1Select(mode); }
    // Takes the trigger editors into the shown page's record.
    void StoreShownTriggerPage() { ComboBox2DropDown(); }
    void AddPage() { N1Click(); }
    void DeleteSelectedPage() { N2Click(); }
    // One of the copy buttons [2]..[9].
    void CopyBlockOf(int button) { CopyButtonClick(button); }
    // The check an editor gets when it is left.
    void CheckEditor(NumericEditor editor) { EditorExit(editor); }

    // File drops on Memo1..Memo3 (targets 2..4): the block the editor shows, its view mode,
    // and showing it again after a load.
    ByteBuffer& DropBlock(int target);
    int DropViewMode(int target) const;
    void ShowDropBlock(int target);
    void SetFileDropHandler(int target, std::function<void(const QStringList&)> handler);

    // The project file's view of the window.
    int DataMemoMode() const { return dataMemoMode; }
    // Takes the data editor's text into the data block (before a save).
    void StoreDataEditor();
    int TriggerViewMode() const;
    int AnswerViewMode() const;
    // Replaces every setting, the data block and the pages, and shows them (a project load).
    void ApplySettings(const CustomSendSettings& s, int dataMode, int triggerMode, int answerMode);
    int SelectedTab() const;

    struct Controls {
        QTabWidget* PageControl1;
        TextEditor *Memo1, *Memo2, *Memo3;
        DropDownBox *ComboBox1, *ComboBox2, *ComboBox3;
        std::array<NumberBox*, kNumericEditorCount + 1> LabeledEdit{}; // [1]..[9]
        std::array<QPushButton*, 10> CopyButton{};                     // [2]..[9]
        QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
        QTabBar* TabControl1;
        QMenu* PopupMenu1;
        QAction *N1, *N2;
        QLabel* Label1;
        QPushButton* Button1;
        SequencePreview *SinePreview, *LinearPreview;
    };
    const Controls& TestControls() const { return ui; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    // Handlers, named after the controls.
    void Button1Click();
    void PageControl1Change(int page);
    void ComboBox1Select(int index);
    void ComboBox2DropDown();     // store the shown trigger page
    void TabControl1Change();     // show the selected trigger page
    void N1Click();               // add a page
    void N2Click();               // delete the selected page
    void CopyButtonClick(int button);
    void EditorExit(NumericEditor editor);

private:
    class Blocks;
    QWidget* BuildDataPage();
    QWidget* BuildRandomPage();
    QWidget* BuildSinePage();
    QWidget* BuildLinearPage();
    QWidget* BuildTriggerPage();
    QWidget* NumericEditorWith(NumericEditor editor, QWidget* parent);
    void SendingChanged(bool on);
    void UpdatePreviews();
    void ShowTriggerRecord(int index);
    void StoreShownRecord();

    Controls ui;
    CustomSendData& data;
    CustomSendNeeds needs;
    CustomSendSettings settings;
    CustomSendTicker ticker;
    std::unique_ptr<Blocks> blocks;
    int dataMemoMode = 0;
    int shownTab = 0; // the record the trigger editors show
};
