#include "log/logWindow.h"

#include "log/logCsv.h"
#include "platform/fileReplace.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"

#include <QCoreApplication>
#include <QApplication>
#include <QScrollBar>
#include <QBasicTimer>
#include <QCloseEvent>
#include <QColor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// A scroll bar that repaints range and value changes at most every kRangePaintMs. Its range and value are always
// exact; only the picture lags. A scroll bar repaint costs ~0.25 ms, and traffic changes the range on
// every idle pass.
class LogScrollBar : public QScrollBar {
public:
    static constexpr int kRangePaintMs = 40;

    explicit LogScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override {
        // A list that follows its end moves the value on every pass too; only a drag by the
        // user is drawn at once.
        const bool coalesced = change == SliderRangeChange || (change == SliderValueChange && !isSliderDown());
        if (!coalesced)
            return QScrollBar::sliderChange(change);
        if (!paintTimer.isActive())
            paintTimer.start(kRangePaintMs, Qt::CoarseTimer, this);
    }
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != paintTimer.timerId())
            return QScrollBar::timerEvent(e);
        paintTimer.stop();
        update();
    }

private:
    QBasicTimer paintTimer;
};

} // namespace

LogListBox::LogListBox(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new LogScrollBar(this));
    // The user's own scrolling (wheel, arrows, dragging) wins over a follow still to come.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { followPending = pendingAtEnd = false; });
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { followPending = pendingAtEnd = false; });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1); // the scroll bar counts rows, not pixels
    UpdateScrollBar();
}

void LogListBox::Append(int n) {
    if (n <= 0)
        return;
    // The rows count at once; the scroll bar, the follow and the painting once per turn of the
    // event loop: a pass appends records many times, and each range change costs a relayout.
    if (pendingRows == 0) {
        pendingFirst = rows;
        pendingAtEnd = followsEnd && (followPending || TopRow() >= verticalScrollBar()->maximum());
        settleTimer.start(0, this);
    }
    rows += n;
    pendingRows += n;
}

void LogListBox::Settle() {
    if (pendingRows == 0)
        return;
    settleTimer.stop();
    const int first = pendingFirst, n = std::exchange(pendingRows, 0);
    UpdateScrollBar();
    if (pendingAtEnd && TopRow() < verticalScrollBar()->maximum()) {
        followPending = true;
        if (!followTimer.isActive())
            followTimer.start(kFollowMs, Qt::CoarseTimer, this);
        return; // the rows below the viewport are painted when the view gets there
    }
    // Only new rows that land in the viewport need painting; usually they are below it.
    const QRect fresh = QRect(0, (first - TopRow()) * kRowHeight, viewport()->width(),
                              std::min(n, PageRows() + 1) * kRowHeight) &
                        viewport()->rect();
    if (!fresh.isEmpty())
        viewport()->update(fresh);
}

void LogListBox::timerEvent(QTimerEvent* e) {
    if (e->timerId() == settleTimer.timerId())
        return Settle();
    if (e->timerId() != followTimer.timerId())
        return QAbstractScrollArea::timerEvent(e);
    followTimer.stop();
    if (followPending) {
        followPending = false;
        ScrollToBottom();
        // Under X the rows a scroll uncovers were seen left unpainted; the whole view is
        // drawn again instead, at most once per kFollowMs.
        viewport()->update();
    }
}

void LogListBox::Clear() {
    pendingRows = 0;
    settleTimer.stop();
    followPending = false;
    rows = 0;
    current = -1;
    UpdateScrollBar();
    viewport()->update();
}

void LogListBox::SetCurrentRow(int row) {
    Settle();
    if (row < 0 || row >= rows)
        row = -1;
    if (row != current) {
        UpdateRow(current);
        current = row;
        UpdateRow(current);
    }
    EnsureVisible(current);
}

int LogListBox::TopRow() const {
    return verticalScrollBar()->value();
}

void LogListBox::SetTopRow(int row) {
    Settle();
    followPending = false; // a place asked for wins over following
    verticalScrollBar()->setValue(row);
}

void LogListBox::ScrollToBottom() {
    Settle();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int LogListBox::PageRows() const {
    return std::max(1, viewport()->height() / kRowHeight);
}

QRect LogListBox::RowRect(int row) const {
    return {0, (row - TopRow()) * kRowHeight, viewport()->width(), kRowHeight};
}

int LogListBox::RowAt(QPoint pos) const {
    if (!viewport()->rect().contains(pos))
        return -1;
    const int row = TopRow() + pos.y() / kRowHeight;
    return row < rows ? row : -1;
}

void LogListBox::paintEvent(QPaintEvent* e) {
    if (!drawItem || rows == 0)
        return;
    const QRect area = e->rect() & viewport()->rect();
    if (area.isEmpty())
        return;
    const int top = TopRow();
    const int first = top + area.top() / kRowHeight;
    const int last = std::min(rows - 1, top + area.bottom() / kRowHeight);
    const bool focus = hasFocus();
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row)
        drawItem(painter, row, RowRect(row), focus && row == current, row == current);
}

void LogListBox::resizeEvent(QResizeEvent*) {
    UpdateScrollBar();
}

void LogListBox::scrollContentsBy(int, int dy) {
    // Rows that stay visible keep their pixels; only the uncovered rows are drawn.
    viewport()->scroll(0, dy * kRowHeight);
}

void LogListBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(e);
    const int row = RowAt(e->position().toPoint());
    if (row >= 0)
        SetCurrentRow(row);
    e->accept();
}

void LogListBox::mouseMoveEvent(QMouseEvent* e) {
    // Dragging with the button held moves the selection, scrolling when it leaves the viewport.
    if (!(e->buttons() & Qt::LeftButton) || rows == 0)
        return QAbstractScrollArea::mouseMoveEvent(e);
    const int y = e->position().toPoint().y();
    const int offset = y < 0 ? -1 : std::min(y / kRowHeight, PageRows());
    SetCurrentRow(std::clamp(TopRow() + offset, 0, rows - 1));
    e->accept();
}

void LogListBox::keyPressEvent(QKeyEvent* e) {
    const int step = std::max(1, PageRows() - 1);
    const int from = std::max(current, 0);
    int to;
    switch (e->key()) {
    case Qt::Key_Up:
        to = current < 0 ? 0 : current - 1;
        break;
    case Qt::Key_Down:
        to = current < 0 ? 0 : current + 1;
        break;
    case Qt::Key_PageUp:
        to = from - step;
        break;
    case Qt::Key_PageDown:
        to = current < 0 ? step - 1 : current + step;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = rows - 1;
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(e);
    }
    if (rows > 0)
        SetCurrentRow(std::clamp(to, 0, rows - 1));
    e->accept();
}

void LogListBox::focusInEvent(QFocusEvent* e) {
    UpdateRow(current); // the focus rectangle comes with the keyboard focus
    QAbstractScrollArea::focusInEvent(e);
}

void LogListBox::focusOutEvent(QFocusEvent* e) {
    UpdateRow(current);
    QAbstractScrollArea::focusOutEvent(e);
}

void LogListBox::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int page = PageRows();
    if (bar->pageStep() != page)
        bar->setPageStep(page);
    bar->setRange(0, std::max(0, rows - page));
}

void LogListBox::EnsureVisible(int row) {
    if (row < 0)
        return;
    const int top = TopRow();
    if (row < top)
        SetTopRow(row);
    else if (row >= top + PageRows())
        SetTopRow(row - PageRows() + 1);
}

void LogListBox::UpdateRow(int row) {
    if (row < 0)
        return;
    const QRect r = RowRect(row) & viewport()->rect();
    if (!r.isEmpty())
        viewport()->update(r);
}

TLogForm::TLogForm(LogModel& m, QWidget* parent) : QWidget(parent, Qt::Window), model(m) {
    setWindowTitle(QCoreApplication::translate("Log", "通信ログ"));
    setFont(platform::UiFont(8));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    ListBox1 = new LogListBox(this);
    ListBox1->SetFollowsEnd(true);
    ListBox1->SetDrawItem([this](QPainter& painter, int row, const QRect& rect, bool focused, bool selected) {
        ListBox1DrawItem(painter, row, rect, focused, selected);
    });

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(40);
    Button1 = new QPushButton(QCoreApplication::translate("Log", "ログクリア"), Panel1);
    Button1->setGeometry(8, 6, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    Button2 = new QPushButton(QCoreApplication::translate("Log", "ログ保存"), Panel1);
    Button2->setGeometry(91, 6, 75, 25);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(Panel1);

    ListBox1->Append(static_cast<int>(model.Size()));
    model.AddObserver(*this);

    // The columns as the font needs them (a fallback face is wider than Tahoma): the 16th hex
    // byte stays in its column, and the default width shows 16 characters beside it.
    const QFontMetrics fm(ListBox1->font());
    const int gap = fm.horizontalAdvance(QLatin1Char(' '));
    columns.channel = std::max(kLogColumnChannel, fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 2 * gap);
    columns.event = std::max(kLogColumnEvent, columns.channel + fm.horizontalAdvance(QStringLiteral("ch:999")) + 2 * gap);
    columns.ascii = std::max(kLogColumnAscii, columns.event + fm.horizontalAdvance(QStringLiteral("FF ").repeated(kLogChunkBytes)) + gap);
    const int text = fm.horizontalAdvance(QString(kLogChunkBytes, QLatin1Char('X'))) + 2 * gap;
    const int scrollBar = ListBox1->verticalScrollBar()->sizeHint().width() + 2 * ListBox1->frameWidth();
    resize(std::max(429, columns.ascii + text + scrollBar), 568);
    // Nothing is cut at the least size: the two buttons and a few rows.
    setMinimumSize(Button2->geometry().right() + 8, Panel1->height() + 4 * LogListBox::kRowHeight + 2 * ListBox1->frameWidth());
}

void TLogForm::SetTextCode(platform::TextCode code) {
    model.SetTextCode(code);
    ListBox1->viewport()->update();
}

TLogForm::~TLogForm() {
    model.RemoveObserver(*this);
    model.SetRecording(false);
}

void TLogForm::LogAppended(size_t, size_t count) {
    ListBox1->Append(static_cast<int>(count));
    assert(ListBox1->RowCount() == static_cast<int>(model.Size()));
}

void TLogForm::LogCleared() {
    ListBox1->Clear();
}

void TLogForm::Button1Click() {
    model.Clear(); // gives the memory back: a long log can hold hundreds of megabytes
}

void TLogForm::ConfigureSaveDialog(QFileDialog& dialog) {
    dialog.setWindowTitle(QCoreApplication::translate("Log", "ログ保存"));
    dialog.setNameFilter(QCoreApplication::translate("Log", "CSVファイル (*.csv);;全てのファイル (*)"));
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
}

bool TLogForm::SaveCsv(const QString& path, int* error) const {
    return SaveLogCsv(path, model.Store(), model.Size(), error);
}

void TLogForm::Button2Click() {
    QString path;
    if (saveDialog) {
        path = saveDialog();
    } else {
        QFileDialog dialog(this);
        ConfigureSaveDialog(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty())
        return;
    int error = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = SaveCsv(path, &error);
    QApplication::restoreOverrideCursor();
    if (saved)
        return;
    QString text = QCoreApplication::translate("Log", "ファイル'%1'の保存に失敗しました").arg(path);
    const std::string reason = platform::SaveErrorReason(error);
    if (!reason.empty())
        text += QLatin1Char('\n') + QString::fromStdString(reason);
    platform::ShowMessageBox(this, QCoreApplication::translate("Log", "ログ保存エラー").toStdString(), text.toStdString(), platform::BoxIcon::Error);
}

void TLogForm::ListBox1DrawItem(QPainter& painter, int index, const QRect& rect, bool focused,
                                bool selected) const {
    if (index < 0 || static_cast<size_t>(index) >= model.Size())
        return;
    const SOCKETDATA& record = model.Record(static_cast<size_t>(index));
    const LogItemLook look = LookOf(record, true);
    const QPalette& pal = ListBox1->palette();
    const auto toQColor = [](const LogRgb& c) { return QColor(c.r, c.g, c.b); };
    // The selected row takes the list's selection colours whatever its event: the event
    // colours' text on the selection's background, or the selected-text colour on a yellow
    // or white row, would be hard to read.
    const QColor text = selected         ? pal.color(QPalette::HighlightedText)
                        : look.textColor ? toQColor(*look.textColor)
                                         : pal.color(QPalette::Text);

    painter.save();
    painter.fillRect(rect, selected ? pal.color(QPalette::Highlight) : toQColor(look.background));
    painter.setFont(ListBox1->font());
    painter.setPen(text);
    // Each text starts at its column's top-left and is cut at the column's right edge.
    auto column = [&](int from, int to, const QString& s) {
        const QRect r(QPoint(rect.left() + from, rect.top()), QPoint(to, rect.bottom()));
        if (s.isEmpty() || r.width() <= 0)
            return;
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
        painter.restore();
    };
    column(0, rect.left() + columns.channel - 1, look.timeText);
    column(columns.channel, rect.left() + columns.event - 1, look.channelText);
    // A notice has no characters column: its words (a TLS handshake's, say) run on into it.
    const bool notice = record.type == LOG_NOTICE && look.asciiText.isEmpty();
    column(columns.event, notice ? rect.right() : rect.left() + columns.ascii - 1, look.eventText);
    column(columns.ascii, rect.right(), look.asciiText);
    if (focused) {
        // The classic dotted focus frame; styles differ in whether they draw one at all.
        QPen pen(text, 1, Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void TLogForm::closeEvent(QCloseEvent* e) {
    e->accept(); // hidden, not destroyed: the records stay for the next opening
    if (closed)
        closed();
}

// The engine records while the window is visible; a minimised window still is.
void TLogForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    model.SetRecording(isVisible());
}

void TLogForm::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    model.SetRecording(isVisible());
}
