/*
 * TryAcquire opens the file LockPath names and takes an exclusive flock without waiting; the
 * returned object owns the descriptor, and the lock lasts until the destructor closes it.
 */
#include "platform/system/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/exceptions.h"

namespace platform {

std::string TInstanceLock::LockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/" + name + ".lock";
    const char* temp = std::getenv("TMPDIR");
    const std::string folder = temp != nullptr && *temp != '\0' ? temp : "/tmp";
    // The temporary folder may be shared, so user 1000 asking for "app" gets app-1000.lock, apart
    // from other users' files.
    return folder + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& name) {
    const std::string path = LockPath(name);
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the
    // lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Cannot create the lock file " + path + ": " + std::strerror(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw Exception("Cannot lock " + path + ": " + std::strerror(error));
    }
    return std::unique_ptr<TInstanceLock>(new TInstanceLock(fd));
}

TInstanceLock::~TInstanceLock() { ::close(fd_); }

}  // namespace platform
