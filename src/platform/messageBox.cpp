#include "platform/messageBox.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace platform {
namespace {
BoxPresenter& Presenter() {
    static BoxPresenter presenter;
    return presenter;
}
std::function<void(bool)>& Suspender() {
    static std::function<void(bool)> suspender;
    return suspender;
}
CommEventSink& EventSink() {
    static CommEventSink sink;
    return sink;
}
int openBoxes = 0;
uint64_t shownBoxes = 0;
int commEventDepth = 0;
std::vector<BoxRequest>& Waiting() {
    static std::vector<BoxRequest> waiting;
    return waiting;
}
} // namespace

BoxAnswer ShowMessageBox(const BoxRequest& request) {
    if ((commEventDepth > 0 || request.keepPasses) && EventSink() && EventSink()(request))
        return request.defaultAnswer;
    if (commEventDepth > 0 && request.buttons == BoxButtons::Ok) {
        // Shown once the pass is through: what the pass still does is recorded at its own time.
        Waiting().push_back(request);
        return request.defaultAnswer;
    }
    ++shownBoxes;
    const bool suspends = !request.keepPasses;
    if (suspends) {
        ++openBoxes;
        if (Suspender())
            Suspender()(true);
    }
    BoxAnswer answer = request.defaultAnswer;
    if (Presenter()) {
        answer = Presenter()(request);
    } else {
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    }
    if (suspends) {
        --openBoxes;
        if (Suspender())
            Suspender()(false);
    }
    return answer;
}

BoxAnswer ShowMessageBox(void* owner, const std::string& caption, const std::string& text, BoxIcon icon,
                         BoxButtons buttons, BoxAnswer defaultAnswer) {
    BoxRequest request;
    request.owner = owner;
    request.caption = caption;
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultAnswer = defaultAnswer;
    return ShowMessageBox(request);
}

BoxPresenter SetBoxPresenter(BoxPresenter presenter) { return std::exchange(Presenter(), std::move(presenter)); }

void SetIdleSuspender(std::function<void(bool)> suspender) { Suspender() = std::move(suspender); }

int OpenBoxCount() { return openBoxes; }
uint64_t ShownBoxCount() { return shownBoxes; }

CommEventScope::CommEventScope() { ++commEventDepth; }
CommEventScope::~CommEventScope() {
    if (--commEventDepth > 0)
        return;
    // In order; a box shown here raises no new one (no scope is open).
    std::vector<BoxRequest> boxes = std::exchange(Waiting(), {});
    for (const BoxRequest& box : boxes)
        ShowMessageBox(box);
}
bool InCommEvent() { return commEventDepth > 0; }
size_t WaitingBoxCount() { return Waiting().size(); }

CommEventSink SetCommEventSink(CommEventSink sink) { return std::exchange(EventSink(), std::move(sink)); }

} // namespace platform
