#include "app/transfer/restore_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/transfer/file_mask.h"
#include "app/transfer/table_holds.h"
#include "app/transfer/zip_support.h"

namespace marketly {

namespace fs = std::filesystem;

namespace {

struct TEntry {
    zip_uint64_t Index = 0;
    std::string Name;  // checked, "/" between folders, no trailing "/"
    bool Folder = false;
    zip_uint64_t Size = 0;
    mode_t Mode = 0;  // permission bits, 0 when the archive keeps none
    time_t ModifiedTime = 0;
};

// ".<data folder's name>.restore-": the start of the staging folder's name.
std::string RestoreStagingPrefix(const fs::path& dataDir) {
    return "." + dataDir.filename().string() + ".restore-";
}

[[noreturn]] void Refuse(const std::string& archiveName, const std::string& why) {
    throw EArchiveError("The archive '" + archiveName + "' cannot be restored: " + why +
                        "; the data folder was left as it was");
}

class TArchive {
public:
    explicit TArchive(const std::string& name) : name_(name) {
        int error = 0;
        zip_ = zip_open(name.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (zip_ == nullptr) {
            zip_error_t details;
            zip_error_init_with_code(&details, error);
            const std::string text = zip_error_strerror(&details);
            zip_error_fini(&details);
            Refuse(name, "it is not a readable zip archive (" + text + ")");
        }
    }
    ~TArchive() { zip_discard(zip_); }
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;
    zip_t* Zip() const { return zip_; }
    std::string ErrorText() const { return zip_strerror(zip_); }

private:
    std::string name_;
    zip_t* zip_;
};

// The entry's name as a path inside the data folder, or a refusal: absolute
// names, drive names, ".." steps and symbolic links lead out of it.
TEntry CheckEntry(const std::string& archiveName, zip_t* zip, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
        Refuse(archiveName, "entry " + std::to_string(index + 1) + " cannot be read");
    }
    const std::string raw = stat.name;
    TEntry entry;
    entry.Index = index;
    entry.Size = stat.size;
    if ((stat.valid & ZIP_STAT_MTIME) != 0) entry.ModifiedTime = stat.mtime;
    const std::string unsafe = "the entry '" + raw + "' leads out of the data folder";
    if (raw.empty() || raw[0] == '/' || raw[0] == '\\' || (raw.size() > 1 && raw[1] == ':')) {
        Refuse(archiveName, unsafe);
    }
    std::string name;
    size_t start = 0;
    while (start <= raw.size()) {
        size_t end = raw.find_first_of("/\\", start);
        if (end == std::string::npos) end = raw.size();
        const std::string step = raw.substr(start, end - start);
        if (step == "..") Refuse(archiveName, unsafe);
        if (!step.empty() && step != ".") name += (name.empty() ? "" : "/") + step;
        start = end + 1;
    }
    if (name.empty()) Refuse(archiveName, "an entry has no name");
    entry.Name = name;
    entry.Folder = raw.back() == '/' || raw.back() == '\\';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const auto mode = static_cast<mode_t>(attributes >> 16);
        if (S_ISLNK(mode)) Refuse(archiveName, "the entry '" + raw + "' is a symbolic link");
        if (S_ISDIR(mode)) entry.Folder = true;
        entry.Mode = mode & 07777;
    }
    return entry;
}

// The folder beside the data folder where the restored folder is built. It
// is removed with what it holds when it goes: after the swap that is the old
// folder. While it lives its folder is locked (flock), so that the clean-up
// of a later start tells it from the leftover of a killed restore.
class TStaging {
public:
    explicit TStaging(const fs::path& dataDir) {
        std::string pattern = (dataDir.parent_path() / (RestoreStagingPrefix(dataDir) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw EArchiveError("No folder for the restore can be made beside '" + dataDir.string() +
                                "': " + std::strerror(errno));
        }
        path_ = pattern;
        lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ >= 0) flock(lock_, LOCK_EX);
    }
    ~TStaging() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        if (lock_ >= 0) close(lock_);
    }
    TStaging(const TStaging&) = delete;
    TStaging& operator=(const TStaging&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
    int lock_ = -1;
};

// Makes `to` hold the same tree as `from`: folders made with their
// permissions, files hard-linked (copied where the file system refuses a
// link), symbolic links copied as links.
void MirrorTree(const fs::path& from, const fs::path& to) {
    fs::permissions(to, fs::status(from).permissions());
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target);
            fs::permissions(target, status.permissions());
        } else if (fs::is_regular_file(status)) {
            if (link(it->path().c_str(), target.c_str()) != 0) fs::copy_file(it->path(), target);
        }
    }
}

// The name of the folder's entry that matches the name without regard to
// case, or the name itself: an entry "SHOP.DAT" takes the place of the file
// "Shop.dat" instead of making a second table beside it.
std::string ExistingCase(const fs::path& folder, const std::string& name) {
    if (fs::exists(fs::symlink_status(folder / name))) return name;
    const std::string wanted = FoldFileName(name);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string present = entry.path().filename().string();
        if (FoldFileName(present) == wanted) return present;
    }
    return name;
}

// Makes the entry's folders under the root, each step in the case of a
// folder already there; each step must be a real folder, never a link that
// would lead elsewhere. Returns the entry's path with its file name in the
// case of a file already there.
fs::path MakeFolders(const std::string& archiveName, const fs::path& root, const std::string& name,
                     bool lastToo) {
    fs::path at = root;
    const fs::path relative(name);
    auto last = std::prev(relative.end());
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        at /= ExistingCase(at, step->string());
        if (step == last && !lastToo) break;
        struct stat st {};
        if (lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                Refuse(archiveName, "the entry '" + name + "' leads out of the data folder");
        } else if (mkdir(at.c_str(), 0777) != 0) {
            Refuse(archiveName,
                   "the folder of the entry '" + name + "' cannot be made: " + std::strerror(errno));
        }
    }
    return at;
}

// A file removed when it goes, unless it was kept.
class TRemoveUnlessKept {
public:
    explicit TRemoveUnlessKept(std::string name) : name_(std::move(name)) {}
    ~TRemoveUnlessKept() {
        if (!name_.empty()) unlink(name_.c_str());
    }
    TRemoveUnlessKept(const TRemoveUnlessKept&) = delete;
    TRemoveUnlessKept& operator=(const TRemoveUnlessKept&) = delete;
    void Keep() { name_.clear(); }

private:
    std::string name_;
};

// Extracts one entry whole to a new file beside its target, then renames it
// over the target's place in the staging tree.
void ExtractEntry(const std::string& archiveName, const TArchive& archive, const TEntry& entry,
                  const fs::path& target, zip_uint64_t& done, zip_uint64_t total,
                  const TTransferProgress& progress) {
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        Refuse(archiveName, "the entry '" + entry.Name + "' names a folder of the data folder");
    }
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) Refuse(archiveName, "the file '" + entry.Name + "' cannot be made: " + std::strerror(errno));
    TRemoveUnlessKept tempFile(temp);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.Zip(), entry.Index, 0),
                                                           zip_fclose);
    std::string failure;
    if (!file) failure = "the entry '" + entry.Name + "' cannot be read (" + archive.ErrorText() + ")";
    zip_uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    while (failure.empty()) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            failure = "the entry '" + entry.Name + "' is damaged (" + zip_file_strerror(file.get()) + ")";
        } else if (got == 0) {
            break;
        } else if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got))) {
            failure = "the file '" + entry.Name + "' cannot be written: " + std::strerror(errno);
        } else {
            written += static_cast<zip_uint64_t>(got);
            done += static_cast<zip_uint64_t>(got);
            if (progress && total > 0) progress(static_cast<int>(done * 100 / total));
        }
    }
    if (failure.empty() && written != entry.Size) failure = "the entry '" + entry.Name + "' is incomplete";
    if (failure.empty()) {
        // Read-only files of the archive are restored writable by their
        // owner, so that the engine can open them as tables.
        fchmod(fd, entry.Mode != 0 ? (entry.Mode | S_IRUSR | S_IWUSR) : NewFileMode());
        if (entry.ModifiedTime != 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, {entry.ModifiedTime, 0}};
            futimens(fd, times);
        }
        if (fsync(fd) != 0)
            failure = "the file '" + entry.Name + "' cannot be flushed: " + std::strerror(errno);
    }
    close(fd);
    if (failure.empty() && rename(temp.c_str(), target.c_str()) != 0) {
        failure = "the file '" + entry.Name + "' cannot be placed: " + std::strerror(errno);
    }
    if (!failure.empty()) Refuse(archiveName, failure);
    tempFile.Keep();
}

}  // namespace

void RestoreDatabase(korvel::TDataEngine& engine, const std::string& dataDir, const std::string& archiveName,
                     const TTransferProgress& progress) {
    fs::path data(dataDir);
    if (!data.has_filename()) data = data.parent_path();
    if (!fs::is_directory(data))
        throw EArchiveError("The data folder '" + data.string() + "' does not exist");

    // Every entry is checked before anything is written.
    TArchive archive(archiveName);
    const zip_int64_t count = zip_get_num_entries(archive.Zip(), 0);
    std::vector<TEntry> entries;
    std::set<std::string> seen;
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        TEntry entry = CheckEntry(archiveName, archive.Zip(), static_cast<zip_uint64_t>(i));
        const std::string folded = FoldFileName(entry.Name);
        if (!seen.insert(folded).second && !entry.Folder) {
            Refuse(archiveName, "it holds the name '" + entry.Name + "' twice");
        }
        if (!entry.Folder && MatchesMask(fs::path(entry.Name).filename().string(), "*.lck")) continue;
        total += entry.Size;
        entries.push_back(std::move(entry));
    }

    // The tables the archive replaces, held so that no process has them open.
    TTableHolds holds(engine);
    std::set<std::pair<std::string, std::string>> tables;
    for (const TEntry& entry : entries) {
        const fs::path name(entry.Name);
        if (!entry.Folder && MatchesAnyMask(name.filename().string(), {"*.dat", "*.idx", "*.blb"})) {
            tables.insert({name.parent_path().string(), name.stem().string()});
        }
    }
    for (const auto& [folder, table] : tables) {
        // The folder as it is there, whatever the case of the entry's name;
        // a folder that is not there yet holds no table anybody uses.
        fs::path tableFolder = data;
        for (const fs::path& step : fs::path(folder)) tableFolder /= ExistingCase(tableFolder, step.string());
        if (fs::is_directory(fs::symlink_status(tableFolder)))
            holds.HoldExclusively(tableFolder.string() + "/", table);
    }

    TStaging staging(data);
    try {
        MirrorTree(data, staging.Path());
    } catch (const fs::filesystem_error& error) {
        throw EArchiveError("The data folder '" + data.string() + "' cannot be copied for the restore: " +
                            error.what() + "; it was left as it was");
    }
    zip_uint64_t done = 0;
    std::set<std::string> touched = {staging.Path().string()};
    for (const TEntry& entry : entries) {
        const fs::path target = MakeFolders(archiveName, staging.Path(), entry.Name, entry.Folder);
        if (entry.Folder) continue;
        ExtractEntry(archiveName, archive, entry, target, done, total, progress);
        touched.insert(target.parent_path().string());
        if (MatchesMask(target.filename().string(), "*.dat")) {
            std::error_code ignored;
            const std::string journal = target.stem().string() + ".jnl";
            fs::remove(target.parent_path() / ExistingCase(target.parent_path(), journal), ignored);
        }
    }
    for (const std::string& folder : touched) SyncFolder(folder);

    // The swap: one rename exchanges the folders, so a kill at any moment
    // leaves the data folder whole, old or new.
    if (renameat2(AT_FDCWD, staging.Path().c_str(), AT_FDCWD, data.c_str(), RENAME_EXCHANGE) != 0) {
        throw EArchiveError("The data folder '" + data.string() +
                            "' cannot be replaced: " + std::strerror(errno) + "; it was left as it was");
    }
    SyncFolder(data.parent_path().string());
    if (progress) progress(100);
}

int RemoveRestoreLeftovers(const std::string& dataDir) {
    fs::path data(dataDir);
    if (!data.has_filename()) data = data.parent_path();
    const std::string prefix = RestoreStagingPrefix(data);
    const auto ours = [&](const std::string& name) {
        // The prefix and the six letters or digits mkdtemp puts in.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
        return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                           [](unsigned char c) { return std::isalnum(c) != 0; });
    };
    int removed = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!ours(name)) continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        // A restore still at work holds its folder's lock; a killed one held
        // it no longer.
        const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_ino == st.st_ino &&
            held.st_dev == st.st_dev) {
            std::error_code ignored;
            if (fs::remove_all(entry.path(), ignored) > 0 && !ignored) ++removed;
        }
        close(fd);
    }
    return removed;
}

}  // namespace marketly
