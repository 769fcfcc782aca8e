// Complete table files made elsewhere (the files of a changed table, filled
// by a table copy) put in the place of a table's files in a data folder, as
// one journalled switch of the engine: the files are staged under a new
// name of the table's folder, the switch commits, and then they take the
// table's names. A kill at any moment leaves a switch record that the next
// user of the table completes (once committed) or undoes, so whoever opens
// the table next finds it wholly old or wholly new. The table's use lock is
// held exclusively from the first step to the last: no other process opens
// the table while its files move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel {
class TDataDirectory;
class TDataSession;
class TTableSwitch;
class TTableUseLock;
}  // namespace korvel

namespace korvel::components {

class TKORVELEngine;

// A data folder open as a database of a session of its own on the engine of
// the engine component, which must be active, for switches of its tables'
// files.
class TSwitchFolder {
public:
    // The folder ends in "/"; the name is the database's, which the engine's
    // errors of its tables give.
    TSwitchFolder(TKORVELEngine& engine, const std::string& folder, const std::string& databaseName);
    // A database still open goes with the session, without an error.
    ~TSwitchFolder();
    TSwitchFolder(const TSwitchFolder&) = delete;
    TSwitchFolder& operator=(const TSwitchFolder&) = delete;

    // Closes the database; the engine's error of a failed close passes. No
    // switch may be made after it.
    void Close();

private:
    friend class TTableFileSwitch;
    std::unique_ptr<TDataSession> session_;
    TDataDirectory* database_ = nullptr;
};

// One table's switch. The steps, in order: Stage, the staged files written
// under StagedFileName and synced, Commit, Finish.
class TTableFileSwitch {
public:
    // The table's files, as bits of a set.
    enum : uint8_t { kDataFile = 1, kIndexFile = 2, kBlobFile = 4 };

    // Takes the table's use lock exclusively (the table named in the engine's
    // encoding, without extension), completing or undoing a switch a killed
    // process left first. The engine's 11013 when another holder keeps the
    // table, 12036 for a damaged switch record.
    TTableFileSwitch(TSwitchFolder& folder, std::string_view tableName);
    // A switch staged and never committed is undone (its staged files
    // deleted with its record); a committed one that did not finish is left
    // for the next user of the table to complete. Then the lock goes.
    ~TTableFileSwitch();
    TTableFileSwitch(const TTableFileSwitch&) = delete;
    TTableFileSwitch& operator=(const TTableFileSwitch&) = delete;

    // Claims a new staged name in the table's folder and writes the switch
    // record that names it, before any staged file exists.
    void Stage();
    // The file name (without folder) that the staged file of the kind (one
    // of the bits) must have; only after Stage.
    std::string StagedFileName(uint8_t kind) const;
    // The staged files (`files`, a set of the bits) are complete and written
    // out, and take the table's place: from here the switch only goes
    // forward. A table file the set lacks is removed by Finish.
    void Commit(uint8_t files);
    // Moves the staged files over the table's files and removes the record.
    void Finish();

private:
    TDataDirectory& database_;
    std::unique_ptr<TTableUseLock> hold_;
    std::string tableName_;
    std::string staged_;
    std::unique_ptr<TTableSwitch> switch_;
};

}  // namespace korvel::components
