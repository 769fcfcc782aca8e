#include "app/transfer/restore_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/data/app_tables.h"
#include "app/transfer/file_mask.h"
#include "app/transfer/zip_support.h"
#include "engine/components/transfer/table_holds.h"

namespace marketly {

namespace fs = std::filesystem;

namespace {

struct TEntry {
    zip_uint64_t Index = 0;
    std::string Raw;   // as the archive has it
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
    entry.Raw = raw;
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

// The names of folders' entries as they are on the disk, each folder listed
// once: an entry "SHOP.DAT" takes the place of the file "Shop.dat" instead
// of making a second table beside it. The names the restore makes or
// removes are recorded as it goes, so the listing stays the folder's.
class TFolderNames {
public:
    // The name of the folder's entry that matches the name without regard to
    // case (the name itself when it is there, else the lowest such name in
    // byte order, as the file layer picks), or the name itself.
    std::string ExistingCase(const fs::path& folder, const std::string& name) {
        TListing& listing = Listing(folder);
        if (listing.Exact.count(name) != 0) return name;
        const auto it = listing.Folded.find(FoldFileName(name));
        return it != listing.Folded.end() ? it->second : name;
    }
    void Added(const fs::path& folder, const std::string& name) { Listing(folder).Add(name); }
    void Removed(const fs::path& folder, const std::string& name) {
        TListing& listing = Listing(folder);
        if (listing.Exact.erase(name) == 0) return;
        // Another name of the same folded form may stand in for it.
        const std::string folded = FoldFileName(name);
        listing.Folded.erase(folded);
        for (const std::string& present : listing.Exact) {
            if (FoldFileName(present) == folded) listing.Add(present);
        }
    }

private:
    struct TListing {
        std::set<std::string> Exact;
        std::map<std::string, std::string> Folded;
        void Add(const std::string& name) {
            Exact.insert(name);
            auto [it, added] = Folded.emplace(FoldFileName(name), name);
            if (!added && name < it->second) it->second = name;
        }
    };
    TListing& Listing(const fs::path& folder) {
        auto [it, added] = folders_.try_emplace(folder.string());
        if (added) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                it->second.Add(entry.path().filename().string());
            }
        }
        return it->second;
    }
    std::map<std::string, TListing> folders_;
};

// Makes the entry's folders under the root, each step in the case of a
// folder already there; each step must be a real folder, never a link that
// would lead elsewhere. Returns the entry's path with its file name in the
// case of a file already there.
fs::path MakeFolders(const std::string& archiveName, TFolderNames& names, const fs::path& root,
                     const TEntry& entry) {
    fs::path at = root;
    const fs::path relative(entry.Name);
    auto last = std::prev(relative.end());
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        const fs::path folder = at;
        const std::string name = names.ExistingCase(folder, step->string());
        at /= name;
        if (step == last && !entry.Folder) break;
        struct stat st {};
        if (lstat(at.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                Refuse(archiveName, "the entry '" + entry.Raw + "' leads out of the data folder");
            } else if (!S_ISDIR(st.st_mode) && step == last) {
                Refuse(archiveName, "the entry '" + entry.Raw +
                                        "' is a folder where the data folder has the file '" + name + "'");
            } else if (!S_ISDIR(st.st_mode)) {
                Refuse(archiveName, "the entry '" + entry.Raw + "' needs the folder '" + name +
                                        "' where the data folder has a file of that name");
            }
        } else if (mkdir(at.c_str(), 0777) != 0) {
            Refuse(archiveName,
                   "the folder of the entry '" + entry.Raw + "' cannot be made: " + std::strerror(errno));
        } else {
            names.Added(folder, name);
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
    }
    close(fd);
    if (failure.empty() && rename(temp.c_str(), target.c_str()) != 0) {
        failure = "the file '" + entry.Name + "' cannot be placed: " + std::strerror(errno);
    }
    if (!failure.empty()) Refuse(archiveName, failure);
    tempFile.Keep();
}

// The data folder as restores work on it: where the folder is reached through
// a symbolic link, the folder the link leads to, so that the restored folder
// is built beside that one and takes its place (the link then leads to it).
fs::path RealDataFolder(const std::string& dataDir) {
    fs::path data(dataDir);
    if (!data.has_filename()) data = data.parent_path();
    std::error_code error;
    fs::path real = fs::canonical(data, error);
    return error ? data : real;
}

// Whether the entry is a table of this program: the record file of one of
// its tables in the data folder itself.
bool IsApplicationTable(const TEntry& entry) {
    const fs::path name(entry.Name);
    if (entry.Folder || name.has_parent_path() || !MatchesMask(entry.Name, "*.dat")) return false;
    const std::string table = FoldFileName(name.stem().string());
    const std::vector<std::string>& tables = ApplicationTableNames();
    return std::any_of(tables.begin(), tables.end(),
                       [&](const std::string& known) { return FoldFileName(known) == table; });
}

}  // namespace

void RestoreDatabase(korvel::components::TKORVELEngine& engine, const std::string& dataDir,
                     const std::string& archiveName, const TTransferProgress& progress) {
    const fs::path data = RealDataFolder(dataDir);
    if (!fs::is_directory(data))
        throw EArchiveError("The data folder '" + data.string() + "' does not exist");

    // Every entry is checked before anything is written.
    TArchive archive(archiveName);
    const zip_int64_t count = zip_get_num_entries(archive.Zip(), 0);
    std::vector<TEntry> entries;
    std::map<std::string, bool> seen;  // folded name -> whether only folders had it
    zip_uint64_t total = 0;
    bool holdsTable = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        TEntry entry = CheckEntry(archiveName, archive.Zip(), static_cast<zip_uint64_t>(i));
        // A folder may be named twice; a file's name only once, and never
        // also as a folder's.
        const auto [it, first] = seen.emplace(FoldFileName(entry.Name), entry.Folder);
        if (!first && !(it->second && entry.Folder)) {
            Refuse(archiveName, "it holds the name '" + entry.Name + "' twice");
        }
        if (!entry.Folder && MatchesMask(fs::path(entry.Name).filename().string(), "*.lck")) continue;
        holdsTable = holdsTable || IsApplicationTable(entry);
        total += entry.Size;
        entries.push_back(std::move(entry));
    }
    // An archive of other files (or none) would only put foreign files into
    // the data folder and take no table's place.
    if (!holdsTable) Refuse(archiveName, "it holds no table of this program");

    // The tables the archive replaces, held so that no process has them open.
    TFolderNames names;
    korvel::components::TTableHolds holds(engine);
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
        for (const fs::path& step : fs::path(folder)) {
            tableFolder /= names.ExistingCase(tableFolder, step.string());
        }
        if (fs::is_directory(fs::symlink_status(tableFolder)))
            holds.HoldExclusively(tableFolder.string() + "/", table);
    }

    TWorkFolder staging(data.parent_path(), RestoreStagingPrefix(data),
                        "No folder for the restore can be made beside '" + data.string() + "': ");
    try {
        MirrorTree(data, staging.Path());
    } catch (const fs::filesystem_error& error) {
        throw EArchiveError("The data folder '" + data.string() + "' cannot be copied for the restore: " +
                            error.what() + "; it was left as it was");
    }
    zip_uint64_t done = 0;
    for (const TEntry& entry : entries) {
        const fs::path target = MakeFolders(archiveName, names, staging.Path(), entry);
        if (entry.Folder) continue;
        const fs::path folder = target.parent_path();
        ExtractEntry(archiveName, archive, entry, target, done, total, progress);
        names.Added(folder, target.filename().string());
        if (MatchesMask(target.filename().string(), "*.dat")) {
            const std::string journal = names.ExistingCase(folder, target.stem().string() + ".jnl");
            std::error_code ignored;
            if (fs::remove(folder / journal, ignored)) names.Removed(folder, journal);
        }
    }
    // Everything written goes to the disk before the swap: one flush of the
    // file system, where a flush per file would cost a journal commit each.
    {
        const int fd = open(staging.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool flushed = fd >= 0 && syncfs(fd) == 0;
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        if (!flushed) Refuse(archiveName, "the restored files cannot be flushed to the disk: " + why);
    }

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
    const fs::path data = RealDataFolder(dataDir);
    const std::string prefix = RestoreStagingPrefix(data);
    return RemoveLeftWorkFolders(data.parent_path(),
                                 [&](const std::string& name) { return IsWorkFolderName(name, prefix); });
}

}  // namespace marketly
