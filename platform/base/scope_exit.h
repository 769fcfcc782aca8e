// A guard that runs an action when it leaves its scope, also when an
// exception passes, unless it was dismissed first. It stands in for the
// clean-up blocks of code that gives back what it took part-way through.
#pragma once

#include <utility>

namespace platform {

template <typename F>
class TOnExit {
public:
    explicit TOnExit(F action) : action_(std::move(action)) {}
    ~TOnExit() {
        if (armed_) action_();
    }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

    // The action will not run.
    void Dismiss() { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

}  // namespace platform
