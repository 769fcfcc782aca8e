// The zip writer a backup uses, over libzip, and the work folders a backup
// and a restore keep beside their targets. The archive is written in a work
// folder beside its final name, flushed to the disk and only then renamed
// into place; a writer that is not closed, or whose close fails, removes the
// work folder with what libzip left in it, so a name never holds a
// half-written archive. What a killed writer leaves is that one folder,
// which the next start removes (RemoveBackupLeftovers).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/transfer/backup_archive.h"

typedef struct zip zip_t;

namespace marketly {

// A folder of this process's own work beside the files it is for, made
// under a fresh name (the prefix and six letters or digits) and removed with
// what it holds when the object goes. While it lives it is locked (flock),
// so that the clean-up of a later start tells it from the leftover of a
// killed process.
class TWorkFolder {
public:
    // Raises EArchiveError, `failure` followed by the system's reason, when
    // the folder cannot be made there.
    TWorkFolder(const std::filesystem::path& parent, const std::string& prefix, const std::string& failure);
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    int lock_ = -1;
};

// Whether the name is the prefix and the six letters or digits a work folder
// of that prefix gets.
bool IsWorkFolderName(const std::string& name, const std::string& prefix);

// Removes the folders of `parent` whose names the predicate accepts and
// that are real folders of this user no live process holds locked (as
// TWorkFolder holds its own). Returns how many went.
int RemoveLeftWorkFolders(const std::filesystem::path& parent,
                          const std::function<bool(const std::string& name)>& ours);

class TZipWriter {
public:
    // Raises EArchiveError when the archive's folder does not take a file.
    explicit TZipWriter(std::string archiveName);
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Adds the file under the entry name (UTF-8, "/" between folders),
    // deflated, with its modification time and permissions. The file is read
    // at Close.
    void AddFile(const std::string& path, const std::string& entryName);
    // Reads the files, writes the archive and puts it in place.
    void Close(const TTransferProgress& progress);

private:
    [[noreturn]] void Fail(const std::string& what);

    std::string archiveName_;
    std::unique_ptr<TWorkFolder> work_;
    std::string tempName_;  // the archive's name in the work folder
    zip_t* zip_ = nullptr;
    int entries_ = 0;
};

// Writes the whole buffer to the descriptor; false on a failed write.
bool WriteAll(int fd, const void* data, size_t size);
// The permissions a new file of the user gets (0666 less the umask).
mode_t NewFileMode();
// Flushes a folder's entries (a rename or a new name in it) to the disk.
void SyncFolder(const std::string& folder);

// ".<archive's file name>.backup-": the start of the name of a backup's work
// folder beside its archive.
std::string BackupWorkPrefix(const std::string& archiveFileName);

}  // namespace marketly
