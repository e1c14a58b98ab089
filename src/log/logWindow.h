#pragma once
// The communication log window: a view of the log model, one coloured line per record; it
// clears the model and saves it as CSV. The model records while this window is shown.
#include "log/logModel.h"
#include "log/logRecords.h"
#include "log/logStore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QFileDialog;
class QPushButton;
class QPainter;

// An owner-drawn list of fixed-height rows that holds no items: it knows the row count and asks its
// draw routine for the visible rows only, so appending costs the same at any length.
// Single selection: the current (focus) row is the selected row.
class LogListBox : public QAbstractScrollArea {
public:
    using DrawItem = std::function<void(QPainter&, int row, const QRect&, bool focused, bool selected)>;
    static constexpr int kRowHeight = 16;

    explicit LogListBox(QWidget* parent = nullptr);

    void SetDrawItem(DrawItem draw) { drawItem = std::move(draw); }
    // Adds n rows at the end; the selection stays, and so does the scroll position unless
    // the list follows its end and was scrolled to it. The row count follows at once, the
    // scroll bar's range when the event loop turns (or a call here needs it).
    void Append(int n);
    // While on, a list scrolled to its end stays at its end as rows are appended (it moves at
    // most every kFollowMs, so that traffic does not pay a scroll per pass); scrolled further
    // up, it stays where the reader is.
    void SetFollowsEnd(bool on) { followsEnd = on; }
    static constexpr int kFollowMs = 40;
    // No rows, no selection, scrolled to the top.
    void Clear();

    int RowCount() const { return rows; }
    int CurrentRow() const { return current; } // -1: none
    // Makes row current and selected (-1 clears), scrolling it into view.
    void SetCurrentRow(int row);
    bool IsSelected(int row) const { return row >= 0 && row == current; }
    int TopRow() const;
    void SetTopRow(int row);
    void ScrollToBottom();
    // Rows that fit the viewport completely (at least 1).
    int PageRows() const;
    // Where row is drawn, in viewport coordinates.
    QRect RowRect(int row) const;
    // The row under a viewport point, -1 for none.
    int RowAt(QPoint pos) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void UpdateScrollBar();
    void Settle(); // the appends since the last turn of the event loop reach the scroll bar
    void EnsureVisible(int row);
    void UpdateRow(int row);

    DrawItem drawItem;
    int rows = 0;
    int current = -1;
    bool followsEnd = false;
    bool followPending = false; // rows came while at the end: the view moves to the end soon
    QBasicTimer followTimer;
    int pendingRows = 0, pendingFirst = 0; // appended, not yet on the scroll bar
    bool pendingAtEnd = false;             // the list was at its end before them
    QBasicTimer settleTimer;
};

class TLogForm : public QWidget, private LogObserver {
public:
    // model outlives the window.
    explicit TLogForm(LogModel& model, QWidget* parent = nullptr);
    ~TLogForm() override;

    LogModel& Model() const { return model; }
    // The peer's code page: the characters column reads every record in it.
    void SetTextCode(platform::TextCode code);
    // Called when the user closes the window (the main window unchecks "ログ開始").
    void SetClosedHandler(std::function<void()> handler) { closed = std::move(handler); }
    // The model's records, each made by value from its store when asked for.
    size_t RecordCount() const { return model.Size(); }
    SOCKETDATA Record(size_t i) const { return model.Record(i); }
    LogRecordsView Records() const { return model.Records(); }
    const LogStore& Store() const { return model.Store(); }
    void Button1Click(); // "ログクリア"
    // "ログ保存": asks for a file name and saves the records there as CSV; a failure shows an
    // error box and leaves an earlier file as it was.
    void Button2Click();
    // Saves the records as CSV to path without asking; false on failure (no box).
    bool SaveCsv(const QString& path, int* error = nullptr) const;
    // Sets up the save dialog: caption, CSV filter, default suffix .csv.
    static void ConfigureSaveDialog(QFileDialog& dialog);
    // Tests answer the save dialog here; unset, the real dialog runs. Empty answer: cancelled.
    std::function<QString()> saveDialog;
    // Draws item i into painter/rect exactly as the list does (the list's draw routine, also used by tests).
    void ListBox1DrawItem(QPainter& painter, int index, const QRect& rect, bool focused, bool selected) const;

    // Left edges of the channel, event and character columns: at least the classic 80, 120 and
    // 370, and as wide as the list's font needs for a time, "ch:999" and 16 hex bytes.
    struct Columns {
        int channel, event, ascii;
    };
    const Columns& ColumnEdges() const { return columns; }

    LogListBox* ListBox1;
    QWidget* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void closeEvent(QCloseEvent* e) override; // FormClose
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void LogAppended(size_t first, size_t count) override;
    void LogCleared() override;

    LogModel& model; // record i is list row i
    Columns columns{kLogColumnChannel, kLogColumnEvent, kLogColumnAscii};
    std::function<void()> closed;
};
