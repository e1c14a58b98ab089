/*
 * Runs an editable combo box that tidies and remembers its text. Keys and focus changes can come
 * through the combo box or through its line edit, so both routes lead to the same two helpers,
 * TakeKey and ApplyExit. An entry that joins the list may also join a history the box does not
 * own.
 */
#include "widgets/addressBox.h"

#include <QEvent>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

bool IsBlankOrControl(QChar c) {
    const char16_t u = c.unicode();
    return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

// The loops stop where the two ends meet, so text of blanks alone gives an empty string. "\t
// host\r\n" has 8 characters: from stops at 2, to at 6, and mid(2, 4) is "host".
QString TrimBlanksAndControls(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && IsBlankOrControl(text[from]))
        ++from;
    while (to > from && IsBlankOrControl(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

AddressBox::AddressBox(Kind k, QWidget* parent) : QComboBox(parent), kind(k) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->installEventFilter(this);
    // Pasted text obeys the port's rule as typed keys do.
    if (kind == Kind::Port)
        lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

void AddressBox::ApplyExit() {
    const QString text = TrimBlanksAndControls(currentText());
    setEditText(text);
    if (findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    addItem(text);
    setEditText(text);
    // Reached only for text new to the list, so confirming the same address twice in a row adds it
    // to the history once.
    if (kind == Kind::Address && history && !text.isEmpty())
        history->append(text);
}

void AddressBox::AppendKeepingText(const QStringList& items) {
    const QString text = currentText();
    addItems(items);
    setEditText(text);
}

void AddressBox::showPopup() {
    if (onDropDown)
        onDropDown();
    QComboBox::showPopup();
}

bool AddressBox::TakeKey(QKeyEvent* key) {
    // Enter counts as used up, so it does not go on to a dialog's default button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        ApplyExit();
        return true;
    }
    if (kind == Kind::Port) {
        const QString t = key->text();
        // 'a' (97) is swallowed, '7' goes on, and so do arrow keys, whose text is empty.
        if (!t.isEmpty() && t[0].unicode() >= 32 && !(t[0] >= '0' && t[0] <= '9'))
            return true; // only digits and control keys reach the port box
    }
    return false;
}

void AddressBox::keyPressEvent(QKeyEvent* event) {
    if (TakeKey(event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void AddressBox::focusOutEvent(QFocusEvent* event) {
    // Not while the box's own list takes the focus: the user is still choosing.
    if (!view()->isVisible())
        ApplyExit();
    QComboBox::focusOutEvent(event);
}

bool AddressBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::FocusOut) {
            ApplyExit();
        } else if (event->type() == QEvent::KeyPress) {
            if (TakeKey(static_cast<QKeyEvent*>(event)))
                return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
