#pragma once
// The send window: the bytes the user types, in one of the three view modes, and the
// send button. Lives docked in the main window; closing it docks it back.
#include "data/byteBuffer.h"

#include "data/windows/dockedDataWindow.h"
#include <functional>

class EngineUi;
class QComboBox;
class QLabel;
class QPushButton;
class QtDataEditor;

class TSendForm : public DockedDataWindow {
    Q_OBJECT
public:
    explicit TSendForm(QWidget* parent = nullptr);
    void SetEngine(EngineUi* ui);

    int ViewMode() const;
    // Puts the selector to mode and shows sendBuffer in it (a project load does this).
    void ShowSendBufferIn(int mode);

    void ShowInsertMode();
    void ComboBox1Select(int index);
    void Button1Click();
    void Button2Click();
    void Memo1KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Memo1KeyPress(QChar& ch);
    void Memo1Change();

    bool insertMode = true;
    int lastViewMode = 0;

    QLabel* Panel1;
    QComboBox* ComboBox1;
    QPushButton* Button2;
    QtDataEditor* Memo1;
    QPushButton* Button1;

private:
    EngineUi* engine = nullptr;
};
