#include "app/rulesWindow.h"

#include "app/ruleField.h"
#include "engine/ruleAnswers.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"
#include "rules/answerTemplate.h"
#include "rules/responseRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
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

// Its room is kept while empty (lines of it), so that the fields below stay where they are while
// a mistake comes and goes with each key.
QLabel* ErrorLabel(QWidget* parent, int lines) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFixedHeight(l->fontMetrics().lineSpacing() * lines + 2);
    return l;
}

void ShowError(QLabel* label, QWidget* field, const std::string& message) {
    label->setText(Utf8(message));
    label->setToolTip(Utf8(message)); // should a long one not fit its two lines
    field->setStyleSheet(message.empty() ? QString() : QStringLiteral("background: #ffe0e0;"));
}

constexpr int kDumpRow = 16;

// Bytes in rows of 16 as the log shows them: the offset, the hex pairs and the characters in
// the peer's code page (control characters as full stops).
QStringList DumpRows(const std::vector<uint8_t>& bytes, platform::TextCode code) {
    QStringList rows;
    for (size_t at = 0; at < bytes.size(); at += kDumpRow) {
        const size_t n = std::min<size_t>(kDumpRow, bytes.size() - at);
        QString hex;
        for (size_t i = 0; i < n; ++i)
            hex += QString::asprintf("%02X ", bytes[at + i]);
        QString text = QString::fromStdU16String(
            platform::DecodeText(code, std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n)));
        for (QChar& c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QLatin1Char('.');
        rows << QStringLiteral("  %1  %2 %3").arg(at, 4, 16, QLatin1Char('0')).arg(hex, -kDumpRow * 3).arg(text);
    }
    return rows;
}

} // namespace

TRulesForm::TRulesForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QCoreApplication::translate("MainWindow", "応答ルール"));
    Build();
    ShowRules({});
}

void TRulesForm::Build() {
    // The rules are the first page; other pages (the device script) come beside them.
    pages = new QTabWidget(this);
    (new QVBoxLayout(this))->addWidget(pages);
    auto* rulesPage = new QWidget(pages);
    pages->addTab(rulesPage, QCoreApplication::translate("MainWindow", "ルール"));
    auto* top = new QVBoxLayout(rulesPage);
    ui.on = new QCheckBox(QCoreApplication::translate("MainWindow", "応答ルールを使う"), this);
    top->addWidget(ui.on);

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    ui.list = new QListWidget(this);
    ui.list->setMinimumWidth(260);
    left->addWidget(ui.list, 1);
    auto* buttons = new QHBoxLayout;
    ui.add = new QPushButton(QCoreApplication::translate("MainWindow", "追加"), this);
    ui.remove = new QPushButton(QCoreApplication::translate("MainWindow", "削除"), this);
    ui.up = new QPushButton(QCoreApplication::translate("MainWindow", "上へ"), this);
    ui.down = new QPushButton(QCoreApplication::translate("MainWindow", "下へ"), this);
    for (QPushButton* b : {ui.add, ui.remove, ui.up, ui.down})
        buttons->addWidget(b);
    left->addLayout(buttons);
    middle->addLayout(left);

    auto* ruleBox = new QGroupBox(QCoreApplication::translate("MainWindow", "ルール"), this);
    auto* form = new QFormLayout(ruleBox);
    ui.enabled = new QCheckBox(QCoreApplication::translate("MainWindow", "有効"), ruleBox);
    form->addRow(ui.enabled);
    ui.kind = new QComboBox(ruleBox);
    ui.kind->addItems({QCoreApplication::translate("MainWindow", "16進"),
                       QCoreApplication::translate("MainWindow", "テキスト")});
    form->addRow(QCoreApplication::translate("MainWindow", "マッチの種類"), ui.kind);
    // Rule texts in the data views' fixed-pitch face, as the sample and the preview below.
    const QFont bytesFont = platform::JapaneseFixedFont(12);
    ui.match = new RuleField(2, bytesFont, ruleBox);
    form->addRow(QCoreApplication::translate("MainWindow", "マッチ"), ui.match);
    ui.matchError = ErrorLabel(ruleBox, 1); // a match's reasons are short
    form->addRow(QString(), ui.matchError);
    ui.ignoreCase = new QCheckBox(QCoreApplication::translate("MainWindow", "大文字と小文字を区別しない"), ruleBox);
    ui.anyLineEnd = new QCheckBox(QCoreApplication::translate("MainWindow", "改行コードを問わない"), ruleBox);
    auto* textOptions = new QHBoxLayout; // side by side: the window fits a small screen
    textOptions->addWidget(ui.ignoreCase);
    textOptions->addWidget(ui.anyLineEnd);
    textOptions->addStretch(1);
    form->addRow(textOptions);
    ui.answer = new RuleField(3, bytesFont, ruleBox);
    form->addRow(QCoreApplication::translate("MainWindow", "応答"), ui.answer);
    ui.answerError = ErrorLabel(ruleBox, 2);
    form->addRow(QString(), ui.answerError);
    auto* timing = new QHBoxLayout;
    ui.delay = new QSpinBox(ruleBox);
    ui.jitter = new QSpinBox(ruleBox);
    for (QSpinBox* s : {ui.delay, ui.jitter}) {
        s->setRange(0, 600000);
        s->setSuffix(QStringLiteral(" ms"));
    }
    timing->addWidget(ui.delay);
    timing->addWidget(new QLabel(QCoreApplication::translate("MainWindow", "揺らぎ"), ruleBox));
    timing->addWidget(ui.jitter);
    form->addRow(QCoreApplication::translate("MainWindow", "待ち時間"), timing);
    ui.closeAfter = new QCheckBox(QCoreApplication::translate("MainWindow", "応答の後に切断する"), ruleBox);
    ui.consumeOnly = new QCheckBox(QCoreApplication::translate("MainWindow", "応答せずに消費する"), ruleBox);
    auto* endings = new QHBoxLayout;
    endings->addWidget(ui.closeAfter);
    endings->addWidget(ui.consumeOnly);
    endings->addStretch(1);
    form->addRow(endings);
    middle->addWidget(ruleBox, 1);
    top->addLayout(middle, 1);

    auto* actionBox = new QGroupBox(QCoreApplication::translate("MainWindow", "接続ごとの動作"), this);
    auto* actions = new QFormLayout(actionBox);
    ui.greeting = new QLineEdit(actionBox);
    actions->addRow(QCoreApplication::translate("MainWindow", "接続時の送信"), ui.greeting);
    ui.periodic = new QLineEdit(actionBox);
    ui.periodicMs = new QSpinBox(actionBox);
    ui.periodicMs->setRange(0, 86400000);
    ui.periodicMs->setSuffix(QStringLiteral(" ms"));
    auto* periodicRow = new QHBoxLayout;
    periodicRow->addWidget(ui.periodic, 1);
    periodicRow->addWidget(new QLabel(QCoreApplication::translate("MainWindow", "間隔"), actionBox));
    periodicRow->addWidget(ui.periodicMs);
    actions->addRow(QCoreApplication::translate("MainWindow", "定期送信"), periodicRow);
    ui.actionsError = ErrorLabel(actionBox, 1);
    actions->addRow(QString(), ui.actionsError);
    top->addWidget(actionBox);

    auto* previewBox = new QGroupBox(QCoreApplication::translate("MainWindow", "試し"), this);
    auto* preview = new QFormLayout(previewBox);
    // Bytes as the data views show them: one fixed-pitch face for the labels, the hex and the
    // text column alike, so that the UI font's fallback does not split a line into two faces.
    ui.sample = new QLineEdit(previewBox);
    ui.sample->setFont(bytesFont);
    ui.sample->setPlaceholderText(QCoreApplication::translate("MainWindow", "受信データ（応答と同じ書き方: 01 03 \"text\\r\\n\"）"));
    preview->addRow(QCoreApplication::translate("MainWindow", "受信データ"), ui.sample);
    ui.sampleError = ErrorLabel(previewBox, 1);
    preview->addRow(QString(), ui.sampleError);
    ui.preview = new QPlainTextEdit(previewBox);
    ui.preview->setReadOnly(true);
    ui.preview->setFont(bytesFont);
    ui.preview->setLineWrapMode(QPlainTextEdit::NoWrap); // a wrapped dump loses its columns
    ui.preview->setMinimumHeight(ui.preview->fontMetrics().lineSpacing() * 3);
    // Taller, it would take room from the rule editor above once it holds an answer.
    ui.preview->setMaximumHeight(ui.preview->fontMetrics().lineSpacing() * 7);
    preview->addRow(QCoreApplication::translate("MainWindow", "応答"), ui.preview);
    top->addWidget(previewBox);

    auto* bottom = new QHBoxLayout;
    ui.status = new QLabel(this);
    bottom->addWidget(ui.status, 1);
    ui.applyButton = new QPushButton(QCoreApplication::translate("MainWindow", "適用"), this);
    bottom->addWidget(ui.applyButton);
    top->addLayout(bottom);
    resize(860, 700);

    const auto changed = [this] {
        if (!showing) {
            FromEditors();
            Refresh();
        }
    };
    for (QCheckBox* c : {ui.on, ui.enabled, ui.ignoreCase, ui.anyLineEnd, ui.closeAfter, ui.consumeOnly})
        connect(c, &QCheckBox::toggled, this, changed);
    for (QLineEdit* e : {ui.greeting, ui.periodic, ui.sample})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (RuleField* e : {ui.match, ui.answer})
        connect(e, &QPlainTextEdit::textChanged, this, changed);
    for (QSpinBox* s : {ui.delay, ui.jitter, ui.periodicMs})
        connect(s, &QSpinBox::valueChanged, this, changed);
    connect(ui.kind, &QComboBox::currentIndexChanged, this, changed);
    connect(ui.list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!showing)
            Select(row);
    });
    connect(ui.add, &QPushButton::clicked, this, [this] {
        edited.rules.push_back(rules::RuleSettings{});
        fresh.push_back(1);
        Refresh();
        Select(int(edited.rules.size()) - 1);
    });
    connect(ui.remove, &QPushButton::clicked, this, [this] {
        if (selected < 0)
            return;
        edited.rules.erase(edited.rules.begin() + selected);
        fresh.erase(fresh.begin() + selected);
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
        std::swap(fresh[size_t(selected)], fresh[size_t(to)]);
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

// The preview depends on the clock and on datagrams(), which may have changed while the window was
// hidden, so it is worked out again at each show.
void TRulesForm::showEvent(QShowEvent* event) {
    Refresh();
    QWidget::showEvent(event);
}

void TRulesForm::closeEvent(QCloseEvent* event) {
    if (HasUnapplied()) {
        const auto answer = platform::ShowMessageBox(
            this, QCoreApplication::translate("MainWindow", "応答ルール").toStdString(),
            QCoreApplication::translate("MainWindow", "適用していない変更があります。\n適用しますか？")
                .toStdString(),
            platform::BoxIcon::Question, platform::BoxButtons::ApplyDiscardCancel,
            platform::BoxAnswer::Apply);
        if (answer == platform::BoxAnswer::Cancel) {
            event->ignore();
            return;
        }
        if (answer == platform::BoxAnswer::Apply)
            Apply();
        else
            ShowRules(applied); // what runs is what the window shows again
    }
    QWidget::closeEvent(event);
}

bool TRulesForm::HasUnapplied() const { return edited != applied; }

void TRulesForm::ShowRules(const rules::RuleSet& set) {
    edited = set;
    applied = set;
    fresh.assign(set.rules.size(), 0);
    appliedWithErrors = false;
    showing = true;
    ui.on->setChecked(set.on);
    ui.greeting->setText(Utf8(set.actions.greeting));
    ui.periodic->setText(Utf8(set.actions.periodic));
    ui.periodicMs->setValue(int(std::min<uint32_t>(set.actions.periodicMs, 86400000)));
    showing = false;
    selected = -1;
    Refresh();
    Select(edited.rules.empty() ? -1 : 0);
}

void TRulesForm::Apply() {
    if (apply)
        apply(edited);
    applied = edited;
    fresh.assign(edited.rules.size(), 0); // every mistake shows now, as the session lists it
    std::vector<rules::RuleError> errors;
    rules::ResponseRules::Compile(edited.rules, edited.actions, &errors);
    appliedWithErrors = !errors.empty();
    Refresh();
}

QString TRulesForm::RowText(int i) const {
    const rules::RuleSettings& r = edited.rules[size_t(i)];
    const QString kind = r.match.kind == rules::MatchKind::Hex
                             ? QCoreApplication::translate("MainWindow", "16進")
                             : QCoreApplication::translate("MainWindow", "テキスト");
    return QStringLiteral("%1%2: [%3] %4")
        .arg(r.enabled ? QString() : QCoreApplication::translate("MainWindow", "（無効）"))
        .arg(i + 1)
        .arg(kind, Utf8(r.match.text));
}

// Makes row the rule being edited, or none if it lies outside the list, and loads its values into
// the editors. selected changes before the editors do, so without showing the first setter to fire
// would make FromEditors write the previous rule's remaining values into this one.
void TRulesForm::Select(int row) {
    selected = row >= 0 && row < int(edited.rules.size()) ? row : -1;
    showing = true;
    ui.list->setCurrentRow(selected);
    // With no selection a default rule fills the editors, which are then disabled.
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
        const rules::RuleSettings before = r;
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
        if (r.match.text != before.match.text || r.answer != before.answer)
            fresh[size_t(selected)] = 0; // typed into: its mistakes show from now on
    }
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

    const platform::TextCode code = textCode ? textCode() : platform::TextCode::Cp932;
    std::vector<rules::RuleError> all;
    const auto compiled =
        rules::ResponseRules::Compile(edited.rules, edited.actions, &all, platform::EncoderOf(code));
    // A rule just added is not wrong before it is typed into.
    std::vector<rules::RuleError> errors;
    for (const rules::RuleError& e : all)
        if (e.rule < 0 || e.rule >= int(fresh.size()) || !fresh[size_t(e.rule)])
            errors.push_back(e);
    std::string matchError, answerError, actionsError;
    bool periodicWrong = false;
    for (const rules::RuleError& e : errors) {
        using Where = rules::RuleError::Where;
        if (e.rule >= 0 && e.rule < ui.list->count())
            ui.list->item(e.rule)->setForeground(QColor(0xc0, 0, 0));
        if (e.rule == selected && e.where == Where::Match)
            matchError = ShownRuleMessage(e.error);
        else if (e.rule == selected && e.where == Where::Answer)
            answerError = ShownRuleMessage(e.error);
        else if (e.where == Where::Greeting || e.where == Where::Periodic) {
            periodicWrong = e.where == Where::Periodic;
            actionsError = (periodicWrong ? QCoreApplication::translate("MainWindow", "定期送信: ")
                                          : QCoreApplication::translate("MainWindow", "接続時の送信: "))
                               .toStdString() +
                           ShownRuleMessage(e.error);
        }
    }
    ShowError(ui.matchError, ui.match, matchError);
    ShowError(ui.answerError, ui.answer, answerError);
    ShowError(ui.actionsError, ui.greeting, periodicWrong ? std::string() : actionsError);
    ShowError(ui.actionsError, ui.periodic, periodicWrong ? actionsError : std::string());
    ui.actionsError->setText(Utf8(actionsError));
    const bool unapplied = HasUnapplied();
    ui.applyButton->setEnabled(unapplied);
    QString status;
    if (errors.empty())
        status = QCoreApplication::translate("MainWindow", "ルール%1件").arg(edited.rules.size());
    else if (!unapplied && appliedWithErrors)
        status = QCoreApplication::translate(
                     "MainWindow", "誤りのある%1か所を除いて適用しました（赤のルールは応答しません）")
                     .arg(errors.size());
    else
        status = QCoreApplication::translate("MainWindow",
                                             "誤りが%1か所あります（誤りのあるルールは応答しません）")
                     .arg(errors.size());
    ui.status->setText(status);
    ui.status->setStyleSheet(errors.empty() ? QString() : QStringLiteral("color: #c00000;"));

    // The preview: what a fresh connection would answer to the sample, written as the selected
    // rule's answer is (text for a テキスト rule).
    const bool textSample = selected >= 0 && edited.rules[size_t(selected)].match.kind == rules::MatchKind::Text;
    ui.sample->setPlaceholderText(
        textSample ? QCoreApplication::translate("MainWindow", "受信データ（応答と同じ書き方: *IDN?\\r\\n）")
                   : QCoreApplication::translate("MainWindow",
                                                 "受信データ（応答と同じ書き方: 01 03 \"text\\r\\n\"）"));
    rules::ParseError sampleError;
    const auto sample = rules::CompileTemplate(ui.sample->text().toStdString(), -1, &sampleError,
                                               {.bareText = textSample, .encode = platform::EncoderOf(code)});
    ShowError(ui.sampleError, ui.sample, sample ? std::string() : ShownRuleMessage(sampleError));
    QStringList lines;
    if (sample && compiled) {
        rules::ConnectionState state;
        const QDateTime now = QDateTime::currentDateTime();
        const rules::RenderContext context{now.toMSecsSinceEpoch(), now.offsetFromUtc()};
        const std::vector<uint8_t> bytes = sample->Render(nullptr, state, context);
        const bool whole = datagrams && datagrams();
        for (const rules::RuleAnswer& a : rules::PreviewAnswers(compiled, bytes, context, whole)) {
            QString line = QCoreApplication::translate("MainWindow", "ルール%1: ").arg(a.rule + 1);
            if (!a.send)
                line += QCoreApplication::translate("MainWindow", "（応答せずに消費）");
            else
                line += QCoreApplication::translate("MainWindow", "%1バイト").arg(a.bytes.size());
            if (a.delayMs > 0)
                line += QCoreApplication::translate("MainWindow", "  （%1 ms後）").arg(a.delayMs);
            if (a.close)
                line += QCoreApplication::translate("MainWindow", "  （切断）");
            lines << line;
            if (a.send)
                lines << DumpRows(a.bytes, code);
        }
        if (lines.isEmpty() && !bytes.empty())
            lines << QCoreApplication::translate("MainWindow", "（応答なし）");
    }
    ui.preview->setPlainText(lines.join('\n'));
}
