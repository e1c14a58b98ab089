#pragma once
// The unattended mode of the main window: while it is on, the boxes of communication events
// (those raised while an idle pass serves the connections) become notice records in the log
// and a note in the status bar, so that no event waits for a click and traffic goes on.
// Boxes that answer a command of the user stay boxes. While a device simulation answers (the
// device query), its events are taken so too, unless the user asked for their boxes.
#include "platform/messageBox.h"

#include <QObject>
#include <QString>
#include <functional>

class QLabel;

class UnattendedMode : public QObject {
public:
    // note: the status bar label it writes; hidden while nothing is taken.
    explicit UnattendedMode(QLabel& note);
    ~UnattendedMode() override; // gives the sink back

    // Where the events go as log records (the log model's AddNotice).
    void SetNoticeTarget(std::function<void(const QString&)> target) { notice = std::move(target); }
    // Whether a device simulation answers now; asked at each event.
    void SetDeviceQuery(std::function<bool()> answering) { deviceAnswering = std::move(answering); }

    // Switching on takes the communication events' boxes; switching off gives them back and
    // clears the note and its count.
    void SetOn(bool on);
    bool IsOn() const { return on; }
    // On: a device simulation's events are boxes again (off by default). Clears the count too.
    void SetDeviceBoxesShown(bool shown);
    bool DeviceBoxesShown() const { return deviceBoxesShown; }
    // Whether an event now becomes a notice rather than a box.
    bool TakesEvents() const;
    int EventCount() const { return count; }
    // What the note says (its label catches up within a few tens of milliseconds).
    QString NoteText() const;

    // A box as one log row: "caption:message", line breaks as spaces.
    static QString NoticeText(const platform::BoxRequest& box);

private:
    bool Take(const platform::BoxRequest& box);
    void Restart();
    void ScheduleNote();

    QLabel& note;
    std::function<void(const QString&)> notice;
    std::function<bool()> deviceAnswering;
    platform::CommEventSink previous;
    bool on = false;
    bool deviceBoxesShown = false;
    bool refreshPending = false;
    int count = 0;
    // The last event: its time, its message on one line, and "time caption:message".
    QString latestTime, latestText, latest;
};
