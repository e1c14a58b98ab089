#pragma once
// The send window: the bytes the user types, in one of the three view modes, and the
// send button. Lives docked in the main window; closing it docks it back.
#include "data/byteBuffer.h"
#include "widgets/dockedDataWindow.h"

#include <QStringList>
#include <functional>

class DataEditor;
class TextEditor;

// What the window needs of the rest of the system.
struct SendWindowNeeds {
    ByteBuffer* sendBuffer = nullptr;                   // the block the editor's text is parsed into
    std::function<void()> send;                         // sends sendBuffer to the selected channels
    std::function<void(bool insert)> showInsertMode;    // the status bar's "挿入"/"上書"
};

class TSendForm : public DockedDataWindow {
    Q_OBJECT
public:
    explicit TSendForm(QWidget* parent = nullptr);
    void SetNeeds(SendWindowNeeds n);

    int ViewMode() const;
    DataEditor& Editor();
    // Puts the selector to mode and shows the send block in it (a project load does this).
    void ShowSendBufferIn(int mode);
    // Shows the send block again in the current mode (after a file load).
    void ShowSendBuffer();
    void SetSendEnabled(bool on);
    bool WordWrap() const;
    void SetWordWrap(bool wrap);
    bool IsInsertMode() const { return insertMode; }
    int LastViewMode() const { return lastViewMode; }
    void SetFileDropHandler(std::function<void(const QStringList&)> handler);

    void ShowInsertMode();
    // The selector's choice: the editor's text is taken in the old mode and shown in the new.
    void SelectViewMode(int mode) { ComboBox1Select(mode); }
    // "送信": the editor's text into the send block, and out to the selected channels.
    void Send() { Button1Click(); }
    // "データクリア"
    void ClearData() { Button2Click(); }
    void Memo1KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Memo1KeyPress(QChar& ch);
    void Memo1Change();

    struct Controls {
        QLabel* Panel1;
        QComboBox* ComboBox1;
        QPushButton* Button2;
        TextEditor* Memo1;
        QPushButton* Button1;
    };
    const Controls& TestControls() const { return ui; }

private Q_SLOTS:
    void ComboBox1Select(int index);
    void Button1Click();
    void Button2Click();

private:
    Controls ui;
    SendWindowNeeds needs;
    ByteBuffer ownBuffer; // until the needs arrive
    bool insertMode = true;
    int lastViewMode = kViewHex;
};
