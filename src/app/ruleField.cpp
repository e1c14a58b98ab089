#include "app/ruleField.h"

#include <QKeyEvent>
#include <QMimeData>

RuleField::RuleField(int lines, const QFont& font, QWidget* parent) : QPlainTextEdit(parent) {
    setFont(font);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    const int frame = 2 * frameWidth() + int(document()->documentMargin() * 2) + contentsMargins().top() +
                      contentsMargins().bottom();
    setFixedHeight(fontMetrics().lineSpacing() * lines + frame);
}

void RuleField::setText(const QString& text) {
    if (text != toPlainText())
        setPlainText(text);
}

void RuleField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore(); // for the window, as a one-line field leaves it
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void RuleField::insertFromMimeData(const QMimeData* source) {
    QString text = source->text();
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    insertPlainText(text);
}
