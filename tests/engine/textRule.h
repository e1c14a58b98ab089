#pragma once
// A text rule as the engine tests write them: ignore case, any line end.
#include "rules/responseRules.h"

#include <string>

inline rules::RuleSettings TextRule(std::string match, std::string answer, rules::RuleActions actions = {}) {
    rules::RuleSettings r;
    r.match = {rules::MatchKind::Text, std::move(match), true, true};
    r.answer = std::move(answer);
    r.actions = actions;
    return r;
}
