#pragma once
// A selector that tells its owner before its list opens.
#include <QComboBox>
#include <functional>

class DropDownBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    void showPopup() override {
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
};
