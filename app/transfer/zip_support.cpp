/*
 * Writes a zip archive through libzip so that its final name appears only once the content is on
 * the disk, and manages the locked work folders this relies on. A TZipWriter makes a TWorkFolder
 * beside the target, AddFile queues sources with their attributes, and Close has libzip write
 * them, flushes the result and renames it out of the folder. Close has to come last and once,
 * since it gives up the libzip handle the other calls need. The lock a TWorkFolder holds is what
 * RemoveLeftWorkFolders tests to tell a folder in use from an abandoned one.
 */
#include "app/transfer/zip_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace marketly {

namespace fs = std::filesystem;

namespace {

// Deflate's normal level (libzip's default is its best, which takes about
// three times as long for an archive some 2 % smaller).
constexpr zip_uint32_t kNormalCompression = 6;

// The end record of an archive without entries: libzip removes an archive
// it would leave empty, while a backup of an empty folder is still a file.
constexpr unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

// Turns libzip's fraction from 0 to 1 into a rounded percent: 0.256 becomes 26.1 and is cut to 26.
// The state is the TTransferProgress that Close registered.
void ReportProgress(zip_t*, double done, void* state) {
    const auto& progress = *static_cast<const TTransferProgress*>(state);
    progress(static_cast<int>(done * 100.0 + 0.5));
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        // A signal that interrupts the write before any byte went out is no failure, so the same
        // bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        // A result of zero counts as a failure too, or the loop could spin without getting on.
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the result is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
    // The parent path of a bare file name is empty, which here means the current folder.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string BackupWorkPrefix(const std::string& archiveFileName) {
    return "." + archiveFileName + ".backup-";
}

TWorkFolder::TWorkFolder(const fs::path& parent, const std::string& prefix, const std::string& failure) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X in the buffer with the name it chose, so the pattern is the
    // real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw EArchiveError(failure + std::strerror(errno));
    path_ = pattern;
    lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock lasts as long as the descriptor, so the system drops it even when the process is
    // killed. If the folder cannot be opened, the work goes on without a lock.
    if (lock_ >= 0) flock(lock_, LOCK_EX);
}

TWorkFolder::~TWorkFolder() {
    std::error_code ignored;
    // Removed before the descriptor is closed, so the folder stays locked while it is being
    // emptied.
    fs::remove_all(path_, ignored);
    if (lock_ >= 0) close(lock_);
}

bool IsWorkFolderName(const std::string& name, const std::string& prefix) {
    // For the prefix ".a.zip.backup-", 14 characters long, only names of exactly 20 characters
    // pass.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

int RemoveLeftWorkFolders(const fs::path& parent, const std::function<bool(const std::string& name)>& ours) {
    int removed = 0;
    std::error_code error;
    // A parent that cannot be opened gives an empty iteration, and the result is 0.
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!ours(name)) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a fitting name is not taken for a
        // folder.
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        // A process still at work holds its folder's lock; a killed one held
        // it no longer.
        const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        // LOCK_NB skips a folder in use instead of waiting for it. Comparing inode and device
        // makes sure the opened folder is the one examined above, not another put under its name
        // since.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_ino == st.st_ino &&
            held.st_dev == st.st_dev) {
            std::error_code ignored;
            if (fs::remove_all(entry.path(), ignored) > 0 && !ignored) ++removed;
        }
        close(fd);
    }
    return removed;
}

TZipWriter::TZipWriter(std::string archiveName) : archiveName_(std::move(archiveName)) {
    const fs::path path(archiveName_);
    const std::string failure = "The archive '" + archiveName_ + "' cannot be created: ";
    // Being in the target's own folder keeps the later rename within one file system.
    work_ = std::make_unique<TWorkFolder>(path.parent_path(), BackupWorkPrefix(path.filename().string()),
                                          failure);
    // The file is made first with the user's permissions, which libzip's
    // own temporary file then takes over.
    tempName_ = (work_->Path() / path.filename()).string();
    const int fd = open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode());
    // A throw from here on skips this class's destructor, but work_ is already built and removes
    // the folder.
    if (fd < 0) throw EArchiveError(failure + std::strerror(errno));
    close(fd);
    int error = 0;
    zip_ = zip_open(tempName_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip_ == nullptr) {
        // Without an archive handle the message has to be made from the bare error code.
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string text = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw EArchiveError(failure + text);
    }
}

TZipWriter::~TZipWriter() {
    // Drops the archive unwritten. It runs before the members are destroyed, so libzip lets go of
    // its files before the work folder is removed.
    if (zip_ != nullptr) zip_discard(zip_);
    // The work folder goes with what is left in it.
}

void TZipWriter::Fail(const std::string& what) {
    // Close clears the handle once libzip is done with it, and later failures then carry only
    // their own text.
    const std::string text = zip_ != nullptr ? zip_strerror(zip_) : "";
    throw EArchiveError("The archive '" + archiveName_ + "' could not be written: " + what +
                        (text.empty() ? "" : " (" + text + ")"));
}

void TZipWriter::AddFile(const std::string& path, const std::string& entryName) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Fail("the file '" + path + "' cannot be read");
    zip_source_t* source = zip_source_file(zip_, path.c_str(), 0, -1);
    if (source == nullptr) Fail("the file '" + path + "' cannot be read");
    const zip_int64_t index = zip_file_add(zip_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip takes over the source only when the add succeeds, so after a failure it is still
        // ours to free.
        zip_source_free(source);
        Fail("the entry '" + entryName + "' cannot be added");
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // The Unix mode belongs in the upper 16 bits of the attributes: a regular file of mode 0644,
    // 0x81A4, is stored as 0x81A40000.
    if (zip_set_file_compression(zip_, entry, ZIP_CM_DEFLATE, kNormalCompression) != 0 ||
        zip_file_set_external_attributes(zip_, entry, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(st.st_mode & 0xFFFF) << 16) != 0 ||
        zip_file_set_mtime(zip_, entry, st.st_mtime, 0) != 0) {
        Fail("the entry '" + entryName + "' cannot be added");
    }
    ++entries_;
}

void TZipWriter::Close(const TTransferProgress& progress) {
    if (progress) {
        // libzip keeps only the pointer, so the caller's progress object must live until zip_close
        // returns. The 0.01 limits the calls to steps of about one percent.
        zip_register_progress_callback_with_state(zip_, 0.01, ReportProgress, nullptr,
                                                  const_cast<TTransferProgress*>(&progress));
    }
    if (entries_ == 0) {
        zip_discard(zip_);
        zip_ = nullptr;
        const int fd = open(tempName_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const bool written = fd >= 0 && WriteAll(fd, kEmptyArchive, sizeof kEmptyArchive);
        if (fd >= 0) close(fd);
        if (!written) Fail("the disk refused the write");
        // libzip wrote nothing in this branch and so reported nothing.
        if (progress) progress(100);
    } else if (zip_close(zip_) != 0) {
        // A failed zip_close leaves the handle valid: Fail reads its error text, and the
        // destructor discards it.
        Fail("an entry could not be written");
    } else {
        zip_ = nullptr;
    }
    // The flush must come before the rename, or a power cut could leave the final name on
    // incomplete data. fsync works on the file, whichever descriptor wrote it.
    const int fd = open(tempName_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced) Fail("the archive could not be flushed to the disk");
    // The rename replaces an older archive of the same name in one step, so until then that
    // archive is untouched.
    if (rename(tempName_.c_str(), archiveName_.c_str()) != 0)
        Fail(std::string("rename failed: ") + std::strerror(errno));
    SyncFolder(fs::path(archiveName_).parent_path().string());
}

}  // namespace marketly
