#include "data/windows/receiveWindow.h"

#include "data/codec.h"
#include "data/editorOptions.h"
#include "data/bufferView.h"
#include "data/editorText.h"
#include "data/textEditor.h"
#include "platform/qtPlatform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TReceiveForm::TReceiveForm(QWidget* parent)
    : DockedDataWindow("ReceiveForm", QCoreApplication::translate("DataWindows", "受信ウインドウ"),
                       QCoreApplication::translate("DataWindows", "受信データ"), ViewModeItemTexts(),
                       QCoreApplication::translate("DataWindows", "データクリア"), parent) {
    ui.Panel1 = stripTitle;
    ui.ComboBox1 = modeBox;
    ui.Button1 = clearButton;

    ui.Memo1 = new BufferView(body);
    ui.Memo1->setFont(platform::JapaneseFixedFont(12));
    ui.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.Memo1->SetWordWrap(EditorOptions{}.receiveWordWrap); // the settings dialog switches it
    bodyLayout->addWidget(ui.Memo1, 1);
    resize(482, 450);

    connect(ui.ComboBox1, &QComboBox::activated, this, &TReceiveForm::ComboBox1Select);
    connect(ui.Button1, &QPushButton::clicked, this, &TReceiveForm::Button1Click);
}

int TReceiveForm::ViewMode() const { return ui.ComboBox1->currentIndex(); }
DataEditor& TReceiveForm::View() { return Active(); }

void TReceiveForm::SetViewMode(int mode) {
    if (mode == ViewMode())
        return;
    // Qt emits activated only for a choice made by the user, so the redraw has to be called by
    // hand after setting the index.
    ui.ComboBox1->setCurrentIndex(mode);
    ComboBox1Select(mode);
}

DataEditor& TReceiveForm::Active() {
    if (editableShown)
        return *editable;
    return *ui.Memo1;
}
QString TReceiveForm::Title() const { return ui.Panel1->text(); }
void TReceiveForm::SetTitle(const QString& text) { ui.Panel1->setText(text); }
void TReceiveForm::ShowBlock(const ByteBuffer& block) {
    if (editableShown)
        ShowBuffer(ViewMode(), *editable, block);
    else
        ui.Memo1->ShowBytes(block, ViewMode());
}

void TReceiveForm::SetFileDropHandler(std::function<void(const QStringList&)> handler) {
    // Kept as a member because the editable editor may not exist yet; SetReadOnly gives it this
    // copy when it creates the editor.
    dropHandler = std::move(handler);
    ui.Memo1->onFilesDropped = dropHandler;
    if (editable)
        editable->onFilesDropped = dropHandler;
}

bool TReceiveForm::WordWrap() const { return ui.Memo1->WordWrap(); }

// WordWrap() reads Memo1 alone, so both editors are set together to keep its answer true for
// whichever one is visible.
void TReceiveForm::SetWordWrap(bool wrap) {
    ui.Memo1->SetWordWrap(wrap);
    if (editable)
        editable->SetWordWrap(wrap);
}

void TReceiveForm::SetReadOnly(bool readOnly) {
    // IsReadOnly() is true until the editor exists, so getting past this check with editable null
    // means readOnly is false. Either way editable is non-null after the creation block.
    if (readOnly == IsReadOnly())
        return;
    if (!editable) {
        editable = new TextEditor(body);
        editable->setFont(ui.Memo1->font());
        editable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        editable->SetWordWrap(ui.Memo1->WordWrap());
        editable->onFilesDropped = dropHandler;
        bodyLayout->insertWidget(bodyLayout->indexOf(ui.Memo1), editable, 1);
        editable->hide();
    }
    // The text moves as it is, typed changes included.
    DataEditor& from = Active();
    // Active() depends on this flag: from must be bound before it changes and to after it, or both
    // would name the same editor.
    editableShown = !readOnly;
    DataEditor& to = Active();
    const QString moved = from.GetText();
    // Back in the read-only view, an unchanged text is drawn from the shown block again.
    const ByteBuffer* shown = needs.shownBuffer ? needs.shownBuffer() : nullptr;
    // The block is formatted in the current mode and compared with the moved text. A typed edit
    // makes them differ, and then the text itself is kept through SetText.
    if (readOnly && shown && WithLfBreaks(moved) == WithLfBreaks(FormatBytes(*shown, ViewMode())))
        ui.Memo1->ShowBytes(*shown, ViewMode());
    else
        to.SetText(moved);
    from.SetText(QString());
    ui.Memo1->setVisible(readOnly);
    editable->setVisible(!readOnly);
    to.ScrollLines(to.LineCount());
}

void TReceiveForm::ComboBox1Select(int index) {
    const ByteBuffer* shown = needs.shownBuffer ? needs.shownBuffer() : nullptr;
    // With no block to draw from, the selector keeps its new mode and the text on view stays as it
    // is.
    if (!shown)
        return;
    if (editableShown)
        ShowBuffer(index, *editable, *shown);
    else
        ui.Memo1->ShowBytes(*shown, index);
}

void TReceiveForm::Button1Click() {
    // A missing block is skipped, but the visible text is still emptied and the count still set to
    // zero.
    if (ByteBuffer* shown = needs.shownBuffer ? needs.shownBuffer() : nullptr)
        shown->clear();
    Active().SetText(QString());
    if (needs.showReceivedCount)
        needs.showReceivedCount(0);
}

void TReceiveForm::Append(const QString& text) {
    // The view coalesces its own repaints; scrolling is a cheap move of the top row.
    DataEditor& view = Active();
    view.AppendText(text);
    view.ScrollLines(view.LineCount());
}

void TReceiveForm::Received(const ByteBuffer& block, size_t shownBefore) {
    if (editableShown) {
        Append(FormatAppend(block, shownBefore, ViewMode()));
        return;
    }
    ui.Memo1->BytesAppended(block, shownBefore, ViewMode());
    ui.Memo1->ScrollLines(ui.Memo1->LineCount());
}
