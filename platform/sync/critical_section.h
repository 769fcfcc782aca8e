// Re-entrant critical section: the one in-process lock the engine uses.
// A thread may enter a section it already holds; it must leave as often as
// it entered. Meets BasicLockable, so std::lock_guard and std::unique_lock
// take it; prefer TSectionGuard for a scope.
#pragma once

#include <mutex>

namespace platform {

class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the life of the scope.
using TSectionGuard = std::lock_guard<TCriticalSection>;

}  // namespace platform
