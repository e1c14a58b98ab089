/*
 * Filters typed keys before QLineEdit sees them and runs the owner's callbacks, each of which may
 * be left unset.
 */
#include "widgets/numberBox.h"

#include <QKeyEvent>

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent) {}

void NumberBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onExit)
            onExit();
        return;
    }
    const QString t = event->text();
    if (t == QLatin1String("-") && onMinus && onMinus())
        return;
    // Control characters below 32, such as backspace, and keys without text, such as the arrows,
    // still get through.
    if (!t.isEmpty() && t[0].unicode() >= 32 && !(t[0] >= '0' && t[0] <= '9'))
        return;
    QLineEdit::keyPressEvent(event);
}

void NumberBox::focusOutEvent(QFocusEvent* event) {
    if (onExit)
        onExit();
    QLineEdit::focusOutEvent(event);
}
