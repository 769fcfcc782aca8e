// The open-file registry: one shared file object per file name in the
// process, so that every table, cursor and session using a file goes
// through one operating-system handle, one set of locked ranges and, for the
// in-memory database, one copy of the contents.
//
// The engine keeps two registries, one of disk files and one of in-memory
// files, each sorted by name (trimmed, case-insensitive on the user's
// locale) and guarded by its own lock, held for the whole of each operation.
// A registry owns its file objects. The case-blind match finds a file under
// another letter case; but names that differ only in case are one object
// only when they reach one file (on disk: the same device and inode), so
// "shop/t.dat" and "Shop/t.dat" stay two files where the disk has two.
//
// Lifetime of a registered object: a disk file is registered by a
// successful create or open and freed when its last handle closes (a
// temporary one is also deleted from disk then); an in-memory file stays,
// with its contents, after its last handle closes, unless it is temporary,
// and is freed by Delete or when the engine stops. A table-file copy leaves
// its object registered with no handle open until the next open reuses it.
//
// Results are handle ids (1 and up), 0 for success, or negated engine codes:
// -11013 for a file in use (create, rename or delete while a handle is open,
// an open that conflicts with an exclusive one, a rename onto a registered
// name) and -11010 for a missing in-memory file or an unknown object.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/files/base_file.h"
#include "platform/sync/critical_section.h"

namespace korvel {

class TDataEngine;

// Registry order of two file names: both trimmed of blanks, compared
// without regard to case on the user's locale. -1, 0, 1.
int CompareFileNameItems(std::string_view itemName, std::string_view name);

class TFileRegistry {
public:
    TFileRegistry(TDataEngine& engine, bool inMemory) : engine_(engine), inMemory_(inMemory) {}
    TFileRegistry(const TFileRegistry&) = delete;
    TFileRegistry& operator=(const TFileRegistry&) = delete;

    // Creates (or empties) the file and opens it exclusively: a created file
    // is nobody else's until its creator closes it. With createNew a file
    // that exists already is left alone and the create fails.
    int32_t CreateFile(std::string_view name, bool hidden, bool temporary, TBaseFile*& file,
                       bool createNew = false);
    // Opens the file, sharing the registered object when there is one.
    // readOnly is the wish on the way in and what was granted on the way
    // out; a file whose system handle can only read stays read-only for
    // every later open too.
    int32_t OpenFile(std::string_view name, bool hidden, bool temporary, bool exclusive, bool& readOnly,
                     bool& readOnlyAttribute, TBaseFile*& file);
    int32_t CloseFile(TBaseFile* file, int32_t handle);
    // Takes a disk file that this one handle holds out of the registry with
    // its system handle open and its share lock given up: kept so for a
    // closed table, it keeps nobody from the file. nullptr, with nothing
    // changed, when other handles hold the file, it is temporary or exclusive,
    // or its share lock cannot be given up.
    std::unique_ptr<TBaseFile> Keep(TBaseFile* file);
    // Registers a kept file again, its share lock taken again, when no
    // registered object reaches its name and the name still leads to the file
    // it holds (known to with nameHolds: TBaseFile::RetakeShare); false
    // otherwise, the object staying the caller's.
    bool Restore(std::unique_ptr<TBaseFile>& file, bool nameHolds = false);
    int32_t RenameFile(std::string_view oldName, std::string_view newName);
    int32_t DeleteFile(std::string_view name);
    bool FileExists(std::string_view name);
    // Whether any of the names is a file: one registered, or on disk (names
    // of one folder asked together). With look given, it shows the look at
    // the first name's folder that answered (empty when none was taken).
    bool AnyFileExists(std::span<const std::string> names, platform::TFolderLook* look = nullptr);
    // File names (without folder) matching the mask ("folder/pattern" with
    // '*' wildcards, without regard to case), with or without extension. An
    // in-memory file set unlisted is left out; it exists all the same.
    std::vector<std::string> ListFiles(std::string_view mask, bool withExtension);
    // Leaves the registered file of the name out of ListFiles, or puts it
    // back; false when no file of the name is registered.
    bool SetListed(std::string_view name, bool listed);
    // The same for a file object of this registry that a handle holds open.
    void SetListed(TBaseFile& file, bool listed);

    // Binary search by name: true when a registered object is the file the
    // name reaches; index is the found or the insertion position.
    bool FindRegisteredFile(std::string_view name, size_t& index) const;
    size_t Count() const { return files_.size(); }
    // Frees every object (the contents of in-memory files are lost).
    void Clear();
    platform::TCriticalSection& Lock() { return lock_; }

    // Makes the file objects of this registry: by default a TPhysicalFile or
    // a TMemoryFile. Tests put counting or failing files underneath with it.
    using TFileFactory =
        std::function<std::unique_ptr<TBaseFile>(TDataEngine& engine, std::string_view name)>;
    void SetFileFactory(TFileFactory factory) { factory_ = std::move(factory); }

private:
    std::unique_ptr<TBaseFile> NewFile(std::string_view name) const;
    // Position of the object in the list, or -1 when it is not registered.
    ptrdiff_t IndexOf(const TBaseFile* file) const;
    void Reinsert(size_t from);

    TDataEngine& engine_;
    const bool inMemory_;
    platform::TCriticalSection lock_;
    std::vector<std::unique_ptr<TBaseFile>> files_;
    TFileFactory factory_;
};

}  // namespace korvel
