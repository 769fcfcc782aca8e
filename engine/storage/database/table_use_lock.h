// A table held by one maintenance operation from its first step to its
// last: the table's use lock taken exclusively (data_directory_locks.h), so
// that no other process opens the table meanwhile, not even in the moments
// when the operation itself has the files closed to move them.
//
// Holding the lock is also the proof a recovery needs: a switch record
// (table_switch.h) that the holder finds was left by a process that is gone,
// because its owner held the same lock. The hold completes or removes it
// before anything else happens.
#pragma once

#include <string_view>

namespace korvel {

class TDataDirectory;
class TDataTableLocks;

// Whether opens of the table take its use lock: not while locking is
// disabled, not for the database's own work tables (names it made with
// MakeTempTableName, which no other process uses and which must take no slot).
bool TakesUseLock(const TDataDirectory& directory, std::string_view tableName);

class TTableUseLock {
public:
    // Takes the lock and recovers a switch left behind; 11013 when another
    // holder keeps the table, 12036 for a damaged switch record (kept, and
    // the lock not taken), which settleDamaged settles instead (a repair;
    // TTableSwitch::Recover). With `active` false, or for a table without
    // use locks, nothing is held.
    TTableUseLock(TDataDirectory& directory, std::string_view tableName, bool active = true,
                  bool settleDamaged = false);
    ~TTableUseLock();
    TTableUseLock(const TTableUseLock&) = delete;
    TTableUseLock& operator=(const TTableUseLock&) = delete;

    // Whether taking the lock settled a damaged switch record.
    bool SettledDamaged() const { return settled_; }

private:
    TDataTableLocks* slot_ = nullptr;
    bool settled_ = false;
};

// Recovers every switch of the folder's tables that a process left behind
// and that nobody holds now; a table another process holds is passed over,
// as is a damaged record, which stays and makes every use of its table
// fail with 12036. Run when a database opens its folder.
void RecoverLeftSwitches(TDataDirectory& directory);

// Removes the copies of a table's files that older builds' repairs took
// beside the table (named by digits, extension ".snapshot") and that a
// process killed during the repair left: nothing names their table, so they
// cannot be put back. Only while no other process has the folder open
// (TDataDirectoryLocks::RunAlone), as such a copy may be a live repair's.
// Run when a database opens its folder, before it opens the lock file.
void RemoveLeftRepairCopies(TDataDirectory& directory);

}  // namespace korvel
