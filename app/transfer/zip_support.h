// The zip writer a backup uses, over libzip. The archive is written under a
// temporary name beside its final one, flushed to the disk and only then
// renamed into place; a writer that is not closed, or whose close fails,
// removes the temporary file, so a name never holds a half-written archive.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/transfer/backup_archive.h"

typedef struct zip zip_t;

namespace marketly {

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
    std::string tempName_;
    zip_t* zip_ = nullptr;
    int entries_ = 0;
};

// Writes the whole buffer to the descriptor; false on a failed write.
bool WriteAll(int fd, const void* data, size_t size);
// The permissions a new file of the user gets (0666 less the umask).
mode_t NewFileMode();
// Flushes a folder's entries (a rename or a new name in it) to the disk.
void SyncFolder(const std::string& folder);

}  // namespace marketly
