// The journalled switch of a table's files (see the header for the steps
// and what a kill between them leaves).

#include "engine/cursor/restructure/table_switch.h"

#include <array>
#include <mutex>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/table_journal.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// Both extensions are fixed here, not taken from the settings, and are put on the live table's
// name. Recover can therefore find a pending switch knowing nothing but that name.
constexpr std::string_view kSwitchExtension = ".swj";
constexpr std::string_view kSwitchScratchExtension = ".swn";

// Journal layout: u32 marker, u8 version, u8 file set, u8 keep-backup flag,
// u8 name length, the staged table's name.
constexpr uint32_t kJournalMarker = 0x4A535754;  // "TWSJ" read as bytes
// Recover accepts exactly this value, so a changed layout needs a new number, and journals still
// on disk with the old one are then refused.
constexpr uint8_t kJournalVersion = 1;
constexpr size_t kJournalFixedSize = 8;

// One file of a table's set: its bit in a file-set byte, and pointers to the settings members that
// hold its live and backup extensions, so the configured values are looked up at each use.
struct TFileKind {
    uint8_t Bit;
    std::string TEngineSettings::*Extension;
    std::string TEngineSettings::*BackupExtension;
};

// Every loop over a table's files runs through this list, and its order is the order in which
// MoveFiles switches them: data, index, BLOB.
constexpr std::array<TFileKind, 3> kFileKinds = {{
    {TTableSwitch::kDataFile, &TEngineSettings::TableDataExtension,
     &TEngineSettings::TableDataBackupExtension},
    {TTableSwitch::kIndexFile, &TEngineSettings::TableIndexExtension,
     &TEngineSettings::TableIndexBackupExtension},
    {TTableSwitch::kBlobFile, &TEngineSettings::TableBlobExtension,
     &TEngineSettings::TableBlobBackupExtension},
}};

std::string TableFileName(const TDataDirectory& directory, std::string_view tableName,
                          std::string_view extension) {
    return directory.Folder() +
           ChangeOrAppendExtension(tableName, directory.Engine().Settings().TableDataExtension, extension);
}

// Engine file calls report failure as a negated error code, so -11013 is raised as error 11013;
// zero and positive results pass.
void RaiseIfFailed(TDataDirectory& directory, std::string_view tableName, int32_t result) {
    if (result < 0) {
        directory.Engine().RaiseError(static_cast<uint16_t>(-result), directory.GetDisplayName(), tableName);
    }
}

// A file that is already gone counts as success, which lets an interrupted switch be run again
// over steps it has completed.
void DeleteIfExists(TDataDirectory& directory, std::string_view tableName, const std::string& fileName) {
    const bool inMemory = directory.IsMemoryDatabase();
    if (directory.Engine().FileExists(fileName, inMemory)) {
        RaiseIfFailed(directory, tableName, directory.Engine().DeleteFile(fileName, inMemory));
    }
}

void Rename(TDataDirectory& directory, std::string_view tableName, const std::string& from,
            const std::string& to) {
    RaiseIfFailed(directory, tableName,
                  directory.Engine().RenameFile(from, directory.IsMemoryDatabase(), to));
}

std::string StripTableExtension(const TDataDirectory& directory, std::string_view name) {
    return StripFileExtension(name, directory.Engine().Settings().TableDataExtension);
}

}  // namespace

TTableSwitch::TTableSwitch(TDataDirectory& directory, std::string_view tableName)
    : directory_(directory), tableName_(StripTableExtension(directory, tableName)) {}

TTableSwitch::~TTableSwitch() = default;

std::string TTableSwitch::JournalName() const {
    return TableFileName(directory_, tableName_, kSwitchExtension);
}

// Returns the set as bits: a table with data and index files but no BLOB file gives kDataFile |
// kIndexFile. Commit takes this form as its file set and stores it in one journal byte.
uint8_t TTableSwitch::ExistingFiles(TDataDirectory& directory, std::string_view tableName) {
    uint8_t files = 0;
    const TEngineSettings& settings = directory.Engine().Settings();
    for (const TFileKind& kind : kFileKinds) {
        if (directory.Engine().FileExists(TableFileName(directory, tableName, settings.*kind.Extension),
                                          directory.IsMemoryDatabase())) {
            files |= kind.Bit;
        }
    }
    return files;
}

void TTableSwitch::CopyFiles(TDataDirectory& from, std::string_view fromName, TDataDirectory& to,
                             std::string_view toName, uint8_t files) {
    const TEngineSettings& settings = from.Engine().Settings();
    for (const TFileKind& kind : kFileKinds) {
        if ((files & kind.Bit) == 0) continue;
        TEngineFile source(from.Engine());
        source.SetFileName(TableFileName(from, fromName, settings.*kind.Extension));
        source.SetInMemory(from.IsMemoryDatabase());
        source.SetReadOnly(true);
        source.OpenFile();
        const std::string target = TableFileName(to, toName, settings.*kind.Extension);
        // CopyToFile serves when both ends are on disk or both in memory.
        if (from.IsMemoryDatabase() == to.IsMemoryDatabase()) {
            source.CopyToFile(target, 0);
        } else {
            // Between memory and disk the bytes go through this process.
            TEngineFile copy(to.Engine());
            copy.SetFileName(target);
            copy.SetInMemory(to.IsMemoryDatabase());
            copy.CreateFile();
            std::vector<uint8_t> chunk(64 * 1024);
            const int64_t size = source.GetSize();
            // With 150000 bytes the rounds copy 65536, 65536 and 18928. An empty source skips the
            // loop, but its target has already been created.
            for (int64_t offset = 0; offset < size;) {
                const auto count = static_cast<int32_t>(std::min<int64_t>(size - offset, chunk.size()));
                source.ReadAt(offset, chunk.data(), count);
                copy.WriteAt(offset, chunk.data(), count);
                offset += count;
            }
            copy.Flush();
        }
    }
}

void TTableSwitch::DeleteFiles(TDataDirectory& directory, std::string_view tableName) {
    const TEngineSettings& settings = directory.Engine().Settings();
    for (const TFileKind& kind : kFileKinds) {
        DeleteIfExists(directory, tableName, TableFileName(directory, tableName, settings.*kind.Extension));
    }
    // The rollback journal belongs to no file kind, so the loop above does not reach it.
    DeleteIfExists(directory, tableName, TableFileName(directory, tableName, kJournalExtension));
}

// Makes the switch binding but moves nothing yet. Until the journal has its final name the live
// table's files are untouched; from then on either Finish or Recover carries the switch through,
// unless Discard withdraws it. The staged files must be complete before this call, since Recover
// moves them without looking inside.
void TTableSwitch::Commit(std::string_view stagedName, uint8_t files, bool keepBackup) {
    TDataEngine& engine = directory_.Engine();
    const bool inMemory = directory_.IsMemoryDatabase();
    const TEngineSettings& settings = engine.Settings();
    // The length is stored in the single byte bytes[7], which limits the name to 255 characters.
    content_.StagedName = StripTableExtension(directory_, stagedName).substr(0, 255);
    content_.Files = files;
    content_.KeepBackup = keepBackup;
    if (keepBackup) {
        // The backup set is the old table's files and nothing else: a backup
        // of a file the table lacks is from an earlier run.
        const uint8_t existing = ExistingFiles(directory_, tableName_);
        // MoveFiles replaces a backup only where it finds a live file to move there, so a stale
        // backup of another kind would survive it. If the table has no BLOB file, an old BLOB
        // backup is deleted here and cannot be mixed with the new data and index backups.
        for (const TFileKind& kind : kFileKinds) {
            if ((existing & kind.Bit) == 0) {
                DeleteIfExists(directory_, tableName_,
                               TableFileName(directory_, tableName_, settings.*kind.BackupExtension));
            }
        }
    }

    std::vector<uint8_t> bytes(kJournalFixedSize + content_.StagedName.size());
    PutU32(bytes.data(), kJournalMarker);
    bytes[4] = kJournalVersion;
    bytes[5] = content_.Files;
    bytes[6] = content_.KeepBackup ? 1 : 0;
    bytes[7] = static_cast<uint8_t>(content_.StagedName.size());
    std::copy(content_.StagedName.begin(), content_.StagedName.end(), bytes.begin() + kJournalFixedSize);

    // Written whole under a scratch name first, so that the journal's own
    // name never shows a partial journal.
    const std::string scratch = TableFileName(directory_, tableName_, kSwitchScratchExtension);
    {
        TEngineFile file(engine);
        file.SetFileName(scratch);
        file.SetInMemory(inMemory);
        file.CreateFile();
        file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        // Flushed before the rename, so that the final name is given only to contents already
        // written out.
        file.Flush();
    }
    DeleteIfExists(directory_, tableName_, JournalName());
    // This rename is the point of commitment: a kill before it leaves the old table current, a
    // kill after it leaves a journal for Recover to act on.
    Rename(directory_, tableName_, scratch, JournalName());
    // The handle is kept open exclusively until CloseAndDeleteJournal, which Finish and Discard
    // both go through; they need this member set.
    journal_ = std::make_unique<TEngineFile>(engine);
    journal_->SetFileName(JournalName());
    journal_->SetInMemory(inMemory);
    journal_->SetExclusive(true);
    journal_->OpenFile();
}

// Can be repeated from any point of an interrupted run, because each step looks at which files
// still exist. For each kind the live file is backed up or deleted first, then the staged one
// takes its name. If a kill falls between the two, the next run finds no live file, skips the
// first part and only renames the staged file.
void TTableSwitch::MoveFiles(const TJournal& journal) {
    const TEngineSettings& settings = directory_.Engine().Settings();
    const bool inMemory = directory_.IsMemoryDatabase();
    TDataEngine& engine = directory_.Engine();
    for (const TFileKind& kind : kFileKinds) {
        const std::string staged = TableFileName(directory_, journal.StagedName, settings.*kind.Extension);
        const std::string live = TableFileName(directory_, tableName_, settings.*kind.Extension);
        const bool stagedExists = engine.FileExists(staged, inMemory);
        const bool replaced = (journal.Files & kind.Bit) != 0;
        // A staged file that is gone was moved already: the table's file of
        // that name is the new one and stays.
        if (replaced && !stagedExists) continue;
        // This also runs for a kind outside the journal's set: if the new table has no BLOB file,
        // the old one must still go, or it would be left beside data it does not belong to.
        if (engine.FileExists(live, inMemory)) {
            if (journal.KeepBackup) {
                const std::string backup =
                    TableFileName(directory_, tableName_, settings.*kind.BackupExtension);
                // The earlier backup goes first to free its name for the rename.
                DeleteIfExists(directory_, tableName_, backup);
                Rename(directory_, tableName_, live, backup);
            } else {
                RaiseIfFailed(directory_, tableName_, engine.DeleteFile(live, inMemory));
            }
        }
        if (replaced) Rename(directory_, tableName_, staged, live);
    }
    // The staged table's rollback journal (empty: the set was written out
    // whole) has no files left to guard.
    DeleteIfExists(directory_, tableName_, TableFileName(directory_, journal.StagedName, kJournalExtension));
}

void TTableSwitch::CloseAndDeleteJournal() {
    journal_->CloseFile();
    journal_.reset();
    DeleteIfExists(directory_, tableName_, JournalName());
}

// The journal is deleted last. A kill before that makes Recover run the moves again, which then
// find the staged files gone and leave the new ones alone.
void TTableSwitch::Finish() {
    MoveFiles(content_);
    CloseAndDeleteJournal();
}

// Withdraws a committed switch before any file has moved. The journal goes first: were the staged
// files deleted while it still existed, Recover would act on a set that is no longer whole. A
// non-empty keepIndexAs is a complete file name, used as given, under which the staged index file
// is saved before the rest are deleted.
void TTableSwitch::Discard(std::string_view keepIndexAs) {
    CloseAndDeleteJournal();
    if (!keepIndexAs.empty()) {
        const std::string backup(keepIndexAs);
        DeleteIfExists(directory_, tableName_, backup);
        Rename(directory_, tableName_,
               TableFileName(directory_, content_.StagedName,
                             directory_.Engine().Settings().TableIndexExtension),
               backup);
    }
    DeleteFiles(directory_, content_.StagedName);
}

void TTableSwitch::Recover(TDataDirectory& directory, std::string_view tableName) {
    TDataEngine& engine = directory.Engine();
    TTableSwitch recovery(directory, tableName);
    // No journal means no switch was committed, so the table's files stay as they are.
    if (!engine.FileExists(recovery.JournalName(), directory.IsMemoryDatabase())) return;
    recovery.journal_ = std::make_unique<TEngineFile>(engine);
    TEngineFile& file = *recovery.journal_;
    file.SetFileName(recovery.JournalName());
    file.SetInMemory(directory.IsMemoryDatabase());
    file.SetExclusive(true);
    file.OpenFile();
    // Room for the longest journal Commit writes, 8 + 255 = 263 bytes.
    std::array<uint8_t, kJournalFixedSize + 255> bytes{};
    const int32_t read = file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()), true);
    // The length must match exactly: a 12-character name needs 20 bytes read. The fixed-size test
    // comes first, so the marker, version and length bytes are judged only when they were really
    // read. A mismatch raises before any file is moved.
    if (read < static_cast<int32_t>(kJournalFixedSize) || GetU32(bytes.data()) != kJournalMarker ||
        bytes[4] != kJournalVersion || read != static_cast<int32_t>(kJournalFixedSize + bytes[7])) {
        engine.RaiseError(kErrInvalidFile, directory.GetDisplayName(), recovery.JournalName());
    }
    recovery.content_.Files = bytes[5];
    recovery.content_.KeepBackup = bytes[6] != 0;
    recovery.content_.StagedName.assign(reinterpret_cast<const char*>(bytes.data() + kJournalFixedSize),
                                        bytes[7]);
    // From here recovery takes the same path as an uninterrupted switch, with the content read
    // back from the journal in place of what Commit had in memory.
    recovery.Finish();
}

}  // namespace korvel
