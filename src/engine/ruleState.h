#pragma once
// What the session keeps of the response rules: the list as the user edits it, the compiled rules
// the engine runs, and per connection the rule state, the answers waiting for their delay and the
// next periodic message.
#include "net/sendQueue.h"
#include "rules/responseRules.h"
#include "rules/ruleSet.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// An answer held back by its delay, or one going out slowly (a piece every slowMs).
struct DelayedAnswer {
    uint32_t dueMs = 0; // platform::TickCount
    std::vector<uint8_t> bytes;
    bool send = true;
    bool close = false;
    bool reset = false;
    uint32_t slowBytes = 0, slowMs = 0;
    size_t sent = 0; // of a slow answer, the bytes already out
};

// One connection's rule state; a new client on the channel starts it afresh.
struct RuleChannel {
    std::unique_ptr<rules::RuleConnection> connection;
    std::deque<DelayedAnswer> delayed; // in stream order
    size_t heldBytes = 0;              // the bytes of `delayed`
    uint32_t periodicDueMs = 0;
    bool live = false;    // listed in RuleState::live
    bool closing = false; // an answer closes it once it is out
};

inline constexpr int kRuleChannelCount = 1001; // as many as channel buffers

struct RuleState {
    rules::RuleSet settings;
    std::vector<rules::RuleError> errors;                 // of the last compile
    std::shared_ptr<const rules::ResponseRules> compiled; // null: nothing answers
    std::array<RuleChannel, kRuleChannelCount> channels;
    std::vector<int> live; // channels with a connection state, in the order they came
    // What one connection may owe its peer: queued in the endpoint plus held back by a delay.
    // The endpoint's own queue bound; tests lower both together.
    size_t sendBound = net::kConnectionQueueLimit;
};
