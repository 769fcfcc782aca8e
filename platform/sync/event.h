// A manual-reset event: once signalled it stays signalled, releasing every
// waiter, until it is cleared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class TEvent {
public:
    // What Wait answers.
    enum TWaitResult : int { kSignalled = 1, kTimedOut = 2 };

    void Signal() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_all();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    // Waits until the event is signalled or the milliseconds have passed.
    TWaitResult Wait(uint32_t milliseconds) {
        std::unique_lock lock(mutex_);
        const bool signalled =
            changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
        return signalled ? kSignalled : kTimedOut;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace platform
