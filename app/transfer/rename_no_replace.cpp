/*
 * Moves an entry to a new name without replacing another. Both functions first scan the target's
 * folder for a name that differs only in case, and leave an exactly equal name to the system call,
 * which refuses it in the same step as the move. The hard-link way serves where renameat2 or its
 * flag is not supported.
 */
#include "app/transfer/rename_no_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/transfer/file_mask.h"

namespace marketly {

namespace {

// Whether the target's folder holds an entry whose name matches the target's
// without regard to case and that is not the source itself.
bool CaseTwinExists(const std::string& from, const std::string& to) {
    const size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;  // the rename itself reports the missing folder
    struct stat source {};
    const bool haveSource = lstat(from.c_str(), &source) == 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string entryName = entry->d_name;
        if (entryName == name || !SameFileName(entryName, name)) continue;
        struct stat twin {};
        // An entry with the source's device and inode counts as the source itself, so "Shop.dat"
        // may become "SHOP.dat".
        if (haveSource && fstatat(dirfd(dir.get()), entry->d_name, &twin, AT_SYMLINK_NOFOLLOW) == 0 &&
            twin.st_dev == source.st_dev && twin.st_ino == source.st_ino)
            continue;
        return true;
    }
    return false;
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (CaseTwinExists(from, to)) return EEXIST;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // These two values can mean that the call or its flag is not supported; others, such as
    // EEXIST, are final.
    if (error != EINVAL && error != ENOSYS) return error;
    return RenameNoReplaceByLink(from, to);
}

int RenameNoReplaceByLink(const std::string& from, const std::string& to) {
    if (CaseTwinExists(from, to)) return EEXIST;
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0) return errno;
    if (S_ISDIR(source.st_mode)) return EISDIR;
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
        // errno is saved before the second unlink can overwrite it; the new link is taken back so
        // that the file keeps only its old name.
        const int error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

}  // namespace marketly
