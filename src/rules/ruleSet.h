#pragma once
// The response rules as the editor and the project file hold them: the list, the connection
// actions, and the switch that turns them all on or off.
#include "rules/responseRules.h"

#include <vector>

namespace rules {

struct RuleSet {
    bool on = false;
    std::vector<RuleSettings> rules;
    ConnectionActionSettings actions;
    bool operator==(const RuleSet&) const = default;
    // Nothing to save: a project without rules keeps the plain format.
    bool Empty() const { return !on && rules.empty() && actions == ConnectionActionSettings{}; }
};

} // namespace rules
