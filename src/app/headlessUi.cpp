#include "app/headlessUi.h"

#include "data/dataEditor.h"
#include "engine/connection.h"
#include "engine/moduleObjects.h"
#include "log/logCsv.h"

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

} // namespace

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
    model.Store().Visit(first, first + count, [this](const LogStore::Row& row) { AppendLogCsvLine(out.Rows(), row); });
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
    std::fputs("ログを書き込めません。以降の記録は書き出しません\n", stderr);
    return false;
}

HeadlessUi::HeadlessUi(bool serverMode, const QString& address, int port, int channels, LogModel& log)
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

bool HeadlessUi::AnyClient() const {
    for (int i = 0, n = int(lines.size()); i < n; ++i)
        if (mainServer.IsSlotInUse(i))
            return true;
    return false;
}
