#include "app/headlessUi.h"

#include "engine/session.h"
#include "log/logCsv.h"

#include <QTime>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// The CSV's time with its date, as the log window's export writes it.
QString Now() {
    const LogClock now = LogNow();
    return LogDateTimeText(now.day, LogTimeText(QTime::fromMSecsSinceStartOfDay(now.msOfDay)));
}

} // namespace

HeadlessLog::HeadlessLog(int fd) : out(fd) {}

bool HeadlessLog::WriteHeader() {
    if (!IsOn())
        return true;
    out.Rows() += LogCsvHeader();
    out.EndRows();
    told = !out.Flush(); // the caller tells
    return !told;
}

void HeadlessLog::Add(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, bool serverMode,
                      const QString& addressText, const QString& peerAddress) {
    if (!IsOn() || type > LOG_SERVER_LOST)
        return;
    QString sourceText, peer;
    if (type == LOG_START || type == LOG_STOP || type == LOG_ERROR || type == LOG_SERVER_LOST)
        sourceText = serverMode ? QStringLiteral("サーバモード") : addressText;
    else if (type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT)
        peer = peerAddress;
    AppendLogCsv(out.Rows(), type, channel, count, bytes, Now(), sourceText, peer);
    out.EndRows();
}

void HeadlessLog::AddNotice(const QString& text) {
    if (!IsOn())
        return;
    AppendLogCsv(out.Rows(), LOG_NOTICE, -1, 0, nullptr, Now(), text, {});
    out.EndRows();
}

bool HeadlessLog::Flush() {
    if (out.Flush() || told)
        return !out.Failed();
    told = true; // told once; the run goes on without its log
    std::fputs("ログを書き込めません。以降の記録は書き出しません\n", stderr);
    return false;
}

HeadlessUi::HeadlessUi(const Session& session, HeadlessLog& log) : session(session), log(log) {}

bool HeadlessUi::IsChannelLineSelected(int i) const {
    return session.mainServer.IsSlotInUse(i);
}

void HeadlessUi::AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) {
    const QString peer = (type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT) && channel >= 0
                             ? QString::fromLatin1(session.mainServer.PeerAddress(channel))
                             : QString();
    log.Add(type, channel, count, bytes, session.Connection().serverMode, session.Connection().address, peer);
}

bool HeadlessUi::AnyClient() const {
    for (int i = 0, n = session.Connection().channelCount; i < n; ++i)
        if (session.mainServer.IsSlotInUse(i))
            return true;
    return false;
}
