/*
 * Keeps read locks and exclusive use locks on tables for as long as a TTableHolds object lives.
 * Both kinds of hold reach their folder through Database, which opens it once in the object's
 * session and remembers it. The destructor releases the read holds first, then the use locks, and
 * closes the databases last, because the holds refer to them.
 */
#include "engine/components/transfer/table_holds.h"

#include "engine/components/engine/korvel_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_use_lock.h"

namespace korvel::components {

namespace {

// Errors that say another process keeps the table from us: its files must
// not be read unprotected.
bool IsLockConflict(uint16_t code) {
    switch (code) {
        case kErrTableInUse:
        case kErrAccessDenied:
        case kErrLockFileReadLock:
        case kErrLockFileWriteLock:
        case kErrTableReadLock:
        case kErrTableWriteLock:
        case kErrTransLock:
        case kErrTableLock:
        case kErrNeedExclusive:
        case kErrRecordLock:
            return true;
        default:
            return false;
    }
}

}  // namespace

TTableHolds::TTableHolds(TKORVELEngine& engine) : session_(std::make_unique<TDataSession>(engine.Engine())) {}

TTableHolds::~TTableHolds() {
    // Destructors give back what they can; a failed unlock leaves the byte to
    // the lock file's closing, which drops every lock of this handle.
    for (auto it = reads_.rbegin(); it != reads_.rend(); ++it) {
        // Each release has a try of its own, so one failure does not keep the remaining holds from
        // being given back.
        try {
            it->slot->ReadUnlock();
        } catch (const std::exception&) {
        }
        if (it->table != nullptr) {
            try {
                it->database->CloseTable(*it->table, false, {});
            } catch (const std::exception&) {
            }
        }
    }
    while (!exclusive_.empty()) exclusive_.pop_back();
    for (auto& [folder, database] : databases_) session_->CloseDatabase(*database);
}

TDataDirectory& TTableHolds::Database(const std::string& folder) {
    auto it = databases_.find(folder);
    if (it != databases_.end()) return *it->second;
    // Entries are never removed from the map, so its size gives a fresh name: Transfer1 for the
    // first folder, Transfer2 for the second. Folders are told apart by their exact text.
    const std::string name = "Transfer" + std::to_string(databases_.size() + 1);
    TDataDirectory& database = session_->OpenDatabase(name, folder, false);
    databases_.emplace(folder, &database);
    return database;
}

void TTableHolds::HoldForReading(const std::string& folder, const std::string& tableName) {
    TDataDirectory& database = Database(folder);
    TDataTable* table = nullptr;
    try {
        table = &database.OpenTable(tableName, tableName, {});
    } catch (const EKORVELEngineError& error) {
        // Any other engine error leaves table null, and the read lock is still taken below through
        // the table's name alone.
        if (IsLockConflict(error.ErrorCode())) throw;
    }
    TDataTableLocks& slot = database.Locks().GetTableLocks(database.NormalizeTableName(tableName));
    // Recorded before locking, so that a table opened above is still closed by the destructor when
    // ReadLock throws.
    reads_.push_back({&database, table, &slot});
    slot.ReadLock();
}

void TTableHolds::HoldExclusively(const std::string& folder, const std::string& tableName) {
    exclusive_.push_back(std::make_unique<TTableUseLock>(Database(folder), tableName));
}

}  // namespace korvel::components
