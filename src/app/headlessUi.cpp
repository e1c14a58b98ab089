#include "app/headlessUi.h"

#include "data/dataEditor.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "log/logCsv.h"

#include <QTime>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// Stands where the receive view would be; the engine only reaches it on a channel click.
class NoView final : public DataEditor {
public:
    int LineCount() const override { return 0; }
    QString GetLine(int) const override { return {}; }
    void PutLine(int, const QString&) override {}
    QString GetText() const override { return {}; }
    void SetText(const QString&) override {}
    void AppendText(const QString&) override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int FirstVisibleLine() const override { return 0; }
    void ScrollLines(int) override {}
    int LineOfChar(int) const override { return 0; }
    int LineStart(int) const override { return 0; }
    int CaretPos() const override { return 0; }
    void SetCaretPos(int) override {}
    int SelectionLength() const override { return 0; }
    void SetSelectionLength(int) override {}
};

QString Now() {
    return LogTimeText(QTime::currentTime());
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

HeadlessUi::HeadlessUi(bool serverMode, const QString& address, int port, int channels, HeadlessLog& log)
    : serverMode(serverMode), address(address), port(QString::number(port)), log(log),
      view(std::make_unique<NoView>()) {
    lines.reserve(size_t(channels));
    for (int i = 0; i < channels; ++i)
        lines.push_back(BareChannelText(i));
}

HeadlessUi::~HeadlessUi() = default;

bool HeadlessUi::IsChannelLineSelected(int i) const {
    return mainServer.IsSlotInUse(i);
}

DataEditor& HeadlessUi::ReceiveView() {
    return *view;
}

void HeadlessUi::AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) {
    const QString peer = (type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT) && channel >= 0
                             ? QString::fromLatin1(mainServer.PeerAddress(channel))
                             : QString();
    log.Add(type, channel, count, bytes, serverMode, address, peer);
}

bool HeadlessUi::AnyClient() const {
    for (int i = 0, n = int(lines.size()); i < n; ++i)
        if (mainServer.IsSlotInUse(i))
            return true;
    return false;
}
