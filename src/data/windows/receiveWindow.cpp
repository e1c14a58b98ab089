#include "data/windows/receiveWindow.h"

#include "data/codec.h"
#include "data/qtDataEditor.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "platform/qtPlatform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The eye needs no more than this; a repaint of a full view costs a few milliseconds.
constexpr int kRepaintIntervalMs = 40;
} // namespace

TReceiveForm::TReceiveForm(QWidget* parent) : QDockWidget(parent) {
    setObjectName("ReceiveForm");
    setWindowTitle(QStringLiteral("受信ウインドウ"));
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                QDockWidget::DockWidgetClosable);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    Panel1Strip = new QWidget(body);
    auto* strip = new QHBoxLayout(Panel1Strip);
    strip->setContentsMargins(4, 0, 0, 0);
    Panel1 = new QLabel(QStringLiteral("受信データ"), Panel1Strip);
    ComboBox1 = new QComboBox(Panel1Strip);
    for (const char* item : kViewModeItems)
        ComboBox1->addItem(QString::fromUtf8(item));
    ComboBox1->setCurrentIndex(0);
    Button1 = new QPushButton(QStringLiteral("データクリア"), Panel1Strip);
    strip->addWidget(Panel1, 1);
    strip->addWidget(ComboBox1);
    strip->addWidget(Button1);
    layout->addWidget(Panel1Strip);

    Memo1 = new QtDataEditor(body);
    Memo1->setReadOnly(true);
    Memo1->setFont(platform::JapaneseFixedFont(12));
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->SetWordWrap(false);
    layout->addWidget(Memo1, 1);
    setWidget(body);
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
    if (!repaintPending) {
        repaintPending = true;
        Memo1->viewport()->setUpdatesEnabled(false);
        QTimer::singleShot(kRepaintIntervalMs, this, &TReceiveForm::RepaintNow);
    }
    Memo1->AppendText(text);
    QScrollBar* bar = Memo1->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TReceiveForm::RepaintNow() {
    repaintPending = false;
    Memo1->viewport()->setUpdatesEnabled(true);
}

void TReceiveForm::closeEvent(QCloseEvent* event) {
    // Never closed while the system runs: a floating window goes back into the main window.
    event->ignore();
    if (dockBack)
        dockBack(this);
    else
        setFloating(false);
}
