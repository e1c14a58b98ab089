#pragma once
// Modal message boxes, the stand-in for the Windows MessageBox: one entry point that
// the whole system calls, and a replaceable presenter (Qt in the app, a recorder in tests).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class BoxIcon { None, Error, Warning, Question, Information };
// ApplyDiscardCancel: a window closing with changes not yet taken ("適用", "破棄", "キャンセル").
enum class BoxButtons { Ok, YesNo, OkCancel, ApplyDiscardCancel };
enum class BoxAnswer { Ok, Cancel, Yes, No, Apply, Discard };

struct BoxRequest {
    void* owner = nullptr; // a QWidget* where there is one; null boxes have no owner
    std::string caption;   // UTF-8
    std::string text;      // UTF-8; '\n' breaks lines
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    BoxAnswer defaultAnswer = BoxAnswer::Ok;
    // A communication event's box raised between passes, not inside one: the passes go on while
    // it is up (no suspender call, not counted by OpenBoxCount), and a communication event sink
    // takes it as it takes the boxes of a pass.
    bool keepPasses = false;
};

using BoxPresenter = std::function<BoxAnswer(const BoxRequest&)>;

// Shows the box and answers the button pressed. While it is up, the idle processing
// stays suspended (see SetIdleSuspender).
BoxAnswer ShowMessageBox(const BoxRequest& request);

// Convenience for the common one-button box.
BoxAnswer ShowMessageBox(void* owner, const std::string& caption, const std::string& text, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok, BoxAnswer defaultAnswer = BoxAnswer::Ok);

// Replaces the presenter; answers the previous one. Without a presenter a box is written
// to standard error and answers its default button.
BoxPresenter SetBoxPresenter(BoxPresenter presenter);

// Called with true before a box is shown and with false after it is closed, so the
// application can stop its idle timer for the box's lifetime.
void SetIdleSuspender(std::function<void(bool suspend)> suspender);

// Number of boxes currently up (nested boxes count each).
int OpenBoxCount();
// Boxes shown so far (not those a sink took): while one is up the user may change anything,
// so work that batches over a pass notices one by this count moving.
uint64_t ShownBoxCount();

// Boxes raised while an idle pass serves the connections (a peer reset, a failed send, a
// client over the channel limit, a lost server) report communication events, not answers to
// a command of the user. The idle pass marks its extent with this scope. A box with one button
// that no sink takes waits until the outermost scope ends, then shows, in order: the rest of
// the pass (its receptions, records and captures) is not held behind it, nor stamped with the
// time the box went away.
class CommEventScope {
public:
    CommEventScope();
    ~CommEventScope();
    CommEventScope(const CommEventScope&) = delete;
    CommEventScope& operator=(const CommEventScope&) = delete;
};
bool InCommEvent();
// Boxes raised in the open scope that wait for its end.
size_t WaitingBoxCount();

// When a sink is set, a box raised inside a CommEventScope is offered to it first; one it takes
// (it answers true) is not shown, and answers its default button; traffic then never waits for
// a click. Answers the previous sink.
using CommEventSink = std::function<bool(const BoxRequest&)>;
CommEventSink SetCommEventSink(CommEventSink sink);

} // namespace platform
