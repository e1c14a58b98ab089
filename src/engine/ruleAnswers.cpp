#include "engine/ruleAnswers.h"

#include "engine/captureTap.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "engine/udpConnection.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>
#include <ctime>

namespace {

// Gives the time in milliseconds since the epoch in UTC, with the local offset in seconds beside
// it.
rules::RenderContext Now() {
    // The offset changes rarely: looked up once a second.
    thread_local time_t second = -1;
    thread_local int32_t offset = 0;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Compared for inequality, so a clock set back also refreshes the offset.
    if (ts.tv_sec != second) {
        tm local{};
        ::localtime_r(&ts.tv_sec, &local);
        offset = int32_t(local.tm_gmtoff);
        second = ts.tv_sec;
    }
    return rules::RenderContext{int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, offset};
}

// The signed difference survives the wrap of the 32-bit tick: due 4294967290 and now 4 give 10, so
// it is due. It holds while the two times are less than 2^31 ms apart, about 24 days.
bool Due(uint32_t dueMs, uint32_t nowMs) {
    return int32_t(nowMs - dueMs) >= 0;
}

// The channel still has the client the state belongs to.
bool StillConnected(const Session& s, int ch) {
    const bool udp = s.Connection().udp;
    if (s.Connection().serverMode) {
        if (udp)
            return ch < udpServer::kSlotCount && s.mainUdpServer.IsSlotInUse(ch);
        // A slot that is closing counts as gone: it only sends out its queue and gets no more
        // answers.
        return ch < qrServer::kSlotCount && s.mainServer.IsSlotInUse(ch) && !s.mainServer.IsSlotClosing(ch);
    }
    // Client-mode state is kept at the index of the channel count, so after that count changes the
    // old index no longer matches.
    return (udp ? s.mainUdpClient.IsConnected() : s.mainClient.IsConnected()) &&
           ch == std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
}

// What is still queued for the channel's peer; a close waits for it.
size_t Queued(const Session& s) {
    if (s.Connection().udp)
        return s.Connection().serverMode ? s.mainUdpServer.PendingBytes() : s.mainUdpClient.PendingBytes();
    // Only the TCP client is left here, since Close hands a TCP server slot to CloseWhenSent
    // before it asks.
    return s.mainClient.PendingBytes();
}

// What the channel's connection has queued in its endpoint. A UDP server's datagram queue is
// shared by its senders and bounded on its own, so only held answers count there.
size_t QueuedFor(const Session& s, int ch) {
    if (s.Connection().udp)
        return s.Connection().serverMode ? 0 : s.mainUdpClient.PendingBytes();
    return s.Connection().serverMode ? s.mainServer.PendingBytes(ch) : s.mainClient.PendingBytes();
}

// Past the bound: told as a full send queue is, and the connection goes as it would then.
void DropOverBound(Session& s, EngineUi& ui, int ch) {
    net::SetLastSocketError(net::kSendQueueFull);
    const bool server = s.Connection().serverMode;
    if (s.Connection().udp) {
        if (server) {
            s.mainUdpServer.ReportSocketError(net::SocketStep::Send, ch);
            RulesClientLeft(s, ch);
            FreeUdpChannel(s, ui, ch);
        } else {
            s.mainUdpClient.ReportSocketError(net::SocketStep::Send);
            RulesClientLeft(s, ch);
            s.mainUdpClient.Close();
        }
        return;
    }
    RulesClientLeft(s, ch);
    if (server) {
        s.mainServer.ReportSocketError(net::SocketStep::Send, ch);
        s.mainServer.CloseSlot(ch);
    } else {
        s.mainClient.ReportSocketError(net::SocketStep::Send);
        s.mainClient.Close();
    }
}

void Send(Session& s, EngineUi& ui, int ch, const std::vector<uint8_t>& bytes) {
    SendRuleAnswer(s, ui, ch, bytes.data(), bytes.size());
}

// The answer's connection ends once the answer is out.
void Close(Session& s, EngineUi& ui, int ch) {
    s.rules.channels[size_t(ch)].closing = true;
    const bool udp = s.Connection().udp;
    if (s.Connection().serverMode && !udp) {
        s.mainServer.CloseWhenSent(ch);
        return;
    }
    if (Queued(s) > 0)
        return; // RulesTimers closes it when the queue is out
    if (s.Connection().serverMode) {
        FreeUdpChannel(s, ui, ch); // its next datagram takes a channel again
        return;
    }
    CloseClientNow(s, ui, ch);
}

RuleChannel& Start(Session& s, int ch) {
    RuleState& r = s.rules;
    RuleChannel& c = r.channels[size_t(ch)];
    c.connection = std::make_unique<rules::RuleConnection>(r.compiled, uint64_t(platform::TickCount()) << 10 |
                                                                           uint64_t(ch));
    c.delayed.clear();
    c.heldBytes = 0;
    c.closing = false;
    c.periodicDueMs = platform::TickCount() + r.compiled->PeriodicMs();
    if (!c.live) {
        c.live = true;
        r.live.push_back(ch);
    }
    return c;
}

void Answer(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count, bool whole);

// A rule's reset: the connection ends at once with an RST (a datagram has nothing to reset: its
// sender's channel is freed, as a close does).
void Reset(Session& s, EngineUi& ui, int ch) {
    if (s.Connection().udp) {
        Close(s, ui, ch);
        return;
    }
    RulesClientLeft(s, ch);
    if (s.Connection().serverMode) {
        s.mainServer.ResetSlot(ch);
        return;
    }
    s.mainClient.Reset();
    CaptureClosedAll(s);
    s.PeerToChange(ch) = ChannelPeer{};
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Connection(LOG_STOP, LogSourceText(false, s.Connection().address)));
    UpdateConnectionStatus(s, ui);
}

void Deliver(Session& s, EngineUi& ui, int ch, const DelayedAnswer& a) {
    if (a.reset) {
        Reset(s, ui, ch);
        return;
    }
    if (a.send && a.sent < a.bytes.size())
        SendRuleAnswer(s, ui, ch, a.bytes.data() + a.sent, a.bytes.size() - a.sent);
    if (a.close && s.rules.channels[size_t(ch)].connection)
        Close(s, ui, ch);
}

size_t HeldSize(const DelayedAnswer& a) {
    return a.send && !a.reset ? a.bytes.size() - a.sent : 0;
}

// The held answers whose time came, in order; a slow one sends its next piece and waits again.
void DeliverDue(Session& s, EngineUi& ui, int ch, uint32_t now) {
    RuleChannel& c = s.rules.channels[size_t(ch)];
    while (c.connection && !c.closing && !c.delayed.empty() && Due(c.delayed.front().dueMs, now)) {
        DelayedAnswer& a = c.delayed.front();
        if (a.slowBytes > 0 && HeldSize(a) > a.slowBytes) {
            c.heldBytes -= a.slowBytes;
            const size_t at = a.sent;
            a.sent += a.slowBytes;
            a.dueMs = now + a.slowMs;
            SendRuleAnswer(s, ui, ch, a.bytes.data() + at, a.slowBytes);
            return;
        }
        DelayedAnswer last = std::move(a);
        c.delayed.pop_front();
        c.heldBytes -= HeldSize(last);
        Deliver(s, ui, ch, last);
    }
}

} // namespace

void CloseClientNow(Session& s, EngineUi& ui, int ch) {
    if (s.Connection().udp)
        s.mainUdpClient.Close();
    else
        s.mainClient.Close();
    CaptureClosedAll(s);
    s.PeerToChange(ch) = ChannelPeer{};
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Connection(LOG_STOP, LogSourceText(false, s.Connection().address)));
    UpdateConnectionStatus(s, ui);
    ScriptClientLeft(s, ch);
}

bool SetResponseRules(Session& s, const rules::RuleSet& settings) {
    RuleState& r = s.rules;
    r.settings = settings;
    r.errors.clear();
    auto compiled = rules::ResponseRules::Compile(settings.rules, settings.actions, &r.errors,
                                                  platform::EncoderOf(s.textCode));
    r.compiled = settings.on ? compiled : nullptr;
    const std::vector<int> live = r.live;
    for (const int ch : live)
        RulesClientLeft(s, ch);
    if (r.compiled)
        for (const int ch : live)
            if (StillConnected(s, ch))
                Start(s, ch);
    RequestIdlePass(); // periodic messages change what the loop waits for
    return r.errors.empty();
}

void SetTextCode(Session& s, platform::TextCode code) {
    if (s.textCode == code)
        return;
    s.textCode = code;
    const rules::RuleSet settings = s.rules.settings;
    SetResponseRules(s, settings);
}

bool AdmitAnswer(Session& s, EngineUi& ui, int ch, size_t bytes) {
    if (ch < 0 || ch >= kRuleChannelCount || !StillConnected(s, ch))
        return false;
    const size_t owed = QueuedFor(s, ch) + s.rules.channels[size_t(ch)].heldBytes;
    if (owed <= s.rules.sendBound && bytes <= s.rules.sendBound - owed)
        return true;
    DropOverBound(s, ui, ch);
    return false;
}

bool SendRuleAnswer(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, size_t count) {
    if (count == 0 || !AdmitAnswer(s, ui, ch, count))
        return false;
    const bool server = s.Connection().serverMode;
    bool sent = false;
    if (s.Connection().udp) {
        // One datagram to the sender (too large: the endpoint's box, nothing cut).
        sent = SendUdpDatagram(s, ch, bytes, count);
    } else if (server ? s.mainServer.Send(ch, bytes, count) : s.mainClient.Send(bytes, count)) {
        s.PeerToChange(ch).bytesSent += count;
        CaptureSend(s, ch, bytes, count);
        sent = true;
    }
    if (!sent)
        return false;
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Traffic(LOG_ANSWER, server ? ch : -1, bytes,
                                  int32_t(std::min<size_t>(count, INT32_MAX))));
    return true;
}

std::string ShownRuleMessage(const rules::ParseError& e) {
    return QCoreApplication::translate("Rules", "%1文字目: %2")
        .arg(e.position)
        .arg(e.pattern.empty() ? QCoreApplication::translate("Rules", e.reason.c_str())
                               : QCoreApplication::translate("Rules", e.pattern.c_str())
                                     .arg(QString::fromStdString(e.value)))
        .toStdString();
}

std::string RuleErrorText(const rules::RuleError& e) {
    using Where = rules::RuleError::Where;
    QString place;
    switch (e.where) {
    case Where::Match:
        place = QCoreApplication::translate("Rules", "ルール%1の照合").arg(e.rule + 1);
        break;
    case Where::Answer:
        place = QCoreApplication::translate("Rules", "ルール%1の応答").arg(e.rule + 1);
        break;
    case Where::Greeting:
        place = QCoreApplication::translate("Rules", "接続時の送信");
        break;
    case Where::Periodic:
        place = QCoreApplication::translate("Rules", "定期送信");
        break;
    }
    return place.toStdString() + ": " + ShownRuleMessage(e.error);
}

void RulesClientArrived(Session& s, EngineUi& ui, int ch) {
    if (!s.rules.compiled || ch < 0 || ch >= kRuleChannelCount)
        return;
    RuleChannel& c = Start(s, ch);
    if (auto greeting = c.connection->Greeting(Now()))
        Send(s, ui, ch, *greeting);
}

void RulesClientLeft(Session& s, int ch) {
    if (ch < 0 || ch >= kRuleChannelCount)
        return;
    RuleChannel& c = s.rules.channels[size_t(ch)];
    c.connection.reset();
    c.delayed.clear();
    c.heldBytes = 0;
    c.closing = false;
    if (c.live) {
        c.live = false;
        std::erase(s.rules.live, ch);
    }
}

void RulesReceived(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count) {
    Answer(s, ui, ch, bytes, count, false);
}

void RulesReceivedWhole(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count) {
    Answer(s, ui, ch, bytes, count, true);
}

namespace {

void Answer(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count, bool whole) {
    if (!s.rules.compiled || ch < 0 || ch >= kRuleChannelCount || count <= 0)
        return;
    RuleChannel* c = &s.rules.channels[size_t(ch)];
    if (!c->connection) {
        // A sender freed by a closing answer: the rest of its poll's datagrams go unanswered.
        if (s.Connection().udp && !StillConnected(s, ch))
            return;
        c = &Start(s, ch); // the rules came after the client
    }
    if (c->closing)
        return;
    thread_local std::vector<rules::RuleAnswer> answers;
    answers.clear();
    if (whole)
        c->connection->ReceiveWhole(std::span(bytes, size_t(count)), Now(), answers);
    else
        c->connection->Receive(std::span(bytes, size_t(count)), Now(), answers);
    const uint32_t now = platform::TickCount();
    for (rules::RuleAnswer& a : answers) {
        DelayedAnswer held{now + a.delayMs, std::move(a.bytes), a.send,  a.close,
                           a.reset,         a.slowBytes,        a.slowMs};
        if (a.delayMs > 0 || !c->delayed.empty() || a.slowBytes > 0) {
            // Behind a delayed or slow answer, later ones keep their order.
            if (!c->delayed.empty() && int32_t(held.dueMs - c->delayed.back().dueMs) < 0)
                held.dueMs = c->delayed.back().dueMs;
            const size_t size = HeldSize(held);
            if (!AdmitAnswer(s, ui, ch, size))
                break; // the connection is gone
            c->heldBytes += size;
            c->delayed.push_back(std::move(held));
            continue;
        }
        Deliver(s, ui, ch, held);
        if (c->closing || !c->connection) // closed (a freed UDP sender has no state left)
            break;
    }
    // A slow answer's first piece goes out in this pass.
    if (c->connection && !c->delayed.empty())
        DeliverDue(s, ui, ch, now);
}

} // namespace

int RulesTimers(Session& s, EngineUi& ui) {
    RuleState& r = s.rules;
    if (r.live.empty())
        return -1;
    const uint32_t now = platform::TickCount();
    int next = -1;
    const auto until = [&next, now](uint32_t due) {
        const int ms = std::max(0, int32_t(due - now));
        if (next < 0 || ms < next)
            next = ms;
    };
    const std::vector<int> live = r.live; // a close may take a channel off the list
    for (const int ch : live) {
        RuleChannel& c = r.channels[size_t(ch)];
        if (!c.connection)
            continue;
        if (!c.closing && !StillConnected(s, ch)) {
            RulesClientLeft(s, ch);
            continue;
        }
        if (c.closing) {
            // A close that waited for the queue: TCP server slots close themselves once sent.
            if ((s.Connection().udp || !s.Connection().serverMode) && StillConnected(s, ch)) {
                Close(s, ui, ch);
                if (StillConnected(s, ch))
                    next = next < 0 ? 1 : std::min(next, 1);
            }
            if (!StillConnected(s, ch))
                RulesClientLeft(s, ch);
            continue;
        }
        DeliverDue(s, ui, ch, now);
        if (c.closing || !c.connection)
            continue;
        if (!c.delayed.empty())
            until(c.delayed.front().dueMs);
        if (const uint32_t period = r.compiled ? r.compiled->PeriodicMs() : 0;
            period > 0 && r.compiled->Periodic()) {
            if (Due(c.periodicDueMs, now)) {
                if (auto m = c.connection->Periodic(Now()))
                    Send(s, ui, ch, *m);
                c.periodicDueMs += period;
                if (Due(c.periodicDueMs, now)) // fell behind (a box was up): no burst to catch up
                    c.periodicDueMs = now + period;
            }
            until(c.periodicDueMs);
        }
    }
    return next;
}
