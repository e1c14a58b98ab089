#pragma once
// The communication log window: shows the log store as one coloured line per record and
// clears it. Callers record (AddLog) only while this window is visible.
#include "log/logRecords.h"

#include <QWidget>

#include <functional>
#include <vector>

class QListView;
class QPushButton;
class QPainter;
class LogListModel;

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
    const std::vector<SOCKETDATA>& Records() const { return logRecords; }
    void Button1Click(); // "ログクリア"
    // Draws item i into painter/rect exactly as the list does (used by the list's delegate and by tests).
    void ListBox1DrawItem(QPainter& painter, int index, const QRect& rect, bool focused, bool selected) const;

    QListView* ListBox1;
    QWidget* Panel1;
    QPushButton* Button1;

protected:
    void closeEvent(QCloseEvent* e) override; // FormClose

private:
    std::vector<SOCKETDATA> logRecords; // the log store; record i is list item i
    LogListModel* listModel;            // a view of logRecords, never a copy
    LogSources sources;
};
