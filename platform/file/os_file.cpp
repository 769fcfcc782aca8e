#include "platform/file/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/scope_exit.h"
#include "platform/locale/windows_locale.h"
#include "platform/system/os_error.h"
#include "platform/text/cp1252.h"

namespace platform {

std::string FoldFileName(std::string_view utf8Name) { return UpperCaseOnLocale(0, Utf8ToCp1252(utf8Name)); }

namespace {

constexpr uint32_t kOSErrorInvalidParameter = 87;
constexpr uint32_t kOSErrorNotLocked = 158;

// ---- Names ------------------------------------------------------------

// The case folding of FoldFileName maps byte to byte, and an ASCII name is its own code page text: such a
// name is folded through this table without building its texts. A folder scan compares every entry.
const std::array<char, 128>& AsciiFold() {
    static const std::array<char, 128> table = [] {
        std::array<char, 128> folded{};
        for (int c = 0; c < 128; ++c) folded[c] = FoldFileName(std::string(1, static_cast<char>(c)))[0];
        return folded;
    }();
    return table;
}

// FoldFileName of an entry name, through the table when the name is ASCII.
std::string FoldName(std::string_view utf8) {
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
    if (!ascii) return FoldFileName(utf8);
    const std::array<char, 128>& fold = AsciiFold();
    std::string folded(utf8);
    for (char& c : folded) c = fold[static_cast<unsigned char>(c)];
    return folded;
}

// Whether the name folds to `folded` (a FoldFileName result).
bool FoldsTo(std::string_view utf8, const std::string& folded) {
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
    if (!ascii) return FoldFileName(utf8) == folded;
    if (utf8.size() != folded.size()) return false;
    const std::array<char, 128>& fold = AsciiFold();
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (fold[static_cast<unsigned char>(utf8[i])] != folded[i]) return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The entries of a folder as last listed, with the folder's identity and times then. Every entry made,
// removed or renamed in a folder moves its modification and change times to the clock's time of that
// change (and setting the modification time moves the change time), so a folder whose times are
// unchanged holds the same entries, provided the listing was taken when the clock had already passed
// its modification time: a change in the same tick of the file system's clock after the listing would
// leave that time as it was. A listing of a folder whose times have not settled (TimeSettled) is not
// kept.
struct TFolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    // Per folded name the lowest entry name in byte order that folds to it.
    std::map<std::string, std::string> lowest;
};

// Whether a change time of a file or folder lies far enough behind the clock (now) that any change made
// from now on gives it another time. A file system of this machine sets change times from the kernel's
// coarse clock, and now is read from that clock too: it moves as they do and stands when they stand.
// Where such a file system keeps fractions of a second it keeps them to a hundredth or finer, so a
// change made after now gets a time at most a hundredth before now, and a time further behind now is
// behind every later change's; a tenth of a second leaves room for the clock being set back a little.
// A time on the whole second may come from a file system that keeps whole seconds or two, and one from
// elsewhere (a network file system, whose server sets it from its own clock) may follow another clock:
// three seconds, as a margin over both.
constexpr time_t kSettledWholeSeconds = 3;
constexpr int64_t kSettledFractionNanoseconds = 100'000'000;

bool TimeSettled(const timespec& changed, bool localClock, const timespec& now) {
    if (changed.tv_nsec == 0 || !localClock) return changed.tv_sec + kSettledWholeSeconds < now.tv_sec;
    // Seconds first: times far apart (or far from the present) settle or not without a product that
    // could overflow.
    if (changed.tv_sec + 1 < now.tv_sec) return true;
    if (changed.tv_sec > now.tv_sec) return false;
    constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
    return changed.tv_nsec + kSettledFractionNanoseconds <
           int64_t{now.tv_sec - changed.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

timespec SettleClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Whether the file system of a device sets change times on this machine: the disk and memory file
// systems of Linux. Asked of the system once per device (statfs of a path or handle on it).
bool LocalClockDevice(dev_t device, const std::function<int(struct statfs&)>& ask) {
    static std::mutex lock;
    static std::vector<std::pair<dev_t, bool>> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [kept, local] : known)
            if (kept == device) return local;
    }
    struct statfs fs {};
    if (ask(fs) != 0) return false;
    constexpr std::array<uint32_t, 12> kLocal = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0xF2F52010,  // f2fs
        0x2011BAB0,  // exfat
        0x7366746E,  // ntfs3
        0x794C7630,  // overlay (the times of the layer below)
        0x2FC12FC1,  // zfs
        0xCA451A4E,  // bcachefs
        0x3153464A,  // jfs
    };
    const bool local =
        std::find(kLocal.begin(), kLocal.end(), static_cast<uint32_t>(fs.f_type)) != kLocal.end();
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() >= 64) known.clear();
    known.emplace_back(device, local);
    return local;
}

constexpr size_t kMaxFolderListings = 8;

std::mutex folderListingsLock;
std::vector<std::pair<std::string, TFolderListing>>& FolderListings() {
    static auto* const listings = new std::vector<std::pair<std::string, TFolderListing>>;
    return *listings;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Listed(const TFolderListing& listing, const struct stat& st) {
    return listing.device == st.st_dev && listing.inode == st.st_ino &&
           SameTime(listing.modified, st.st_mtim) && SameTime(listing.changed, st.st_ctim);
}

// The entry names of the folder (without "." and ".."); false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return true;
}

// Lists the folder now (ListFolder); with the folder's status (`st`, taken by the caller just before),
// keeps the listing for later calls when the folder's last change is old enough for its times to show
// any change made after the listing. Both times count: setting the modification time back (a copy or
// restore that keeps times) moves the change time to now.
bool ListFolderKept(const std::string& folder, const struct stat* st, std::vector<std::string>& names) {
    const timespec now = SettleClock();
    if (!ListFolder(folder, names)) return false;
    const bool localClock = st != nullptr && LocalClockDevice(st->st_dev, [&folder](struct statfs& fs) {
                                return statfs(folder.empty() ? "." : folder.c_str(), &fs);
                            });
    if (st != nullptr && TimeSettled(st->st_mtim, localClock, now) &&
        TimeSettled(st->st_ctim, localClock, now)) {
        TFolderListing listing{st->st_dev, st->st_ino, st->st_mtim, st->st_ctim, {}};
        for (const std::string& name : names) {
            std::string& kept = listing.lowest[FoldName(name)];
            if (kept.empty() || name < kept) kept = name;
        }
        std::lock_guard<std::mutex> guard(folderListingsLock);
        auto& listings = FolderListings();
        std::erase_if(listings, [&folder](const auto& kept) { return kept.first == folder; });
        if (listings.size() >= kMaxFolderListings) listings.erase(listings.begin());
        listings.emplace_back(folder, std::move(listing));
    }
    return true;
}

// The entry of `folder` whose name matches `component` without regard to
// case; empty when there is none. The lowest in byte order wins when
// several do, so the answer does not depend on the folder's order. With
// the folder's status (`st`, taken by the caller just now) a listing kept
// from an earlier call is used while the folder's times show no change.
std::string FindCaseVariant(const std::string& folder, const std::string& component,
                            const struct stat* st = nullptr) {
    const std::string wanted = FoldFileName(component);
    const auto pick = [&wanted](const std::vector<std::string>& names) {
        std::string best;
        for (const std::string& name : names) {
            if (FoldsTo(name, wanted) && (best.empty() || name < best)) best = name;
        }
        return best;
    };
    if (st != nullptr) {
        std::lock_guard<std::mutex> guard(folderListingsLock);
        for (const auto& [path, listing] : FolderListings()) {
            if (path != folder || !Listed(listing, *st)) continue;
            const auto found = listing.lowest.find(wanted);
            return found != listing.lowest.end() ? found->second : std::string();
        }
    }
    std::vector<std::string> names;
    if (!ListFolderKept(folder, st, names)) return {};
    return pick(names);
}

std::string OsName(std::string_view name) { return ResolveFileName(Cp1252ToUtf8(name)); }

// ---- Errors -----------------------------------------------------------

template <typename T>
T Fail(T result) {
    CaptureErrno();
    return result;
}

template <typename T>
T FailWith(uint32_t error, T result) {
    SetLastOSError(error);
    return result;
}

bool HasReadOnlyAttribute(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Holds the file alone while it is deleted or renamed: an exclusive flock
// on a descriptor of our own succeeds only when no other descriptor holds a
// share lock, and while we keep it, an open that reached the file before
// the move fails at its share lock instead of working on a moved file.
// Returns the descriptor to close after the move, or -1 with the last error
// at 32 when the file is in use (or as the open failed).
int HoldAlone(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(-1);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return FailWith(kOSErrorSharingViolation, -1);
    }
    return fd;
}

// Takes the share lock of an open, or closes the descriptor and fails
// with the sharing violation.
FileHandle TakeShareLock(int fd, bool exclusive) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return FailWith(error == EWOULDBLOCK ? kOSErrorSharingViolation : OSErrorFromErrno(error),
                        kInvalidFileHandle);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// ---- Byte-range locks ---------------------------------------------------

struct TRange {
    int64_t start;
    int64_t length;
};

// The ranges each descriptor holds, by start, and the kind of lock the
// descriptor can take. Ranges never overlap: the kernel refuses overlaps
// between descriptors, this book refuses them within one. A map rather than
// a sorted list: a transaction holds a lock per record it changed until it
// ends, and record locks are taken downwards from the top of the lock area,
// so each one would have moved every range the list held.
class TRangeBook {
public:
    struct THandleLocks {
        std::map<int64_t, int64_t> ranges;  // start -> length
        short lockType = F_WRLCK;
    };

    // The descriptor's entry, made on first use; nullptr when the
    // descriptor cannot be examined.
    THandleLocks* Entry(FileHandle handle) {
        const auto it = handles_.find(handle);
        if (it != handles_.end()) return &it->second;
        const int mode = fcntl(handle, F_GETFL);
        if (mode < 0) return nullptr;
        // A descriptor opened for reading only cannot hold a write lock; its
        // read lock still keeps every writer out.
        THandleLocks& entry = handles_[handle];
        entry.lockType = (mode & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
        return &entry;
    }
    static bool Overlaps(const THandleLocks& entry, int64_t start, int64_t end) {
        // The last range starting at or before end is the only one that can
        // reach start, as ranges do not overlap each other.
        const auto after = entry.ranges.upper_bound(end);
        if (after == entry.ranges.begin()) return false;
        const auto before = std::prev(after);
        return before->first + before->second - 1 >= start;
    }
    static void Add(THandleLocks& entry, TRange range) { entry.ranges.emplace(range.start, range.length); }
    bool Remove(FileHandle handle, TRange range) {
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return false;
        auto& ranges = it->second.ranges;
        const auto found = ranges.find(range.start);
        if (found == ranges.end() || found->second != range.length) return false;
        ranges.erase(found);
        return true;
    }
    // Removes count one-byte ranges from start on, when the handle holds every one of them; otherwise
    // removes nothing and returns false.
    bool RemoveBytes(FileHandle handle, int64_t start, int64_t count) {
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return false;
        auto& ranges = it->second.ranges;
        auto found = ranges.find(start);
        for (int64_t at = start; at < start + count; ++at, ++found) {
            if (found == ranges.end() || found->first != at || found->second != 1) return false;
        }
        ranges.erase(ranges.find(start), found);
        return true;
    }
    // The entry of a handle that holds exactly [start, start + length), else nullptr.
    THandleLocks* Holding(FileHandle handle, TRange range) {
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return nullptr;
        const auto found = it->second.ranges.find(range.start);
        return found != it->second.ranges.end() && found->second == range.length ? &it->second : nullptr;
    }
    // Whether the entry holds any range that overlaps [start, end] other than the one starting at
    // skip.
    static bool OverlapsOther(const THandleLocks& entry, int64_t start, int64_t end, int64_t skip) {
        for (auto it = entry.ranges.upper_bound(end); it != entry.ranges.begin();) {
            --it;
            if (it->first + it->second - 1 < start) return false;
            if (it->first != skip) return true;
        }
        return false;
    }
    void Forget(FileHandle handle) { handles_.erase(handle); }
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::unordered_map<FileHandle, THandleLocks> handles_;
};

TRangeBook& Ranges() {
    static TRangeBook book;
    return book;
}

bool SetRangeLock(FileHandle handle, short type, int64_t start, int64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

// ---- Wildcards ----------------------------------------------------------

// '*' any run, '?' one character; both texts already case-folded.
bool MatchMask(std::string_view name, std::string_view mask) {
    size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace

namespace {

// A name split at its last component: the folder as listed (with its trailing slash, empty for the
// current folder), the path its status is taken from, and the last component. False for a name whose last
// component is no entry name.
struct TNameParts {
    std::string listed;
    std::string statPath;
    std::string last;
};

bool SplitLastComponent(const std::string& utf8Name, TNameParts& parts) {
    const size_t lastSlash = utf8Name.rfind('/');
    parts.last = utf8Name.substr(lastSlash == std::string::npos ? 0 : lastSlash + 1);
    if (parts.last.empty() || parts.last == "." || parts.last == "..") return false;
    parts.listed = lastSlash == std::string::npos ? std::string() : utf8Name.substr(0, lastSlash + 1);
    parts.statPath = lastSlash == std::string::npos ? "."
                     : lastSlash == 0               ? "/"
                                                    : utf8Name.substr(0, lastSlash);
    return true;
}

// True when the folder's kept listing still holds and has no entry of the name in any letter case:
// one call for the folder's status answers for a file that is not there.
bool KeptListingLacks(const std::string& utf8Name) {
    TNameParts parts;
    struct stat st;
    if (!SplitLastComponent(utf8Name, parts) || stat(parts.statPath.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    const std::string wanted = FoldFileName(parts.last);
    std::lock_guard<std::mutex> guard(folderListingsLock);
    for (const auto& [path, listing] : FolderListings()) {
        if (path != parts.listed || !Listed(listing, st)) continue;
        return listing.lowest.count(wanted) == 0;
    }
    return false;
}

// ResolveFileName for a name already found not to exist as written.
std::string ResolveMissingName(const std::string& utf8Name) {
    // The usual miss: a file of a folder that exists as written. Only the last component can differ,
    // and the folder's status tells whether its kept listing still holds.
    TNameParts parts;
    struct stat st;
    if (SplitLastComponent(utf8Name, parts) && stat(parts.statPath.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        const std::string variant = FindCaseVariant(parts.listed, parts.last, &st);
        return variant.empty() ? utf8Name : parts.listed + variant;
    }
    std::string resolved;
    size_t pos = 0;
    if (utf8Name[0] == '/') {
        resolved = "/";
        pos = 1;
    }
    while (pos <= utf8Name.size()) {
        size_t slash = utf8Name.find('/', pos);
        if (slash == std::string::npos) slash = utf8Name.size();
        const std::string component = utf8Name.substr(pos, slash - pos);
        if (!component.empty()) {
            std::string candidate = resolved + component;
            if (!Exists(candidate) && component != "." && component != "..") {
                const std::string variant = FindCaseVariant(resolved, component);
                if (!variant.empty()) candidate = resolved + variant;
            }
            resolved = candidate;
        }
        if (slash < utf8Name.size()) resolved += '/';
        pos = slash + 1;
    }
    return resolved;
}

// stat() of the engine name as the file system has it: the name as written is tried first, so a file
// that exists as written costs one call.
int StatName(std::string_view name, struct stat& st) {
    const std::string given = Cp1252ToUtf8(name);
    if (stat(given.c_str(), &st) == 0) return 0;
    if (given.empty()) return -1;
    const int error = errno;
    const std::string resolved = ResolveMissingName(given);
    if (resolved == given) {
        errno = error;
        return -1;
    }
    return stat(resolved.c_str(), &st);
}

}  // namespace

std::string ResolveFileName(const std::string& utf8Name) {
    if (utf8Name.empty() || Exists(utf8Name)) return utf8Name;
    return ResolveMissingName(utf8Name);
}

std::string ResolveEngineFileName(std::string_view name) { return Utf8ToCp1252(OsName(name)); }

FileHandle OpenFileOS(std::string_view name, bool readOnly, bool exclusive, bool hidden, bool temporary) {
    const std::string path = OsName(name);
    const int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return Fail(kInvalidFileHandle);
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return FailWith(kOSErrorAccessDenied, kInvalidFileHandle);
    }
    if (TakeShareLock(fd, exclusive) == kInvalidFileHandle) return kInvalidFileHandle;
    // A file deleted or renamed between the open and the share lock is not
    // the one the name leads to: the open counts as a sharing violation, as
    // it would have had the share lock come first.
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        return FailWith(kOSErrorSharingViolation, kInvalidFileHandle);
    }
    return fd;
}

FileHandle CreateFileOS(std::string_view name, bool temporary, bool hidden, bool createNew) {
    const std::string path = OsName(name);
    if (createNew) {
        // The file is ours alone from the moment it exists: someone who opens
        // it before the share lock is taken only delays that lock.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return Fail(kInvalidFileHandle);
        if (flock(fd, LOCK_EX) != 0) {
            const int error = errno;
            close(fd);
            return FailWith(OSErrorFromErrno(error), kInvalidFileHandle);
        }
        return fd;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (HasReadOnlyAttribute(st) || S_ISDIR(st.st_mode))) {
        return FailWith(kOSErrorAccessDenied, kInvalidFileHandle);
    }
    // Not O_TRUNC: an existing file is emptied only once the exclusive share
    // lock shows that nobody else holds it open.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(kInvalidFileHandle);
    if (TakeShareLock(fd, true) == kInvalidFileHandle) return kInvalidFileHandle;
    if (ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return FailWith(OSErrorFromErrno(error), kInvalidFileHandle);
    }
    return fd;
}

bool ReleaseShareLockOS(FileHandle handle) {
    if (flock(handle, LOCK_UN) != 0) return Fail(false);
    return true;
}

namespace {

// Which file or folder the status st is of.
TFileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The stamp of a file or folder of the status st, on a file system whose change times follow this
// machine's clock (localClock) or not.
TFileStamp StampWith(const struct stat& st, bool localClock) {
    return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_ctim.tv_sec),
            static_cast<int64_t>(st.st_ctim.tv_nsec), localClock};
}

// The stamp of the file open as handle, from its status st (taken of the handle or of a name that leads
// to it).
TFileStamp StampOf(const struct stat& st, FileHandle handle) {
    return StampWith(st, LocalClockDevice(st.st_dev, [handle](struct statfs& fs) { return fstatfs(handle, &fs); }));
}

// Takes the shared share lock of the handle without waiting; false, with the last error at 32 while an
// exclusive holder has the file.
bool TakeShareLock(FileHandle handle) {
    if (flock(handle, LOCK_SH | LOCK_NB) == 0) return true;
    const int error = errno;
    return FailWith(error == EWOULDBLOCK ? kOSErrorSharingViolation : OSErrorFromErrno(error), false);
}

}  // namespace

bool HandleStampOS(FileHandle handle, TFileStamp& stamp) {
    struct stat st;
    if (fstat(handle, &st) != 0) return Fail(false);
    stamp = StampOf(st, handle);
    return true;
}

bool StampSettled(const TFileStamp& stamp) {
    if (stamp.size < 0) return false;
    return TimeSettled({static_cast<time_t>(stamp.changeSeconds), static_cast<long>(stamp.changeNanoseconds)},
                       stamp.localClock, SettleClock());
}

bool RetakeShareLockOS(FileHandle handle, std::string_view name, const TFileIdentity& held,
                       TFileStamp* stamp) {
    if (!TakeShareLock(handle)) return false;
    // The same order as below; the name's file, when it is the one held,
    // gives the stamp of the held file.
    struct stat now;
    if (StatName(name, now) != 0 || IdentityOf(now) != held) {
        flock(handle, LOCK_UN);
        return FailWith(kOSErrorSharingViolation, false);
    }
    if (stamp != nullptr) *stamp = StampOf(now, handle);
    return true;
}

bool RetakeShareLockHeldOS(FileHandle handle, TFileStamp* stamp) {
    if (!TakeShareLock(handle)) return false;
    if (stamp != nullptr && !HandleStampOS(handle, *stamp)) {
        const uint32_t error = GetLastOSError();
        flock(handle, LOCK_UN);
        return FailWith(error, false);
    }
    return true;
}

bool LookHoldsNamesOS(const TFolderLook& look, std::span<const TNamedFile> files) {
    if (!look.settled || look.folder.empty()) return false;
    const std::string path = look.folder.size() > 1 ? look.folder.substr(0, look.folder.size() - 1) : look.folder;
    const int folder = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const TOnExit closeFolder([folder] { close(folder); });
    // The folder as it is now, then its entries through the same handle: an entry changed after this look
    // gives the folder another change time, which the next look shows.
    struct stat st;
    if (fstat(folder, &st) != 0 || IdentityOf(st) != look.identity ||
        StampWith(st, look.stamp.localClock) != look.stamp) {
        return false;
    }
    for (const TNamedFile& file : files) {
        TNameParts parts;
        if (!SplitLastComponent(Cp1252ToUtf8(file.name), parts) || parts.listed != look.folder) return false;
        struct stat entry;
        if (fstatat(folder, parts.last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // The name as written is tried first, then the entry of another letter case it is resolved to.
            const std::string variant = FindCaseVariant(parts.listed, parts.last);
            if (variant.empty() || fstatat(folder, variant.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
        }
        if (!S_ISREG(entry.st_mode) || IdentityOf(entry) != file.held) return false;
    }
    return true;
}

bool RetakeShareLockOS(FileHandle handle, std::string_view name, TFileStamp* stamp) {
    if (!TakeShareLock(handle)) return false;
    // As at an open: the share lock first, then the name checked to lead to
    // the file held, so that nobody can move the file between the two.
    struct stat held;
    struct stat now;
    if (fstat(handle, &held) != 0 || StatName(name, now) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino) {
        flock(handle, LOCK_UN);
        return FailWith(kOSErrorSharingViolation, false);
    }
    if (stamp != nullptr) *stamp = StampOf(held, handle);
    return true;
}

bool CloseFileOS(FileHandle handle) {
    {
        std::lock_guard lock(Ranges().Mutex());
        Ranges().Forget(handle);
    }
    if (close(handle) != 0) return Fail(false);
    return true;
}

bool DeleteFileOS(std::string_view name) {
    const std::string path = OsName(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Fail(false);
    if (S_ISDIR(st.st_mode) || HasReadOnlyAttribute(st)) return FailWith(kOSErrorAccessDenied, false);
    const int held = HoldAlone(path);
    if (held < 0) return false;
    const bool deleted = unlink(path.c_str()) == 0;
    if (!deleted) CaptureErrno();
    close(held);
    return deleted;
}

bool RenameFileOS(std::string_view oldName, std::string_view newName) {
    const std::string from = OsName(oldName);
    const std::string literalTo = Cp1252ToUtf8(newName);
    std::string to = ResolveFileName(literalTo);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return Fail(false);
    if (to == from) {
        // Only the letter case changes: the target "exists" as the file itself.
        to = literalTo;
        if (to == from) return true;
    } else if (Exists(to)) {
        return FailWith(kOSErrorAlreadyExists, false);
    }
    const int held = S_ISDIR(st.st_mode) ? -2 : HoldAlone(from);
    if (held == -1) return false;
    const bool renamed = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    const int error = errno;
    if (held >= 0) close(held);
    if (!renamed) {
        if (error == EEXIST) return FailWith(kOSErrorAlreadyExists, false);
        errno = error;
        return Fail(false);
    }
    return true;
}

int IsReadOnlyFileOS(std::string_view name) {
    struct stat st;
    if (stat(OsName(name).c_str(), &st) != 0) return FailWith(kOSErrorFileNotFound, -1);
    return HasReadOnlyAttribute(st) ? 1 : 0;
}

int32_t FileAgeOS(std::string_view name) {
    struct stat st;
    if (StatName(name, st) != 0 || S_ISDIR(st.st_mode)) return -1;
    struct tm local {};
    if (localtime_r(&st.st_mtime, &local) == nullptr || local.tm_year < 80) return -1;
    const uint32_t date = (static_cast<uint32_t>(local.tm_year - 80) << 9) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                          (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(local.tm_sec / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool FileExistsOS(std::string_view name) {
    // Mostly asked of files that are not there (records a killed process may have left): the folder's
    // kept listing answers for those.
    if (KeptListingLacks(Cp1252ToUtf8(name))) return false;
    return FileAgeOS(name) != -1;
}

namespace {

// The names AnyFileExistsOS was last asked about, with the first one's folder and each name's folded
// last component (empty for a name of another folder). A table asks for the same names at every open;
// working their forms out again was most of a look that the kept listing answers.
struct TAskedNames {
    std::vector<std::string> names;
    bool split = false;
    TNameParts parts;
    std::vector<std::string> wanted;
};

const TAskedNames& PrepareAskedNames(std::span<const std::string> names) {
    thread_local TAskedNames asked;
    if (std::equal(names.begin(), names.end(), asked.names.begin(), asked.names.end())) return asked;
    asked.names.assign(names.begin(), names.end());
    asked.wanted.assign(names.size(), std::string());
    asked.split = SplitLastComponent(Cp1252ToUtf8(names[0]), asked.parts);
    if (!asked.split) return asked;
    asked.wanted[0] = FoldFileName(asked.parts.last);
    for (size_t i = 1; i < names.size(); ++i) {
        TNameParts own;
        if (SplitLastComponent(Cp1252ToUtf8(names[i]), own) && own.listed == asked.parts.listed)
            asked.wanted[i] = FoldFileName(own.last);
    }
    return asked;
}

}  // namespace

bool AnyFileExistsOS(std::span<const std::string> names, TFolderLook* look) {
    if (look != nullptr) look->Clear();
    if (names.empty()) return false;
    // One look at the first name's folder answers for every name of that
    // folder its kept listing lacks; without a listing that holds, one
    // listing taken now answers for them all. A name found there (in any
    // letter case) is asked on its own, which tells a file from a folder.
    std::vector<bool> lacking(names.size(), false);
    const TAskedNames& asked = PrepareAskedNames(names);
    const TNameParts& parts = asked.parts;
    const std::vector<std::string>& wanted = asked.wanted;
    struct stat st;
    if (asked.split && stat(parts.statPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (look != nullptr) {
            look->folder = parts.listed;
            look->identity = IdentityOf(st);
            const bool localClock = LocalClockDevice(
                st.st_dev, [&parts](struct statfs& fs) { return statfs(parts.statPath.c_str(), &fs); });
            look->stamp = StampWith(st, localClock);
            look->settled = localClock && StampSettled(look->stamp);
        }
        bool answered = false;
        {
            std::lock_guard<std::mutex> guard(folderListingsLock);
            for (const auto& [path, listing] : FolderListings()) {
                if (path != parts.listed || !Listed(listing, st)) continue;
                for (size_t i = 0; i < names.size(); ++i)
                    lacking[i] = !wanted[i].empty() && listing.lowest.count(wanted[i]) == 0;
                answered = true;
                break;
            }
        }
        std::vector<std::string> entries;
        if (!answered && ListFolderKept(parts.listed, &st, entries)) {
            for (size_t i = 0; i < names.size(); ++i) {
                lacking[i] = !wanted[i].empty() &&
                             std::none_of(entries.begin(), entries.end(), [&](const std::string& entry) {
                                 return FoldsTo(entry, wanted[i]);
                             });
            }
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!lacking[i] && FileExistsOS(names[i])) return true;
    }
    return false;
}

int64_t FileWriteTimeOS(std::string_view name) {
    struct stat st;
    if (StatName(name, st) != 0 || S_ISDIR(st.st_mode)) return Fail<int64_t>(-1);
    return static_cast<int64_t>(st.st_mtime);
}

int64_t FileSizeExactOS(std::string_view name) {
    struct stat st;
    if (stat(Cp1252ToUtf8(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileIdentityOS(std::string_view name, TFileIdentity& identity) {
    struct stat st;
    if (StatName(name, st) != 0) return Fail(false);
    identity = IdentityOf(st);
    return true;
}

bool HandleIdentityOS(FileHandle handle, TFileIdentity& identity) {
    struct stat st;
    if (fstat(handle, &st) != 0) return Fail(false);
    identity = IdentityOf(st);
    return true;
}

int64_t FileSizeOS(FileHandle handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return Fail(int64_t{-1});
    return st.st_size;
}

int32_t ReadFileOS(FileHandle handle, int64_t offset, void* buffer, int32_t count) {
    if (count < 0 || offset < 0) return FailWith(kOSErrorInvalidParameter, -1);
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = pread(handle, out + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(-1);
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t WriteFileOS(FileHandle handle, int64_t offset, const void* buffer, int32_t count) {
    if (count < 0 || offset < 0) return FailWith(kOSErrorInvalidParameter, -1);
    const auto* in = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(handle, in + done, static_cast<size_t>(count - done), offset + done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return Fail(-1);
        }
        // A write that takes nothing would be asked again forever: the device has no room for it.
        if (put == 0) return FailWith(kOSErrorDiskFull, -1);
        done += static_cast<int32_t>(put);
    }
    return done;
}

int32_t WriteFileGatherOS(FileHandle handle, int64_t offset, std::span<const TWritePiece> pieces) {
    if (offset < 0) return FailWith(kOSErrorInvalidParameter, -1);
    std::array<iovec, kMaxWritePieces> vectors;
    int64_t done = 0;
    for (size_t next = 0; next < pieces.size();) {
        // As many pieces as one call takes, written wholly before the next ones.
        const size_t batch = std::min(pieces.size() - next, vectors.size());
        int64_t left = 0;
        for (size_t k = 0; k < batch; ++k) {
            const TWritePiece& piece = pieces[next + k];
            if (piece.size < 0) return FailWith(kOSErrorInvalidParameter, -1);
            vectors[k].iov_base = const_cast<void*>(piece.data);
            vectors[k].iov_len = static_cast<size_t>(piece.size);
            left += piece.size;
        }
        if (done + left > INT32_MAX) return FailWith(kOSErrorInvalidParameter, -1);
        iovec* first = vectors.data();
        int count = static_cast<int>(batch);
        while (left > 0) {
            const ssize_t put = pwritev(handle, first, count, offset + done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return Fail(-1);
            }
            if (put == 0) return FailWith(kOSErrorDiskFull, -1);
            done += put;
            left -= put;
            // A write cut short goes on where it stopped: past the pieces it took whole, inside the next.
            auto taken = static_cast<size_t>(put);
            while (count > 0 && taken >= first->iov_len) {
                taken -= first->iov_len;
                ++first;
                --count;
            }
            if (count > 0) {
                first->iov_base = static_cast<char*>(first->iov_base) + taken;
                first->iov_len -= taken;
            }
        }
        next += batch;
    }
    return static_cast<int32_t>(done);
}

bool TruncateFileOS(FileHandle handle, int64_t size) {
    if (ftruncate(handle, size) != 0) return Fail(false);
    return true;
}

namespace {
std::atomic<uint64_t> flushCount{0};
}  // namespace

bool FlushFileOS(FileHandle handle) {
    if (fdatasync(handle) != 0) return Fail(false);
    flushCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint64_t FlushCountOS() { return flushCount.load(std::memory_order_relaxed); }

bool LockFileRange(FileHandle handle, int64_t start, int64_t length) {
    if (length <= 0 || start < 0 || start > INT64_MAX - (length - 1)) {
        return FailWith(kOSErrorInvalidParameter, false);
    }
    std::lock_guard lock(Ranges().Mutex());
    TRangeBook::THandleLocks* entry = Ranges().Entry(handle);
    if (entry == nullptr) return Fail(false);
    if (TRangeBook::Overlaps(*entry, start, start + (length - 1)))
        return FailWith(kOSErrorLockViolation, false);
    if (!SetRangeLock(handle, entry->lockType, start, length)) {
        if (errno == EAGAIN || errno == EACCES) return FailWith(kOSErrorLockViolation, false);
        return Fail(false);
    }
    TRangeBook::Add(*entry, {start, length});
    return true;
}

bool UnlockFileRange(FileHandle handle, int64_t start, int64_t length) {
    std::lock_guard lock(Ranges().Mutex());
    if (!Ranges().Remove(handle, {start, length})) return FailWith(kOSErrorNotLocked, false);
    if (!SetRangeLock(handle, F_UNLCK, start, length)) return Fail(false);
    return true;
}

bool UnlockFileBytes(FileHandle handle, int64_t start, int64_t count) {
    if (count <= 0 || start < 0 || start > INT64_MAX - (count - 1)) {
        return FailWith(kOSErrorInvalidParameter, false);
    }
    std::lock_guard lock(Ranges().Mutex());
    if (!Ranges().RemoveBytes(handle, start, count)) return FailWith(kOSErrorNotLocked, false);
    if (!SetRangeLock(handle, F_UNLCK, start, count)) return Fail(false);
    return true;
}

bool ExtendFileRangeLock(FileHandle handle, int64_t heldStart, int64_t heldLength, int64_t start,
                         int64_t length) {
    if (length <= 0 || start < 0 || start > INT64_MAX - (length - 1) || heldStart < start ||
        heldLength <= 0 || heldStart - start > length - heldLength) {
        return FailWith(kOSErrorInvalidParameter, false);
    }
    std::lock_guard lock(Ranges().Mutex());
    TRangeBook::THandleLocks* entry = Ranges().Holding(handle, {heldStart, heldLength});
    if (entry == nullptr) return FailWith(kOSErrorNotLocked, false);
    if (TRangeBook::OverlapsOther(*entry, start, start + (length - 1), heldStart))
        return FailWith(kOSErrorLockViolation, false);
    // The system merges a description's own locks: the new range takes the held one in, and a
    // refusal leaves the held one as it was.
    if (!SetRangeLock(handle, entry->lockType, start, length)) {
        if (errno == EAGAIN || errno == EACCES) return FailWith(kOSErrorLockViolation, false);
        return Fail(false);
    }
    entry->ranges.erase(heldStart);
    TRangeBook::Add(*entry, {start, length});
    return true;
}

bool UnlockFileRangePair(FileHandle handle, int64_t start1, int64_t length1, int64_t start2,
                         int64_t length2) {
    std::lock_guard lock(Ranges().Mutex());
    TRangeBook::THandleLocks* entry = Ranges().Holding(handle, {start1, length1});
    if (entry == nullptr || Ranges().Holding(handle, {start2, length2}) == nullptr || start1 == start2)
        return FailWith(kOSErrorNotLocked, false);
    if (start2 < start1) {
        std::swap(start1, start2);
        std::swap(length1, length2);
    }
    // Held ranges never overlap: the second starts past the end of the first. One unlock of the
    // span from the first's start to the second's end gives back exactly these two when nothing
    // else the handle holds lies between them.
    const auto between = entry->ranges.upper_bound(start1);
    if (between != entry->ranges.end() && between->first == start2) {
        if (!SetRangeLock(handle, F_UNLCK, start1, start2 + length2 - start1)) return Fail(false);
    } else {
        if (!SetRangeLock(handle, F_UNLCK, start1, length1)) return Fail(false);
        entry->ranges.erase(start1);
        if (!SetRangeLock(handle, F_UNLCK, start2, length2)) return Fail(false);
        entry->ranges.erase(start2);
        return true;
    }
    entry->ranges.erase(start1);
    entry->ranges.erase(start2);
    return true;
}

std::vector<std::string> ListFilesOS(std::string_view mask) {
    const std::string utf8Mask = Cp1252ToUtf8(mask);
    const size_t slash = utf8Mask.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : utf8Mask.substr(0, slash + 1);
    const std::string pattern =
        FoldFileName(slash == std::string::npos ? utf8Mask : utf8Mask.substr(slash + 1));
    std::vector<std::string> names;
    const std::string resolvedFolder = ResolveFileName(folder);
    DIR* dir = opendir(resolvedFolder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name[0] == '.') continue;
        struct stat st;
        const std::string path =
            resolvedFolder + (resolvedFolder.ends_with('/') ? "" : "/") + std::string(name);
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (MatchMask(FoldFileName(name), pattern)) names.push_back(Utf8ToCp1252(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string CurrentDirectory() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return {};
    return Utf8ToCp1252(buffer);
}

std::string TempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return Utf8ToCp1252(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

}  // namespace platform
