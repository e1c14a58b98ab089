#include "app/channelOverview.h"

#include <QCoreApplication>
#include <QBasicTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {

// Refresh also samples the rates, so this pace matches the graph's steps of one second.
constexpr int kTickMs = 1000;
// Roles from Qt::UserRole up are free for application data; Refresh stores the rates under this
// one and the graph delegate reads them.
constexpr int kHistoryRole = Qt::UserRole + 1;

// The last minute's receive rates as a small line graph, scaled to the row's own peak.
class RateGraphDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, QModelIndex()); // background and selection
        const QList<double> rates = index.data(kHistoryRole).value<QList<double>>();
        const QRectF area = QRectF(option.rect).adjusted(3, 3, -3, -3);
        // The inset of 3 pixels a side can leave a small cell with no room, or with a negative
        // size.
        if (area.width() <= 2 || area.height() <= 2)
            return;
        // The view paints other cells with the same painter, so the pen and antialiasing set here
        // must be undone by restore.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Mid), 1));
        painter->drawLine(area.bottomLeft(), area.bottomRight());
        // An empty or all-zero history gives 0; the base line then stands alone and the division
        // by peak is not reached.
        const double peak = rates.isEmpty() ? 0.0 : *std::max_element(rates.begin(), rates.end());
        if (peak > 0.0) {
            // Newest at the right edge; one step per second of the minute.
            const double step = area.width() / double(ChannelRates::kSeconds - 1);
            QPainterPath path;
            const qsizetype n = rates.size();
            for (qsizetype i = 0; i < n; ++i) {
                // Rates 25, 100 and 50 lie two, one and no steps left of the right edge, at a
                // quarter, full and half height. A short history therefore leaves the left part
                // empty.
                const QPointF p(area.right() - double(n - 1 - i) * step, area.bottom() - rates[i] / peak * area.height());
                if (i == 0)
                    path.moveTo(p);
                else
                    path.lineTo(p);
            }
            painter->setPen(QPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(70, 130, 180), 1.5));
            painter->drawPath(path);
        }
        painter->restore();
    }
};

// Leaves out the editable flag. The item belongs to the caller until setItem gives it to the
// table.
QTableWidgetItem* Cell(const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

TChannelOverviewForm::TChannelOverviewForm(QWidget* parent)
    : QWidget(parent, Qt::Window), tick(std::make_unique<QBasicTimer>()) {
    clock.start();
    setObjectName("ChannelOverviewForm");
    setWindowTitle(QCoreApplication::translate("MainWindow", "チャンネル一覧"));
    resize(820, 300);

    ui.table = new QTableWidget(0, kColumnCount, this);
    ui.table->setObjectName("OverviewTable");
    ui.table->setHorizontalHeaderLabels({QCoreApplication::translate("MainWindow", "チャンネル"),
                                         QCoreApplication::translate("MainWindow", "接続先アドレス"),
                                         QCoreApplication::translate("MainWindow", "ポート"),
                                         QStringLiteral("TLS"),
                                         QCoreApplication::translate("MainWindow", "接続開始"),
                                         QCoreApplication::translate("MainWindow", "受信バイト数"),
                                         QCoreApplication::translate("MainWindow", "送信バイト数"),
                                         QCoreApplication::translate("MainWindow", "受信速度"),
                                         QCoreApplication::translate("MainWindow", "受信速度（直近1分）")});
    ui.table->verticalHeader()->hide();
    ui.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.table->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.table->setItemDelegateForColumn(kGraph, new RateGraphDelegate(ui.table));
    ui.table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui.table->horizontalHeader()->setSectionResizeMode(kGraph, QHeaderView::Stretch);
    ui.table->horizontalHeader()->setMinimumSectionSize(60);
    // A click, or Enter on the current row; not the current row the table picks itself when
    // it gets the focus, which would change the channel shown behind the user's back.
    connect(ui.table, &QTableWidget::cellClicked, this, [this](int row, int) { RowClicked(row); });
    connect(ui.table, &QTableWidget::activated, this, [this](const QModelIndex& index) { RowClicked(index.row()); });

    ui.summary = new QLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(ui.table, 1);
    layout->addWidget(ui.summary);
    // The header, two rows and the summary line stay whole at the least size.
    setMinimumSize(420, ui.table->horizontalHeader()->sizeHint().height() + 6 * ui.table->fontMetrics().height() +
                            ui.summary->sizeHint().height() + 16);
}

// Defined here, where QBasicTimer is a complete type, as unique_ptr needs in order to delete it.
TChannelOverviewForm::~TChannelOverviewForm() = default;

// Gives -1 for a row outside the list, as when the table has no current row.
int TChannelOverviewForm::ChannelOfRow(int row) const {
    return row >= 0 && size_t(row) < rowChannels.size() ? rowChannels[size_t(row)] : -1;
}

void TChannelOverviewForm::RowClicked(int row) {
    if (row >= 0 && size_t(row) < rowChannels.size() && needs.showChannel && !refreshing)
        needs.showChannel(rowChannels[size_t(row)]);
}

void TChannelOverviewForm::Refresh(int64_t ms) {
    const std::vector<ChannelOverviewRow> rows = needs.rows ? needs.rows() : std::vector<ChannelOverviewRow>{};
    rates.Sample(rows, ms);
    const int keep = ChannelOfRow(ui.table->currentRow());
    refreshing = true; // a rebuilt row is no click
    ui.table->setRowCount(int(rows.size()));
    rowChannels.clear();
    int current = -1;
    for (int r = 0; r < int(rows.size()); ++r) {
        const ChannelOverviewRow& row = rows[size_t(r)];
        rowChannels.push_back(row.channel);
        const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
        ui.table->setItem(r, kChannel,
                          Cell(row.channel >= 0 ? QString::asprintf("CH%2d", row.channel)
                                                : QCoreApplication::translate("MainWindow", "サーバ")));
        ui.table->setItem(r, kAddress, Cell(row.address));
        ui.table->setItem(r, kPort, Cell(row.port > 0 ? QString::number(row.port) : QStringLiteral("-"), right));
        ui.table->setItem(r, kTls, Cell(row.tls.isEmpty() ? QStringLiteral("-") : row.tls));
        ui.table->setItem(r, kSince, Cell(row.connectedSince.isValid()
                                              ? row.connectedSince.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                                              : QString()));
        // Plain digits, as the status bar's "受信：%dバイト" writes them.
        ui.table->setItem(r, kReceived, Cell(QString::number(qulonglong(row.bytesReceived)), right));
        ui.table->setItem(r, kSent, Cell(QString::number(qulonglong(row.bytesSent)), right));
        ui.table->setItem(r, kRate, Cell(RateText(rates.RateNow(row.channel)), right));
        const std::vector<double> history = rates.History(row.channel);
        QTableWidgetItem* graph = Cell(QString());
        graph->setData(kHistoryRole, QVariant::fromValue(QList<double>(history.begin(), history.end())));
        ui.table->setItem(r, kGraph, graph);
        if (row.channel == keep)
            current = r;
    }
    if (current >= 0)
        ui.table->setCurrentCell(current, ui.table->currentColumn() < 0 ? 0 : ui.table->currentColumn());
    else
        ui.table->clearSelection();
    refreshing = false;
    const QString dropped = needs.dropped ? needs.dropped() : QString();
    ui.summary->setText(
        QCoreApplication::translate("MainWindow", "接続数:%1").arg(rows.size()) +
        (dropped.isEmpty() ? QString() : QCoreApplication::translate("MainWindow", "　") + dropped));
}

void TChannelOverviewForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Fills the table at once; the first timer tick comes a second later.
    Refresh(clock.elapsed());
    tick->start(kTickMs, this);
}

void TChannelOverviewForm::hideEvent(QHideEvent* e) {
    tick->stop(); // a hidden overview costs no wake-ups
    QWidget::hideEvent(e);
}

void TChannelOverviewForm::timerEvent(QTimerEvent* e) {
    // QBasicTimer reports through this event, not a signal, so its id tells it from other timers
    // of the widget.
    if (e->timerId() != tick->timerId())
        return QWidget::timerEvent(e);
    Refresh(clock.elapsed());
}
