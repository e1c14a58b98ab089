#include "data/windows/receiveWindow.h"

#include "data/codec.h"
#include "data/lineTextView.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "platform/qtPlatform.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TReceiveForm::TReceiveForm(QWidget* parent)
    : DockedDataWindow("ReceiveForm", QStringLiteral("受信ウインドウ"), QStringLiteral("受信データ"),
                       QStringLiteral("データクリア"), parent) {
    Panel1 = stripTitle;
    ComboBox1 = modeBox;
    Button1 = clearButton;

    Memo1 = new LineTextView(body);
    Memo1->setFont(platform::JapaneseFixedFont(12));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->SetWordWrap(true); // like the platform memo; the settings dialog switches it
    bodyLayout->addWidget(Memo1, 1);
    resize(482, 450);

    connect(ComboBox1, &QComboBox::activated, this, &TReceiveForm::ComboBox1Select);
    connect(Button1, &QPushButton::clicked, this, &TReceiveForm::Button1Click);
}

int TReceiveForm::ViewMode() const { return ComboBox1->currentIndex(); }

void TReceiveForm::ComboBox1Select(int index) {
    if (!engine)
        return;
    const int ch = SelectedChannel(*engine);
    if (ch < 0)
        return;
    ShowBuffer(index, *Memo1, channelBuffers[ch]);
}

void TReceiveForm::Button1Click() {
    if (engine) {
        const int ch = SelectedChannel(*engine);
        if (ch >= 0)
            channelBuffers[ch].clear();
    }
    Memo1->SetText(QString());
    if (engine)
        engine->SetStatusText(1, QStringLiteral("受信：0バイト"));
}

void TReceiveForm::AppendReceived(const QString& text) {
    // The view coalesces its own repaints; scrolling is a cheap move of the top row.
    Memo1->AppendText(text);
    Memo1->ScrollLines(Memo1->LineCount());
}
