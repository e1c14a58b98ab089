#include "data/windows/sendWindow.h"

#include "data/codec.h"
#include "data/editorOptions.h"
#include "data/editorInput.h"
#include "data/textEditor.h"
#include "platform/qtPlatform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

TSendForm::TSendForm(QWidget* parent)
    : DockedDataWindow("SendForm", QCoreApplication::translate("DataWindows", "送信ウインドウ"),
                       QCoreApplication::translate("DataWindows", "送信データ"), ViewModeItemTexts(),
                       QCoreApplication::translate("DataWindows", "データクリア"), parent) {
    ui.Panel1 = stripTitle;
    ui.ComboBox1 = modeBox;
    ui.Button2 = clearButton;

    ui.Memo1 = new TextEditor(body);
    ui.Memo1->setFont(platform::JapaneseFixedFont(12));
    ui.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.Memo1->SetWordWrap(EditorOptions{}.sendWordWrap); // the settings dialog switches it
    bodyLayout->addWidget(ui.Memo1, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    ui.Button1 = new QPushButton(QCoreApplication::translate("DataWindows", "送信"), body);
    ui.Button1->setEnabled(false);
    bottom->addWidget(ui.Button1);
    bodyLayout->addLayout(bottom);
    resize(631, 308);

    ui.Memo1->onKeyDown = [this](int key, Qt::KeyboardModifiers m) { Memo1KeyDown(key, m); };
    ui.Memo1->onKeyPress = [this](QChar& ch) { Memo1KeyPress(ch); };
    ui.Memo1->SetOnChange([this] { Memo1Change(); });
    connect(ui.ComboBox1, &QComboBox::activated, this, &TSendForm::ComboBox1Select);
    connect(ui.Button1, &QPushButton::clicked, this, &TSendForm::Button1Click);
    // Ctrl+Enter sends from the editor, as the button does (nothing while it is disabled);
    // the editor leaves keys with Ctrl to the window's shortcuts.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* send = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(send, &QShortcut::activated, ui.Button1, &QPushButton::click);
    }
    connect(ui.Button2, &QPushButton::clicked, this, &TSendForm::Button2Click);

    needs.sendBuffer = &ownBuffer;
    lastViewMode = ui.ComboBox1->currentIndex();
}

void TSendForm::SetNeeds(SendWindowNeeds n) {
    needs = std::move(n);
    // Needs that come without a block fall back to the window's own, which keeps the pointer
    // non-null.
    if (!needs.sendBuffer)
        needs.sendBuffer = &ownBuffer;
    ShowInsertMode();
}

int TSendForm::ViewMode() const { return ui.ComboBox1->currentIndex(); }
DataEditor& TSendForm::Editor() { return *ui.Memo1; }

void TSendForm::ShowSendBufferIn(int mode) {
    // Setting the index in code emits no activated signal, so ComboBox1Select does not run and
    // parse the old text over the block about to be shown.
    ui.ComboBox1->setCurrentIndex(mode);
    ShowBuffer(mode, *ui.Memo1, *needs.sendBuffer);
    lastViewMode = mode;
}

void TSendForm::ShowSendBuffer() { ShowBuffer(ViewMode(), *ui.Memo1, *needs.sendBuffer); }
void TSendForm::SetSendEnabled(bool on) { ui.Button1->setEnabled(on); }
bool TSendForm::WordWrap() const { return ui.Memo1->WordWrap(); }
void TSendForm::SetWordWrap(bool wrap) { ui.Memo1->SetWordWrap(wrap); }

void TSendForm::SetFileDropHandler(std::function<void(const QStringList&)> handler) {
    ui.Memo1->onFilesDropped = std::move(handler);
}

void TSendForm::ShowInsertMode() {
    if (needs.showInsertMode)
        needs.showInsertMode(insertMode);
}

void TSendForm::ComboBox1Select(int index) {
    // Convert what is typed into the new form, not reinterpret it.
    ParseEditor(lastViewMode, *ui.Memo1, *needs.sendBuffer);
    ShowBuffer(index, *ui.Memo1, *needs.sendBuffer);
    lastViewMode = index;
}

void TSendForm::Button1Click() {
    // The block may lag behind what was typed, so it is refreshed before needs.send is called.
    ParseEditor(ViewMode(), *ui.Memo1, *needs.sendBuffer);
    if (needs.send)
        needs.send();
}

void TSendForm::Button2Click() {
    needs.sendBuffer->clear();
    ui.Memo1->SetText(QString());
}

void TSendForm::Memo1KeyDown(int key, Qt::KeyboardModifiers) {
    // Insert mode starts true, so the first press of the key gives overwrite and the second gives
    // insert again.
    if (key == Qt::Key_Insert) {
        insertMode = !insertMode;
        ShowInsertMode();
    }
}

// The last argument is the overwrite state, the inverse of insertMode. The character is passed by
// reference, so the filter can change it.
void TSendForm::Memo1KeyPress(QChar& ch) { FilterTypedChar(ch, ViewMode(), *ui.Memo1, !insertMode); }

void TSendForm::Memo1Change() { TidyAfterChange(ViewMode(), *ui.Memo1); }
