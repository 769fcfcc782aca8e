// Moving a file or folder to a name that must not exist yet. A plain POSIX
// rename replaces an existing target; these never do, and, as names match
// without regard to case on the system the data folders come from, a target
// whose name differs from an existing entry only in case (as file_mask.h
// compares names) counts as existing.
#pragma once

#include <string>

namespace marketly {

// Renames `from` to `to`: 0 on success, else the errno value and nothing
// moved (EEXIST when the target or a case twin of it exists, ENOENT when the
// source or the target's folder is missing). A change of case of one entry's
// own name is allowed. Uses renameat2 with RENAME_NOREPLACE; on a file system
// without that flag, falls back to RenameNoReplaceByLink for files.
int RenameNoReplace(const std::string& from, const std::string& to);

// The same for a file by a hard link to the new name, which fails on an
// existing target, and the removal of the old name. Folders: EISDIR.
int RenameNoReplaceByLink(const std::string& from, const std::string& to);

}  // namespace marketly
