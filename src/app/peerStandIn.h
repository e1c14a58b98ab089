#pragma once
// Who is connected on which channel, for the channel overview and the channel lines' hints,
// gathered by the adapter from what the engine shows (a line that names its peer, the
// connection state) until the engine keeps a peer table of its own. Received bytes are the
// growth of the channel's buffer since the peer came; sent bytes are what the send button and
// the custom send's sequences handed over (trigger answers are not seen here).
#include "app/channelRates.h"

#include <QDateTime>
#include <map>
#include <vector>

class PeerStandIn {
public:
    // A channel line got its text: a line that names a peer starts that peer's entry.
    void LineChanged(int channel, const QString& text);
    // The connection opened or closed (client mode: the server is the one peer).
    // clientIndex: where client mode keeps its stream (the channel count).
    void ConnectionShown(bool open, int clientIndex);
    // The connected channels now; client mode gives the server, as channel -1.
    std::vector<ChannelOverviewRow> Rows(bool serverMode, const QString& host, const QString& port,
                                         int clientIndex) const;
    // Bytes handed to the connection for a channel (-1: client mode's server).
    void Sent(int channel, size_t bytes);
    // The peer's port on a server channel, 0 when none or unknown.
    static int PeerPort(int channel);

private:
    struct Entry {
        QDateTime since;
        size_t base = 0; // the buffer's size when the peer came
        uint64_t sent = 0;
    };
    std::map<int, Entry> channels;
    Entry client;
    bool clientOpen = false;
};
