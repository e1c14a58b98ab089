#include "app/deviceStateWindow.h"

#include "script/deviceScript.h"

#include <QCoreApplication>
#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kWatchMs = 250;

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// One published table's rows: the address and the value, the value editable.
class PublishedModel final : public QAbstractTableModel {
public:
    PublishedModel(QObject* parent, std::function<script::DeviceScript*()>& current,
                   std::function<platform::TextCode()>& textCode)
        : QAbstractTableModel(parent), current(current), textCode(textCode) {}

    // The table's rows as they are now; they stay so until the next Show, whatever the script
    // does meanwhile.
    void Show(script::DeviceScript* d, int table) {
        beginResetModel();
        shown = d;
        index = table;
        const bool valid = d && table >= 0 && size_t(table) < d->Published().size();
        rows = valid ? d->Published()[size_t(table)].count : 0;
        first = valid ? d->Published()[size_t(table)].first : 0;
        format = valid ? d->Published()[size_t(table)].format : script::CellFormat::U16;
        endResetModel();
    }
    // The values may have changed: the view asks again for the rows it shows. A range, not one
    // cell, so that an editor open meanwhile keeps what is being typed.
    void ValuesChanged() {
        if (rows > 0)
            Q_EMIT dataChanged(createIndex(0, 0), createIndex(int(rows) - 1, 1), {Qt::DisplayRole});
    }
    std::function<void(const QString&)> told; // the outcome of an edit

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        if (i.column() == 0)
            return QString::number(first + i.row());
        script::DeviceScript* d = Live();
        if (!d)
            return QVariant();
        const std::string cell = d->CellText(size_t(index), i.row());
        return format == script::CellFormat::Text ? QString::fromStdU16String(platform::DecodeText(Code(), cell))
                                                  : Utf8(cell);
    }
    bool setData(const QModelIndex& i, const QVariant& value, int role) override {
        script::DeviceScript* d = Live();
        if (!d || role != Qt::EditRole || i.column() != 1)
            return false;
        std::string error;
        const QByteArray typed = value.toString().toUtf8();
        std::string text(typed.constData(), size_t(typed.size()));
        if (format == script::CellFormat::Text && Code() == platform::TextCode::Cp932)
            text = platform::Utf8ToAnsi(text); // the bytes the peer reads
        const bool ok = d->SetCell(size_t(index), i.row(), text, &error);
        if (told)
            told(ok ? QString() : Utf8(error));
        if (ok)
            Q_EMIT dataChanged(i, i);
        return ok;
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override {
        const Qt::ItemFlags f = QAbstractTableModel::flags(i);
        return i.column() == 1 ? f | Qt::ItemIsEditable : f;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole || o != Qt::Horizontal)
            return QAbstractTableModel::headerData(section, o, role);
        if (section == 0)
            return QCoreApplication::translate("MainWindow", "アドレス");
        return rows > 0 ? QCoreApplication::translate("MainWindow", "値（%1）")
                              .arg(Utf8(std::string(script::CellFormatName(format))))
                        : QCoreApplication::translate("MainWindow", "値");
    }

private:
    // The shown script while it is still the session's (a script removed is never read).
    script::DeviceScript* Live() const {
        script::DeviceScript* d = current ? current() : nullptr;
        return d && d == shown && index >= 0 && size_t(index) < d->Published().size() ? d : nullptr;
    }

    platform::TextCode Code() const { return textCode ? textCode() : platform::TextCode::Cp932; }

    std::function<script::DeviceScript*()>& current;
    std::function<platform::TextCode()>& textCode;
    script::DeviceScript* shown = nullptr;
    int index = -1;
    int64_t rows = 0, first = 0;
    script::CellFormat format = script::CellFormat::U16;
};

TDeviceStateForm::TDeviceStateForm(QWidget* parent)
    : QWidget(parent, Qt::Window), model(new PublishedModel(this, device, textCode)), watch(new QTimer(this)) {
    setWindowTitle(QCoreApplication::translate("MainWindow", "デバイスの状態"));
    auto* top = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout;
    ui.tables = new QListWidget(this);
    ui.tables->setMaximumWidth(240);
    middle->addWidget(ui.tables);
    ui.values = new QTableView(this);
    ui.values->setModel(model);
    ui.values->verticalHeader()->hide();
    ui.values->verticalHeader()->setDefaultSectionSize(ui.values->fontMetrics().height() + 6);
    ui.values->horizontalHeader()->setStretchLastSection(true);
    ui.values->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    middle->addWidget(ui.values, 1);
    top->addLayout(middle, 1);
    ui.status = new QLabel(this);
    ui.status->setWordWrap(true);
    top->addWidget(ui.status);
    resize(560, 480);

    model->told = [this](const QString& error) {
        ui.status->setText(error);
        ui.status->setStyleSheet(error.isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
    };
    connect(ui.tables, &QListWidget::currentRowChanged, this, &TDeviceStateForm::Select);
    connect(watch, &QTimer::timeout, this, &TDeviceStateForm::Refresh);
    watch->setInterval(kWatchMs);
}

TDeviceStateForm::~TDeviceStateForm() = default;

void TDeviceStateForm::SetTextCode(std::function<platform::TextCode()> code) {
    textCode = std::move(code);
}

void TDeviceStateForm::SetDevice(std::function<script::DeviceScript*()> f) {
    device = std::move(f);
    ShowTables();
}

void TDeviceStateForm::Refresh() {
    script::DeviceScript* d = device ? device() : nullptr;
    if (d != shownDevice || (d && d->PublishedChanges() != shownChanges)) {
        ShowTables();
        return;
    }
    model->ValuesChanged();
}

void TDeviceStateForm::ShowTables() {
    script::DeviceScript* d = device ? device() : nullptr;
    shownDevice = d;
    shownChanges = d ? d->PublishedChanges() : 0;
    const QString was =
        ui.tables->currentItem() ? ui.tables->currentItem()->data(Qt::UserRole).toString() : QString();
    const QSignalBlocker quiet(ui.tables);
    ui.tables->clear();
    int keep = 0;
    if (d) {
        const auto& tables = d->Published();
        for (size_t i = 0; i < tables.size(); ++i) {
            const script::PublishedTable& t = tables[i];
            const QString name = Utf8(t.name);
            auto* item =
                new QListWidgetItem(t.count > 0 ? QCoreApplication::translate("MainWindow", "%1（%2～%3）")
                                                      .arg(name)
                                                      .arg(t.first)
                                                      .arg(t.first + t.count - 1)
                                                : name,
                                    ui.tables);
            item->setData(Qt::UserRole, name);
            if (name == was)
                keep = int(i);
        }
    }
    if (ui.tables->count() > 0)
        ui.tables->setCurrentRow(keep);
    Select(ui.tables->currentRow());
    if (!d)
        ui.status->setText(
            QCoreApplication::translate("MainWindow", "デバイススクリプトが適用されていません"));
    else if (d->Published().empty())
        ui.status->setText(QCoreApplication::translate(
            "MainWindow", "スクリプトが公開している表はありません（quarlen.publish）"));
    else
        ui.status->clear();
}

void TDeviceStateForm::Select(int row) {
    model->Show(shownDevice, row);
}

void TDeviceStateForm::showEvent(QShowEvent* event) {
    Refresh();
    watch->start();
    QWidget::showEvent(event);
}

void TDeviceStateForm::hideEvent(QHideEvent* event) {
    watch->stop(); // nothing wakes the program while the window is closed
    QWidget::hideEvent(event);
}
