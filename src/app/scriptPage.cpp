#include "app/scriptPage.h"

#include "engine/scriptAnswers.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWatchMs = 250;
const QString kFilter =
    QCoreApplication::translate("MainWindow", "Luaスクリプト (*.lua);;全てのファイル (*)");

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string Bytes(const QString& s) {
    const QByteArray b = s.toUtf8();
    return {b.constData(), size_t(b.size())};
}

} // namespace

ScriptPage::ScriptPage(QWidget* parent) : QWidget(parent), watch(new QTimer(this)) {
    auto* top = new QVBoxLayout(this);
    auto* files = new QHBoxLayout;
    ui.load = new QPushButton(QCoreApplication::translate("MainWindow", "読込..."), this);
    ui.save = new QPushButton(QCoreApplication::translate("MainWindow", "保存..."), this);
    files->addWidget(ui.load);
    files->addWidget(ui.save);
    files->addStretch(1);
    top->addLayout(files);

    ui.editor = new QPlainTextEdit(this);
    ui.editor->setFont(platform::JapaneseFixedFont(12));
    ui.editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.editor->setTabStopDistance(4 * ui.editor->fontMetrics().horizontalAdvance(' '));
    ui.editor->setPlaceholderText(
        QStringLiteral("-- Lua 5.4: on_connect(conn), on_data(conn, bytes), on_close(conn)"));
    top->addWidget(ui.editor, 1);

    auto* errorBox = new QGroupBox(QCoreApplication::translate("MainWindow", "実行時のエラー"), this);
    auto* errorLayout = new QVBoxLayout(errorBox);
    ui.errors = new QPlainTextEdit(errorBox);
    ui.errors->setReadOnly(true);
    ui.errors->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.errors->setMaximumHeight(90);
    errorLayout->addWidget(ui.errors);
    top->addWidget(errorBox);

    auto* bottom = new QHBoxLayout;
    ui.status = new QLabel(this);
    ui.status->setWordWrap(true);
    bottom->addWidget(ui.status, 1);
    ui.applyButton = new QPushButton(QCoreApplication::translate("MainWindow", "適用"), this);
    ui.applyButton->setEnabled(false);
    bottom->addWidget(ui.applyButton);
    top->addLayout(bottom);

    connect(ui.editor, &QPlainTextEdit::textChanged, this,
            [this] { ui.applyButton->setEnabled(HasUnapplied()); });
    connect(ui.applyButton, &QPushButton::clicked, this, &ScriptPage::Apply);
    connect(ui.load, &QPushButton::clicked, this, &ScriptPage::Load);
    connect(ui.save, &QPushButton::clicked, this, &ScriptPage::Save);
    connect(watch, &QTimer::timeout, this, &ScriptPage::ShowErrors);
    watch->setInterval(kWatchMs);
}

void ScriptPage::SetNeeds(Needs n) {
    needs = std::move(n);
}

void ScriptPage::ShowScript(const std::string& text) {
    applied = Utf8(text);
    ui.editor->setPlainText(applied);
    ui.status->clear();
    MarkLine(0);
    ui.applyButton->setEnabled(false);
}

bool ScriptPage::HasUnapplied() const {
    return ui.editor->toPlainText() != applied;
}

int ScriptPage::ErrorLine(const std::string& message) {
    if (message.rfind("script:", 0) != 0)
        return 0;
    const char* digits = message.c_str() + 7;
    char* end = nullptr;
    const long line = std::strtol(digits, &end, 10);
    return end != digits && *end == ':' && line > 0 && line < INT32_MAX ? int(line) : 0;
}

void ScriptPage::Apply() {
    const QString text = ui.editor->toPlainText();
    std::string message;
    const bool ok = !needs.apply || needs.apply(Bytes(text), &message);
    applied = text;
    ui.applyButton->setEnabled(false);
    ShowOutcome(ok, message);
}

void ScriptPage::ShowOutcome(bool ok, const std::string& message) {
    ui.status->setText(Utf8(message));
    ui.status->setStyleSheet(ok ? QString() : QStringLiteral("color: #c00000;"));
    const int line = ok ? 0 : ErrorLine(message);
    MarkLine(line);
    if (line > 0) {
        QTextCursor at(ui.editor->document()->findBlockByNumber(line - 1));
        ui.editor->setTextCursor(at);
        ui.editor->centerCursor();
    }
    // An error of this apply is no error of the running script.
    if (needs.errorCount)
        errorsShown = needs.errorCount();
}

void ScriptPage::MarkLine(int line) {
    QList<QTextEdit::ExtraSelection> marks;
    if (line > 0) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(0xff, 0xe0, 0xe0));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(ui.editor->document()->findBlockByNumber(line - 1));
        marks << mark;
    }
    ui.editor->setExtraSelections(marks);
}

void ScriptPage::ShowErrors() {
    if (!needs.errorCount || !needs.errors || needs.errorCount() == errorsShown)
        return;
    errorsShown = needs.errorCount();
    const std::vector<std::string> all = needs.errors();
    QStringList lines;
    for (const std::string& e : all)
        lines << Utf8(e);
    ui.errors->setPlainText(lines.join('\n'));
    ui.errors->moveCursor(QTextCursor::End);
    if (!all.empty())
        MarkLine(ErrorLine(all.back()));
}

void ScriptPage::showEvent(QShowEvent* event) {
    ShowErrors();
    watch->start();
    QWidget::showEvent(event);
}

void ScriptPage::hideEvent(QHideEvent* event) {
    watch->stop(); // nothing wakes the program while the page is not shown
    QWidget::hideEvent(event);
}

void ScriptPage::Load() {
    const QString path = needs.chooseFile ? needs.chooseFile(false)
                                          : QFileDialog::getOpenFileName(this, QString(), QString(), kFilter);
    if (path.isEmpty())
        return;
    std::string text, problem;
    if (!ReadScriptFile(QFile::encodeName(path).toStdString(), text, &problem)) {
        platform::ShowMessageBox(this, QCoreApplication::translate("MainWindow", "エラー").toStdString(),
                                 problem, platform::BoxIcon::Error);
        return;
    }
    ui.editor->setPlainText(Utf8(text)); // to be applied
}

void ScriptPage::Save() {
    const QString path = needs.chooseFile ? needs.chooseFile(true)
                                          : QFileDialog::getSaveFileName(this, QString(), QString(), kFilter);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray bytes = ui.editor->toPlainText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        platform::ShowMessageBox(this, QCoreApplication::translate("MainWindow", "エラー").toStdString(),
                                 QCoreApplication::translate("MainWindow", "スクリプトを'%1'に保存できません")
                                     .arg(path)
                                     .toStdString(),
                                 platform::BoxIcon::Error);
}
