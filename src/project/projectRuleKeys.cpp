#include "project/projectRuleKeys.h"

namespace projectRuleKeys {
namespace {

constexpr std::string_view kEol = "\r\n";

bool IsSeparator(char c) {
    return c == ',' || c == '\t' || c == '=';
}

// A rule's text in one field: what would end the field or the line, '%', and every byte
// outside printable ASCII as %XX (so the line reads the same in any of the file's encodings);
// blanks only at its ends, which the reader trims.
std::string EncodeRuleText(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char would index digits out of bounds at c >> 4. As an
        // example, '=' is 0x3D and becomes "%3D".
        const auto c = static_cast<unsigned char>(text[i]);
        // Inner blanks stay: " a b " becomes "%20a b%20". A text of a single blank is both ends at
        // once and gives one "%20".
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == text.size());
        if (c < 0x20 || c >= 0x7F || c == '%' || c == '"' || IsSeparator(char(c)) || edgeBlank) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Rule 0 means a key without a number; key ":RULE", rule 2, suffix "KIND" and value "hex" give
// :RULE2KIND="hex". The value is written as it stands, so free text must be encoded by the caller.
void WriteRuleKey(std::string& out, std::string_view key, int rule, std::string_view suffix, std::string_view value,
                  bool quoted = true) {
    out += key;
    if (rule > 0)
        out += std::to_string(rule);
    out += suffix;
    out += '=';
    if (quoted)
        out += '"';
    out += value;
    if (quoted)
        out += '"';
    out += kEol;
}

} // namespace

void Write(std::string& out, const rules::RuleSet& set) {
    WriteRuleKey(out, kRulesKey, 0, "", set.on ? "true" : "false");
    WriteRuleKey(out, kGreetingKey, 0, "", EncodeRuleText(set.actions.greeting));
    WriteRuleKey(out, kPeriodicKey, 0, "", EncodeRuleText(set.actions.periodic));
    WriteRuleKey(out, kPeriodicMsKey, 0, "", std::to_string(set.actions.periodicMs), false);
    int n = 0;
    for (const rules::RuleSettings& r : set.rules) {
        // Counting starts at 1, since WriteRuleKey leaves out a 0. Disabled rules are written and
        // counted too, which keeps the numbers in list order.
        ++n;
        WriteRuleKey(out, kRulePrefix, n, "", r.enabled ? "true" : "false");
        WriteRuleKey(out, kRulePrefix, n, "KIND", r.match.kind == rules::MatchKind::Text ? "text" : "hex");
        WriteRuleKey(out, kRulePrefix, n, "MATCH", EncodeRuleText(r.match.text));
        WriteRuleKey(out, kRulePrefix, n, "IGNORECASE", r.match.ignoreCase ? "true" : "false");
        WriteRuleKey(out, kRulePrefix, n, "ANYLINEEND", r.match.anyLineEnd ? "true" : "false");
        WriteRuleKey(out, kRulePrefix, n, "ANSWER", EncodeRuleText(r.answer));
        WriteRuleKey(out, kRulePrefix, n, "REPLY", r.actions.answer ? "true" : "false");
        WriteRuleKey(out, kRulePrefix, n, "DELAY", std::to_string(r.actions.delayMs), false);
        WriteRuleKey(out, kRulePrefix, n, "JITTER", std::to_string(r.actions.jitterMs), false);
        WriteRuleKey(out, kRulePrefix, n, "CLOSE", r.actions.closeAfter ? "true" : "false");
    }
}

void WriteScript(std::string& out, std::string_view script) {
    WriteRuleKey(out, kScriptKey, 0, "", EncodeRuleText(script));
}

} // namespace projectRuleKeys
