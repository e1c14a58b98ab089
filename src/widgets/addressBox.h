#pragma once
// The editable drop-down boxes of a connection's address and port (main window, settings
// dialog): the text is trimmed and kept in the list when the user leaves the box or presses
// Enter; the port form takes only digits and control keys.
#include <QComboBox>
#include <QStringList>
#include <functional>

// Removes blanks and control characters from both ends, nothing else (an ideographic space
// or a character inside the text stays).
QString TrimBlanksAndControls(const QString& text);

class AddressBox : public QComboBox {
    Q_OBJECT
public:
    enum class Kind { Address, Port };
    explicit AddressBox(Kind kind, QWidget* parent = nullptr);

    // Where confirmed addresses are appended (the owner's history); null keeps none.
    void SetHistory(QStringList* list) { history = list; }
    // Runs before the list opens, so the owner can refill it.
    std::function<void()> onDropDown;

    // The exit rule: trim, put the text back, append it to the list when no item equals it
    // exactly, and to the history when it is a non-empty address.
    void ApplyExit();
    // Appends items to the list without changing the box's text (an editable box would take
    // the first item as its text when its list was empty).
    void AppendKeepingText(const QStringList& items);

    void showPopup() override;

protected:
    // Keys typed into the box reach the combo box, which hands them to its line edit
    // directly, past any event filter there: the rules run here, and in the filter for keys
    // sent to the line edit itself.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the key was used up by the box's rules.
    bool TakeKey(QKeyEvent* key);

    Kind kind;
    QStringList* history = nullptr;
};
