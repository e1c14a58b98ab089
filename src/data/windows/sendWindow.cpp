#include "data/windows/sendWindow.h"

#include "data/codec.h"
#include "data/editorInput.h"
#include "data/qtDataEditor.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "platform/qtPlatform.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TSendForm::TSendForm(QWidget* parent)
    : DockedDataWindow("SendForm", QStringLiteral("送信ウインドウ"), QStringLiteral("送信データ"),
                       QStringLiteral("データクリア"), parent) {
    Panel1 = stripTitle;
    ComboBox1 = modeBox;
    Button2 = clearButton;

    Memo1 = new QtDataEditor(body);
    Memo1->setFont(platform::JapaneseFixedFont(12));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->SetWordWrap(true); // like the platform memo; the settings dialog switches it
    bodyLayout->addWidget(Memo1, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("送信"), body);
    Button1->setEnabled(false);
    bottom->addWidget(Button1);
    bodyLayout->addLayout(bottom);
    resize(631, 308);

    Memo1->onKeyDown = [this](int key, Qt::KeyboardModifiers m) { Memo1KeyDown(key, m); };
    Memo1->onKeyPress = [this](QChar& ch) { Memo1KeyPress(ch); };
    Memo1->SetOnChange([this] { Memo1Change(); });
    connect(ComboBox1, &QComboBox::activated, this, &TSendForm::ComboBox1Select);
    connect(Button1, &QPushButton::clicked, this, &TSendForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSendForm::Button2Click);

    insertMode = true;
    lastViewMode = ComboBox1->currentIndex();
}

void TSendForm::SetEngine(EngineUi* ui) {
    engine = ui;
    ShowInsertMode();
}

int TSendForm::ViewMode() const { return ComboBox1->currentIndex(); }

void TSendForm::ShowSendBufferIn(int mode) {
    ComboBox1->setCurrentIndex(mode);
    ShowBuffer(mode, *Memo1, sendBuffer);
    lastViewMode = mode;
}

void TSendForm::ShowInsertMode() {
    if (engine)
        engine->SetStatusText(2, insertMode ? QStringLiteral("挿入") : QStringLiteral("上書"));
}

void TSendForm::ComboBox1Select(int index) {
    // Convert what is typed into the new form, not reinterpret it.
    ParseEditor(lastViewMode, *Memo1, sendBuffer);
    ShowBuffer(index, *Memo1, sendBuffer);
    lastViewMode = index;
}

void TSendForm::Button1Click() {
    ParseEditor(ViewMode(), *Memo1, sendBuffer);
    if (engine)
        SendToChannels(*engine);
}

void TSendForm::Button2Click() {
    sendBuffer.clear();
    Memo1->SetText(QString());
}

void TSendForm::Memo1KeyDown(int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Insert) {
        insertMode = !insertMode;
        ShowInsertMode();
    }
}

void TSendForm::Memo1KeyPress(QChar& ch) { FilterTypedChar(ch, ViewMode(), *Memo1, !insertMode); }

void TSendForm::Memo1Change() { TidyAfterChange(ViewMode(), *Memo1); }
