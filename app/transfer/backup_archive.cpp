#include "app/transfer/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "app/transfer/file_mask.h"
#include "app/transfer/zip_support.h"
#include "engine/components/transfer/table_holds.h"

namespace marketly {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> kTableMasks = {"*.dat", "*.idx", "*.blb"};
const std::vector<std::string_view> kExcludedMasks = {"*.lck"};

// The table a file belongs to: its relative folder and its name without the
// extension.
std::pair<std::string, std::string> TableOf(const std::string& relativeName) {
    const fs::path path(relativeName);
    return {path.parent_path().string(), path.stem().string()};
}

}  // namespace

std::string NextBackupArchiveName(const std::string& folder, int year, int month, int day) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
    // The names present, folded, so that "20261210_1.ZIP" counts as taken.
    std::set<std::string> present;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base.empty() ? "." : base, error)) {
        present.insert(FoldFileName(entry.path().filename().string()));
    }
    for (int n = 1;; ++n) {
        const std::string name = std::string(date) + "_" + std::to_string(n) + ".zip";
        if (present.count(FoldFileName(name)) == 0) return base + name;
    }
}

std::string NextBackupArchiveName(const std::string& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return NextBackupArchiveName(folder, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::vector<std::string> BackupFileNames(const std::string& dataDir, bool includeSubFolders) {
    std::vector<std::string> names;
    const fs::path root(dataDir);
    auto take = [&](const fs::directory_entry& entry) {
        if (!entry.is_regular_file() || entry.is_symlink()) return;
        const std::string name = entry.path().filename().string();
        if (!MatchesAnyMask(name, kTableMasks) || MatchesAnyMask(name, kExcludedMasks)) return;
        names.push_back(entry.path().lexically_relative(root).generic_string());
    };
    if (includeSubFolders) {
        // Symbolic links to folders are not followed: the backup holds the
        // data folder's own tree only.
        for (const auto& entry : fs::recursive_directory_iterator(root)) take(entry);
    } else {
        for (const auto& entry : fs::directory_iterator(root)) take(entry);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void BackUpDatabase(korvel::components::TKORVELEngine& engine, const std::string& dataDir,
                    const std::string& archiveName, bool includeSubFolders,
                    const TTransferProgress& progress) {
    if (!fs::is_directory(dataDir)) throw EArchiveError("The data folder '" + dataDir + "' does not exist");
    std::vector<std::string> names;
    try {
        names = BackupFileNames(dataDir, includeSubFolders);
    } catch (const fs::filesystem_error& error) {
        throw EArchiveError("The data folder '" + dataDir + "' cannot be read: " + error.what());
    }
    const fs::path root(dataDir);

    // Every table of the backup is locked before its first file is read and
    // stays locked until the archive is complete, so the archive shows one
    // moment of all of them.
    korvel::components::TTableHolds holds(engine);
    std::set<std::pair<std::string, std::string>> tables;
    for (const std::string& name : names) {
        if (MatchesMask(fs::path(name).filename().string(), "*.dat")) tables.insert(TableOf(name));
    }
    for (const auto& [folder, table] : tables) {
        holds.HoldForReading((root / folder).string() + "/", table);
    }

    TZipWriter writer(archiveName);
    for (const std::string& name : names) writer.AddFile((root / name).string(), name);
    writer.Close(progress);
}

int RemoveBackupLeftovers(const std::string& folder) {
    constexpr std::string_view kInfix = ".backup-";
    return RemoveLeftWorkFolders(folder.empty() ? "." : folder, [&](const std::string& name) {
        // "." + an archive's file name + the infix + six letters or digits.
        if (name.size() < 2 + kInfix.size() + 6 || name[0] != '.') return false;
        const size_t infix = name.size() - 6 - kInfix.size();
        return name.compare(infix, kInfix.size(), kInfix) == 0 &&
               IsWorkFolderName(name, name.substr(0, infix + kInfix.size()));
    });
}

}  // namespace marketly
