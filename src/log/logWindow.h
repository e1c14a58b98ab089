#pragma once
// The communication log window: shows the log store as one coloured line per record, clears
// it and saves it as CSV. Callers record (AddLog) only while this window is visible.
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
    // the list follows its end and was scrolled to it.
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
    void EnsureVisible(int row);
    void UpdateRow(int row);

    DrawItem drawItem;
    int rows = 0;
    int current = -1;
    bool followsEnd = false;
    bool followPending = false; // rows came while at the end: the view moves to the end soon
    QBasicTimer followTimer;
};

// What AddLog needs of the rest of the system.
struct LogSources {
    std::function<bool()> isServerMode;      // main window's "サーバモード" radio button
    std::function<QString()> addressText;    // main window's address box text
    std::function<QString(int)> peerAddress; // mainServer.PeerAddress(channel)
    std::function<void()> closed;            // main window unchecks "ログ開始", raises its tool button
};

class TLogForm : public QWidget {
public:
    explicit TLogForm(QWidget* parent = nullptr);
    ~TLogForm() override;

    void SetSources(LogSources sources);
    // Appends the records of one event; bytes are borrowed for the call.
    void AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes);
    // Appends one notice record (a communication event's box taken into the log); recorded
    // whether or not the window is visible, so an unattended run keeps its events.
    void AddNotice(const QString& text);
    // The records, each made by value from the store when asked for.
    size_t RecordCount() const { return store.Size(); }
    SOCKETDATA Record(size_t i) const { return store.Record(i); }
    LogRecordsView Records() const { return LogRecordsView(store); }
    const LogStore& Store() const { return store; }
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

    LogListBox* ListBox1;
    QWidget* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void closeEvent(QCloseEvent* e) override; // FormClose

private:
    LogStore store; // record i is list row i
    LogSources sources;
};
