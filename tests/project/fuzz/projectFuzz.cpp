// Fuzz entry for the project file reader: every input gets an answer without a crash or a
// hang, the reader keeps its own promises, and the writer's text of what it read reads back
// to the same text.
#include "project/projectFormat.h"
#include "rules/responseRules.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "project fuzz: %s\n", what);
    std::abort();
}

ProjectData Marked() {
    ProjectData d;
    d.port = QStringLiteral("marker");
    d.sendBuffer = {0xEE};
    d.triggerPages = {{{0xEE}, {}, false}, {}};
    return d;
}

// What the loaded rules do with a few bytes: they answer within the documented size and delay,
// whatever numbers the file held.
void Answer(const rules::RuleSet& set, std::string_view input) {
    const auto compiled = rules::ResponseRules::Compile(set.rules, set.actions, nullptr);
    if (!compiled)
        return;
    if (compiled->PeriodicMs() > rules::kMaxPeriodicMs)
        Fail("a periodic interval past the editor's range");
    std::string sample = "Q\r\n*IDN?\nAB\x01\x03";
    sample.append(input.substr(0, 64));
    std::vector<rules::RuleAnswer> answers;
    rules::RuleConnection connection(compiled);
    connection.Receive(std::span(reinterpret_cast<const uint8_t*>(sample.data()), sample.size()), {}, answers);
    for (const rules::RuleAnswer& a : answers) {
        if (a.bytes.size() > rules::kMaxAnswerBytes)
            Fail("an answer past the documented size");
        if (a.delayMs > rules::kMaxDelayMs + rules::kMaxJitterMs)
            Fail("a delay past the editor's range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ProjectData loaded = Marked();
    const ProjectLoad result = ReadProject(bytes, loaded);
    if (result == ProjectLoad::NotProject) {
        if (!(loaded == Marked()))
            Fail("a file that is no project changed the set-up");
        return 0;
    }
    if (result != ProjectLoad::Ok && result != ProjectLoad::Stopped)
        Fail("unexpected result");
    if (loaded.triggerPages.empty() || loaded.triggerPages.size() > kMaxProjectPages)
        Fail("page count out of range");
    for (const rules::RuleSettings& r : loaded.rules.rules)
        if (r.actions.delayMs > rules::kMaxDelayMs || r.actions.jitterMs > rules::kMaxJitterMs)
            Fail("a rule's delay or jitter past the editor's range");
    if (loaded.rules.actions.periodicMs > rules::kMaxPeriodicMs)
        Fail("a periodic interval past the editor's range");
    Answer(loaded.rules, bytes);
    const std::string once = WriteProject(loaded);
    ProjectData again;
    if (ReadProject(once, again) != ProjectLoad::Ok)
        Fail("the writer's text does not read back");
    if (again.sendBuffer != loaded.sendBuffer || again.customData != loaded.customData ||
        again.triggerPages != loaded.triggerPages)
        Fail("blocks or pages changed in the round trip");
    if (WriteProject(again) != once)
        Fail("the writer's text reads back to another text");
    return 0;
}
