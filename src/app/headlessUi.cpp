#include "app/headlessUi.h"

#include "engine/session.h"
#include "log/logCsv.h"

#include <QTime>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

QString Now() {
    return LogTimeText(QTime::currentTime());
}

} // namespace

HeadlessLog::HeadlessLog(int fd) : fd(fd) {}

void HeadlessLog::Add(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, bool serverMode,
                      const QString& addressText, const QString& peerAddress) {
    if (!IsOn() || type > LOG_SERVER_LOST)
        return;
    QString sourceText, peer;
    if (type == LOG_START || type == LOG_STOP || type == LOG_ERROR || type == LOG_SERVER_LOST)
        sourceText = serverMode ? QStringLiteral("サーバモード") : addressText;
    else if (type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT)
        peer = peerAddress;
    AppendLogCsv(pending, type, channel, count, bytes, Now(), sourceText, peer);
}

void HeadlessLog::AddNotice(const QString& text) {
    if (IsOn())
        AppendLogCsv(pending, LOG_NOTICE, -1, 0, nullptr, Now(), text, {});
}

bool HeadlessLog::Flush() {
    if (failed || pending.isEmpty()) {
        pending.clear();
        return !failed;
    }
    const char* p = pending.constData();
    qsizetype rest = pending.size();
    while (rest > 0) {
        const ssize_t n = ::write(fd, p, size_t(rest));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = true; // told once; the run goes on without its log
            std::fputs("ログを書き込めません。以降の記録は書き出しません\n", stderr);
            break;
        }
        p += n;
        rest -= n;
    }
    pending.clear();
    return !failed;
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
