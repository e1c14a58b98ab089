#include "rules/responseRules.h"

#include <algorithm>

namespace rules {

std::shared_ptr<const ResponseRules> ResponseRules::Compile(const std::vector<RuleSettings>& list,
                                                            const ConnectionActionSettings& actions,
                                                            std::vector<RuleError>* errors,
                                                            TextEncoder encode) {
    auto compiled = std::make_shared<ResponseRules>();
    std::vector<MatchProgram> programs;
    std::vector<int> tags;
    auto report = [&](int rule, RuleError::Where where, const ParseError& e) {
        if (errors)
            errors->push_back({rule, where, e});
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const RuleSettings& settings = list[i];
        ParseError e;
        auto program = CompileMatch(settings.match, &e, encode);
        if (!program) {
            report(int(i), RuleError::Where::Match, e);
            continue;
        }
        const TemplateOptions form{.bareText = settings.match.kind == MatchKind::Text, .encode = encode};
        auto answer = CompileTemplate(settings.answer, program->CaptureCount(), &e, form);
        if (!answer) {
            report(int(i), RuleError::Where::Answer, e);
            continue;
        }
        if (!settings.enabled)
            continue;
        programs.push_back(std::move(*program));
        tags.push_back(int(i));
        RuleActions actions = settings.actions;
        actions.delayMs = std::min(actions.delayMs, kMaxDelayMs);
        actions.jitterMs = std::min(actions.jitterMs, kMaxJitterMs);
        compiled->rules.push_back({int(i), std::move(*answer), actions});
    }
    auto connectionTemplate = [&](const std::string& text, RuleError::Where where,
                                  std::optional<AnswerTemplate>* out) {
        if (text.empty())
            return;
        ParseError e;
        if (auto t = CompileTemplate(text, -1, &e, {.bareText = false, .encode = encode}))
            *out = std::move(*t);
        else
            report(-1, where, e);
    };
    connectionTemplate(actions.greeting, RuleError::Where::Greeting, &compiled->greeting);
    connectionTemplate(actions.periodic, RuleError::Where::Periodic, &compiled->periodic);
    compiled->periodicMs = compiled->periodic ? std::min(actions.periodicMs, kMaxPeriodicMs) : 0;
    compiled->matches = std::make_shared<MatchSet>(std::move(programs), std::move(tags));
    return compiled;
}

const ResponseRules::Rule* ResponseRules::Find(int index) const {
    const auto it =
        std::lower_bound(rules.begin(), rules.end(), index, [](const Rule& r, int i) { return r.index < i; });
    return it != rules.end() && it->index == index ? &*it : nullptr;
}

// rulesIn must not be null. It is moved from, so the matcher reads the member instead, which
// relies on rules being declared before matcher, and likewise seed before random. The low bit is
// set because xorshift started at zero would stay at zero.
RuleConnection::RuleConnection(std::shared_ptr<const ResponseRules> rulesIn, uint64_t seedIn)
    : rules(std::move(rulesIn)), matcher(rules->Matches()), seed(seedIn | 1), random(seed) {}

// Puts the seed back too, so jitter repeats the same sequence after a reset; the rules stay.
void RuleConnection::Reset() {
    matcher.Reset();
    state = {};
    random = seed;
}

void RuleConnection::SetRules(std::shared_ptr<const ResponseRules> rulesIn, const RenderContext& now,
                              std::vector<RuleAnswer>& out) {
    // The new rules go in before Answer, which looks up the found indices in them. Message count
    // and jitter state carry over.
    rules = std::move(rulesIn);
    found.clear();
    matcher.SetRules(rules->Matches(), found);
    Answer(now, out);
}

void RuleConnection::Receive(std::span<const uint8_t> bytes, const RenderContext& now,
                             std::vector<RuleAnswer>& out) {
    found.clear();
    matcher.Feed(bytes, found);
    Answer(now, out);
}

void RuleConnection::ReceiveWhole(std::span<const uint8_t> bytes, const RenderContext& now,
                                  std::vector<RuleAnswer>& out) {
    found.clear();
    matcher.FeedWhole(bytes, found);
    Answer(now, out);
}

void RuleConnection::Answer(const RenderContext& now, std::vector<RuleAnswer>& out) {
    for (const RuleMatch& m : found) {
        const ResponseRules::Rule* rule = rules->Find(m.rule);
        if (!rule)
            continue;
        RuleAnswer& a = out.emplace_back();
        a.rule = m.rule;
        a.start = m.start;
        a.send = rule->actions.answer;
        a.close = rule->actions.closeAfter;
        a.delayMs = rule->actions.delayMs;
        if (rule->actions.jitterMs)
            a.delayMs += uint32_t(Random() % (uint64_t(rule->actions.jitterMs) + 1));
        a.reset = rule->answer.Resets();
        a.slowBytes = rule->answer.SlowBytes();
        a.slowMs = rule->answer.SlowMs();
        if (a.send && !a.reset)
            a.bytes = rule->answer.Render(&m, state, now);
    }
}

std::optional<std::vector<uint8_t>> RuleConnection::Greeting(const RenderContext& now) {
    if (!rules->Greeting())
        return std::nullopt;
    return rules->Greeting()->Render(nullptr, state, now);
}

std::optional<std::vector<uint8_t>> RuleConnection::Periodic(const RenderContext& now) {
    if (!rules->Periodic())
        return std::nullopt;
    return rules->Periodic()->Render(nullptr, state, now);
}

// xorshift64: jitter needs no more than evenly spread numbers.
uint32_t RuleConnection::Random() {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return uint32_t(random >> 32);
}

std::vector<RuleAnswer> PreviewAnswers(std::shared_ptr<const ResponseRules> rules,
                                       std::span<const uint8_t> sample, const RenderContext& now, bool whole) {
    std::vector<RuleAnswer> out;
    // Compile returns null on errors, and the RuleConnection constructor would dereference it.
    if (!rules)
        return out;
    RuleConnection connection(std::move(rules));
    if (whole)
        connection.ReceiveWhole(sample, now, out);
    else
        connection.Receive(sample, now, out);
    return out;
}

} // namespace rules
