#pragma once
// Records every message box instead of showing it, and answers for the user.
#include "platform/messageBox.h"

#include <deque>
#include <vector>

class BoxRecorder {
public:
    BoxRecorder();  // installs itself as the presenter
    ~BoxRecorder(); // restores the previous presenter

    // Answers to give, in order; when none are queued a box answers its default button.
    void QueueAnswer(platform::BoxAnswer answer) { answers.push_back(answer); }
    // Runs while the box is "up" (e.g. to check that the idle loop is suspended).
    void SetOnShow(std::function<void(const platform::BoxRequest&)> f) { onShow = std::move(f); }

    const std::vector<platform::BoxRequest>& Boxes() const { return boxes; }
    size_t Count() const { return boxes.size(); }
    const platform::BoxRequest& Last() const { return boxes.back(); }
    void Clear() { boxes.clear(); }

private:
    std::vector<platform::BoxRequest> boxes;
    std::deque<platform::BoxAnswer> answers;
    std::function<void(const platform::BoxRequest&)> onShow;
    platform::BoxPresenter previous;
};
