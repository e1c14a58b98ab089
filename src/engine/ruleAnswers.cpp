#include "engine/ruleAnswers.h"

#include "engine/captureTap.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/passLoop.h"
#include "engine/session.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "platform/clock.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

rules::RenderContext Now() {
    // The offset changes rarely: looked up once a second.
    thread_local time_t second = -1;
    thread_local int32_t offset = 0;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != second) {
        tm local{};
        ::localtime_r(&ts.tv_sec, &local);
        offset = int32_t(local.tm_gmtoff);
        second = ts.tv_sec;
    }
    return rules::RenderContext{int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, offset};
}

bool Due(uint32_t dueMs, uint32_t nowMs) {
    return int32_t(nowMs - dueMs) >= 0;
}

// The channel still has the client the state belongs to.
bool StillConnected(const Session& s, int ch) {
    if (s.Connection().serverMode)
        return ch < qrServer::kSlotCount && s.mainServer.IsSlotInUse(ch) && !s.mainServer.IsSlotClosing(ch);
    return s.mainClient.IsConnected() &&
           ch == std::clamp(s.Connection().channelCount, 0, kChannelBufferCount - 1);
}

void Send(Session& s, EngineUi& ui, int ch, const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return;
    const bool server = s.Connection().serverMode;
    const bool sent = server ? s.mainServer.Send(ch, bytes.data(), bytes.size())
                             : s.mainClient.Send(bytes.data(), bytes.size());
    if (sent) {
        s.PeerToChange(ch).bytesSent += bytes.size();
        CaptureSend(s, ch, bytes.data(), bytes.size());
    }
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Traffic(LOG_ANSWER, server ? ch : -1, bytes.data(),
                                  int32_t(std::min<size_t>(bytes.size(), INT32_MAX))));
}

// The answer's connection ends once the answer is out.
void Close(Session& s, EngineUi& ui, int ch) {
    s.rules.channels[size_t(ch)].closing = true;
    if (s.Connection().serverMode) {
        s.mainServer.CloseWhenSent(ch);
        return;
    }
    if (s.mainClient.PendingBytes() > 0)
        return; // RulesTimers closes it when the queue is out
    s.mainClient.Close();
    CaptureClosedAll(s);
    s.PeerToChange(ch) = ChannelPeer{};
    if (LogModel& log = ui.Log(); log.IsRecording())
        log.Add(LogEntry::Connection(LOG_STOP, LogSourceText(false, s.Connection().address)));
    UpdateConnectionStatus(s, ui);
}

RuleChannel& Start(Session& s, int ch) {
    RuleState& r = s.rules;
    RuleChannel& c = r.channels[size_t(ch)];
    c.connection = std::make_unique<rules::RuleConnection>(r.compiled, uint64_t(platform::TickCount()) << 10 |
                                                                           uint64_t(ch));
    c.delayed.clear();
    c.closing = false;
    c.periodicDueMs = platform::TickCount() + r.compiled->PeriodicMs();
    if (!c.live) {
        c.live = true;
        r.live.push_back(ch);
    }
    return c;
}

void Deliver(Session& s, EngineUi& ui, int ch, bool send, const std::vector<uint8_t>& bytes, bool close) {
    if (send)
        Send(s, ui, ch, bytes);
    if (close)
        Close(s, ui, ch);
}

} // namespace

bool SetResponseRules(Session& s, const rules::RuleSet& settings) {
    RuleState& r = s.rules;
    r.settings = settings;
    r.errors.clear();
    auto compiled = rules::ResponseRules::Compile(settings.rules, settings.actions, &r.errors);
    r.compiled = settings.on ? compiled : nullptr;
    const std::vector<int> live = r.live;
    for (const int ch : live)
        RulesClientLeft(s, ch);
    if (r.compiled)
        for (const int ch : live)
            if (StillConnected(s, ch))
                Start(s, ch);
    RequestIdlePass(); // periodic messages change what the loop waits for
    return compiled != nullptr;
}

std::string RuleErrorText(const rules::RuleError& e) {
    using Where = rules::RuleError::Where;
    std::string place;
    switch (e.where) {
    case Where::Match:
        place = "ルール" + std::to_string(e.rule + 1) + "の照合";
        break;
    case Where::Answer:
        place = "ルール" + std::to_string(e.rule + 1) + "の応答";
        break;
    case Where::Greeting:
        place = "接続時の送信";
        break;
    case Where::Periodic:
        place = "定期送信";
        break;
    }
    return place + ": " + e.error.Message();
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
    c.closing = false;
    if (c.live) {
        c.live = false;
        std::erase(s.rules.live, ch);
    }
}

void RulesReceived(Session& s, EngineUi& ui, int ch, const uint8_t* bytes, int32_t count) {
    if (!s.rules.compiled || ch < 0 || ch >= kRuleChannelCount || count <= 0)
        return;
    RuleChannel* c = &s.rules.channels[size_t(ch)];
    if (!c->connection) // the rules came after the client
        c = &Start(s, ch);
    if (c->closing)
        return;
    thread_local std::vector<rules::RuleAnswer> answers;
    answers.clear();
    c->connection->Receive(std::span(bytes, size_t(count)), Now(), answers);
    const uint32_t now = platform::TickCount();
    for (rules::RuleAnswer& a : answers) {
        if (a.delayMs > 0 || !c->delayed.empty()) {
            // Behind a delayed answer, later ones keep their order.
            uint32_t due = now + a.delayMs;
            if (!c->delayed.empty() && int32_t(due - c->delayed.back().dueMs) < 0)
                due = c->delayed.back().dueMs;
            c->delayed.push_back(DelayedAnswer{due, std::move(a.bytes), a.send, a.close});
            continue;
        }
        Deliver(s, ui, ch, a.send, a.bytes, a.close);
        if (c->closing)
            break;
    }
}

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
            if (!s.Connection().serverMode && s.mainClient.IsConnected()) {
                Close(s, ui, ch);
                if (s.mainClient.IsConnected())
                    next = next < 0 ? 1 : std::min(next, 1);
            }
            if (!StillConnected(s, ch))
                RulesClientLeft(s, ch);
            continue;
        }
        while (!c.delayed.empty() && Due(c.delayed.front().dueMs, now) && !c.closing) {
            DelayedAnswer a = std::move(c.delayed.front());
            c.delayed.pop_front();
            Deliver(s, ui, ch, a.send, a.bytes, a.close);
        }
        if (c.closing)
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
