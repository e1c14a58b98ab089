#pragma once
// What the channel overview shows of each connected channel, and the receive rate history it
// draws, as plain values: filled from the peer table, sampled once a second. No widgets.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

struct ChannelPeer;

// One connected channel: the server's client on a channel line, or the server itself in
// client mode (channel -1).
struct ChannelOverviewRow {
    int channel = -1;
    QString address;
    int port = 0; // 0: not known
    QDateTime connectedSince;
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    QString tls; // "TLSv1.3"; empty over plain TCP
};

// The rows of the peers now connected: server mode the channel lines 0..lines-1, client mode
// the server, whose entry is at clientIndex (the channel count).
std::vector<ChannelOverviewRow> ConnectedChannelRows(std::span<const ChannelPeer> peers, bool serverMode, int lines,
                                                     int clientIndex);

// Receive rates of the connected channels, one sample a second, the last minute kept. A
// channel whose client changed (another connected-since) starts a fresh history.
class ChannelRates {
public:
    static constexpr int kSeconds = 60;

    // Takes the rows of one moment (ms: any steady clock in milliseconds); channels no longer
    // listed are forgotten.
    void Sample(const std::vector<ChannelOverviewRow>& rows, int64_t ms);
    // Bytes per second over the last sample interval; 0 before a channel's second sample.
    double RateNow(int channel) const;
    // The rates of up to the last kSeconds samples, oldest first.
    std::vector<double> History(int channel) const;

private:
    struct Track {
        QDateTime since;
        uint64_t lastBytes = 0;
        int64_t lastMs = 0;
        std::deque<double> rates;
    };
    std::map<int, Track> tracks;
};

// "512 B/s", "1.5 KB/s", "12.0 MB/s" (1 KB = 1024 bytes).
QString RateText(double bytesPerSecond);
// The tooltip of a channel line: where its client connects from.
QString PeerHintText(const QString& address, int port);
