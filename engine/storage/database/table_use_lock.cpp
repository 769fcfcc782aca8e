#include "engine/storage/database/table_use_lock.h"

#include <exception>
#include <set>
#include <string>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

constexpr std::string_view kSwitchMasks[] = {"*.swj", "*.swn"};

}  // namespace

bool TakesUseLock(const TDataDirectory& directory, std::string_view tableName) {
    return !directory.LockingDisabled() && !directory.IsPrivateTable(tableName);
}

TTableUseLock::TTableUseLock(TDataDirectory& directory, std::string_view tableName, bool active) {
    const std::string name = directory.NormalizeTableName(tableName);
    if (!active || !TakesUseLock(directory, name)) return;
    TDataTableLocks& slot = directory.Locks().GetTableLocks(name);
    // Inside a hold of this database the record, if any, is the holder's own.
    const bool first = slot.UseLock(true);
    try {
        if (first) TTableSwitch::Recover(directory, name);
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

}  // namespace korvel
