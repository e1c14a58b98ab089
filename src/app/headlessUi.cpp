#include "app/headlessUi.h"

#include <QCoreApplication>

#include "engine/session.h"
#include "engine/udpConnection.h"
#include "log/logCsv.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

HeadlessLog::HeadlessLog(LogModel& m, int fd) : model(m), out(fd) {
    if (!IsOn())
        return;
    model.SetRecording(true);
    model.AddObserver(*this);
}

HeadlessLog::~HeadlessLog() {
    model.RemoveObserver(*this);
}

bool HeadlessLog::WriteHeader() {
    if (!IsOn())
        return true;
    out.Rows() += LogCsvHeader();
    out.EndRows();
    told = !out.Flush(); // the caller tells
    return !told;
}

// The lines of one event's records end together.
void HeadlessLog::LogAppended(size_t first, size_t count) {
    if (out.Failed())
        return;
    model.Store().Visit(first, first + count,
                        [this](const LogStore::Row& row) { AppendLogCsvLine(out.Rows(), row); });
    out.EndRows();
}

bool HeadlessLog::Flush() {
    // Every record is in the rows now. Clearing gives the store's memory back to the system,
    // which costs, so the written records go in batches rather than every pass.
    if (model.Size() >= kKeptRecords)
        model.Clear();
    if (out.Flush() || told)
        return !out.Failed();
    told = true; // told once; the run goes on without its log
    std::fputs(
        (QCoreApplication::translate("Headless", "ログを書き込めません。以降の記録は書き出しません") + '\n')
            .toUtf8()
            .constData(),
        stderr);
    return false;
}

HeadlessUi::HeadlessUi(const Session& session, LogModel& log) : session(session), log(log) {}

bool HeadlessUi::IsChannelLineSelected(int i) const {
    return IsChannelInUse(session, i);
}

bool HeadlessUi::AnyClient() const {
    for (int i = 0, n = session.Connection().channelCount; i < n; ++i)
        if (IsChannelInUse(session, i))
            return true;
    return false;
}

void HeadlessUi::TellNotice(const QString& text) {
    std::fputs((text + '\n').toUtf8().constData(), stderr);
}
