#pragma once
// A fake of the windows for the engine tests.
#include "engine/engineUi.h"

#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

// The windows as the engine sees them: lines and panels kept as texts, log records counted.
class FakeUi final : public EngineUi {
public:
    explicit FakeUi(int lines) : lines(size_t(lines)), selected(size_t(lines), false) {}
    void SetChannelLine(int i, const QString& text) override { lines.at(size_t(i)) = text; }
    bool IsChannelLineSelected(int i) const override { return selected.at(size_t(i)); }
    int FocusedChannelLine() const override { return focused; }
    void SetConnectionCountText(const QString& text) override { countText = text; }
    void SetStatusText(StatusPanel panel, const QString& text) override { status[panel] = text; }
    void ShowConnectionState(bool on) override { open = on; }
    void ShowModeControls(bool) override {}
    void SetReceiveTitle(const QString& text) override { title = text; }
    void ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) override {
        shown.insert(shown.end(), buffer.begin() + std::ptrdiff_t(shownBefore), buffer.end());
    }
    void ShowInReceiveView(const ByteBuffer& buffer) override { shown = buffer; }
    bool IsLogShown() const override { return true; }
    void AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t*) override {
        log.push_back({type, channel});
        counts.push_back(count);
    }
    void AddNotice(const QString& text) override { notices.push_back(text); }

    int Logged(uint32_t type, int32_t channel) const {
        return int(std::count(log.begin(), log.end(), std::pair<uint32_t, int32_t>{type, channel}));
    }

    std::vector<QString> lines;
    std::vector<bool> selected;
    int focused = -1;
    QString countText, title;
    QString status[kStatusPanelCount];
    bool open = false;
    ByteBuffer shown;
    std::vector<std::pair<uint32_t, int32_t>> log;
    std::vector<int32_t> counts; // one per log entry
    std::vector<QString> notices;
};
