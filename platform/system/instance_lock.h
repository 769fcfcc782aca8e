// One running instance per user: a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the system's temporary folder with the user id in
// the name) held with an exclusive flock for the life of the process. The
// kernel drops the lock when the process ends, however it ends, so a killed
// instance never blocks the next start.
#pragma once

#include <memory>
#include <string>

namespace platform {

class TInstanceLock {
public:
    // The lock named `name`, or null when another process holds it. Raises
    // platform::Exception when the lock file cannot be made at all.
    static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& name);
    // The lock file's path for `name`.
    static std::string LockPath(const std::string& name);

    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

private:
    explicit TInstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace platform
