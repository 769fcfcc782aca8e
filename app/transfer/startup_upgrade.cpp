#include "app/transfer/startup_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/transfer/backup_archive.h"
#include "app/transfer/file_mask.h"
#include "app/transfer/rename_no_replace.h"
#include "app/transfer/zip_support.h"
#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace marketly {

const char* const kUpgradeCopiedMark = ".copied";

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// Records copied between two step reports.
constexpr int kRecordsPerStep = 100;

void Report(const TUpgradeEvents& events) {
    if (events.Step) events.Step();
}

// The regular files of the folder whose names match the mask, in name order
// (the listing's own order differs between file systems).
std::vector<std::string> FilesMatching(const std::string& folder, std::string_view mask) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !entry.is_symlink() && MatchesMask(name, mask)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The name of the folder's file that matches `name` without regard to case;
// empty when there is none.
std::string FindCaseless(const std::string& folder, const std::string& name) {
    const std::string wanted = FoldFileName(name);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string present = entry.path().filename().string();
        if (FoldFileName(present) == wanted) return present;
    }
    return {};
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsPlainString(const TFieldDescriptorBlock& field) {
    return field.Type() == kFieldTypeString && field.Subtype() != kSubtypeWideChar &&
           field.Subtype() != kSubtypeGuid;
}

// How one field of the old table reaches the new one.
enum class TFieldCopy { None, CutString, Same, AutoIncToInteger };

TFieldCopy CopyRule(const TFieldDescriptorBlock& from, const TFieldDescriptorBlock& to) {
    if (IsPlainString(from) && IsPlainString(to) && from.PhysicalSize() != to.PhysicalSize())
        return TFieldCopy::CutString;
    if (from.Type() == to.Type() && from.Subtype() == to.Subtype() &&
        from.PhysicalSize() == to.PhysicalSize())
        return TFieldCopy::Same;
    if (from.Type() == kFieldTypeInteger && from.Subtype() == kSubtypeAutoInc &&
        to.Type() == kFieldTypeInteger && to.Subtype() == kSubtypeNone)
        return TFieldCopy::AutoIncToInteger;
    return TFieldCopy::None;
}

struct TFieldPair {
    int32_t From;
    int32_t To;
    TFieldCopy Rule;
};

// Copies every record of the old table into the new one, emptied first.
void CopyTable(TDataDirectory& oldDatabase, TDataDirectory& newDatabase, const std::string& oldName,
               const std::string& newName, const TUpgradeEvents& events) {
    TDataCursor source(oldDatabase);
    source.SetTableName(oldName);
    source.Options().ReadOnly = true;
    source.OpenCursor();
    TDataCursor dest(newDatabase);
    dest.SetTableName(newName);
    dest.Options().Exclusive = true;
    dest.OpenCursor();
    dest.EmptyTable();
    // One transaction over the new table: its records are written together
    // at the commit, and a kill before it leaves the table as the journal
    // had it.
    newDatabase.StartTransaction({dest.TableName()});
    platform::TOnExit rollback([&] {
        try {
            newDatabase.Rollback();
        } catch (const std::exception&) {
        }
    });

    std::vector<TFieldPair> pairs;
    for (int32_t n = 1; n <= source.GetCursorFieldCount(); ++n) {
        const TFieldDescriptorBlock& from = source.GetCursorFieldDef(n);
        for (int32_t m = 1; m <= dest.GetCursorFieldCount(); ++m) {
            const TFieldDescriptorBlock& to = dest.GetCursorFieldDef(m);
            if (FoldFileName(to.Name()) != FoldFileName(from.Name())) continue;
            const TFieldCopy rule = CopyRule(from, to);
            if (rule != TFieldCopy::None) pairs.push_back({n, m, rule});
            break;
        }
    }

    std::vector<uint8_t> record = source.CreateRecordBuffer();
    std::vector<uint8_t> image = dest.CreateRecordBuffer();
    std::vector<uint8_t> value;
    std::vector<uint8_t> blob;
    source.GotoFirst();
    int copied = 0;
    while (source.GetNextRecord(record.data()) == 0) {
        dest.InitNewRecord(image.data());
        bool openBlobs = false;
        for (const TFieldPair& pair : pairs) {
            const TFieldDescriptorBlock& from = source.GetCursorFieldDef(pair.From);
            const TFieldDescriptorBlock& to = dest.GetCursorFieldDef(pair.To);
            value.assign(std::max<size_t>(from.PhysicalSize(), to.PhysicalSize()) + 8u, 0);
            bool isNull = false;
            source.GetField(pair.From, record.data(), isNull, value.data());
            if (isNull) {
                dest.PutField(pair.To, image.data(), false, false, nullptr);
                continue;
            }
            switch (pair.Rule) {
                case TFieldCopy::CutString: {
                    // The text, cut to the new width, zero-terminated.
                    const size_t width = to.PhysicalSize() > 0 ? to.PhysicalSize() - 1u : 0u;
                    const size_t length = strnlen(reinterpret_cast<const char*>(value.data()), width);
                    std::fill(value.begin() + static_cast<ptrdiff_t>(length), value.end(), 0);
                    dest.PutField(pair.To, image.data(), false, false, value.data());
                    break;
                }
                case TFieldCopy::Same:
                    if (from.Type() == kFieldTypeBlob) {
                        const int32_t size = source.OpenBlob(pair.From, record.data(), false, true, 1);
                        blob.assign(static_cast<size_t>(std::max(size, 0)), 0);
                        if (size > 0) source.ReadBlob(pair.From, record.data(), false, size, blob.data(), 0);
                        source.FreeBlob(pair.From, record.data(), false);
                        if (!blob.empty()) {
                            dest.OpenBlob(pair.To, image.data(), false, false, 2);
                            dest.WriteBlob(pair.To, image.data(), false, static_cast<uint32_t>(blob.size()),
                                           blob.data(), 0);
                            openBlobs = true;
                        }
                    } else {
                        dest.PutField(pair.To, image.data(), false, false, value.data());
                    }
                    break;
                case TFieldCopy::AutoIncToInteger:
                    dest.PutField(pair.To, image.data(), false, false, value.data());
                    break;
                case TFieldCopy::None:
                    break;
            }
        }
        dest.InsertRecord(image.data(), false, false, true);
        if (openBlobs) dest.CloseRecordBlobs(image.data(), false);
        if (++copied % kRecordsPerStep == 0) Report(events);
    }
    newDatabase.Commit(false, true);  // flushed to the disk with every file before the mark
    rollback.Dismiss();
    dest.CloseCursor(false);
    source.CloseCursor(false);
}

void SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes the commit mark: from here on the copies are the tables.
void WriteMark(const std::string& newDataDir) {
    const std::string mark = newDataDir + kUpgradeCopiedMark;
    for (const std::string& name : FilesMatching(newDataDir, "*.*")) SyncFile(newDataDir + name);
    const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw EUpgradeError("Cannot write the upgrade mark '" + mark + "': " + why);
    }
    close(fd);
    SyncFolder(newDataDir);
}

void DeleteFile(const std::string& folder, const std::string& name) {
    if (unlink((folder + name).c_str()) != 0 && errno != ENOENT) throw EUpgradeError("Cannot delete " + name);
}

// Step 5: for each file of "new", its old namesake goes and it takes its
// place. With the mark written the copies are the tables, so a namesake
// found again after a kill (or made meanwhile) goes as well; each step can
// be repeated.
void MoveTables(const std::string& dataDir, const std::string& newDataDir, const TUpgradeEvents& events) {
    if (events.Status) events.Status("Moving Tables");
    std::vector<std::string> moving;
    for (const std::string& name : FilesMatching(newDataDir, "*.*")) {
        if (name[0] == '.' || MatchesMask(name, "*.lck")) continue;
        moving.push_back(name);
    }
    for (size_t i = 0; i < moving.size(); ++i) {
        const std::string& name = moving[i];
        const std::string old = FindCaseless(dataDir, name);
        if (!old.empty()) DeleteFile(dataDir, old);
        if (MatchesMask(name, "*.dat")) {
            // A journal of the old table would put old bytes into the new files.
            const std::string journal = FindCaseless(dataDir, fs::path(name).stem().string() + ".jnl");
            if (!journal.empty()) DeleteFile(dataDir, journal);
        }
        const int error = RenameNoReplace(newDataDir + name, dataDir + name);
        if (error != 0) throw EUpgradeError("Cannot move " + name + ": " + std::strerror(error));
        if (events.Progress) events.Progress(static_cast<int>((i + 1) * 100 / moving.size()));
        Report(events);
    }
    SyncFolder(dataDir);
}

// Step 6: the lock file and the mark go, then the folder when it is empty.
void RemoveNewFolder(const std::string& newDataDir) {
    const std::string lock = FindCaseless(newDataDir, "korvel.lck");
    if (!lock.empty()) unlink((newDataDir + lock).c_str());
    unlink((newDataDir + kUpgradeCopiedMark).c_str());
    std::error_code ignored;
    fs::path folder(newDataDir);
    if (!folder.has_filename()) folder = folder.parent_path();
    fs::remove(folder, ignored);  // fails quietly when something else is still there
}

}  // namespace

bool RunStartupUpgrade(TDataEngine& engine, const std::string& appDir, const std::string& dataDir,
                       const std::string& newDataDir, const TUpgradeEvents& events) {
    if (!fs::is_directory(newDataDir)) return false;
    const bool copied = fs::exists(newDataDir + kUpgradeCopiedMark);
    if (!copied) {
        const std::vector<std::string> newTables = FilesMatching(newDataDir, "*.dat");
        if (newTables.empty()) {
            RemoveNewFolder(newDataDir);
            return false;
        }
        BackUpDatabase(engine, dataDir, NextBackupArchiveName(appDir), false);
        Report(events);
        {
            TDataSession session(engine);
            TDataDirectory& oldDatabase = session.OpenDatabase("UpgradeOld", dataDir, false);
            TDataDirectory& newDatabase = session.OpenDatabase("UpgradeNew", newDataDir, false);
            const std::vector<std::string> oldTables = FilesMatching(dataDir, "*.dat");
            if (events.Progress) events.Progress(0);
            for (size_t i = 0; i < oldTables.size(); ++i) {
                const std::string& name = oldTables[i];
                const std::string newName = FindCaseless(newDataDir, name);
                if (!newName.empty()) {
                    if (events.Status) events.Status("Working with Table: " + Lower(name));
                    CopyTable(oldDatabase, newDatabase, name, newName, events);
                    Report(events);
                }
                if (events.Progress) events.Progress(static_cast<int>((i + 1) * 100 / oldTables.size()));
            }
            session.CloseDatabase(newDatabase);
            session.CloseDatabase(oldDatabase);
        }
        WriteMark(newDataDir);
        Report(events);
    }
    MoveTables(dataDir, newDataDir, events);
    RemoveNewFolder(newDataDir);
    return true;
}

}  // namespace marketly
