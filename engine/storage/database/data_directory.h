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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/core/safe_object.h"
#include "engine/storage/database/data_directory_locks.h"
#include "engine/storage/database/data_table.h"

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

    // ---- Tables ------------------------------------------------------------
    // How a cursor opens or closes a table.
    struct TTableOptions {
        bool CheckDescriptors = true;
        bool Uncounted = false;    // an open without a cursor (transactions)
        bool QuerySource = false;  // the table is a source of an SQL query
        bool QueryResult = false;  // the table holds an SQL query's result
        bool Temporary = false;
        bool Exclusive = false;
    };
    // A table's name as the database keeps it: trimmed, without the data
    // extension ("Items.dat" and "Items" are one table).
    std::string NormalizeTableName(std::string_view name) const;
    // Binary search by name (trimmed, without regard to case): true when
    // found; index is the found or the insertion position.
    bool FindTable(std::string_view name, size_t& index) const;
    TDataTable* FindTable(std::string_view name) const;
    // 11013 while locking is disabled (no usable lock file).
    void CheckWritable(std::string_view tableName) const;
    // Creates a table's files; the object comes back held exclusively (open
    // count 1). 11013 when a cursor or transaction holds the name.
    TDataTable& CreateTable(std::string_view tableName, const TTableDefinition& definition, bool temporary);
    // The shared table object of the name, its files open for one more
    // cursor. 11013 when exclusivity is asked or in force while the table
    // is open.
    TDataTable& OpenTable(std::string_view tableName, std::string_view displayName,
                          const TTableOptions& options);
    // One cursor less; the object goes when nothing keeps it (11010 for an
    // object that is not registered). A shared table of the folder that goes
    // keeps its files' handles and caches among the closed tables, which
    // hold nothing another process or database waits for; the next shared
    // open of the name takes it back (TDataTable::CloseFiles).
    void CloseTable(TDataTable& table, bool discard, const TTableOptions& options);
    void RenameTable(std::string_view tableName, TDataDirectory& target, bool backup,
                     std::string_view newName);
    void DeleteTable(std::string_view tableName);
    bool TableExists(std::string_view tableName, bool temporary) const;
    // A table name (with the data extension) not in use in the folder. The
    // database remembers it as one of its own work tables (IsPrivateTable).
    std::string MakeTempTableName() const;
    // Whether the name is one MakeTempTableName gave out here: a table no
    // other process or database object uses.
    bool IsPrivateTable(std::string_view tableName) const;
    const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }

    // ---- Cursors and statements ---------------------------------------------
    // Registered by their constructors, removed by their destructors; the
    // database frees those still registered when it goes.
    void AddCursor(TDatabaseMember* cursor) { cursors_.push_back(cursor); }
    void RemoveCursor(TDatabaseMember* cursor);
    void AddQuery(TDatabaseMember* query) { queries_.push_back(query); }
    void RemoveQuery(TDatabaseMember* query);
    // Statement handles registered now.
    size_t QueryCount() const { return queries_.size(); }

    // ---- Transactions ----------------------------------------------------------
    // Over the named tables (restricted), or over every table when names is
    // empty. Nothing happens while locking is disabled or a transaction is
    // active.
    void StartTransaction(const std::vector<std::string>& tableNames = {});
    // Writes everything; with endTransaction also ends the transaction. A
    // failed write raises and leaves the transaction active: the tables not
    // yet written keep their changes, for another Commit or a Rollback.
    void Commit(bool forceFlush, bool endTransaction);
    void Rollback();
    void CommitActiveTransaction();
    bool InTransaction() const { return inTransaction_; }
    bool RestrictedTransaction() const { return restricted_; }
    // Closes the tables no cursor holds (KeepTablesOpen keeps shared ones).
    void CloseIdleTables();

private:
    void InsertTable(std::unique_ptr<TDataTable> table);
    // The closed table of the name with kept handles, taken out of the list;
    // nullptr when there is none.
    std::unique_ptr<TDataTable> TakeClosedTable(std::string_view tableName);
    // Frees the closed table of the name, if any, closing its kept handles:
    // before the name's files are made, moved or deleted here.
    void DropClosedTable(std::string_view tableName);
    std::unique_ptr<TDataTable> RemoveTable(TDataTable& table);
    // Closes a registered table's files around a rename or delete, with
    // KeepTablesOpen off for that close.
    void CloseForMaintenance(TDataTable& table);
    [[noreturn]] void Raise(uint16_t code, std::string_view tableName) const;

    TDataSession& session_;
    std::string databaseName_;
    std::string folder_;
    bool lockingDisabled_ = false;
    bool keepTablesOpen_ = false;
    std::unique_ptr<TDataDirectoryLocks> locks_;
    std::vector<std::unique_ptr<TDataTable>> tables_;  // sorted by name
    // Closed tables with kept handles and caches, the most recently closed last.
    std::vector<std::unique_ptr<TDataTable>> closedTables_;
    std::vector<TDataTable*> transactionTables_;  // a restricted transaction's, in slot order
    std::vector<TDatabaseMember*> cursors_;
    std::vector<TDatabaseMember*> queries_;
    mutable std::set<std::string> privateNames_;  // upper-cased, without extension
    // IsMemoryDatabase's last answer and the locale it was found on: the name never changes, and
    // every table open asks.
    mutable uint32_t memoryLocale_ = 0;
    mutable bool memoryKnown_ = false;
    mutable bool isMemory_ = false;
    // The name is the in-memory database's own, byte for byte: that on every locale.
    bool namedMemory_ = false;
    int16_t referenceCount_ = 0;
    bool inTransaction_ = false;
    bool restricted_ = false;
};

}  // namespace korvel
