// Putting a complete set of table files in the place of a table's files so
// that a process killed at any moment leaves the table whole, old or new.
//
// Every restructuring builds its result under another table name (the
// staged set) in the table's own folder. The switch then runs in steps, and
// a switch record beside the table ("<table>.swj") is the commit point; it is
// not the table's rollback journal (".jnl"), which guards single flushes:
//
//   1. The staged set is complete and written out. A kill before the
//      journal exists leaves the table as it was; the staged files remain
//      as an orphan table under their temporary name.
//   2. The journal is written under a scratch name and renamed to its own
//      name, so it is either absent or whole. From here the switch only
//      goes forward.
//   3. Per file (data, index, BLOB): the table's file is deleted or, when
//      backups are kept, renamed to its backup extension (an earlier backup
//      of that name deleted first); then the staged file is renamed to the
//      table's name. A table file the staged set lacks is removed the same
//      way.
//   4. The journal is deleted.
//
// A kill between any two renames of step 3 leaves the journal, and the next
// open of the table (Recover) repeats step 3 from where it stopped: a staged
// file that still exists has not been moved yet, so the table file of that
// name is the old one and goes first; a staged file that no longer exists
// was moved already and its table file is the new one. Each step tests
// before it acts, so recovery killed in turn is repeated the same way.
//
// An operation that changes a table in place (adding an index, rebuilding
// indexes) uses the same journal the other way round: it first stages a
// copy of the untouched files and commits the journal, then works on the
// table itself. Completed, it deletes the journal (the commit of the new
// state) and the copies; stopped or failed, or killed, the copies are put
// back, so the table is exactly as before.
//
// The journal is held open exclusively while its operation runs; another
// process that opens the table meanwhile cannot recover it (11013).
// Renames never cross file systems: a staged set built elsewhere is copied
// into the table's folder first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel {

class TDataDirectory;
class TEngineFile;

class TTableSwitch {
public:
    // The files of a table, as bits of a set.
    enum : uint8_t { kDataFile = 1, kIndexFile = 2, kBlobFile = 4 };

    // For the table of the name (without extension) in the database's folder.
    TTableSwitch(TDataDirectory& directory, std::string_view tableName);
    // Closes the journal when it is still held (the journal stays).
    ~TTableSwitch();
    TTableSwitch(const TTableSwitch&) = delete;
    TTableSwitch& operator=(const TTableSwitch&) = delete;

    // The files of the table of the name that exist, as a set.
    static uint8_t ExistingFiles(TDataDirectory& directory, std::string_view tableName);
    // Copies the named files of one table into the folder of another (or
    // the same) database under another name; the copies are written out.
    static void CopyFiles(TDataDirectory& from, std::string_view fromName, TDataDirectory& to,
                          std::string_view toName, uint8_t files);
    // Deletes the table files of the name that exist.
    static void DeleteFiles(TDataDirectory& directory, std::string_view tableName);

    // Step 2: the staged table (its name without extension, in the same
    // folder; `files` the files it has) is to replace the table. The journal
    // stays held until Finish or Discard.
    void Commit(std::string_view stagedName, uint8_t files, bool keepBackup);
    // Steps 3 and 4.
    void Finish();
    // For an in-place change that completed: deletes the journal, then the
    // staged copies it names, which are no longer needed; with a name, the
    // staged index file is kept under it instead (the index backup).
    void Discard(std::string_view keepIndexAs = {});
    // Whether a journal was committed and is still held.
    bool Committed() const { return journal_ != nullptr; }

    // Completes a switch a killed process left behind, when the table has a
    // journal; nothing otherwise. 11013 while another holds the journal,
    // 12036 for a damaged journal (which is left as it is).
    static void Recover(TDataDirectory& directory, std::string_view tableName);

private:
    struct TJournal {
        std::string StagedName;
        uint8_t Files = 0;
        bool KeepBackup = false;
    };
    std::string JournalName() const;
    // Step 3 for the journal's content.
    void MoveFiles(const TJournal& journal);
    void CloseAndDeleteJournal();

    TDataDirectory& directory_;
    std::string tableName_;
    std::unique_ptr<TEngineFile> journal_;
    TJournal content_;
};

}  // namespace korvel
