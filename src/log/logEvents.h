#pragma once
// What callers of the log report; plain codes, nothing of Qt.
#include <cstdint>

// The event codes of the log's events (LogEntry::type); 4 is unused and the gap is kept.
enum LogEvent : uint32_t {
    LOG_START = 0,
    LOG_STOP = 1,
    LOG_RECEIVE = 2,
    LOG_SEND = 3,
    LOG_ERROR = 5,
    LOG_CLIENT_IN = 6,
    LOG_CLIENT_OUT = 7,
    LOG_SERVER_LOST = 8,
    // A communication event's box taken into the log instead of being shown (its caption and
    // text); recorded through the log's own notice operation, not LogModel::Add.
    LOG_NOTICE = 9,
    // What a response rule answered, or a greeting or periodic message it sent: traffic as a send
    // is, in a look of its own.
    LOG_ANSWER = 10,
    // A UDP peer's first datagram took a channel; the peer gave the channel up (idle or cleared).
    // (11 stays unused.)
    LOG_PEER_IN = 12,
    LOG_PEER_OUT = 13
};

// Events that carry bytes (dumped in 16-byte records).
inline bool IsLogTraffic(uint32_t type) {
    return type == LOG_RECEIVE || type == LOG_SEND || type == LOG_ANSWER;
}
// The events whose record names a channel's peer.
inline bool IsPeerEvent(uint32_t type) {
    return type == LOG_CLIENT_IN || type == LOG_CLIENT_OUT || type == LOG_PEER_IN || type == LOG_PEER_OUT;
}
// The events LogModel::Add takes (a notice has its own operation).
inline bool IsAddLogEvent(uint32_t type) {
    return type <= LOG_SERVER_LOST || type == LOG_ANSWER || type == LOG_PEER_IN || type == LOG_PEER_OUT;
}
