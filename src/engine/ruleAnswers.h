#pragma once
// The response rules in the poll cycle: a connection's receptions are matched as they are
// appended and answered in the same pass; greetings on every connect; delayed answers and
// periodic messages when their time comes (the pass loop wakes for them).
#include "engine/ruleState.h"
#include "platform/codePage.h"

#include <cstdint>
#include <string>

class EngineUi;
class Session;

// Compiles and installs the rule set (session.rules), its texts in the session's code page;
// answers whether it compiled without a mistake. The rules in error are left out and the others
// answer (the errors are in session.rules.errors). Connected clients keep their connection but
// start their rule state afresh, without a greeting.
bool SetResponseRules(Session& session, const rules::RuleSet& settings);
// The code page of the peer's text: the rules are compiled again in it.
void SetTextCode(Session& session, platform::TextCode code);
// One mistake as the user is told it: "ルール2の応答: 5文字目: ...".
std::string RuleErrorText(const rules::RuleError& error);
// "5文字目: ..." in the language chosen.
std::string ShownRuleMessage(const rules::ParseError& error);

// A client took channel ch (server slot, or the client's index N): its rule state starts afresh
// and the greeting goes out.
void RulesClientArrived(Session& session, EngineUi& ui, int channel);
// The client on channel ch is gone: what waited for it is dropped.
void RulesClientLeft(Session& session, int channel);
// Bytes appended to channel ch's buffer: the answers they complete go out now, or wait for their
// delay.
void RulesReceived(Session& session, EngineUi& ui, int channel, const uint8_t* bytes, int32_t count);
// One datagram received on channel ch: matched on its own, its answers go to its sender.
void RulesReceivedWhole(Session& session, EngineUi& ui, int channel, const uint8_t* bytes, int32_t count);
// The one accounting point of every answer the engine makes (rules, scripts): what the
// connection on channel ch owes its peer (queued in the endpoint, held back by a delay) plus
// `bytes` must stay within its send bound (session.rules.sendBound). Past it the connection is
// reported once as a full send queue and dropped, and the answer is refused (false).
bool AdmitAnswer(Session& session, EngineUi& ui, int channel, size_t bytes);
// Sends an answer on channel ch now (UDP: one datagram to its sender) once admitted; counted,
// captured and logged as an answer ("応答") only when it went out. False when refused or failed.
bool SendRuleAnswer(Session& session, EngineUi& ui, int channel, const uint8_t* bytes, size_t count);
// Sends what is due (delayed answers, periodic messages); answers the milliseconds until the next
// one, -1 when none waits.
int RulesTimers(Session& session, EngineUi& ui);
