// Files with Windows semantics on POSIX: the one place the engine touches
// the file system.
//
// The engine was designed for a system where an open file can refuse to be
// shared, deleted, renamed or truncated by anyone else, where byte-range
// locks are exclusive, per handle and never merge, where a rename never
// replaces an existing file and where file names match without regard to
// case. Table safety between processes rests on exactly that, so this layer
// builds it on Linux:
// - share modes: flock() on the open descriptor (shared or exclusive,
//   non-blocking); a conflict fails with the sharing violation (32). Delete
//   and rename first take the exclusive flock themselves, so they too fail
//   with 32 while anyone holds the file open.
// - byte-range locks: open-file-description locks (F_OFD_SETLK), which
//   belong to the descriptor and survive the closing of other descriptors
//   of the same file, plus a per-descriptor list of held ranges so that an
//   overlapping request fails even from the same descriptor, locks never
//   merge and an unlock must name exactly a held range.
// - rename: renameat2(RENAME_NOREPLACE); an existing target fails with 183.
// - names: when the exact name does not exist, each missing path component
//   is looked up in its folder without regard to case.
//
// Names are engine text (Windows-1252) and are converted to UTF-8 here.
// Failures return the documented failure value and leave the Windows
// number of the error as the thread's last OS error (os_error.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

// Opens an existing file for reading, or reading and writing; shared with
// other readers and writers unless exclusive. Hidden and temporary are
// attributes this system has no counterpart for. kInvalidFileHandle on failure.
FileHandle OpenFileOS(std::string_view name, bool readOnly, bool exclusive, bool hidden, bool temporary);

// Creates the file, or empties an existing one, for reading and writing and
// without sharing. An existing file that another handle holds open, or that
// carries the read-only attribute, is left untouched and the call fails.
// With createNew an existing file is never touched: the call fails with 80.
FileHandle CreateFileOS(std::string_view name, bool temporary, bool hidden, bool createNew = false);

bool CloseFileOS(FileHandle handle);

// Gives up the share lock of an open file and keeps the handle: the handle
// then keeps nobody from deleting, renaming or exclusively opening the file.
bool ReleaseShareLockOS(FileHandle handle);
// What tells one content of a file from another while the file stays in
// place: its size and the time of its last change. The change time moves
// with every write and no copy can set it back, so files of another history
// copied over a file give it a stamp it never had, whatever their headers say.
struct TFileStamp {
    int64_t size = -1;
    int64_t changeSeconds = 0;
    int64_t changeNanoseconds = 0;
    // Whether the file lies on a file system of this machine, whose change times follow its clock.
    bool localClock = false;
    bool operator==(const TFileStamp&) const = default;
};

// Takes the shared share lock of such a handle again when the name still
// leads to the file the handle holds; false, with no share lock held, when an
// exclusive holder keeps it out (last error 32) or the name leads to another
// file or to none (last error 32). With stamp given, fills it from the same
// look at the file.
bool RetakeShareLockOS(FileHandle handle, std::string_view name, TFileStamp* stamp = nullptr);
// The stamp of the open file (one system call); false on failure.
bool HandleStampOS(FileHandle handle, TFileStamp& stamp);
// Whether the stamp's change time lies far enough behind the clock that any later change of the file
// gives it another stamp: two stamps equal to a settled one, taken at any two moments after it, show
// that nothing wrote the file in between. A change time with a fraction of a second, on a file system
// of this machine (localClock), settles a tenth of a second after it; any other, more than a tick of the
// coarsest file system clock after it. No system call.
bool StampSettled(const TFileStamp& stamp);

// Deletes a file; fails with 32 while a handle holds it open and with 5
// when it carries the read-only attribute.
bool DeleteFileOS(std::string_view name);

// Moves a file to a new name; fails with 183 when the new name exists
// (in any letter case, unless it is the file itself) and with 32 while a
// handle holds the file open.
bool RenameFileOS(std::string_view oldName, std::string_view newName);

// 1 when the file carries the read-only attribute (no owner write
// permission), 0 when not, -1 when it cannot be examined (last error 2).
int IsReadOnlyFileOS(std::string_view name);

// The file's last write time in local time as a DOS date (high 16 bits) and
// time (low 16 bits); -1 for a missing file, a folder, or a time before 1980.
int32_t FileAgeOS(std::string_view name);

// True for an existing file (not a folder).
bool FileExistsOS(std::string_view name);
struct TFolderLook;
// True when any of the names is an existing file: FileExistsOS of each, the
// names of one folder answered by one look at the folder's status while its
// kept listing holds and has none of them. With look given, fills it from that
// look at the first name's folder (left empty when none was taken).
bool AnyFileExistsOS(std::span<const std::string> names, TFolderLook* look = nullptr);
// The file's last write time in seconds since 1970 (UTC); -1 for a missing
// file or a folder.
int64_t FileWriteTimeOS(std::string_view name);
// The size of the file of the name exactly as written, letter case included
// (one system call, for names that are checked often and were resolved
// before); -1 when there is no such file.
int64_t FileSizeExactOS(std::string_view name);

// Which file on disk a name or handle reaches: two names reach one file
// exactly when their identities are equal, whatever their letter case.
struct TFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// RetakeShareLockOS for a handle whose file identity is known (a handle's file
// never changes): the name alone is looked at.
bool RetakeShareLockOS(FileHandle handle, std::string_view name, const TFileIdentity& held,
                       TFileStamp* stamp);

// What one look at a folder showed of its entries: the folder (as the names
// asked about wrote it), which folder that was, and its last change, with
// whether that change had settled when looked at (StampSettled; only on a file
// system of this machine, whose folders' times follow every change of their
// entries). Adding, removing or renaming an entry changes the folder's change
// time; so a look that shows the same as a settled earlier one shows that no
// entry was added, removed or renamed in between, and a name that led to a
// file at the earlier look still leads to it.
struct TFolderLook {
    std::string folder;  // empty: no look was taken
    TFileIdentity identity;
    TFileStamp stamp;
    bool settled = false;

    bool operator==(const TFolderLook&) const = default;
    // No look (the folder's text keeps its room for the next).
    void Clear() {
        folder.clear();
        settled = false;
    }
    // Whether this look shows the folder as the earlier one did, that one
    // settled.
    bool UnchangedSince(const TFolderLook& earlier) const {
        return earlier.settled && !folder.empty() && folder == earlier.folder && identity == earlier.identity &&
               stamp == earlier.stamp;
    }
};
// A file that a look is asked to stand for: its name and the file its handle holds.
struct TNamedFile {
    std::string_view name;
    TFileIdentity held;
};
// Whether the look may stand for the files' names from now on: the folder, opened once, is the folder the
// look showed and shows what it showed (the look settled), and through that one handle of it each name is
// an entry of the folder itself (not a symbolic link, whose file another folder's entries decide), in the
// letter case the name is resolved to, reaching the file its handle holds. A path that led elsewhere for a
// moment, or a name that no longer leads to the file held, never vouches.
bool LookHoldsNamesOS(const TFolderLook& look, std::span<const TNamedFile> files);
// RetakeShareLockOS for a handle whose name is known to lead to its file
// still (its folder unchanged since the name was found to): the handle alone
// is looked at, for the stamp.
bool RetakeShareLockHeldOS(FileHandle handle, TFileStamp* stamp);

// The identity of the file or folder the name reaches (letter case resolved
// as for every other call here); false when there is none.
bool FileIdentityOS(std::string_view name, TFileIdentity& identity);
// The identity of the open file; false on failure.
bool HandleIdentityOS(FileHandle handle, TFileIdentity& identity);

// Size of the open file; -1 on failure.
int64_t FileSizeOS(FileHandle handle);

// Reads or writes count bytes at the offset. Returns the bytes moved (a read
// stops early only at the end of the file), -1 on failure.
int32_t ReadFileOS(FileHandle handle, int64_t offset, void* buffer, int32_t count);
int32_t WriteFileOS(FileHandle handle, int64_t offset, const void* buffer, int32_t count);
// One piece of a gathered write: size bytes at data.
struct TWritePiece {
    const void* data = nullptr;
    int32_t size = 0;
};
// WriteFileOS of the pieces laid one after the other from the offset on, without joining them first:
// one system call for up to kMaxWritePieces pieces. Returns the bytes written, -1 on failure.
inline constexpr size_t kMaxWritePieces = 1024;
int32_t WriteFileGatherOS(FileHandle handle, int64_t offset, std::span<const TWritePiece> pieces);

// Sets the end of the file at size.
bool TruncateFileOS(FileHandle handle, int64_t size);

// Writes the file's data through to the device.
bool FlushFileOS(FileHandle handle);
// How many FlushFileOS calls of this process have succeeded: tests read it
// to see whether a change was forced to the device.
uint64_t FlushCountOS();

// Locks or unlocks [start, start + length). Fails (last error 33) when the
// range overlaps one locked by any handle, this one included; an unlock
// must name exactly a range this handle holds (last error 158 otherwise).
// A length of 0 is refused (last error 87).
bool LockFileRange(FileHandle handle, int64_t start, int64_t length);
bool UnlockFileRange(FileHandle handle, int64_t start, int64_t length);
// Unlocks count one-byte ranges from start on, each locked on its own, with one system call; fails
// (last error 158) without unlocking any of them unless the handle holds every one.
bool UnlockFileBytes(FileHandle handle, int64_t start, int64_t count);
// Locks [start, start + length) around [heldStart, heldStart + heldLength), a range inside it that
// this handle holds, in one step: the held range becomes part of the new one and is not given up on
// the way. Fails as LockFileRange does when any other range overlaps the new one (the held range then
// stays locked as it was), and with last error 158 unless the handle holds the inner range exactly.
bool ExtendFileRangeLock(FileHandle handle, int64_t heldStart, int64_t heldLength, int64_t start,
                         int64_t length);
// Unlocks two ranges this handle holds, each as UnlockFileRange would; with one system call when the
// handle holds nothing between them. Fails (last error 158) without unlocking either unless the
// handle holds both.
bool UnlockFileRangePair(FileHandle handle, int64_t start1, int64_t length1, int64_t start2, int64_t length2);

// Names (without folder) of the plain files matching a mask "folder/pattern"
// with '*' and '?' wildcards, matched without regard to case; folders and
// hidden (dot) files are left out. Sorted.
std::vector<std::string> ListFilesOS(std::string_view mask);

// The current folder and the folder for temporary files ($TMPDIR, else /tmp).
std::string CurrentDirectory();
std::string TempDirectory();

// The name as the file system has it: the given name when it exists as
// written, else the name with each component matched without regard to
// case where the folder holds one, else the name unchanged. UTF-8 in and out.
std::string ResolveFileName(const std::string& utf8Name);
// ResolveFileName for an engine name (Windows-1252 in and out).
std::string ResolveEngineFileName(std::string_view name);

// A UTF-8 name as file names are compared without regard to case: upper-cased
// in its Windows-1252 form by the locale-neutral mapping (a character that form
// lacks becomes "?"). Two names are the same file name when their folds are equal.
std::string FoldFileName(std::string_view utf8Name);

}  // namespace platform
