// TDataDirectory: one open database of a session: a data folder on disk, or
// the in-memory database "Memory". It is reference counted (freed by its
// last user through TDataSession::CloseDatabase), owns the folder's lock
// file object and one shared table object per table name, keeps the lists
// of cursors and SQL statements created on it, and holds the transaction
// state. Every table-level operation of the cursor layer passes through it.
//
// Other sessions and processes that open the same folder have their own
// database objects; they meet in the lock file and in the engine's shared
// file objects. A database is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_directory_locks.h"
#include "engine/storage/safe_object.h"

namespace korvel {

class TDataSession;
class TDataTable;
class TDataCursor;
class TQueryStatement;

// The database name of the in-memory database.
inline constexpr std::string_view kMemoryDatabaseName = "Memory";
// Longest database name kept; longer ones are cut.
constexpr size_t kMaxDatabaseNameLength = 60;

// Something created on a database that the database frees when it goes
// (cursors and SQL statements): freeing it removes it from the database's list.
class TDatabaseMember {
public:
    virtual ~TDatabaseMember() = default;
};

class TDataDirectory : public TSafeObject {
public:
    // Opens the folder's lock file; never raises for an unusable one (locking
    // is then disabled).
    TDataDirectory(TDataSession& session, std::string folder, std::string_view databaseName);
    // Rolls back an open transaction, frees the statements and cursors, then
    // the tables (closing their files), then the lock file object.
    ~TDataDirectory() override;

    TDataSession& Session() const { return session_; }
    TDataEngine& Engine() const;
    const std::string& DatabaseName() const { return databaseName_; }
    // With a trailing delimiter; empty for "Memory" opened without a folder.
    const std::string& Folder() const { return folder_; }
    // The folder without its trailing delimiter: the name in error messages.
    std::string GetDisplayName() const;
    bool IsMemoryDatabase() const;
    bool LockingDisabled() const { return lockingDisabled_; }
    bool KeepTablesOpen() const { return keepTablesOpen_; }
    void SetKeepTablesOpen(bool value) { keepTablesOpen_ = value; }
    TDataDirectoryLocks& Locks() { return *locks_; }

    void AddReference() { ++referenceCount_; }
    void ReleaseReference() {
        if (referenceCount_ > 0) --referenceCount_;
    }
    int16_t ReferenceCount() const { return referenceCount_; }

    // Names (without extension) of the tables of the folder.
    std::vector<std::string> ListTables() const;

private:
    TDataSession& session_;
    std::string databaseName_;
    std::string folder_;
    bool lockingDisabled_ = false;
    bool keepTablesOpen_ = false;
    std::unique_ptr<TDataDirectoryLocks> locks_;
    int16_t referenceCount_ = 0;
};

}  // namespace korvel
