// Backups of the data folder as standard zip archives, and their names.
//
// Archive: deflated entries at the normal level, no encryption, Zip64
// records only where an entry or the archive needs them, names in UTF-8 and
// relative to the data folder with "/" between folders, each entry carrying
// its file's modification time and permissions. Content: the table files
// ("*.dat", "*.idx", "*.blb") of the data folder, and of its sub-folders when
// asked, never a lock file ("*.lck").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"

namespace korvel::components {
class TKORVELEngine;
}

namespace marketly {

// A backup or restore that could not be done. The data folder is as it was
// and no archive was left under the chosen name.
class EArchiveError : public platform::Exception {
public:
    using Exception::Exception;
};

// Progress of a long operation, in percent from 0 to 100.
using TTransferProgress = std::function<void(int percent)>;

// folder + "yyyymmdd_N.zip" with N the first number from 1 whose file does
// not exist yet (names compared without regard to case). `folder` may lack
// its trailing "/".
std::string NextBackupArchiveName(const std::string& folder, int year, int month, int day);
// The same for today's local date.
std::string NextBackupArchiveName(const std::string& folder);

// The names, relative to the data folder and sorted, of the files a backup
// takes.
std::vector<std::string> BackupFileNames(const std::string& dataDir, bool includeSubFolders);

// Writes the archive of the data folder. The engine component (active) holds each
// table's read lock while its files are read, so that another process's
// writes land wholly before or wholly after the copy. An existing file of
// the archive's name is replaced only by a complete archive: the archive is
// written beside it under another name, flushed to the disk and then renamed.
// Raises EArchiveError, or the engine's error when a table cannot be locked;
// either way nothing is left under the archive's name that was not there.
void BackUpDatabase(korvel::components::TKORVELEngine& engine, const std::string& dataDir,
                    const std::string& archiveName, bool includeSubFolders,
                    const TTransferProgress& progress = {});

// Removes what killed backups left in the folder: the hidden work folders
// beside their archives' names (".<archive>.backup-" and six letters or
// digits, with libzip's partial archive in them), real folders of this user
// that no backup at work holds locked. Returns how many went.
int RemoveBackupLeftovers(const std::string& folder);

}  // namespace marketly
