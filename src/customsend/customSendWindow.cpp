#include "customsend/customSendWindow.h"

#include "customsend/numericEditors.h"
#include "customsend/sequencePreview.h"
#include "customsend/triggerPages.h"
#include "data/codec.h"
#include "data/editorInput.h"
#include "data/textEditor.h"
#include "platform/clock.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "platform/qrAssert.h"
#include "widgets/dropDownBox.h"
#include "widgets/numberBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QStringList Items(const char* const (&items)[3]) {
    QStringList list;
    for (const char* item : items)
        list << QCoreApplication::translate("ViewMode", item);
    return list;
}

TextEditor* NewDataEditor(QWidget* parent) {
    auto* memo = new TextEditor(parent);
    memo->setFont(platform::JapaneseFixedFont(12));
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

} // namespace

// The copy buttons' blocks: this window's own, and the main windows' through the needs.
class TCustomSendForm::Blocks final : public CopyBlockAccess {
public:
    explicit Blocks(TCustomSendForm& w) : w(w) {}
    ByteBuffer& Block(CopyBlock block, int channel) override {
        switch (block) {
        case CopyBlock::CustomData:
            return w.data.data;
        case CopyBlock::AnswerData:
            // Looked up on each call, since adding or deleting a page can move the records; the
            // reference must not be kept across that.
            return w.data.pages[size_t(w.SelectedTab())].sendData;
        default:
            QR_ASSERT(w.needs.mainBlocks);
            return w.needs.mainBlocks->Block(block, channel);
        }
    }
    void TakeEditor(CopyBlock block, int channel) override {
        // Uses the mode the selector has now, which must be the mode of the text in the memo.
        // ComboBox1Select and the trigger selectors' handlers redraw the text after a change of
        // mode to keep it so.
        if (block == CopyBlock::CustomData)
            ParseEditor(w.ui.ComboBox1->currentIndex(), *w.ui.Memo1, w.data.data);
        else if (block == CopyBlock::AnswerData)
            ParseEditor(w.AnswerViewMode(), *w.ui.Memo3, Block(block, channel));
        else
            w.needs.mainBlocks->TakeEditor(block, channel);
    }
    void Show(CopyBlock block, int channel) override {
        if (block == CopyBlock::CustomData) {
            ShowBuffer(w.ui.ComboBox1->currentIndex(), *w.ui.Memo1, w.data.data);
            ++w.settings.dataVersion;
        } else if (block == CopyBlock::AnswerData) {
            ShowBuffer(w.AnswerViewMode(), *w.ui.Memo3, Block(block, channel));
        } else {
            w.needs.mainBlocks->Show(block, channel);
        }
    }

private:
    TCustomSendForm& w;
};

TCustomSendForm::TCustomSendForm(CustomSendData& data, QWidget* parent)
    : QWidget(parent, Qt::Window), data(data), ticker(data), blocks(std::make_unique<Blocks>(*this)) {
    setObjectName("CustomSendForm");
    setWindowTitle(QCoreApplication::translate("CustomSend", "カスタム送信ウインドウ"));
    resize(560, 430);

    ui.PageControl1 = new QTabWidget(this);
    ui.PageControl1->setObjectName("PageControl1");
    ui.PageControl1->addTab(BuildDataPage(), QCoreApplication::translate("CustomSend", "データ送信"));
    ui.PageControl1->addTab(BuildRandomPage(), QCoreApplication::translate("CustomSend", "ランダム送信"));
    ui.PageControl1->addTab(BuildSinePage(), QCoreApplication::translate("CustomSend", "サイン波送信"));
    ui.PageControl1->addTab(BuildLinearPage(), QCoreApplication::translate("CustomSend", "リニア送信"));
    ui.PageControl1->addTab(BuildTriggerPage(), QCoreApplication::translate("CustomSend", "トリガー送信"));

    // Bottom row: interval with "ms" to its right, repeat below it, start/stop on the right.
    auto* bottom = new QGridLayout();
    ui.Label1 = new QLabel(QCoreApplication::translate("CustomSend", "送信間隔"), this);
    auto* interval = new QHBoxLayout();
    ui.LabeledEdit[1] = new NumberBox(this);
    ui.LabeledEdit[1]->setObjectName("LabeledEdit1");
    ui.LabeledEdit[1]->setFixedWidth(70);
    interval->addWidget(ui.LabeledEdit[1]);
    interval->addWidget(new QLabel(QStringLiteral("ms"), this));
    interval->addStretch(1);
    ui.CheckBox1 = new QCheckBox(QCoreApplication::translate("CustomSend", "繰り返し"), this);
    ui.Button1 = new QPushButton(QCoreApplication::translate("CustomSend", "送信開始"), this);
    ui.Button1->setObjectName("Button1");
    ui.Button1->setMinimumWidth(90);
    bottom->addWidget(ui.Label1, 0, 0);
    bottom->addLayout(interval, 0, 1);
    bottom->addWidget(ui.CheckBox1, 1, 1);
    bottom->setColumnStretch(2, 1);
    bottom->addWidget(ui.Button1, 0, 3, 2, 1, Qt::AlignRight | Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ui.PageControl1, 1);
    layout->addLayout(bottom);

    for (int e = 1; e <= kNumericEditorCount; ++e) {
        const auto editor = static_cast<NumericEditor>(e);
        NumberBox* box = ui.LabeledEdit[size_t(e)];
        box->setText(QString::fromUtf8(EditorInfo(editor).initialText));
        box->onExit = [this, editor] { EditorExit(editor); };
        if (EditorInfo(editor).takesMinus) {
            box->onMinus = [box] {
                const auto r = MinusKey(box->text(), box->selectionStart() >= 0 ? box->selectionStart() : box->cursorPosition(),
                                        int(box->selectedText().size()));
                if (!r)
                    return false;
                box->setText(r->text);
                box->setCursorPosition(r->caret);
                return true;
            };
        }
        connect(box, &QLineEdit::textChanged, this, [this, editor](const QString& text) {
            settings.Text(editor) = text;
            UpdatePreviews();
            if (editor == NumericEditor::Interval && needs.tickChanged)
                needs.tickChanged();
        });
    }
    connect(ui.CheckBox1, &QCheckBox::toggled, this, [this](bool on) {
        settings.repeat = on;
        UpdatePreviews();
    });
    connect(ui.CheckBox2, &QCheckBox::toggled, this, [this](bool on) {
        settings.linearTurn = on;
        UpdatePreviews();
    });
    connect(ui.Button1, &QPushButton::clicked, this, &TCustomSendForm::Button1Click);
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, &TCustomSendForm::PageControl1Change);

    // The window starts with one enabled page "Page1".
    if (data.pages.empty())
        data.pages.emplace_back();
    for (size_t i = 0; i < data.pages.size(); ++i)
        ui.TabControl1->addTab(TriggerPageLabel(int(i)));
    ui.CheckBox3->setChecked(true);
    ShowTriggerRecord(0);
    UpdatePreviews();

    CustomSendPorts ports;
    ports.sendingChanged = [this](bool on) { SendingChanged(on); };
    ticker.SetPorts(ports);
}

// Defined here because Blocks, held by a unique_ptr, is a complete type only in this file.
TCustomSendForm::~TCustomSendForm() = default;

void TCustomSendForm::SetNeeds(CustomSendNeeds n) {
    needs = std::move(n);
    // Starts from the engine's ports and puts the window's own two over them; sendingChanged has
    // to be given again because this set takes the place of the constructor's.
    CustomSendPorts ports = needs.engine;
    ports.parseData = [this](ByteBuffer& block) { ParseEditor(ui.ComboBox1->currentIndex(), *ui.Memo1, block); };
    ports.sendingChanged = [this](bool on) { SendingChanged(on); };
    ticker.SetPorts(std::move(ports));
}

QWidget* TCustomSendForm::NumericEditorWith(NumericEditor editor, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new QLabel(QCoreApplication::translate("CustomSend", EditorInfo(editor).label), cell));
    auto* box = new NumberBox(cell);
    box->setObjectName(EditorInfo(editor).name);
    box->setFixedWidth(80);
    column->addWidget(box);
    ui.LabeledEdit[size_t(editor)] = box;
    return cell;
}

QWidget* TCustomSendForm::BuildDataPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout();
    for (int b = 2; b <= 5; ++b) {
        ui.CopyButton[size_t(b)] =
            new QPushButton(QCoreApplication::translate("CustomSend", FindCopyButton(b)->caption), page);
        row->addWidget(ui.CopyButton[size_t(b)]);
        connect(ui.CopyButton[size_t(b)], &QPushButton::clicked, this, [this, b] { CopyButtonClick(b); });
    }
    row->addStretch(1);
    ui.ComboBox1 = new DropDownBox(page);
    ui.ComboBox1->setObjectName("ComboBox1");
    ui.ComboBox1->addItems(Items(kViewModeItems));
    row->addWidget(ui.ComboBox1);
    layout->addLayout(row);
    ui.Memo1 = NewDataEditor(page);
    ui.Memo1->setObjectName("Memo1");
    layout->addWidget(ui.Memo1, 1);
    ui.Memo1->onKeyPress = [this](QChar& ch) { FilterTypedChar(ch, ui.ComboBox1->currentIndex(), *ui.Memo1, false); };
    ui.Memo1->SetOnChange([this] {
        TidyAfterChange(ui.ComboBox1->currentIndex(), *ui.Memo1);
        ++settings.dataVersion;
    });
    connect(ui.ComboBox1, &QComboBox::activated, this, &TCustomSendForm::ComboBox1Select);
    return page;
}

QWidget* TCustomSendForm::BuildRandomPage() {
    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(NumericEditorWith(NumericEditor::RandomMax, page), 0, Qt::AlignTop);
    layout->addWidget(NumericEditorWith(NumericEditor::RandomMin, page), 0, Qt::AlignTop);
    layout->addStretch(1);
    return page;
}

QWidget* TCustomSendForm::BuildSinePage() {
    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    auto* editors = new QVBoxLayout();
    for (NumericEditor e : {NumericEditor::SineAmplitude, NumericEditor::SineBase, NumericEditor::SineStep})
        editors->addWidget(NumericEditorWith(e, page));
    editors->addStretch(1);
    layout->addLayout(editors);
    ui.SinePreview = new SequencePreview(kPageSine, page);
    ui.SinePreview->setObjectName("Image1");
    layout->addWidget(ui.SinePreview, 1);
    return page;
}

QWidget* TCustomSendForm::BuildLinearPage() {
    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    auto* editors = new QVBoxLayout();
    for (NumericEditor e : {NumericEditor::LinearBase, NumericEditor::LinearTarget, NumericEditor::LinearStep})
        editors->addWidget(NumericEditorWith(e, page));
    ui.CheckBox2 = new QCheckBox(QCoreApplication::translate("CustomSend", "反転して繰り返す"), page);
    editors->addWidget(ui.CheckBox2);
    editors->addStretch(1);
    layout->addLayout(editors);
    ui.LinearPreview = new SequencePreview(kPageLinear, page);
    ui.LinearPreview->setObjectName("LinearPreview");
    layout->addWidget(ui.LinearPreview, 1);
    return page;
}

QWidget* TCustomSendForm::BuildTriggerPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout();
    for (int b = 6; b <= 9; ++b) {
        ui.CopyButton[size_t(b)] =
            new QPushButton(QCoreApplication::translate("CustomSend", FindCopyButton(b)->caption), page);
        row->addWidget(ui.CopyButton[size_t(b)]);
        connect(ui.CopyButton[size_t(b)], &QPushButton::clicked, this, [this, b] { CopyButtonClick(b); });
    }
    row->addStretch(1);
    layout->addLayout(row);

    ui.TabControl1 = new QTabBar(page);
    ui.TabControl1->setObjectName("TabControl1");
    ui.TabControl1->setExpanding(false);
    ui.TabControl1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(ui.TabControl1);
    ui.PopupMenu1 = new QMenu(this);
    ui.N1 = ui.PopupMenu1->addAction(QCoreApplication::translate("CustomSend", "ページを追加"));
    ui.N2 = ui.PopupMenu1->addAction(QCoreApplication::translate("CustomSend", "ページを削除"));
    connect(ui.N1, &QAction::triggered, this, &TCustomSendForm::N1Click);
    connect(ui.N2, &QAction::triggered, this, &TCustomSendForm::N2Click);
    connect(ui.TabControl1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ui.N2->setEnabled(CanDeleteTriggerPage(data.pages)); // PopupMenu1Popup
        ui.PopupMenu1->popup(ui.TabControl1->mapToGlobal(at));
    });

    auto* grid = new QGridLayout();
    auto selector = [page](const char* name) {
        auto* box = new DropDownBox(page);
        box->setObjectName(name);
        box->addItems(Items(kViewModeItemsHalfWidth));
        return box;
    };
    ui.ComboBox2 = selector("ComboBox2");
    ui.ComboBox3 = selector("ComboBox3");
    ui.CheckBox3 = new QCheckBox(QCoreApplication::translate("CustomSend", "有効"), page);
    ui.Memo2 = NewDataEditor(page);
    ui.Memo2->setObjectName("Memo2");
    ui.Memo2->setMaximumHeight(70);
    ui.Memo3 = NewDataEditor(page);
    ui.Memo3->setObjectName("Memo3");
    grid->addWidget(new QLabel(QCoreApplication::translate("CustomSend", "トリガー"), page), 0, 0);
    grid->addWidget(ui.CheckBox3, 0, 1, Qt::AlignRight);
    grid->addWidget(ui.ComboBox2, 0, 2);
    grid->addWidget(ui.Memo2, 1, 0, 1, 3);
    grid->addWidget(new QLabel(QCoreApplication::translate("CustomSend", "送信データ"), page), 2, 0);
    grid->addWidget(ui.ComboBox3, 2, 2);
    grid->addWidget(ui.Memo3, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    layout->addLayout(grid, 1);

    for (auto [memo, box] : {std::pair{ui.Memo2, ui.ComboBox2}, std::pair{ui.Memo3, ui.ComboBox3}}) {
        memo->onKeyPress = [memo, box](QChar& ch) { FilterTypedChar(ch, box->currentIndex(), *memo, false); };
        memo->SetOnChange([memo, box] { TidyAfterChange(box->currentIndex(), *memo); });
        box->onDropDown = [this] { ComboBox2DropDown(); };
        connect(box, &QComboBox::currentIndexChanged, this, [this] { TabControl1Change(); });
    }
    connect(ui.TabControl1, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || index == shownTab)
            return;
        StoreShownRecord(); // TabControl1Changing
        shownTab = index;
        TabControl1Change();
    });
    return page;
}

// ---- Sending --------------------------------------------------------------------------

void TCustomSendForm::Button1Click() {
    const int page = ui.PageControl1->currentIndex();
    const auto buffers = needs.channelBuffers ? needs.channelBuffers() : std::span<const ByteBuffer>();
    // When StartStop answers true on the trigger page, the editors' text is stored, so that the
    // record matches what is on screen.
    if (ticker.StartStop(platform::TickCount(), page, buffers) && page == kPageTrigger)
        ComboBox2DropDown();
}

void TCustomSendForm::SetSending(bool on) { ticker.SetSending(on, platform::TickCount()); }

void TCustomSendForm::SetStartEnabled(bool on) { ui.Button1->setEnabled(on); }

void TCustomSendForm::SendTick() { ticker.SendTick(platform::TickCount(), settings); }

void TCustomSendForm::SendingChanged(bool on) {
    ui.Button1->setText(on ? QCoreApplication::translate("CustomSend", "送信停止")
                           : QCoreApplication::translate("CustomSend", "送信開始"));
    ui.PageControl1->setEnabled(!on);
    if (needs.tickChanged)
        needs.tickChanged();
}

void TCustomSendForm::PageControl1Change(int page) {
    settings.page = page;
    const bool paced = page != kPageTrigger;
    ui.Label1->setEnabled(paced);
    ui.LabeledEdit[1]->setEnabled(paced);
    ui.CheckBox1->setEnabled(paced);
}

void TCustomSendForm::EditorExit(NumericEditor editor) {
    NumberBox* box = ui.LabeledEdit[size_t(editor)];
    // Maximum and minimum are checked against each other; other editors pass an empty partner. If
    // the checked text differs, setText fires textChanged and settings follows.
    QString partner;
    if (editor == NumericEditor::RandomMax)
        partner = ui.LabeledEdit[size_t(NumericEditor::RandomMin)]->text();
    else if (editor == NumericEditor::RandomMin)
        partner = ui.LabeledEdit[size_t(NumericEditor::RandomMax)]->text();
    box->setText(CheckedText(editor, box->text(), partner));
}

void TCustomSendForm::UpdatePreviews() {
    if (ui.SinePreview)
        ui.SinePreview->Update(settings);
    if (ui.LinearPreview)
        ui.LinearPreview->Update(settings);
}

// ---- Data page ------------------------------------------------------------------------

void TCustomSendForm::ComboBox1Select(int index) {
    // The selector has already changed when this runs, so the text is parsed under dataMemoMode,
    // the mode it was shown in. Going from mode 0 to 1 parses under 0, shows under 1 and then
    // remembers 1.
    ParseEditor(dataMemoMode, *ui.Memo1, data.data);
    ShowBuffer(index, *ui.Memo1, data.data);
    dataMemoMode = index;
    ++settings.dataVersion;
}

// ---- Trigger pages --------------------------------------------------------------------

int TCustomSendForm::TriggerViewMode() const { return ui.ComboBox2->currentIndex(); }
int TCustomSendForm::AnswerViewMode() const { return ui.ComboBox3->currentIndex(); }
// currentIndex is -1 for a bar without a current tab; 0 stands in, which has a record as long as
// pages is not empty.
int TCustomSendForm::SelectedTab() const { return std::max(0, ui.TabControl1->currentIndex()); }

void TCustomSendForm::StoreShownRecord() {
    if (shownTab >= 0 && size_t(shownTab) < data.pages.size())
        StoreTriggerPage(data.pages[size_t(shownTab)], *ui.Memo2, TriggerViewMode(), *ui.Memo3, AnswerViewMode(),
                         ui.CheckBox3->isChecked());
}

void TCustomSendForm::ComboBox2DropDown() {
    // Ties the editors to the selected tab before storing, so this may be called only while they
    // show that tab's record.
    shownTab = SelectedTab();
    StoreShownRecord();
}

void TCustomSendForm::ShowTriggerRecord(int index) {
    // The editors' text is replaced without being stored, so a caller that wants to keep it must
    // store it first. index must have a record.
    shownTab = index;
    ui.CheckBox3->setChecked(ShowTriggerPage(data.pages[size_t(index)], *ui.Memo2, TriggerViewMode(), *ui.Memo3,
                                             AnswerViewMode()));
}

void TCustomSendForm::TabControl1Change() { ShowTriggerRecord(SelectedTab()); }

void TCustomSendForm::N1Click() {
    if (data.pages.size() >= kMaxShownPages) { // the loader's limit: what is saved loads again
        platform::ShowMessageBox(this, "Error", PageLimitText().toStdString(), platform::BoxIcon::None);
        return;
    }
    ui.TabControl1->addTab(TriggerPageLabel(ui.TabControl1->count()));
    ComboBox2DropDown();
    const int index = AddTriggerPage(data.pages);
    const QSignalBlocker quiet(ui.TabControl1); // selecting the new tab this way stores and shows nothing
    ui.TabControl1->setCurrentIndex(index);
    TabControl1Change();
}

void TCustomSendForm::N2Click() {
    if (!CanDeleteTriggerPage(data.pages))
        return;
    // The editors are not stored, since their record goes away.
    const int index = DeleteTriggerPage(SelectedTab(), data.pages);
    // With signals on, the tab change could store the deleted page's text in the record that took
    // its place.
    const QSignalBlocker quiet(ui.TabControl1);
    // Labels follow position, so the last tab goes whichever page was deleted: with the second of
    // three gone, the first two tabs remain and the second shows the former third record.
    ui.TabControl1->removeTab(ui.TabControl1->count() - 1);
    ui.TabControl1->setCurrentIndex(index);
    TabControl1Change();
}

// ---- Copies and drops -----------------------------------------------------------------

void TCustomSendForm::CopyButtonClick(int button) {
    if (!needs.mainBlocks)
        return;
    // Without a selectedChannel function the channel is -1, and the four buttons that use received
    // data then copy nothing.
    CopyBetweenBlocks(button, needs.selectedChannel ? needs.selectedChannel() : -1, *blocks);
}

ByteBuffer& TCustomSendForm::DropBlock(int target) {
    // Target 2 is Memo1's data block, 3 the selected page's trigger in Memo2 and 4 its answer in
    // Memo3; DropViewMode and ShowDropBlock use the same numbers.
    QR_ASSERT(target >= 2 && target <= 4);
    if (target == 2)
        return data.data;
    TRIGGERDATA& record = data.pages[size_t(SelectedTab())];
    return target == 3 ? record.trigger : record.sendData;
}

int TCustomSendForm::DropViewMode(int target) const {
    return target == 2 ? ui.ComboBox1->currentIndex() : target == 3 ? TriggerViewMode() : AnswerViewMode();
}

void TCustomSendForm::ShowDropBlock(int target) {
    if (target == 2) {
        ShowBuffer(ui.ComboBox1->currentIndex(), *ui.Memo1, data.data);
        ++settings.dataVersion;
    } else {
        ShowBuffer(DropViewMode(target), target == 3 ? *ui.Memo2 : *ui.Memo3, DropBlock(target));
    }
}

void TCustomSendForm::SetFileDropHandler(int target, std::function<void(const QStringList&)> handler) {
    (target == 2 ? ui.Memo1 : target == 3 ? ui.Memo2 : ui.Memo3)->onFilesDropped = std::move(handler);
}

// ---- Project file ---------------------------------------------------------------------

void TCustomSendForm::StoreDataEditor() {
    // Brings data.data up to the text on screen; a save that skipped this would miss what was
    // typed since the last parse.
    ParseEditor(dataMemoMode, *ui.Memo1, data.data);
}

// data must already hold the loaded block and pages, as the editors are filled from it here. The
// number and check boxes pass their new values to settings through the connected signals.
void TCustomSendForm::ApplySettings(const CustomSendSettings& s, int dataMode, int triggerMode, int answerMode) {
    for (int e = 1; e <= kNumericEditorCount; ++e)
        ui.LabeledEdit[size_t(e)]->setText(s.Text(static_cast<NumericEditor>(e)));
    ui.CheckBox1->setChecked(s.repeat);
    ui.CheckBox2->setChecked(s.linearTurn);
    ui.PageControl1->setCurrentIndex(s.page);
    ui.ComboBox1->setCurrentIndex(dataMode);
    dataMemoMode = dataMode;
    ShowBuffer(dataMode, *ui.Memo1, data.data);
    ++settings.dataVersion;
    {
        // Blocked because a mode change would redraw a record and a tab change would store the old
        // editors' text over a loaded page. TabControl1Change after the block shows record 0 once,
        // with modes and tabs in place.
        const QSignalBlocker quietModes2(ui.ComboBox2), quietModes3(ui.ComboBox3), quietTabs(ui.TabControl1);
        ui.ComboBox2->setCurrentIndex(triggerMode);
        ui.ComboBox3->setCurrentIndex(answerMode);
        // Tabs are trimmed or added at the end: four tabs and two loaded pages drop two. At least
        // one stays as long as pages is not empty.
        while (ui.TabControl1->count() > int(data.pages.size()))
            ui.TabControl1->removeTab(ui.TabControl1->count() - 1);
        while (ui.TabControl1->count() < int(data.pages.size()))
            ui.TabControl1->addTab(TriggerPageLabel(ui.TabControl1->count()));
        ui.TabControl1->setCurrentIndex(0);
    }
    TabControl1Change();
}

// ---- Life cycle -----------------------------------------------------------------------

void TCustomSendForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dataMemoMode = ui.ComboBox1->currentIndex();
    // Centre minus centre gives the top left corner: a 1000 by 800 parent at 100,100 and this
    // window at 560 by 430 give 599,499 minus 279,214, so 320,285.
    if (parentWidget()) // centred on the main window
        move(parentWidget()->geometry().center() - rect().center());
    if (needs.shownChanged)
        needs.shownChanged();
}

void TCustomSendForm::closeEvent(QCloseEvent* event) {
    // Closing stops the sending; a plain hide does not pass here and leaves it running.
    SetSending(false); // FormClose
    QWidget::closeEvent(event);
}

void TCustomSendForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (needs.shownChanged)
        needs.shownChanged();
}
