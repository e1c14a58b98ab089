#include "app/rulesWindow.h"

#include "platform/qtPlatform.h"
#include "rules/answerTemplate.h"
#include "rules/responseRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString Utf8(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* ErrorLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    l->setWordWrap(true);
    l->hide();
    return l;
}

void ShowError(QLabel* label, QLineEdit* field, const std::string& message) {
    label->setText(Utf8(message));
    label->setVisible(!message.empty());
    field->setStyleSheet(message.empty() ? QString() : QStringLiteral("background: #ffe0e0;"));
}

QString Dump(const std::vector<uint8_t>& bytes) {
    QString hex, text;
    for (uint8_t b : bytes) {
        hex += QString::asprintf("%02X ", b);
        text += b >= 0x20 && b < 0x7F ? QChar(b) : QChar('.');
    }
    return hex.trimmed() + QStringLiteral("    ") + text;
}

} // namespace

TRulesForm::TRulesForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("応答ルール"));
    Build();
    ShowRules({});
}

void TRulesForm::Build() {
    // The rules are the first page; other pages (the device script) come beside them.
    pages = new QTabWidget(this);
    (new QVBoxLayout(this))->addWidget(pages);
    auto* rulesPage = new QWidget(pages);
    pages->addTab(rulesPage, QStringLiteral("ルール"));
    auto* top = new QVBoxLayout(rulesPage);
    ui.on = new QCheckBox(QStringLiteral("応答ルールを使う"), this);
    top->addWidget(ui.on);

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    ui.list = new QListWidget(this);
    ui.list->setMinimumWidth(260);
    left->addWidget(ui.list, 1);
    auto* buttons = new QHBoxLayout;
    ui.add = new QPushButton(QStringLiteral("追加"), this);
    ui.remove = new QPushButton(QStringLiteral("削除"), this);
    ui.up = new QPushButton(QStringLiteral("上へ"), this);
    ui.down = new QPushButton(QStringLiteral("下へ"), this);
    for (QPushButton* b : {ui.add, ui.remove, ui.up, ui.down})
        buttons->addWidget(b);
    left->addLayout(buttons);
    middle->addLayout(left);

    auto* ruleBox = new QGroupBox(QStringLiteral("ルール"), this);
    auto* form = new QFormLayout(ruleBox);
    ui.enabled = new QCheckBox(QStringLiteral("有効"), ruleBox);
    form->addRow(ui.enabled);
    ui.kind = new QComboBox(ruleBox);
    ui.kind->addItems({QStringLiteral("16進"), QStringLiteral("テキスト")});
    form->addRow(QStringLiteral("マッチの種類"), ui.kind);
    ui.match = new QLineEdit(ruleBox);
    form->addRow(QStringLiteral("マッチ"), ui.match);
    ui.matchError = ErrorLabel(ruleBox);
    form->addRow(QString(), ui.matchError);
    ui.ignoreCase = new QCheckBox(QStringLiteral("大文字と小文字を区別しない"), ruleBox);
    ui.anyLineEnd = new QCheckBox(QStringLiteral("改行コードを問わない"), ruleBox);
    form->addRow(ui.ignoreCase);
    form->addRow(ui.anyLineEnd);
    ui.answer = new QLineEdit(ruleBox);
    form->addRow(QStringLiteral("応答"), ui.answer);
    ui.answerError = ErrorLabel(ruleBox);
    form->addRow(QString(), ui.answerError);
    auto* timing = new QHBoxLayout;
    ui.delay = new QSpinBox(ruleBox);
    ui.jitter = new QSpinBox(ruleBox);
    for (QSpinBox* s : {ui.delay, ui.jitter}) {
        s->setRange(0, 600000);
        s->setSuffix(QStringLiteral(" ms"));
    }
    timing->addWidget(ui.delay);
    timing->addWidget(new QLabel(QStringLiteral("揺らぎ"), ruleBox));
    timing->addWidget(ui.jitter);
    form->addRow(QStringLiteral("待ち時間"), timing);
    ui.closeAfter = new QCheckBox(QStringLiteral("応答の後に切断する"), ruleBox);
    ui.consumeOnly = new QCheckBox(QStringLiteral("応答せずに消費する"), ruleBox);
    form->addRow(ui.closeAfter);
    form->addRow(ui.consumeOnly);
    middle->addWidget(ruleBox, 1);
    top->addLayout(middle, 1);

    auto* actionBox = new QGroupBox(QStringLiteral("接続ごとの動作"), this);
    auto* actions = new QFormLayout(actionBox);
    ui.greeting = new QLineEdit(actionBox);
    actions->addRow(QStringLiteral("接続時の送信"), ui.greeting);
    ui.periodic = new QLineEdit(actionBox);
    ui.periodicMs = new QSpinBox(actionBox);
    ui.periodicMs->setRange(0, 86400000);
    ui.periodicMs->setSuffix(QStringLiteral(" ms"));
    auto* periodicRow = new QHBoxLayout;
    periodicRow->addWidget(ui.periodic, 1);
    periodicRow->addWidget(new QLabel(QStringLiteral("間隔"), actionBox));
    periodicRow->addWidget(ui.periodicMs);
    actions->addRow(QStringLiteral("定期送信"), periodicRow);
    ui.actionsError = ErrorLabel(actionBox);
    actions->addRow(QString(), ui.actionsError);
    top->addWidget(actionBox);

    auto* previewBox = new QGroupBox(QStringLiteral("試し"), this);
    auto* preview = new QFormLayout(previewBox);
    // Bytes as the data views show them: one fixed-pitch face for the labels, the hex and the
    // text column alike, so that the UI font's fallback does not split a line into two faces.
    const QFont bytesFont = platform::JapaneseFixedFont(12);
    ui.sample = new QLineEdit(previewBox);
    ui.sample->setFont(bytesFont);
    ui.sample->setPlaceholderText(QStringLiteral("受信データ（応答と同じ書き方: 01 03 \"text\\r\\n\"）"));
    preview->addRow(QStringLiteral("受信データ"), ui.sample);
    ui.sampleError = ErrorLabel(previewBox);
    preview->addRow(QString(), ui.sampleError);
    ui.preview = new QPlainTextEdit(previewBox);
    ui.preview->setReadOnly(true);
    ui.preview->setFont(bytesFont);
    ui.preview->setLineWrapMode(QPlainTextEdit::NoWrap); // a wrapped dump loses its columns
    ui.preview->setMaximumHeight(90);
    preview->addRow(QStringLiteral("応答"), ui.preview);
    top->addWidget(previewBox);

    auto* bottom = new QHBoxLayout;
    ui.status = new QLabel(this);
    bottom->addWidget(ui.status, 1);
    ui.applyButton = new QPushButton(QStringLiteral("適用"), this);
    bottom->addWidget(ui.applyButton);
    top->addLayout(bottom);
    resize(820, 640);

    const auto changed = [this] {
        if (!showing) {
            FromEditors();
            Refresh();
        }
    };
    for (QCheckBox* c : {ui.on, ui.enabled, ui.ignoreCase, ui.anyLineEnd, ui.closeAfter, ui.consumeOnly})
        connect(c, &QCheckBox::toggled, this, changed);
    for (QLineEdit* e : {ui.match, ui.answer, ui.greeting, ui.periodic, ui.sample})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (QSpinBox* s : {ui.delay, ui.jitter, ui.periodicMs})
        connect(s, &QSpinBox::valueChanged, this, changed);
    connect(ui.kind, &QComboBox::currentIndexChanged, this, changed);
    connect(ui.list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!showing)
            Select(row);
    });
    connect(ui.add, &QPushButton::clicked, this, [this] {
        edited.rules.push_back(rules::RuleSettings{});
        ui.applyButton->setEnabled(true);
        Refresh();
        Select(int(edited.rules.size()) - 1);
    });
    connect(ui.remove, &QPushButton::clicked, this, [this] {
        if (selected < 0)
            return;
        edited.rules.erase(edited.rules.begin() + selected);
        ui.applyButton->setEnabled(true);
        const int next = std::min(selected, int(edited.rules.size()) - 1);
        selected = -1;
        Refresh();
        Select(next);
    });
    const auto move = [this](int by) {
        const int to = selected + by;
        if (selected < 0 || to < 0 || to >= int(edited.rules.size()))
            return;
        std::swap(edited.rules[size_t(selected)], edited.rules[size_t(to)]);
        ui.applyButton->setEnabled(true);
        Refresh();
        Select(to);
    };
    connect(ui.up, &QPushButton::clicked, this, [move] { move(-1); });
    connect(ui.down, &QPushButton::clicked, this, [move] { move(1); });
    connect(ui.applyButton, &QPushButton::clicked, this, &TRulesForm::Apply);
}

void TRulesForm::AddPage(QWidget* page, const QString& title) {
    pages->addTab(page, title);
}

void TRulesForm::showEvent(QShowEvent* event) {
    Refresh();
    QWidget::showEvent(event);
}

void TRulesForm::ShowRules(const rules::RuleSet& set) {
    edited = set;
    showing = true;
    ui.on->setChecked(set.on);
    ui.greeting->setText(Utf8(set.actions.greeting));
    ui.periodic->setText(Utf8(set.actions.periodic));
    ui.periodicMs->setValue(int(std::min<uint32_t>(set.actions.periodicMs, 86400000)));
    showing = false;
    selected = -1;
    Refresh();
    Select(edited.rules.empty() ? -1 : 0);
    ui.applyButton->setEnabled(false);
}

void TRulesForm::Apply() {
    if (apply)
        apply(edited);
    ui.applyButton->setEnabled(false);
}

QString TRulesForm::RowText(int i) const {
    const rules::RuleSettings& r = edited.rules[size_t(i)];
    const QString kind =
        r.match.kind == rules::MatchKind::Hex ? QStringLiteral("16進") : QStringLiteral("テキスト");
    return QStringLiteral("%1%2: [%3] %4")
        .arg(r.enabled ? QString() : QStringLiteral("（無効）"))
        .arg(i + 1)
        .arg(kind, Utf8(r.match.text));
}

void TRulesForm::Select(int row) {
    selected = row >= 0 && row < int(edited.rules.size()) ? row : -1;
    showing = true;
    ui.list->setCurrentRow(selected);
    const rules::RuleSettings r = selected >= 0 ? edited.rules[size_t(selected)] : rules::RuleSettings{};
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui.enabled, ui.kind, ui.match, ui.ignoreCase, ui.anyLineEnd, ui.answer, ui.delay, ui.jitter,
             ui.closeAfter, ui.consumeOnly, ui.remove, ui.up, ui.down})
        w->setEnabled(selected >= 0);
    ui.enabled->setChecked(r.enabled);
    ui.kind->setCurrentIndex(r.match.kind == rules::MatchKind::Hex ? 0 : 1);
    ui.match->setText(Utf8(r.match.text));
    ui.ignoreCase->setChecked(r.match.ignoreCase);
    ui.anyLineEnd->setChecked(r.match.anyLineEnd);
    ui.answer->setText(Utf8(r.answer));
    ui.delay->setValue(int(std::min<uint32_t>(r.actions.delayMs, 600000)));
    ui.jitter->setValue(int(std::min<uint32_t>(r.actions.jitterMs, 600000)));
    ui.closeAfter->setChecked(r.actions.closeAfter);
    ui.consumeOnly->setChecked(!r.actions.answer);
    showing = false;
    Refresh();
}

void TRulesForm::FromEditors() {
    edited.on = ui.on->isChecked();
    edited.actions.greeting = ui.greeting->text().toStdString();
    edited.actions.periodic = ui.periodic->text().toStdString();
    edited.actions.periodicMs = uint32_t(ui.periodicMs->value());
    if (selected >= 0) {
        rules::RuleSettings& r = edited.rules[size_t(selected)];
        r.enabled = ui.enabled->isChecked();
        r.match.kind = ui.kind->currentIndex() == 0 ? rules::MatchKind::Hex : rules::MatchKind::Text;
        r.match.text = ui.match->text().toStdString();
        r.match.ignoreCase = ui.ignoreCase->isChecked();
        r.match.anyLineEnd = ui.anyLineEnd->isChecked();
        r.answer = ui.answer->text().toStdString();
        r.actions.delayMs = uint32_t(ui.delay->value());
        r.actions.jitterMs = uint32_t(ui.jitter->value());
        r.actions.closeAfter = ui.closeAfter->isChecked();
        r.actions.answer = !ui.consumeOnly->isChecked();
    }
    ui.applyButton->setEnabled(true);
}

void TRulesForm::Refresh() {
    showing = true;
    while (ui.list->count() > int(edited.rules.size()))
        delete ui.list->takeItem(ui.list->count() - 1);
    for (int i = 0; i < int(edited.rules.size()); ++i) {
        if (i >= ui.list->count())
            ui.list->addItem(RowText(i));
        else
            ui.list->item(i)->setText(RowText(i));
        ui.list->item(i)->setForeground(QColor(0, 0, 0));
    }
    ui.list->setCurrentRow(selected);
    showing = false;

    std::vector<rules::RuleError> errors;
    const auto compiled = rules::ResponseRules::Compile(edited.rules, edited.actions, &errors);
    std::string matchError, answerError, actionsError;
    for (const rules::RuleError& e : errors) {
        using Where = rules::RuleError::Where;
        if (e.rule >= 0 && e.rule < ui.list->count())
            ui.list->item(e.rule)->setForeground(QColor(0xc0, 0, 0));
        if (e.rule == selected && e.where == Where::Match)
            matchError = e.error.Message();
        else if (e.rule == selected && e.where == Where::Answer)
            answerError = e.error.Message();
        else if (e.where == Where::Greeting || e.where == Where::Periodic)
            actionsError = (e.where == Where::Greeting ? "接続時の送信: " : "定期送信: ") + e.error.Message();
    }
    ShowError(ui.matchError, ui.match, matchError);
    ShowError(ui.answerError, ui.answer, answerError);
    const bool periodicWrong = actionsError.rfind("定期", 0) == 0;
    ShowError(ui.actionsError, ui.greeting, periodicWrong ? std::string() : actionsError);
    ShowError(ui.actionsError, ui.periodic, periodicWrong ? actionsError : std::string());
    ui.actionsError->setText(Utf8(actionsError));
    ui.actionsError->setVisible(!actionsError.empty());
    ui.status->setText(
        errors.empty()
            ? QStringLiteral("ルール%1件").arg(edited.rules.size())
            : QStringLiteral("誤りが%1か所あります（誤りがある間は応答しません）").arg(errors.size()));
    ui.status->setStyleSheet(errors.empty() ? QString() : QStringLiteral("color: #c00000;"));

    // The preview: what a fresh connection would answer to the sample.
    rules::ParseError sampleError;
    const auto sample = rules::CompileTemplate(ui.sample->text().toStdString(), -1, &sampleError);
    ShowError(ui.sampleError, ui.sample, sample ? std::string() : sampleError.Message());
    QStringList lines;
    if (sample && compiled) {
        rules::ConnectionState state;
        const QDateTime now = QDateTime::currentDateTime();
        const rules::RenderContext context{now.toMSecsSinceEpoch(), now.offsetFromUtc()};
        const std::vector<uint8_t> bytes = sample->Render(nullptr, state, context);
        const bool whole = datagrams && datagrams();
        for (const rules::RuleAnswer& a : rules::PreviewAnswers(compiled, bytes, context, whole)) {
            QString line = QStringLiteral("ルール%1: ").arg(a.rule + 1);
            line += a.send ? Dump(a.bytes) : QStringLiteral("（応答せずに消費）");
            if (a.delayMs > 0)
                line += QStringLiteral("  （%1 ms後）").arg(a.delayMs);
            if (a.close)
                line += QStringLiteral("  （切断）");
            lines << line;
        }
        if (lines.isEmpty() && !bytes.empty())
            lines << QStringLiteral("（応答なし）");
    }
    ui.preview->setPlainText(lines.join('\n'));
}
