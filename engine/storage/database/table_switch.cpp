// The journalled switch of a table's files (see the header for the steps
// and what a kill between them leaves).

#include "engine/storage/database/table_switch.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/table_journal.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"
#include "platform/file/os_file.h"

namespace korvel {

namespace {

constexpr std::string_view kSwitchExtension = ".swj";
constexpr std::string_view kSwitchScratchExtension = ".swn";
// A damaged record that a repair settled without knowing what it named: kept
// for a person to look at, read by nothing.
constexpr std::string_view kSwitchSetAsideExtension = ".swd";

constexpr uint32_t kJournalMarker = 0x4A535754;  // "TWSJ" read as bytes
constexpr uint8_t kJournalVersion = 2;
constexpr size_t kJournalFixedSize = 9;
// The longest record: the fixed part, a name of 255 and a path of 65535.
constexpr size_t kJournalMaxSize = kJournalFixedSize + 255 + 2 + 65535;

struct TFileKind {
    uint8_t Bit;
    std::string TEngineSettings::*Extension;
    std::string TEngineSettings::*BackupExtension;
};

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

void RaiseIfFailed(TDataDirectory& directory, std::string_view tableName, int32_t result) {
    if (result < 0) {
        directory.Engine().RaiseError(static_cast<uint16_t>(-result), directory.GetDisplayName(), tableName);
    }
}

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

TTableSwitch::~TTableSwitch() {
    if (journal_ == nullptr || finished_) return;
    if (content_.Install || content_.Moved) {
        // Committed: the staged set is the table now; the record stays for
        // the next user of the table, which completes the switch. A moved
        // record stays for the next user of the old name, which completes
        // the rename or, when it never committed, removes the record.
        journal_->CloseFile();
        return;
    }
    try {
        DeleteStaged(content_);
        CloseAndDeleteJournal();
    } catch (const std::exception&) {
        // The failure that stopped the work is on its way; the record stays
        // and the next user of the table removes what it names.
    }
}

std::string TTableSwitch::JournalName() const {
    return TableFileName(directory_, tableName_, kSwitchExtension);
}

std::string TTableSwitch::ScratchName() const {
    return TableFileName(directory_, tableName_, kSwitchScratchExtension);
}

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
    DeleteIfExists(directory, tableName, TableFileName(directory, tableName, kJournalExtension));
}

std::vector<uint8_t> TTableSwitch::Encode() const {
    std::vector<uint8_t> bytes(kJournalFixedSize + content_.StagedName.size() + 2 + content_.WorkPath.size());
    PutU32(bytes.data(), kJournalMarker);
    bytes[4] = kJournalVersion;
    bytes[5] = content_.Moved ? 2 : (content_.Install ? 1 : 0);
    bytes[6] = content_.Files;
    bytes[7] = content_.KeepBackup ? 1 : 0;
    bytes[8] = static_cast<uint8_t>(content_.StagedName.size());
    uint8_t* at = std::copy(content_.StagedName.begin(), content_.StagedName.end(), bytes.data() + 9);
    PutU16(at, static_cast<uint16_t>(content_.WorkPath.size()));
    std::copy(content_.WorkPath.begin(), content_.WorkPath.end(), at + 2);
    return bytes;
}

void TTableSwitch::WriteJournal() {
    const std::vector<uint8_t> bytes = Encode();
    if (journal_ != nullptr) {
        // A rewrite changes a few bytes at the start of a record that
        // already exists whole: a single write that a kill cannot split.
        journal_->WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        journal_->Flush();
        return;
    }
    TDataEngine& engine = directory_.Engine();
    const bool inMemory = directory_.IsMemoryDatabase();
    // Written whole under a scratch name first, so that the record's own
    // name never shows a partial record.
    {
        TEngineFile file(engine);
        file.SetFileName(ScratchName());
        file.SetInMemory(inMemory);
        file.CreateFile();
        file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.Flush();
    }
    Rename(directory_, tableName_, ScratchName(), JournalName());
    journal_ = std::make_unique<TEngineFile>(engine);
    journal_->SetFileName(JournalName());
    journal_->SetInMemory(inMemory);
    journal_->SetExclusive(true);
    journal_->OpenFile();
}

void TTableSwitch::Stage(std::string_view stagedName, TDataDirectory* workDirectory,
                         std::string_view workName) {
    content_ = TJournal{};
    content_.StagedName = StripTableExtension(directory_, stagedName).substr(0, 255);
    if (workDirectory != nullptr && workDirectory != &directory_) {
        content_.WorkPath =
            (workDirectory->Folder() + StripTableExtension(*workDirectory, workName)).substr(0, 65535);
    }
    // A record of the table is either ours or was recovered before: the
    // caller holds the table's use lock exclusively.
    DeleteIfExists(directory_, tableName_, JournalName());
    DeleteIfExists(directory_, tableName_, ScratchName());
    WriteJournal();
}

void TTableSwitch::Commit(uint8_t files, bool keepBackup) {
    const TEngineSettings& settings = directory_.Engine().Settings();
    if (keepBackup) {
        // The backup set is the old table's files and nothing else: a backup
        // of a file the table lacks is from an earlier run.
        const uint8_t existing = ExistingFiles(directory_, tableName_);
        for (const TFileKind& kind : kFileKinds) {
            if ((existing & kind.Bit) == 0) {
                DeleteIfExists(directory_, tableName_,
                               TableFileName(directory_, tableName_, settings.*kind.BackupExtension));
            }
        }
    }
    content_.Install = true;
    content_.Files = files;
    content_.KeepBackup = keepBackup;
    content_.WorkPath.clear();
    WriteJournal();
}

void TTableSwitch::Commit(std::string_view stagedName, uint8_t files, bool keepBackup) {
    Stage(stagedName);
    Commit(files, keepBackup);
}

void TTableSwitch::MoveFiles(const TJournal& journal) {
    const TEngineSettings& settings = directory_.Engine().Settings();
    const bool inMemory = directory_.IsMemoryDatabase();
    TDataEngine& engine = directory_.Engine();
    for (const TFileKind& kind : kFileKinds) {
        const std::string staged = TableFileName(directory_, journal.StagedName, settings.*kind.Extension);
        const std::string live = TableFileName(directory_, tableName_, settings.*kind.Extension);
        const bool replaced = (journal.Files & kind.Bit) != 0;
        const bool stagedExists = replaced && engine.FileExists(staged, inMemory);
        // A staged file that is gone was moved already: the table's file of
        // that name is the new one and stays.
        if (replaced && !stagedExists) continue;
        if (engine.FileExists(live, inMemory)) {
            if (journal.KeepBackup) {
                const std::string backup =
                    TableFileName(directory_, tableName_, settings.*kind.BackupExtension);
                DeleteIfExists(directory_, tableName_, backup);
                Rename(directory_, tableName_, live, backup);
            } else {
                RaiseIfFailed(directory_, tableName_, engine.DeleteFile(live, inMemory));
            }
        }
        if (replaced) Rename(directory_, tableName_, staged, live);
    }
    if (journal.StagedName.empty()) {
        // A drop: the table's rollback journal goes with its files.
        DeleteIfExists(directory_, tableName_, TableFileName(directory_, tableName_, kJournalExtension));
        return;
    }
    const std::string stagedJournal = TableFileName(directory_, journal.StagedName, kJournalExtension);
    // A staged set built for the switch was written out whole: its rollback
    // journal, if any, is empty and has no files left to guard. A renamed
    // table's journal may still hold changes to put back: it goes along with
    // the files it belongs to (journals live on disk only).
    const int64_t pending =
        inMemory ? -1 : platform::FileSizeExactOS(platform::ResolveEngineFileName(stagedJournal));
    if (pending > 0) {
        const std::string liveJournal = TableFileName(directory_, tableName_, kJournalExtension);
        DeleteIfExists(directory_, tableName_, liveJournal);
        Rename(directory_, tableName_, stagedJournal, liveJournal);
        return;
    }
    DeleteIfExists(directory_, tableName_, stagedJournal);
}

void TTableSwitch::DeleteStaged(const TJournal& journal) {
    if (!journal.StagedName.empty()) DeleteFiles(directory_, journal.StagedName);
    if (journal.WorkPath.empty()) return;
    // A work table in another folder, always on disk.
    TDataEngine& engine = directory_.Engine();
    const TEngineSettings& settings = engine.Settings();
    for (const std::string* extension :
         {&settings.TableDataExtension, &settings.TableIndexExtension, &settings.TableBlobExtension}) {
        const std::string file =
            ChangeOrAppendExtension(journal.WorkPath, settings.TableDataExtension, *extension);
        if (engine.FileExists(file, false))
            RaiseIfFailed(directory_, tableName_, engine.DeleteFile(file, false));
    }
    const std::string journalFile =
        ChangeOrAppendExtension(journal.WorkPath, settings.TableDataExtension, kJournalExtension);
    if (engine.FileExists(journalFile, false)) {
        RaiseIfFailed(directory_, tableName_, engine.DeleteFile(journalFile, false));
    }
}

void TTableSwitch::CloseAndDeleteJournal() {
    journal_->CloseFile();
    journal_.reset();
    DeleteIfExists(directory_, tableName_, JournalName());
}

void TTableSwitch::Finish() {
    MoveFiles(content_);
    finished_ = true;
    SettleMovedRecord(content_, ReadMovedRecord(content_), TDamaged::kRefuse);
    CloseAndDeleteJournal();
}

TTableSwitch::TMovedRecord TTableSwitch::ReadMovedRecord(const TJournal& journal) const {
    TMovedRecord record;
    if (journal.StagedName.empty()) return record;
    const TTableSwitch staged(directory_, journal.StagedName);
    record.Name = staged.JournalName();
    // A staged set built for a switch has no record of its own: one
    // check of the name is all this costs.
    if (!directory_.Engine().FileExists(record.Name, directory_.IsMemoryDatabase())) return record;
    record.State = TryReadJournal(directory_, record.Name, record.Content) ? TMovedRecord::TState::kSound
                                                                           : TMovedRecord::TState::kDamaged;
    return record;
}

void TTableSwitch::RefuseDamaged(const TMovedRecord& record) const {
    if (record.State == TMovedRecord::TState::kDamaged)
        directory_.Engine().RaiseError(kErrInvalidFile, directory_.GetDisplayName(), record.Name);
}

bool TTableSwitch::SettleMovedRecord(const TJournal& journal, const TMovedRecord& record, TDamaged damaged) {
    switch (record.State) {
        case TMovedRecord::TState::kNone:
            return false;
        case TMovedRecord::TState::kSound:
            if (record.Content.Moved) DeleteIfExists(directory_, journal.StagedName, record.Name);
            return false;
        case TMovedRecord::TState::kDamaged:
            break;
    }
    // While this table's record stands, nothing but the rename that wrote it
    // made a record of the staged name (a use of that name completes the
    // rename first): the damaged one was the rename's other half.
    if (damaged == TDamaged::kRefuse) RefuseDamaged(record);
    SetAside(directory_, journal.StagedName);
    return true;
}

void TTableSwitch::RenameTable(TDataDirectory& directory, std::string_view tableName,
                               std::string_view newName) {
    const std::string from = StripTableExtension(directory, tableName);
    const std::string to = StripTableExtension(directory, newName);
    // Nobody opens the new name while the files move to it; a switch left
    // for that name is completed (or removed) first.
    const TTableUseLock holdTarget(directory, to);
    if (ExistingFiles(directory, to) != 0) {
        directory.Engine().RaiseError(kErrAccessDenied, directory.GetDisplayName(), to);
    }
    // A journal under the new name without its table (a drop killed before
    // it) would be put back into the files that arrive.
    DeleteIfExists(directory, to, TableFileName(directory, to, kJournalExtension));

    TTableSwitch source(directory, from);
    source.content_.Moved = true;
    source.content_.StagedName = to.substr(0, 255);
    source.WriteJournal();
    TTableSwitch target(directory, to);
    target.content_.Install = true;
    target.content_.StagedName = from.substr(0, 255);
    target.content_.Files = ExistingFiles(directory, from);
    // The commit: from here on every user of either name completes the move.
    target.WriteJournal();
    // A failure that leaves this process standing moves the files back, so
    // that the table stays under its old name.
    platform::TOnExit moveBack([&target, &source] {
        try {
            target.MoveFilesBack();
            source.finished_ = true;
            source.CloseAndDeleteJournal();
        } catch (const std::exception&) {
            // The records stay: the next user of either name completes the
            // rename.
        }
    });
    target.MoveFiles(target.content_);
    moveBack.Dismiss();
    target.finished_ = true;
    source.finished_ = true;
    source.CloseAndDeleteJournal();
    target.CloseAndDeleteJournal();
}

void TTableSwitch::MoveFilesBack() {
    const TEngineSettings& settings = directory_.Engine().Settings();
    TDataEngine& engine = directory_.Engine();
    const bool inMemory = directory_.IsMemoryDatabase();
    for (const TFileKind& kind : kFileKinds) {
        const std::string moved = TableFileName(directory_, tableName_, settings.*kind.Extension);
        const std::string old = TableFileName(directory_, content_.StagedName, settings.*kind.Extension);
        if (engine.FileExists(moved, inMemory) && !engine.FileExists(old, inMemory)) {
            Rename(directory_, tableName_, moved, old);
        }
    }
    const std::string movedJournal = TableFileName(directory_, tableName_, kJournalExtension);
    const std::string oldJournal = TableFileName(directory_, content_.StagedName, kJournalExtension);
    if (engine.FileExists(movedJournal, inMemory) && !engine.FileExists(oldJournal, inMemory)) {
        Rename(directory_, tableName_, movedJournal, oldJournal);
    }
    finished_ = true;
    CloseAndDeleteJournal();
}

void TTableSwitch::DropTable(TDataDirectory& directory, std::string_view tableName) {
    TTableSwitch drop(directory, tableName);
    drop.Commit(std::string_view{}, 0, false);
    drop.Finish();
}

void TTableSwitch::Discard(std::string_view keepIndexAs) {
    // From here on the copies are not the table's: a kill below leaves a
    // record that deletes them.
    content_.Install = false;
    WriteJournal();
    finished_ = true;
    if (!keepIndexAs.empty()) {
        const std::string backup(keepIndexAs);
        DeleteIfExists(directory_, tableName_, backup);
        Rename(directory_, tableName_,
               TableFileName(directory_, content_.StagedName,
                             directory_.Engine().Settings().TableIndexExtension),
               backup);
    }
    DeleteStaged(content_);
    CloseAndDeleteJournal();
}

bool TTableSwitch::Pending(TDataDirectory& directory, std::string_view tableName) {
    return Pending(directory, RecordNames(directory, tableName));
}

std::array<std::string, 2> TTableSwitch::RecordNames(TDataDirectory& directory, std::string_view tableName) {
    const TTableSwitch probe(directory, tableName);
    return {probe.JournalName(), probe.ScratchName()};
}

bool TTableSwitch::Pending(TDataDirectory& directory, const std::array<std::string, 2>& recordNames,
                           platform::TFolderLook* look) {
    // Both names are of the table's folder: one look at it answers for both
    // while its kept listing holds.
    return directory.Engine().Files(directory.IsMemoryDatabase()).AnyFileExists(recordNames, look);
}

bool TTableSwitch::ReadSoundJournal(TEngineFile& file, TJournal& content) {
    std::vector<uint8_t> bytes(kJournalMaxSize);
    const int32_t read = file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()), true);
    if (read < static_cast<int32_t>(kJournalFixedSize) || GetU32(bytes.data()) != kJournalMarker ||
        bytes[4] != kJournalVersion || bytes[5] > 2) {
        return false;
    }
    const size_t nameEnd = kJournalFixedSize + bytes[8];
    if (static_cast<size_t>(read) < nameEnd + 2) return false;
    const size_t pathLength = GetU16(bytes.data() + nameEnd);
    if (static_cast<size_t>(read) < nameEnd + 2 + pathLength) return false;
    content.Install = bytes[5] == 1;
    content.Moved = bytes[5] == 2;
    content.Files = bytes[6];
    content.KeepBackup = bytes[7] != 0;
    content.StagedName.assign(reinterpret_cast<const char*>(bytes.data() + kJournalFixedSize), bytes[8]);
    content.WorkPath.assign(reinterpret_cast<const char*>(bytes.data() + nameEnd + 2), pathLength);
    return true;
}

void TTableSwitch::ReadJournal(TDataDirectory& directory, TEngineFile& file, const std::string& name,
                               TJournal& content) {
    if (!ReadSoundJournal(file, content))
        directory.Engine().RaiseError(kErrInvalidFile, directory.GetDisplayName(), name);
}

bool TTableSwitch::TryReadJournal(TDataDirectory& directory, const std::string& name, TJournal& content) {
    TEngineFile file(directory.Engine());
    file.SetFileName(name);
    file.SetInMemory(directory.IsMemoryDatabase());
    file.SetReadOnly(true);
    file.OpenFile();
    return ReadSoundJournal(file, content);
}

void TTableSwitch::SetAside(TDataDirectory& directory, std::string_view tableName) {
    const TTableSwitch probe(directory, tableName);
    const std::string aside = TableFileName(directory, probe.tableName_, kSwitchSetAsideExtension);
    DeleteIfExists(directory, probe.tableName_, aside);
    Rename(directory, probe.tableName_, probe.JournalName(), aside);
}

bool TTableSwitch::RebuildRenameCommit() {
    TDataEngine& engine = directory_.Engine();
    const bool inMemory = directory_.IsMemoryDatabase();
    for (const std::string& other :
         engine.ListFiles(inMemory, directory_.Folder() + "*" + std::string(kSwitchExtension), false)) {
        if (SameNameIgnoringCase(other, tableName_)) continue;
        TJournal content;
        const TTableSwitch probe(directory_, other);
        bool sound = false;
        try {
            sound = TryReadJournal(directory_, probe.JournalName(), content);
        } catch (const EKORVELEngineError&) {
            // A record its owner holds open is a live switch of another
            // table, not the half of a rename whose process is gone.
            continue;
        }
        if (!sound) continue;
        if (!content.Moved || !SameNameIgnoringCase(content.StagedName, tableName_)) continue;
        // The rename checked that this name had no files before it committed:
        // every file under it was moved here, and every file still under the
        // old name is to come.
        content_ = TJournal{};
        content_.Install = true;
        content_.StagedName = StripTableExtension(directory_, other).substr(0, 255);
        content_.Files = static_cast<uint8_t>(ExistingFiles(directory_, tableName_) |
                                              ExistingFiles(directory_, content_.StagedName));
        WriteJournal();
        return true;
    }
    return false;
}

bool TTableSwitch::Recover(TDataDirectory& directory, std::string_view tableName, TDamaged damaged) {
    TDataEngine& engine = directory.Engine();
    const bool inMemory = directory.IsMemoryDatabase();
    TTableSwitch recovery(directory, tableName);
    bool settled = false;
    if (engine.FileExists(recovery.JournalName(), inMemory)) {
        recovery.journal_ = std::make_unique<TEngineFile>(engine);
        TEngineFile& file = *recovery.journal_;
        file.SetFileName(recovery.JournalName());
        file.SetInMemory(inMemory);
        file.SetExclusive(true);
        file.OpenFile();
        TJournal& content = recovery.content_;
        // Until the record has been read it is nobody's to delete: one that
        // cannot be read may name files of this table and of another, and
        // taking it for an uncommitted switch would leave them split.
        recovery.finished_ = true;
        if (!ReadSoundJournal(file, content)) {
            if (damaged == TDamaged::kRefuse)
                engine.RaiseError(kErrInvalidFile, directory.GetDisplayName(), recovery.JournalName());
            settled = true;
            if (!recovery.RebuildRenameCommit()) {
                recovery.journal_->CloseFile();
                recovery.journal_.reset();
                SetAside(directory, recovery.tableName_);
                DeleteIfExists(directory, recovery.tableName_, recovery.ScratchName());
                return settled;
            }
        }
        recovery.finished_ = false;
        if (content.Moved) {
            // The table's files were moving to the staged name: its use lock
            // completes the move its record names. Without that record the
            // rename never committed, or completed, and this record goes.
            recovery.finished_ = true;
            recovery.journal_->CloseFile();
            recovery.journal_.reset();
            {
                const TTableUseLock target(directory, content.StagedName, true, damaged == TDamaged::kSettle);
                settled = settled || target.SettledDamaged();
            }
            if (!Pending(directory, content.StagedName)) {
                DeleteIfExists(directory, recovery.tableName_, recovery.JournalName());
            }
        } else if (content.Install) {
            // The record of the staged name (the other half of a rename) is
            // read once, before any file moves: a damaged one refuses the
            // table first; the files moving leave it as it is.
            const TMovedRecord moved = recovery.ReadMovedRecord(content);
            if (damaged == TDamaged::kRefuse) recovery.RefuseDamaged(moved);
            recovery.MoveFiles(content);
            recovery.finished_ = true;
            settled = recovery.SettleMovedRecord(content, moved, damaged) || settled;
            recovery.CloseAndDeleteJournal();
        } else {
            recovery.finished_ = true;
            recovery.DeleteStaged(content);
            recovery.CloseAndDeleteJournal();
        }
    }
    // A record whose first write was cut short never named anything.
    DeleteIfExists(directory, recovery.tableName_, recovery.ScratchName());
    return settled;
}

}  // namespace korvel
