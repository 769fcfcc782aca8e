#include "engine/storage/database/table_use_lock.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

constexpr std::string_view kSwitchMasks[] = {"*.swj", "*.swn"};
constexpr std::string_view kRepairCopyExtension = ".snapshot";

}  // namespace

bool TakesUseLock(const TDataDirectory& directory, std::string_view tableName) {
    return !directory.LockingDisabled() && !directory.IsPrivateTable(tableName);
}

TTableUseLock::TTableUseLock(TDataDirectory& directory, std::string_view tableName, bool active,
                             bool settleDamaged) {
    const std::string name = directory.NormalizeTableName(tableName);
    if (!active || !TakesUseLock(directory, name)) return;
    TDataTableLocks& slot = directory.Locks().GetTableLocks(name);
    // Inside a hold of this database the record, if any, is the holder's own.
    const bool first = slot.UseLock(true);
    try {
        if (first) {
            settled_ = TTableSwitch::Recover(
                directory, name,
                settleDamaged ? TTableSwitch::TDamaged::kSettle : TTableSwitch::TDamaged::kRefuse);
        }
    } catch (...) {
        slot.UseUnlock(true);
        throw;
    }
    slot_ = &slot;
}

TTableUseLock::~TTableUseLock() {
    if (slot_ != nullptr) slot_->UseUnlock(true);
}

void RecoverLeftSwitches(TDataDirectory& directory) {
    if (directory.LockingDisabled()) return;
    TDataEngine& engine = directory.Engine();
    std::set<std::string> tables;
    for (const std::string_view mask : kSwitchMasks) {
        for (const std::string& file :
             engine.ListFiles(directory.IsMemoryDatabase(), directory.Folder() + std::string(mask), false)) {
            tables.insert(file);
        }
    }
    for (const std::string& table : tables) {
        try {
            TTableUseLock hold(directory, table);
        } catch (const EKORVELEngineError&) {
            // Held by a live process, or a record only a person can judge:
            // left for the next user of the table.
        }
    }
}

void RemoveLeftRepairCopies(TDataDirectory& directory) {
    // The in-memory database has no folder on disk, and nothing of it outlives its process.
    if (directory.IsMemoryDatabase()) return;
    TDataEngine& engine = directory.Engine();
    const std::string mask = directory.Folder() + "*" + std::string(kRepairCopyExtension);
    std::vector<std::string> copies;
    for (const std::string& file : engine.ListFiles(false, mask, true)) {
        const std::string_view name =
            std::string_view(file).substr(0, file.size() - kRepairCopyExtension.size());
        // Another program's file that only shares the extension stays.
        const bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (digits) copies.push_back(directory.Folder() + file);
    }
    // Only a folder that holds such copies is taken alone for a moment: an
    // open of another process meanwhile waits for its next attempt.
    if (copies.empty()) return;
    directory.Locks().RunAlone([&] {
        // A copy that cannot be deleted stays for the next open.
        for (const std::string& copy : copies) engine.DeleteFile(copy, false);
    });
}

}  // namespace korvel
