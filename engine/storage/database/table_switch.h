// Putting a complete set of table files in the place of a table's files so
// that a process killed at any moment leaves the table whole, old or new,
// and leaves nothing of its work behind once the table is next used.
//
// Every restructuring builds its result under another table name (the
// staged set) in the table's own folder. A switch record beside the table
// ("<table>.swj", not the table's rollback journal ".jnl", which guards
// single flushes) names the staged set from before its first file exists,
// and says what a recovery does with it:
//
//   discard  the staged set is not (or no longer) the table's: recovery
//            deletes its files, and a work table elsewhere that it names;
//   install  the staged set is to take the table's place: recovery moves
//            its files over the table's.
//
// The steps:
//   1. Stage: the record is written under a scratch name (".swn") and
//      renamed to its own name, so it is either absent or whole; state
//      discard. A kill before the rename leaves only the scratch record.
//   2. The staged set is built and written out. A kill leaves the record,
//      and recovery deletes what was built.
//   3. Commit: the record's state becomes install (one write of a few
//      bytes at its start). From here the switch only goes forward.
//   4. Per file (data, index, BLOB): the table's file is deleted or, when
//      backups are kept, renamed to its backup extension (an earlier backup
//      of that name deleted first); then the staged file is renamed to the
//      table's name. A table file the staged set lacks is removed the same
//      way.
//   5. The record is closed and deleted.
// A kill between two renames of step 4 leaves the record, and recovery
// repeats step 4 from where it stopped: a staged file that still exists has
// not been moved yet, so the table file of that name is the old one and goes
// first; a staged file that no longer exists was moved already. Each step
// tests before it acts, so a recovery killed in turn is repeated the same way.
//
// An operation that changes a table in place (adding an index, a repair)
// uses the record the other way round: it stages a copy of the untouched
// files and commits, then works on the table itself. Completed, it turns the
// record back to discard, deletes the copies and then the record; stopped,
// failed or killed, the copies are put back, so the table is exactly as
// before.
//
// A rename moves a table's files to another name of its folder under two
// records. The one beside the old name (state moved) is written first and
// only points to the new name; the one beside the new name (state install,
// the old name as its staged set) commits the rename. Then the files move
// as in step 4, a rollback journal with changes still to be put back
// going along with them, and the records are deleted. The next user of
// either name finds a record: a user of the old name takes the new name's
// use lock, which completes the move its record names (none there: the
// rename never committed, and the old name's record goes). A drop is a
// switch to no staged set at all: every file of the table is removed, its
// rollback journal with them, and a kill part-way leaves the record that
// removes the rest.
//
// A record that cannot be read (damaged, or written by another format) says
// nothing reliable of the files it names, nor whether its switch committed:
// it is never taken for an uncommitted one and deleted. It stays as it is,
// and its table, and the other name of a rename it belongs to, are refused
// (12036) before any file moves, until a person removes it or a repair
// settles it (Recover).
//
// Only a process that holds the table's use lock exclusively (table_use_lock.h)
// writes, reads or recovers a table's record: the owner of a record holds it
// for as long as the record is its own, so a process that obtains the lock
// and finds a record knows its owner is gone. Renames never cross file
// systems: a staged set built elsewhere is copied into the table's folder
// first.
//
// Record layout (little-endian): u32 marker, u8 version, u8 state (0 discard,
// 1 install, 2 moved to the named table), u8 file set, u8 keep-backup flag, u8 name length, the staged
// table's name, u16 path length, the work table's path (folder and name
// without extension; empty when there is none). Bytes after it are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TDataDirectory;
class TEngineFile;

class TTableSwitch {
public:
    // The files of a table, as bits of a set.
    enum : uint8_t { kDataFile = 1, kIndexFile = 2, kBlobFile = 4 };

    // For the table of the name (without extension) in the database's folder.
    TTableSwitch(TDataDirectory& directory, std::string_view tableName);
    // A staged set that was never committed is deleted with its record; a
    // committed one stays for recovery. Failures leave the record for the
    // next user of the table.
    ~TTableSwitch();
    TTableSwitch(const TTableSwitch&) = delete;
    TTableSwitch& operator=(const TTableSwitch&) = delete;

    // The files of the table of the name that exist, as a set.
    static uint8_t ExistingFiles(TDataDirectory& directory, std::string_view tableName);
    // Copies the named files of one table into the folder of another (or
    // the same) database under another name; the copies are written out.
    static void CopyFiles(TDataDirectory& from, std::string_view fromName, TDataDirectory& to,
                          std::string_view toName, uint8_t files);
    // Deletes the table files of the name that exist, and its rollback journal.
    static void DeleteFiles(TDataDirectory& directory, std::string_view tableName);

    // Step 1: claims the staged table of the name (without extension, in the
    // table's folder) and, when given, a work table in another database,
    // before any of their files exist.
    void Stage(std::string_view stagedName, TDataDirectory* workDirectory = nullptr,
               std::string_view workName = {});
    // Step 3: the staged table (`files` the files it has) is complete and
    // takes the table's place; a work table elsewhere must be gone by now.
    void Commit(uint8_t files, bool keepBackup);
    // Steps 1 and 3 at once, for a staged table that is complete already.
    void Commit(std::string_view stagedName, uint8_t files, bool keepBackup);
    // Steps 4 and 5.
    void Finish();
    // For an in-place change that completed: the record turns to discard,
    // the staged copies go (with a name, the staged index file is kept under
    // it instead, as the index backup), then the record.
    void Discard(std::string_view keepIndexAs = {});
    // Whether a committed record is held.
    bool Committed() const { return journal_ != nullptr && content_.Install; }

    // Renames the table's files to the new name in the same folder (both
    // without extension) under the records described above; a stray
    // rollback journal of the new name goes first. The caller holds the
    // table's use lock exclusively, with its files closed; the new name's
    // is taken here. 11013 (access denied) when a file of the new name
    // exists. A failure part-way moves the files back.
    static void RenameTable(TDataDirectory& directory, std::string_view tableName, std::string_view newName);
    // Deletes the table's files and its rollback journal under a record, so
    // that a kill part-way leaves nothing once the table is next used. The
    // caller holds the table's use lock exclusively, with its files closed.
    static void DropTable(TDataDirectory& directory, std::string_view tableName);

    // Whether the table has a record or a scratch record left.
    static bool Pending(TDataDirectory& directory, std::string_view tableName);
    // The file names of the table's record and scratch record, and whether one of them (names as
    // RecordNames made them) is a file: Pending in two steps, for a caller that asks again and again
    // and keeps the names.
    static std::array<std::string, 2> RecordNames(TDataDirectory& directory, std::string_view tableName);
    // With look given, it shows the look at the table's folder that answered (TFileRegistry::AnyFileExists).
    static bool Pending(TDataDirectory& directory, const std::array<std::string, 2>& recordNames,
                        platform::TFolderLook* look = nullptr);
    // What a recovery does with a record it cannot read (damaged, or of
    // another format): keep it and refuse the table, or settle it (a repair).
    enum class TDamaged { kRefuse, kSettle };
    // Completes or rolls back what a record left behind says, and removes a
    // scratch record; nothing when there is none. The caller holds the
    // table's use lock exclusively. A record that cannot be read, the
    // table's own or the one beside the old name of a rename it completes,
    // says nothing reliable of the files it names: it stays as it is, and
    // every use of the table raises 12036 until a person removes it or a
    // repair settles it. Settling rebuilds the table's record when the
    // other half of a rename names the table (the rename then completes),
    // and otherwise sets the record aside under its damaged-record name
    // (".swd", an earlier one replaced), where nothing reads it again.
    // Answers whether a damaged record was settled.
    static bool Recover(TDataDirectory& directory, std::string_view tableName,
                        TDamaged damaged = TDamaged::kRefuse);

private:
    struct TJournal {
        bool Install = false;
        // The table's files are moving to the staged name, whose own record
        // completes the move.
        bool Moved = false;
        std::string StagedName;
        std::string WorkPath;
        uint8_t Files = 0;
        bool KeepBackup = false;
    };
    std::string JournalName() const;
    std::string ScratchName() const;
    std::vector<uint8_t> Encode() const;
    // Writes the record over the held one, or makes it through the scratch
    // name when none is held yet.
    void WriteJournal();
    // Step 4 for the record's content.
    void MoveFiles(const TJournal& journal);
    // Deletes the staged set and the work table the record names.
    void DeleteStaged(const TJournal& journal);
    // Moves the files of the table back to the staged name (a rename that
    // failed), then deletes the records of both names.
    void MoveFilesBack();
    // The record the staged table keeps while its files move here (the
    // other half of a rename), read once: none, sound, or one that cannot
    // be read.
    struct TMovedRecord {
        enum class TState { kNone, kSound, kDamaged };
        TState State = TState::kNone;
        std::string Name;  // the record's file name
        TJournal Content;  // when sound
    };
    TMovedRecord ReadMovedRecord(const TJournal& journal) const;
    // 12036 for a moved record that cannot be read.
    void RefuseDamaged(const TMovedRecord& record) const;
    // Deletes the moved record read before when it says the move is done;
    // one that cannot be read raises 12036, or with kSettle is set aside.
    // Answers whether it set one aside.
    bool SettleMovedRecord(const TJournal& journal, const TMovedRecord& record, TDamaged damaged);
    // Reads a record into the content; false when it is damaged.
    static bool ReadSoundJournal(TEngineFile& file, TJournal& content);
    // Reads a record into the content; 12036 when it is damaged.
    static void ReadJournal(TDataDirectory& directory, TEngineFile& file, const std::string& name,
                            TJournal& content);
    // Reads the record of the name, false when it cannot be read.
    static bool TryReadJournal(TDataDirectory& directory, const std::string& name, TJournal& content);
    // Rebuilds the table's damaged record from the other half of a rename
    // that names the table (a record in state moved, staged name this
    // table's): the rename's commit. False when there is no such record.
    bool RebuildRenameCommit();
    // Moves a damaged record of the table aside, to its damaged-record name.
    static void SetAside(TDataDirectory& directory, std::string_view tableName);
    void CloseAndDeleteJournal();

    TDataDirectory& directory_;
    std::string tableName_;
    std::unique_ptr<TEngineFile> journal_;
    TJournal content_;
    bool finished_ = false;
};

}  // namespace korvel
