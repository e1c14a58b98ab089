#pragma once
// A one-line box that takes digits and control keys only; its owner's exit rule runs when
// the box loses the focus and when Enter is typed.
#include <QLineEdit>
#include <functional>

class NumberBox : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberBox(QWidget* parent = nullptr);
    std::function<void()> onExit;
    // A typed '-', which the box itself refuses; answers whether the owner used the key.
    std::function<bool()> onMinus;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
