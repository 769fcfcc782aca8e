// Restoring a data folder from a backup archive: every entry of the archive
// takes the place of the file of its name in the data folder; the folder's
// other files stay as they are, and so does its lock file ("*.lck" entries
// are not restored: the folder's own lock file is what the processes using
// it share).
//
// A restore happens whole or not at all:
//   - every entry name is checked first; a name that would leave the data
//     folder (absolute, a drive, a ".." step, a symbolic link) refuses the
//     archive before anything is written, and so does an archive that holds
//     no table of this program (the record file of one of its tables in the
//     data folder itself: an empty archive, or one of other files);
//   - the restored folder is built beside the data folder (the data folder's
//     files hard-linked, or copied where links are refused, and the entries
//     extracted over them, each checked against its size and CRC, and the
//     whole flushed to the disk), then swapped with the data folder in one rename
//     (RENAME_EXCHANGE), so that the folder is at every moment either the
//     old one or the complete new one (a file system without that rename
//     refuses the restore); a data folder reached through a symbolic link is
//     the folder the link leads to, which the restored one replaces there;
//   - every table the archive replaces is held exclusively through the
//     engine while this happens: a table another process has open refuses
//     the restore.
// Names match without regard to case: an entry takes the place of the file
// or folder whose name differs from its own only in case, under that name.
// A restored table's rollback journal (".jnl") of the old files is not
// carried over: it would put old bytes into the restored files.
#pragma once

#include <string>

#include "app/transfer/backup_archive.h"

namespace marketly {

// Raises EArchiveError (a damaged, truncated or unsafe archive, a full
// disk), or the engine's error for a table in use; the data folder is then
// as it was.
void RestoreDatabase(korvel::components::TKORVELEngine& engine, const std::string& dataDir,
                     const std::string& archiveName, const TTransferProgress& progress = {});

// Removes what killed restores left beside the data folder (the folder a
// link leads to): folders named ".<data folder>.restore-" and six letters or
// digits, real folders of this user that no restore at work holds locked.
// Such a folder is either the unfinished copy or the old data folder after
// the swap; the data folder itself is whole either way. Returns how many
// went.
int RemoveRestoreLeftovers(const std::string& dataDir);

}  // namespace marketly
