#pragma once
// The response rules' extra key lines of a project file: their names, and the writer of them
// that the project writer calls after its own keys.
#include "rules/ruleSet.h"

#include <string>
#include <string_view>

namespace projectRuleKeys {

// ":RULES" (the switch), the connection actions, and per rule n (from 1) ":RULEn" (enabled)
// and ":RULEn" followed by a field's name. Readers skip keys they do not know.
inline constexpr std::string_view kRulesKey = ":RULES";
inline constexpr std::string_view kRulePrefix = ":RULE";
inline constexpr std::string_view kGreetingKey = ":RULEGREETING";
inline constexpr std::string_view kPeriodicKey = ":RULEPERIODIC";
inline constexpr std::string_view kPeriodicMsKey = ":RULEPERIODICMS";

// Appends the key lines of set.
void Write(std::string& out, const rules::RuleSet& set);

// The device script, escaped as the rule texts are, in one key line.
inline constexpr std::string_view kScriptKey = ":SCRIPT";
void WriteScript(std::string& out, std::string_view script);

} // namespace projectRuleKeys
