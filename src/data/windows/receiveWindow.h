#pragma once
// The receive window: shows the selected channel's received bytes in one of the three
// view modes. Lives docked in the main window; closing it docks it back.
#include "data/byteBuffer.h"
#include "widgets/dockedDataWindow.h"

#include <QStringList>
#include <cstddef>
#include <functional>

class BufferView;
class DataEditor;
class TextEditor;

// What the window needs of the rest of the system.
struct ReceiveWindowNeeds {
    std::function<ByteBuffer*()> shownBuffer;      // the selected channel's block; null when none
    std::function<void(size_t)> showReceivedCount; // the status bar's received-byte count
};

class TReceiveForm : public DockedDataWindow {
    Q_OBJECT
public:
    explicit TReceiveForm(QWidget* parent = nullptr);
    void SetNeeds(ReceiveWindowNeeds n) { needs = std::move(n); }

    int ViewMode() const;
    // Selects a mode as the selector does: a change draws the shown block again in it.
    void SetViewMode(int mode);
    DataEditor& View();
    QString Title() const;
    void SetTitle(const QString& text);
    // Appends received text at the end and keeps the end in sight.
    void Append(const QString& text);
    // The shown block grew from shownBefore bytes to its size: shows the new bytes at the end
    // and keeps the end in sight. The read-only view draws them from the block; the editable
    // editor gets their text.
    void Received(const ByteBuffer& block, size_t shownBefore);
    // Shows a block in the current view mode (a loaded file, a redraw). The read-only view
    // draws from the block from then on: a caller that rewrites it shows it again.
    void ShowBlock(const ByteBuffer& block);
    void SetFileDropHandler(std::function<void(const QStringList&)> handler);

    // The settings dialog's options. Read-only is the fast view; cleared, an editable editor
    // takes its place holding the same text, and received data goes on arriving in it.
    bool WordWrap() const;
    void SetWordWrap(bool wrap);
    bool IsReadOnly() const { return editable == nullptr || !editableShown; }
    void SetReadOnly(bool readOnly);

    // The selector's choice: the shown block is drawn again in the mode.
    void SelectViewMode(int mode) { ComboBox1Select(mode); }
    // "データクリア": empties the shown channel's block.
    void ClearData() { Button1Click(); }

    struct Controls {
        QLabel* Panel1;
        QComboBox* ComboBox1;
        QPushButton* Button1;
        BufferView* Memo1; // read-only, drawn from the shown block
    };
    // The editable editor while "編集禁止" is cleared, else null.
    TextEditor* EditableEditor() const { return editableShown ? editable : nullptr; }
    const Controls& TestControls() const { return ui; }

private Q_SLOTS:
    void ComboBox1Select(int index);
    void Button1Click();

private:
    DataEditor& Active();

    Controls ui;
    ReceiveWindowNeeds needs;
    TextEditor* editable = nullptr; // made on first use
    bool editableShown = false;
    std::function<void(const QStringList&)> dropHandler;
};
