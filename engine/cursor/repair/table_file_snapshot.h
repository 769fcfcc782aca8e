// Copies of a closed table's files taken before a repair or an upgrade
// rewrites them, so that a failure part-way can put the table back exactly
// as it was. The copies lie beside the table under unique names that no
// table extension matches; they are removed when the work succeeded
// (Commit) and copied back over the table's files otherwise (the
// destructor, also while an exception passes).
#pragma once

#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"

namespace korvel {

// A table's file: the folder and the table name with the record-file
// extension replaced by, or else followed by, the extension.
std::string TableFilePath(const TEngineSettings& settings, const std::string& folder,
                          const std::string& table, const std::string& extension);

class TTableFileSnapshot {
public:
    // Copies each existing file of the list (files that do not exist are
    // remembered as missing and deleted again on restore). Raises the
    // engine error of a failed copy, leaving no copy behind.
    TTableFileSnapshot(TDataEngine& engine, std::string folder, bool inMemory,
                       const std::vector<std::string>& files);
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
    std::vector<TCopy> copies_;
    bool done_ = false;
};

}  // namespace korvel
