/*
 * Puts a recording presenter in place for the object's lifetime; the handler captures this, so the
 * recorder must outlive every box shown.
 */
#include "support/boxRecorder.h"

BoxRecorder::BoxRecorder() {
    previous = platform::SetBoxPresenter([this](const platform::BoxRequest& r) {
        boxes.push_back(r);
        if (onShow)
            onShow(r);
        if (answers.empty())
            return r.defaultAnswer;
        platform::BoxAnswer a = answers.front();
        answers.pop_front();
        return a;
    });
}

BoxRecorder::~BoxRecorder() { platform::SetBoxPresenter(std::move(previous)); }
