#pragma once
// Response rules as the engine runs them: a rule list and the connection actions compiled once
// when edited, and per connection the state that answers its receptions.
//
// The engine keeps one shared ResponseRules (replaced whenever the user edits the list) and one
// RuleConnection per connection (Reset when a new client takes the channel):
//   on connect:        if (auto g = conn.Greeting(now)) send(*g);
//   every PeriodicMs:  if (auto m = conn.Periodic(now)) send(*m);
//   on a reception:    conn.Receive(bytes, now, answers);  then for each answer:
//                      send a.bytes after a.delayMs (at once when 0) unless !a.send; close if a.close.
#include "rules/answerTemplate.h"
#include "rules/matchProgram.h"
#include "rules/streamMatcher.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rules {

// The editor's ranges, which every other source (a project file) is held to as well: due times
// computed from them stay far from a 32-bit wrap.
inline constexpr uint32_t kMaxDelayMs = 600000;
inline constexpr uint32_t kMaxJitterMs = 600000;
inline constexpr uint32_t kMaxPeriodicMs = 86400000;

// What a match does besides its answer.
struct RuleActions {
    uint32_t delayMs = 0;    // wait before answering
    uint32_t jitterMs = 0;   // plus a random 0..jitterMs
    bool closeAfter = false; // close the connection once the answer is out
    bool answer = true;      // false: consume the match without answering
    bool operator==(const RuleActions&) const = default;
};

// One rule as the editor holds it and the project file saves it.
struct RuleSettings {
    bool enabled = true;
    MatchSettings match;
    std::string answer; // template text
    RuleActions actions;
    bool operator==(const RuleSettings&) const = default;
};

// Templates sent without a request: on every connect, and every periodicMs (0: never).
struct ConnectionActionSettings {
    std::string greeting; // empty: none
    std::string periodic; // empty: none
    uint32_t periodicMs = 0;
    bool operator==(const ConnectionActionSettings&) const = default;
};

struct RuleError {
    enum class Where { Match, Answer, Greeting, Periodic };
    int rule = -1; // index in the list; -1 for the connection actions
    Where where = Where::Match;
    ParseError error;
};

class ResponseRules {
public:
    struct Rule {
        int index = -1; // in the user's list
        AnswerTemplate answer;
        RuleActions actions;
    };

    // Compiles the enabled rules and the connection actions, their texts in encode's code page
    // (null: UTF-8). Every mistake (also in a disabled rule, so the editor can show it) is listed in
    // *errors; the rules and messages in error are left out and the others run.
    static std::shared_ptr<const ResponseRules> Compile(const std::vector<RuleSettings>& rules,
                                                        const ConnectionActionSettings& actions,
                                                        std::vector<RuleError>* errors,
                                                        TextEncoder encode = nullptr);

    const std::shared_ptr<const MatchSet>& Matches() const { return matches; }
    // The compiled rule that a RuleMatch's rule index names, or null.
    const Rule* Find(int index) const;
    const std::optional<AnswerTemplate>& Greeting() const { return greeting; }
    const std::optional<AnswerTemplate>& Periodic() const { return periodic; }
    uint32_t PeriodicMs() const { return periodicMs; }

private:
    std::shared_ptr<const MatchSet> matches;
    std::vector<Rule> rules; // ascending index
    std::optional<AnswerTemplate> greeting, periodic;
    uint32_t periodicMs = 0;
};

// What the engine does for one match.
struct RuleAnswer {
    int rule = -1;
    uint64_t start = 0; // where the request began in the connection's stream
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0; // delay plus jitter, drawn now
    bool send = true;
    bool close = false;
    bool reset = false;     // the connection is reset instead of answered
    uint32_t slowBytes = 0; // sent this many bytes every slowMs (0: at once)
    uint32_t slowMs = 0;
};

class RuleConnection {
public:
    RuleConnection(std::shared_ptr<const ResponseRules> rules, uint64_t seed = 1);

    // Matches a reception and appends one answer per match, in stream order.
    void Receive(std::span<const uint8_t> bytes, const RenderContext& now, std::vector<RuleAnswer>& out);
    // The same for a message with bounds of its own (a datagram): no match spans two of them.
    void ReceiveWhole(std::span<const uint8_t> bytes, const RenderContext& now, std::vector<RuleAnswer>& out);
    std::optional<std::vector<uint8_t>> Greeting(const RenderContext& now);
    std::optional<std::vector<uint8_t>> Periodic(const RenderContext& now);

    // A new client on the channel: kept bytes and counters start again.
    void Reset();
    // Edited rules: the kept bytes stay and are searched with the new rules.
    void SetRules(std::shared_ptr<const ResponseRules> rules, const RenderContext& now,
                  std::vector<RuleAnswer>& out);

    size_t Retained() const { return matcher.Retained(); }
    const ConnectionState& State() const { return state; }

private:
    void Answer(const RenderContext& now, std::vector<RuleAnswer>& out);
    uint32_t Random();

    std::shared_ptr<const ResponseRules> rules;
    StreamMatcher matcher;
    ConnectionState state;
    uint64_t seed, random;
    std::vector<RuleMatch> found;
};

// What a fresh connection would answer to sample (the editor's preview); whole: the sample is
// one datagram, matched on its own.
std::vector<RuleAnswer> PreviewAnswers(std::shared_ptr<const ResponseRules> rules,
                                       std::span<const uint8_t> sample, const RenderContext& now,
                                       bool whole = false);

} // namespace rules
