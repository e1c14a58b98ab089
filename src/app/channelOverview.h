#pragma once
// The channel overview "チャンネル一覧": one row per connected channel with its peer, since
// when it is connected, its byte counts, its receive rate now and a graph of the last minute.
// Clicking a row shows that channel, as the channel list does. It reads the peers once a
// second while it is shown, and not at all while it is hidden.
#include "app/channelRates.h"

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QBasicTimer;
class QLabel;
class QTableWidget;

// What the window needs of the rest of the system.
struct ChannelOverviewNeeds {
    std::function<std::vector<ChannelOverviewRow>()> rows; // the connected channels, now
    std::function<void(int channel)> showChannel;          // as a click on the channel's line
    std::function<QString()> dropped; // what was dropped (UDP), "" for nothing: beside the count
};

class TChannelOverviewForm : public QWidget {
public:
    enum Column { kChannel, kAddress, kPort, kTls, kSince, kReceived, kSent, kRate, kGraph, kColumnCount };

    explicit TChannelOverviewForm(QWidget* parent = nullptr);
    ~TChannelOverviewForm() override;
    void SetNeeds(ChannelOverviewNeeds n) { needs = std::move(n); }

    // One reading of the peers (the timer's tick; tests call it with their own clock).
    void Refresh(int64_t ms);
    // The channel of a table row, -1 for none.
    int ChannelOfRow(int row) const;
    const ChannelRates& Rates() const { return rates; }

    struct Controls {
        QTableWidget* table;
        QLabel* summary; // "接続数:N", and what was dropped
    };
    const Controls& TestControls() const { return ui; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void RowClicked(int row);

    Controls ui;
    ChannelOverviewNeeds needs;
    ChannelRates rates;
    std::vector<int> rowChannels;
    std::unique_ptr<QBasicTimer> tick;
    QElapsedTimer clock;
    bool refreshing = false;
};
