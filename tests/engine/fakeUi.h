#pragma once
// A fake of the windows for the engine tests.
#include "engine/engineUi.h"
#include "log/logModel.h"

#include <QString>
#include <utility>
#include <vector>

// The windows as the engine sees them: lines and panels kept as texts, log records counted.
class FakeUi final : public EngineUi {
public:
    explicit FakeUi(int lines) : lines(size_t(lines)), selected(size_t(lines), false) {
        log.SetRecording(true);
        log.AddObserver(events);
    }
    ~FakeUi() override { log.RemoveObserver(events); }
    void SetChannelLine(int i, const QString& text) override { lines.at(size_t(i)) = text; }
    bool IsChannelLineSelected(int i) const override { return selected.at(size_t(i)); }
    int FocusedChannelLine() const override { return focused; }
    void SetConnectionCountText(const QString& text) override { countText = text; }
    void SetStatusText(StatusPanel panel, const QString& text) override { status[panel] = text; }
    void ShowConnectionState(ConnectionState state) override { open = state == ConnectionState::Open; }
    void ShowModeControls(bool) override {}
    void SetReceiveTitle(const QString& text) override { title = text; }
    void ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) override {
        shown.insert(shown.end(), buffer.begin() + std::ptrdiff_t(shownBefore), buffer.end());
    }
    void ShowInReceiveView(const ByteBuffer& buffer) override { shown = buffer; }
    LogModel& Log() override { return log; }

    int Logged(uint32_t type, int32_t channel) const {
        int n = 0;
        for (const SOCKETDATA& r : log.Records())
            n += r.type == type && r.channel == channel;
        return n;
    }

    std::vector<QString> lines;
    std::vector<bool> selected;
    int focused = -1;
    QString countText, title;
    QString status[kStatusPanelCount];
    bool open = false;
    ByteBuffer shown;
    LogModel log; // records as a shown log window's model does

    // The events the log took, each with its first record and its record count.
    struct Events final : LogObserver {
        std::vector<std::pair<size_t, size_t>> appended;
        void LogAppended(size_t first, size_t count) override { appended.push_back({first, count}); }
        void LogCleared() override { appended.clear(); }
    } events;
};
