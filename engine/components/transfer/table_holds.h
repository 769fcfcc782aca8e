// The engine's locks that a copy or a replacement of table files holds over
// the tables of a data folder (the program's backup and restore) while it
// reads or replaces their files. The tables belong to the engine, and other
// processes may use the folder meanwhile:
//   - a read hold keeps every writer out (a writer waits for the readers and
//     writes its buffers before it gives its write lock back), so the files
//     of every held table show one committed state; opening the table first
//     puts back what a writer stopped part-way left half-written;
//   - an exclusive hold proves that no process has the table's files open,
//     so they can be replaced under nobody's feet.
// Everything held is given back, in reverse order, when the holds go.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvel {
class TDataSession;
class TDataDirectory;
class TDataTable;
class TDataTableLocks;
class TTableUseLock;
}  // namespace korvel

namespace korvel::components {

class TKORVELEngine;

class TTableHolds {
public:
    // The engine component must be active; the holds use a session of their
    // own on its engine.
    explicit TTableHolds(TKORVELEngine& engine);
    ~TTableHolds();
    TTableHolds(const TTableHolds&) = delete;
    TTableHolds& operator=(const TTableHolds&) = delete;

    // The folder ends in "/"; the table is named without extension.
    // Holds the table's read lock. A file the engine cannot open as a table
    // (not a table, or damaged) is still covered by the lock, which every
    // writer of that name respects. Raises the engine's error when the table
    // is in another process's exclusive use or its lock cannot be had.
    void HoldForReading(const std::string& folder, const std::string& tableName);
    // Holds the table's use lock exclusively; the engine's 11013 when any
    // process has the table open.
    void HoldExclusively(const std::string& folder, const std::string& tableName);

private:
    TDataDirectory& Database(const std::string& folder);

    struct TReadHold {
        TDataDirectory* database;
        TDataTable* table;  // nullptr when the file did not open as a table
        TDataTableLocks* slot;
    };
    std::unique_ptr<TDataSession> session_;
    std::map<std::string, TDataDirectory*> databases_;
    std::vector<TReadHold> reads_;
    std::vector<std::unique_ptr<TTableUseLock>> exclusive_;
};

}  // namespace korvel::components
