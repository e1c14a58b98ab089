#include "log/logWindow.h"

#include "platform/qtPlatform.h"

#include <QAbstractListModel>
#include <QCloseEvent>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kItemHeight = 16;

// Draws every item through the form, so the list and the tests share one routine.
class LogItemDelegate : public QStyledItemDelegate {
public:
    LogItemDelegate(const TLogForm* form, QObject* parent) : QStyledItemDelegate(parent), form(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        form->ListBox1DrawItem(*painter, index.row(), option.rect, option.state & QStyle::State_HasFocus,
                               option.state & QStyle::State_Selected);
    }
    // Width 1: a non-wrapping list stretches items to the viewport, and nothing scrolls sideways.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, kItemHeight};
    }

private:
    const TLogForm* form;
};

} // namespace

// Rows of the log store. Items have no text of their own: the delegate draws the record.
class LogListModel : public QAbstractListModel {
public:
    LogListModel(const std::vector<SOCKETDATA>& records, QObject* parent)
        : QAbstractListModel(parent), records(records) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(records.size());
    }
    // The list asks for every row's index on each relayout; skip the generic checks.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        return row >= 0 && column == 0 && !parent.isValid() && row < static_cast<int>(records.size())
                   ? createIndex(row, 0)
                   : QModelIndex();
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }

    void BeginAppend(int n) {
        const int first = static_cast<int>(records.size());
        beginInsertRows({}, first, first + n - 1);
    }
    void EndAppend() { endInsertRows(); }
    void BeginClear() { beginResetModel(); }
    void EndClear() { endResetModel(); }

private:
    const std::vector<SOCKETDATA>& records;
};

TLogForm::TLogForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("通信ログ"));
    setFont(platform::UiFont(8));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(429, 568);

    ListBox1 = new QListView(this);
    listModel = new LogListModel(logRecords, this);
    ListBox1->setModel(listModel);
    ListBox1->setItemDelegate(new LogItemDelegate(this, ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListBox1->setAutoScroll(false);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(40);
    Button1 = new QPushButton(QStringLiteral("ログクリア"), Panel1);
    Button1->setGeometry(8, 6, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(Panel1);
}

TLogForm::~TLogForm() {
    // The list must let go of the model before the store it reads is destroyed.
    ListBox1->setModel(nullptr);
}

void TLogForm::SetSources(LogSources s) {
    sources = std::move(s);
}

void TLogForm::AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) {
    if (type > LOG_SERVER_LOST)
        return;
    QString sourceText, peer;
    if (type == LOG_START || type == LOG_STOP || type == LOG_ERROR || type == LOG_SERVER_LOST) {
        if (sources.isServerMode && sources.isServerMode())
            sourceText = QStringLiteral("サーバモード");
        else if (sources.addressText)
            sourceText = sources.addressText();
    } else if ((type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT) && sources.peerAddress) {
        peer = sources.peerAddress(channel);
    }
    // Built aside first: the model must announce the new rows before the store grows.
    std::vector<SOCKETDATA> fresh;
    const int n = BuildLogRecords(type, channel, count, bytes, LogTimeText(QTime::currentTime()), sourceText,
                                  peer, fresh);
    if (n == 0)
        return;
    listModel->BeginAppend(n);
    logRecords.insert(logRecords.end(), std::make_move_iterator(fresh.begin()),
                      std::make_move_iterator(fresh.end()));
    listModel->EndAppend();
}

void TLogForm::Button1Click() {
    listModel->BeginClear();
    logRecords.clear();
    logRecords.shrink_to_fit(); // a long log can hold hundreds of megabytes
    listModel->EndClear();
}

void TLogForm::ListBox1DrawItem(QPainter& painter, int index, const QRect& rect, bool focused,
                                bool selected) const {
    if (index < 0 || index >= static_cast<int>(logRecords.size()))
        return;
    const LogItemLook look = LookOf(logRecords[static_cast<size_t>(index)]);
    const QPalette& pal = ListBox1->palette();
    const QColor text =
        look.textColor.value_or(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));

    painter.save();
    painter.fillRect(rect, look.background);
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
    column(0, rect.left() + kLogColumnChannel - 1, look.timeText);
    column(kLogColumnChannel, rect.left() + kLogColumnEvent - 1, look.channelText);
    column(kLogColumnEvent, rect.left() + kLogColumnAscii - 1, look.eventText);
    column(kLogColumnAscii, rect.right(), look.asciiText);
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
    if (sources.closed)
        sources.closed();
}
