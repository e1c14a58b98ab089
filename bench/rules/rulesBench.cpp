// Matching cost of response rules: 100 rules over traffic that never matches (text lines and
// random bytes), the cost of a reception after a long history, receptions of every size, and
// answering a line protocol.
#include "benchSupport.h"
#include "rules/responseRules.h"

#include <string>

using namespace rules;

namespace {

// 50 SCPI-like queries and 50 Modbus/TCP reads (one per unit id), as a device list might hold.
std::vector<RuleSettings> HundredRules() {
    static const char* kHeads[] = {"MEAS", "CONF", "SENS", "SOUR", "TRIG",
                                   "SYST", "CALC", "DISP", "OUTP", "INP"};
    std::vector<RuleSettings> list;
    for (int k = 0; k < 50; ++k) {
        RuleSettings r;
        r.match = {MatchKind::Text, std::string(kHeads[k % 10]) + ":CH" + std::to_string(k / 10) + "?\\n",
                   true, true};
        r.answer = "\"+1.000E+00\\n\"";
        list.push_back(r);
    }
    for (int unit = 1; unit <= 50; ++unit) {
        char match[64];
        std::snprintf(match, sizeof match, "(?? ??) 00 00 00 06 (%02X) 03 ?? ?? (?? ??)", unit);
        RuleSettings r;
        r.match = {MatchKind::Hex, match};
        r.answer = "$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}";
        list.push_back(r);
    }
    return list;
}

std::shared_ptr<const ResponseRules> Compiled(const std::vector<RuleSettings>& list) {
    std::vector<RuleError> errors;
    auto rules = ResponseRules::Compile(list, {}, &errors);
    if (!rules) {
        std::fprintf(stderr, "%s\n", errors.front().error.Message().c_str());
        std::abort();
    }
    return rules;
}

// Log-like lower-case text lines that none of the rules ask for.
std::vector<uint8_t> TextTraffic(size_t n) {
    std::vector<uint8_t> b;
    std::mt19937 rng(1);
    while (b.size() < n) {
        const std::string line = "sensor " + std::to_string(rng() % 100) + " value=0." +
                                 std::to_string(rng() % 1000) + " status ok\r\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(n);
    return b;
}

constexpr size_t kTraffic = 8 << 20;

void Run(benchmark::State& state, const std::vector<uint8_t>& traffic, size_t reception,
         const std::shared_ptr<const ResponseRules>& rules) {
    RuleConnection connection(rules);
    std::vector<RuleAnswer> answers;
    size_t at = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const size_t n = std::min(reception, traffic.size() - at);
        connection.Receive(std::span(traffic).subspan(at, n), RenderContext{}, answers);
        at = (at + n) % traffic.size();
        bytes += n;
        answers.clear();
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["kept"] = double(connection.Retained());
}

void BM_HundredRulesText(benchmark::State& state) {
    static const auto traffic = TextTraffic(kTraffic);
    Run(state, traffic, size_t(state.range(0)), Compiled(HundredRules()));
}
BENCHMARK(BM_HundredRulesText)->Arg(1)->Arg(16)->Arg(1024)->Arg(65536);

void BM_HundredRulesRandom(benchmark::State& state) {
    static const auto traffic = RandomBytes(kTraffic);
    Run(state, traffic, size_t(state.range(0)), Compiled(HundredRules()));
}
BENCHMARK(BM_HundredRulesRandom)->Arg(1024)->Arg(65536);

// One 1 KiB reception after range(0) MiB have passed the connection: the same cost whatever the history.
void BM_ReceptionAfterHistory(benchmark::State& state) {
    static const auto traffic = TextTraffic(kTraffic);
    const auto rules = Compiled(HundredRules());
    RuleConnection connection(rules);
    std::vector<RuleAnswer> answers;
    for (int64_t mib = 0; mib < state.range(0); ++mib)
        for (size_t at = 0; at < (1 << 20); at += 1024)
            connection.Receive(std::span(traffic).subspan(at, 1024), RenderContext{}, answers);
    size_t at = 0;
    for (auto _ : state) {
        connection.Receive(std::span(traffic).subspan(at, 1024), RenderContext{}, answers);
        at = (at + 1024) % traffic.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
    state.counters["kept"] = double(connection.Retained());
}
BENCHMARK(BM_ReceptionAfterHistory)->Arg(0)->Arg(16)->Arg(256);

// A line instrument answering every query (match and render), one query per reception.
void BM_LineAnswers(benchmark::State& state) {
    std::vector<RuleSettings> list;
    for (const char* m : {"*IDN?\\n", "MEAS:VOLT?\\n", "\\*\\n"}) {
        RuleSettings r;
        r.match = {MatchKind::Text, m, true, true};
        r.answer = "\"QUARLEN,SIM,0,1.0\\n\"";
        list.push_back(r);
    }
    RuleConnection connection(Compiled(list));
    const std::vector<uint8_t> queries[] = {{'*', 'i', 'd', 'n', '?', '\r', '\n'},
                                            {'M', 'E', 'A', 'S', ':', 'V', 'O', 'L', 'T', '?', '\n'},
                                            {'F', 'O', 'O', '?', '\n'}};
    std::vector<RuleAnswer> answers;
    size_t k = 0, answered = 0;
    for (auto _ : state) {
        connection.Receive(queries[k++ % 3], RenderContext{}, answers);
        answered += answers.size();
        answers.clear();
    }
    state.counters["answers/s"] = benchmark::Counter(double(answered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineAnswers);

// ---- worst cases: a peer's bytes against the cost per byte ----

RuleSettings Text(std::string match, bool options = true) {
    RuleSettings r;
    r.match = {MatchKind::Text, std::move(match), options, options};
    r.answer = "\"OK\\n\"";
    return r;
}

// A line that never ends, fed in 1 KiB receptions; ns per byte is the time per iteration / 1024.
void Stream(benchmark::State& state, const std::vector<RuleSettings>& list, const std::vector<uint8_t>& line) {
    const auto rules = Compiled(list);
    RuleConnection connection(rules);
    std::vector<RuleAnswer> answers;
    size_t at = 0;
    for (auto _ : state) {
        connection.Receive(std::span(line).subspan(at, 1024), RenderContext{}, answers);
        at = (at + 1024) % (line.size() - 1024);
        answers.clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
    state.counters["ns/B"] = benchmark::Counter(double(state.iterations()) * 1024,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kept"] = double(connection.Retained());
}

std::vector<uint8_t> Repeated(std::string_view piece, size_t n) {
    std::vector<uint8_t> b;
    while (b.size() < n)
        b.insert(b.end(), piece.begin(), piece.end());
    b.resize(n);
    return b;
}

// The plain rule, beside the wildcard cases on the same kind of line.
void BM_WorstPlainRule(benchmark::State& state) {
    static const auto line = Repeated("MEAS:VOLT 1.234 ", 1 << 20);
    Stream(state, {Text("*IDN?\\n")}, line);
}
BENCHMARK(BM_WorstPlainRule);

// The shipped SCPI example (its default `\*\n`) on a line with no end.
void BM_WorstScpiExampleNoLineEnd(benchmark::State& state) {
    static const auto line = Repeated("MEAS:VOLT 1.234 ", 1 << 20);
    Stream(state, {Text("*IDN?\\n"), Text("MEAS:VOLT?\\n"), Text("\\*\\n")}, line);
}
BENCHMARK(BM_WorstScpiExampleNoLineEnd);

// `\*A{n}B` on a line of A: every start could still be the one.
void BM_WorstWildcardThenManyA(benchmark::State& state) {
    static const auto line = Repeated("A", 1 << 20);
    Stream(state, {Text("\\*" + std::string(size_t(state.range(0)), 'A') + "B", false)}, line);
}
BENCHMARK(BM_WorstWildcardThenManyA)->Arg(200)->Arg(2000);

// 10 000 rules that share their first bytes, on a line that repeats that prefix.
void BM_WorstRulesSharingAPrefix(benchmark::State& state) {
    static const auto line = Repeated("MEAS:CH", 1 << 20);
    std::vector<RuleSettings> list;
    char match[32];
    for (int n = 0; n < 10000; ++n) {
        std::snprintf(match, sizeof match, "MEAS:CH%04d?\\n", n);
        list.push_back(Text(match));
    }
    Stream(state, list, line);
}
BENCHMARK(BM_WorstRulesSharingAPrefix);

// A template of n checksum fields chained over each other's bytes, compiled once: each sum
// covers the next one only, and the last covers nothing, so the one to compute first is the last.
void BM_WorstTemplateCompile(benchmark::State& state) {
    std::string text;
    const int64_t n = state.range(0);
    for (int64_t k = 0; k < n; ++k) {
        const std::string next = std::to_string(k + 1);
        text += "<s" + std::to_string(k) + "> " +
                (k + 1 < n ? "{sum8:s" + next + "..e" + next + "}" : std::string("{sum8:..s0}")) + " <e" +
                std::to_string(k) + "> 01 ";
    }
    for (auto _ : state) {
        auto t = CompileTemplate(text, 0, nullptr);
        if (!t)
            state.SkipWithError("does not compile");
        benchmark::DoNotOptimize(t);
    }
    state.counters["fields"] = double(n);
}
BENCHMARK(BM_WorstTemplateCompile)->Arg(500)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv);
}
