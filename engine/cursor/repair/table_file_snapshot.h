// Copies of a closed table's files taken before a repair rewrites them, so
// that a failure part-way can put the table back exactly as it was. They are
// removed when the work succeeded (Commit) and copied back over the table's
// files otherwise (the destructor, also while an exception passes).
//
// A table's copies are a staged set under its switch record
// (storage/database/table_switch.h), committed as the files to put back: a
// process killed before Commit leaves the record, and the table's next user
// puts the copies back and removes them. The caller holds the table's use
// lock exclusively, so no other process changes the table after the copies
// are taken. A temporary table (one process's own) keeps its copies beside
// it under unique names that no table extension matches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"

namespace korvel {

class TDataDirectory;
class TTableSwitch;

// A table's file: the folder and the table name with the record-file
// extension replaced by, or else followed by, the extension.
std::string TableFilePath(const TEngineSettings& settings, const std::string& folder,
                          const std::string& table, const std::string& extension);

class TTableFileSnapshot {
public:
    // Copies the table's files that exist (files that do not exist are
    // deleted again on restore). Raises the engine error of a failed copy,
    // leaving no copy behind.
    TTableFileSnapshot(TDataDirectory& directory, const std::string& tableName, bool temporary);
    // Restores the files unless committed.
    ~TTableFileSnapshot();
    TTableFileSnapshot(const TTableFileSnapshot&) = delete;
    TTableFileSnapshot& operator=(const TTableFileSnapshot&) = delete;

    // The work succeeded: the copies are deleted.
    void Commit();
    // Puts every file back as it was when the snapshot was taken; the
    // table's files must be closed. Errors of the restore are raised.
    void Restore();

private:
    struct TCopy {
        std::string Original;
        std::string Copy;  // empty: the file did not exist
    };
    void DeleteCopies() noexcept;

    TDataEngine& engine_;
    std::string folder_;
    bool inMemory_;
    std::unique_ptr<TTableSwitch> switch_;  // the copies of a table that is not temporary
    std::vector<TCopy> copies_;             // those of a temporary table
    bool done_ = false;
};

}  // namespace korvel
