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

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv);
}
