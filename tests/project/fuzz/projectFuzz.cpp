// Fuzz entry for the project file reader: every input gets an answer without a crash or a
// hang, the reader keeps its own promises, and the writer's text of what it read reads back
// to the same text.
#include "project/projectFormat.h"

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
