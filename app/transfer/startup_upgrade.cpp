#include "app/transfer/startup_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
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
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"
#include "platform/text/cp1252.h"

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

// Whether the two names lead to one file (links of it).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Puts a file of "new" under its staged name in the data folder: a second
// link of the same file, so that "new" keeps it until the switch is
// committed; a copy, written out, where the file system refuses the link.
void StageFile(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) return;
    if (errno == EEXIST) throw EUpgradeError("Cannot move " + from + ": " + std::strerror(errno));
    std::error_code error;
    if (!fs::copy_file(from, to, error)) throw EUpgradeError("Cannot move " + from + ": " + error.message());
    SyncFile(to);
}

// One table's files of "new" take the place of the table's files in the
// data folder as one journalled switch of the engine (table_switch.h), under
// the table's use lock: no other process opens the table while its files
// move, and a kill at any moment leaves a switch record that the next user
// of the table completes (once committed) or undoes, so the table is wholly
// old or wholly new for whoever opens it next. The files of "new" are staged
// as links and only go once the switch is committed; one that already is
// the table's file (a switch a recovery completed) just goes.
void SwitchTable(TDataDirectory& database, const std::string& dataDir, const std::string& newDataDir,
                 const std::string& table, std::vector<std::string> files, const TUpgradeEvents& events) {
    const std::string engineName = platform::Utf8ToCp1252(table);
    TTableUseLock hold(database, engineName);
    std::vector<std::string> left;
    for (const std::string& name : files) {
        const std::string present = FindCaseless(dataDir, name);
        if (!present.empty() && SameFile(newDataDir + name, dataDir + present)) {
            DeleteFile(newDataDir, name);
        } else {
            left.push_back(name);
        }
    }
    const auto data = std::find_if(left.begin(), left.end(),
                                   [](const std::string& name) { return MatchesMask(name, "*.dat"); });
    if (data == left.end()) {
        // Index or BLOB files without their record file: each takes its
        // namesake's place on its own.
        for (const std::string& name : left) {
            const std::string old = FindCaseless(dataDir, name);
            if (!old.empty()) DeleteFile(dataDir, old);
            const int error = RenameNoReplace(newDataDir + name, dataDir + name);
            if (error != 0) throw EUpgradeError("Cannot move " + name + ": " + std::strerror(error));
        }
        return;
    }
    // The record file first among the files of "new" that go after the
    // commit: what a kill leaves of them then is never a record file
    // without its index.
    std::rotate(left.begin(), data, data + 1);

    const std::string staged =
        fs::path(database.MakeTempTableName()).stem().string();  // digits: the same in both encodings
    TTableSwitch tableSwitch(database, engineName);
    tableSwitch.Stage(staged);
    const TEngineSettings& settings = database.Engine().Settings();
    uint8_t staging = 0;
    for (const std::string& name : left) {
        const bool isData = MatchesMask(name, "*.dat"), isIndex = MatchesMask(name, "*.idx");
        const uint8_t kind = isData    ? TTableSwitch::kDataFile
                             : isIndex ? TTableSwitch::kIndexFile
                                       : TTableSwitch::kBlobFile;
        const std::string& engineExtension = isData    ? settings.TableDataExtension
                                             : isIndex ? settings.TableIndexExtension
                                                       : settings.TableBlobExtension;
        StageFile(newDataDir + name, dataDir + staged + engineExtension);
        staging |= kind;
        Report(events);
    }
    SyncFolder(dataDir);
    // A journal of the old table would put old bytes into the new files.
    const std::string journal = FindCaseless(dataDir, table + ".jnl");
    if (!journal.empty()) DeleteFile(dataDir, journal);
    tableSwitch.Commit(staging, false);
    Report(events);
    // A removal of "new" lost to a crash is found again as the table's own
    // file, and goes then.
    for (const std::string& name : left) DeleteFile(newDataDir, name);
    tableSwitch.Finish();
}

// Step 5: for each table of "new", its old files go and its files take
// their place (SwitchTable); every other file of "new" takes its namesake's
// place. With the mark written the copies are the tables, so a namesake
// found again after a kill (or made meanwhile) goes as well; each step can
// be repeated.
void MoveTables(TDataEngine& engine, const std::string& dataDir, const std::string& newDataDir,
                const TUpgradeEvents& events) {
    if (events.Status) events.Status("Moving Tables");
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> tables;  // folded name -> files
    std::vector<std::string> others;
    for (const std::string& name : FilesMatching(newDataDir, "*.*")) {
        if (name[0] == '.' || MatchesMask(name, "*.lck")) continue;
        if (MatchesAnyMask(name, {"*.dat", "*.idx", "*.blb"})) {
            const std::string table = fs::path(name).stem().string();
            auto& [tableName, files] = tables[FoldFileName(table)];
            if (tableName.empty()) tableName = table;
            files.push_back(name);
        } else {
            others.push_back(name);
        }
    }
    const size_t count = tables.size() + others.size();
    size_t moved = 0;
    const auto advance = [&] {
        if (events.Progress) events.Progress(static_cast<int>(++moved * 100 / count));
        Report(events);
    };
    {
        TDataSession session(engine);
        TDataDirectory& database = session.OpenDatabase("UpgradeMove", dataDir, false);
        for (const auto& [folded, table] : tables) {
            SwitchTable(database, dataDir, newDataDir, table.first, table.second, events);
            advance();
        }
        session.CloseDatabase(database);
    }
    for (const std::string& name : others) {
        const std::string old = FindCaseless(dataDir, name);
        if (!old.empty()) DeleteFile(dataDir, old);
        const int error = RenameNoReplace(newDataDir + name, dataDir + name);
        if (error != 0) throw EUpgradeError("Cannot move " + name + ": " + std::strerror(error));
        advance();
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
    MoveTables(engine, dataDir, newDataDir, events);
    RemoveNewFolder(newDataDir);
    return true;
}

}  // namespace marketly
