#include "app/transfer/startup_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "app/transfer/backup_archive.h"
#include "app/transfer/file_mask.h"
#include "app/transfer/rename_no_replace.h"
#include "app/transfer/zip_support.h"
#include "engine/components/transfer/table_copy.h"
#include "engine/components/transfer/table_file_switch.h"
#include "platform/text/ascii_text.h"
#include "platform/text/cp1252.h"

namespace marketly {

const char* const kUpgradeCopiedMark = ".copied";

namespace fs = std::filesystem;
using korvel::components::TSwitchFolder;
using korvel::components::TTableCopy;
using korvel::components::TTableFileSwitch;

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
// data folder as one journalled switch of the engine (table_file_switch.h), under
// the table's use lock: no other process opens the table while its files
// move, and a kill at any moment leaves a switch record that the next user
// of the table completes (once committed) or undoes, so the table is wholly
// old or wholly new for whoever opens it next. The files of "new" are staged
// as links and only go once the switch is committed; one that already is
// the table's file (a switch a recovery completed) just goes.
void SwitchTable(TSwitchFolder& folder, const std::string& dataDir, const std::string& newDataDir,
                 const std::string& table, std::vector<std::string> files, const TUpgradeEvents& events) {
    TTableFileSwitch tableSwitch(folder, platform::Utf8ToCp1252(table));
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

    tableSwitch.Stage();
    uint8_t staging = 0;
    for (const std::string& name : left) {
        const uint8_t kind = MatchesMask(name, "*.dat")   ? TTableFileSwitch::kDataFile
                             : MatchesMask(name, "*.idx") ? TTableFileSwitch::kIndexFile
                                                          : TTableFileSwitch::kBlobFile;
        StageFile(newDataDir + name, dataDir + tableSwitch.StagedFileName(kind));
        staging |= kind;
        Report(events);
    }
    SyncFolder(dataDir);
    // A journal of the old table would put old bytes into the new files.
    const std::string journal = FindCaseless(dataDir, table + ".jnl");
    if (!journal.empty()) DeleteFile(dataDir, journal);
    tableSwitch.Commit(staging);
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
void MoveTables(korvel::components::TKORVELEngine& engine, const std::string& dataDir,
                const std::string& newDataDir, const TUpgradeEvents& events) {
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
        TSwitchFolder folder(engine, dataDir, "UpgradeMove");
        for (const auto& [folded, table] : tables) {
            SwitchTable(folder, dataDir, newDataDir, table.first, table.second, events);
            advance();
        }
        folder.Close();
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

bool RunStartupUpgrade(korvel::components::TKORVELEngine& engine, const std::string& appDir,
                       const std::string& dataDir, const std::string& newDataDir,
                       const TUpgradeEvents& events) {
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
            TTableCopy copy(engine, dataDir, "UpgradeOld", newDataDir, "UpgradeNew");
            const std::vector<std::string> oldTables = FilesMatching(dataDir, "*.dat");
            if (events.Progress) events.Progress(0);
            for (size_t i = 0; i < oldTables.size(); ++i) {
                const std::string& name = oldTables[i];
                const std::string newName = FindCaseless(newDataDir, name);
                if (!newName.empty()) {
                    if (events.Status) events.Status("Working with Table: " + platform::AsciiLowerCase(name));
                    copy.Copy(
                        name, newName, [&] { Report(events); }, kRecordsPerStep);
                    Report(events);
                }
                if (events.Progress) events.Progress(static_cast<int>((i + 1) * 100 / oldTables.size()));
            }
            copy.Close();
        }
        WriteMark(newDataDir);
        Report(events);
    }
    MoveTables(engine, dataDir, newDataDir, events);
    RemoveNewFolder(newDataDir);
    return true;
}

}  // namespace marketly
