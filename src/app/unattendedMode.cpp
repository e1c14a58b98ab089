#include "app/unattendedMode.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>

namespace {
// A burst of a thousand events in one pass must not lay the note out a thousand times.
constexpr int kNoteRefreshMs = 40;

QString OneLine(QString text) {
    // The pair goes first, or "a\r\nb" would become "a", two spaces and "b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}
} // namespace

UnattendedMode::UnattendedMode(QLabel& note) : note(note) {
    note.hide();
    previous = platform::SetCommEventSink([this](const platform::BoxRequest& box) { return Take(box); });
}

UnattendedMode::~UnattendedMode() {
    platform::SetCommEventSink(std::move(previous));
}

QString UnattendedMode::NoticeText(const platform::BoxRequest& box) {
    return OneLine(QString::fromStdString(box.caption) + u':' + QString::fromStdString(box.text));
}

void UnattendedMode::SetOn(bool wanted) {
    if (wanted == on)
        return;
    on = wanted;
    Restart();
}

void UnattendedMode::SetDeviceBoxesShown(bool shown) {
    if (shown == deviceBoxesShown)
        return;
    deviceBoxesShown = shown;
    Restart();
}

bool UnattendedMode::TakesEvents() const {
    return on || (!deviceBoxesShown && deviceAnswering && deviceAnswering());
}

void UnattendedMode::Restart() {
    count = 0;
    latest.clear();
    latestTime.clear();
    latestText.clear();
    note.setVisible(on);
    ScheduleNote();
}

QString UnattendedMode::NoteText() const {
    if (on)
        return count == 0 ? QCoreApplication::translate("MainWindow", "無人運転中")
                          : QCoreApplication::translate("MainWindow", "無人運転 %1件 %2 %3")
                                .arg(count)
                                .arg(latestTime, latestText);
    if (count == 0)
        return QString();
    return QCoreApplication::translate("MainWindow", "応答中 %1件 %2 %3")
        .arg(count)
        .arg(latestTime, latestText);
}

bool UnattendedMode::Take(const platform::BoxRequest& box) {
    if (!TakesEvents())
        return false;
    const QString text = NoticeText(box);
    if (notice)
        notice(text);
    ++count;
    latestTime = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    latestText = OneLine(QString::fromStdString(box.text)); // the caption is in the log
    latest = latestTime + u' ' + text;
    if (!note.isVisible())
        note.show();
    ScheduleNote();
    return true;
}

void UnattendedMode::ScheduleNote() {
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(kNoteRefreshMs, this, [this] {
        refreshPending = false;
        const QString text = NoteText();
        note.setToolTip(count > 0 ? QCoreApplication::translate("MainWindow",
                                                                "最後の出来事: %1\n全件は通信ログにあります")
                                        .arg(latest)
                                  : text);
        const QString shown = note.fontMetrics().elidedText(text, Qt::ElideRight, note.contentsRect().width());
        if (note.text() != shown)
            note.setText(shown);
    });
}
