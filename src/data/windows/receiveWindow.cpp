#include "data/windows/receiveWindow.h"

#include "data/codec.h"
#include "data/lineTextView.h"
#include "platform/qtPlatform.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QStringList ModeItems() {
    QStringList items;
    for (const char* item : kViewModeItems)
        items << QString::fromUtf8(item);
    return items;
}
} // namespace

TReceiveForm::TReceiveForm(QWidget* parent)
    : DockedDataWindow("ReceiveForm", QStringLiteral("受信ウインドウ"), QStringLiteral("受信データ"), ModeItems(),
                       QStringLiteral("データクリア"), parent) {
    ui.Panel1 = stripTitle;
    ui.ComboBox1 = modeBox;
    ui.Button1 = clearButton;

    ui.Memo1 = new LineTextView(body);
    ui.Memo1->setFont(platform::JapaneseFixedFont(12));
    ui.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.Memo1->SetWordWrap(true); // like the platform memo; the settings dialog switches it
    bodyLayout->addWidget(ui.Memo1, 1);
    resize(482, 450);

    connect(ui.ComboBox1, &QComboBox::activated, this, &TReceiveForm::ComboBox1Select);
    connect(ui.Button1, &QPushButton::clicked, this, &TReceiveForm::Button1Click);
}

int TReceiveForm::ViewMode() const { return ui.ComboBox1->currentIndex(); }
DataEditor& TReceiveForm::View() { return *ui.Memo1; }
QString TReceiveForm::Title() const { return ui.Panel1->text(); }
void TReceiveForm::SetTitle(const QString& text) { ui.Panel1->setText(text); }
void TReceiveForm::ShowBlock(const ByteBuffer& block) { ShowBuffer(ViewMode(), *ui.Memo1, block); }

void TReceiveForm::SetFileDropHandler(std::function<void(const QStringList&)> handler) {
    ui.Memo1->onFilesDropped = std::move(handler);
}

void TReceiveForm::ComboBox1Select(int index) {
    const ByteBuffer* shown = needs.shownBuffer ? needs.shownBuffer() : nullptr;
    if (shown)
        ShowBuffer(index, *ui.Memo1, *shown);
}

void TReceiveForm::Button1Click() {
    if (ByteBuffer* shown = needs.shownBuffer ? needs.shownBuffer() : nullptr)
        shown->clear();
    ui.Memo1->SetText(QString());
    if (needs.showReceivedCount)
        needs.showReceivedCount(0);
}

void TReceiveForm::Append(const QString& text) {
    // The view coalesces its own repaints; scrolling is a cheap move of the top row.
    ui.Memo1->AppendText(text);
    ui.Memo1->ScrollLines(ui.Memo1->LineCount());
}
