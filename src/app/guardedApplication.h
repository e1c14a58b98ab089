#pragma once
// An application object that lets no exception leave an event handler. Qt cannot unwind
// through its own frames: one that escapes would end the event loop with the windows and the
// captured data gone, and the program would end as if all went well. Caught around each
// event's delivery, it is reported in a box and the program ends with a status of its own.
#include <QObject>
#include <exception>

class QEvent;

// The exit status of a run that an unexpected exception ended.
inline constexpr int kExitUnexpected = 7;

// Reports an exception caught where nothing expected one (what: its text, empty when there is
// none) in an error box, and ends every event loop with kExitUnexpected. Later reports only
// end the loops.
void ReportUnexpectedException(const char* what);
// kExitUnexpected once ReportUnexpectedException ran, else 0.
int UnexpectedExitStatus();

template <class Base> class Guarded : public Base {
public:
    using Base::Base;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Base::notify(receiver, event);
        } catch (const std::exception& e) {
            ReportUnexpectedException(e.what());
        } catch (...) {
            ReportUnexpectedException("");
        }
        return false;
    }
};
