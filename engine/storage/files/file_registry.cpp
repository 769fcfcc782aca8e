/*
 * Keeps a name-sorted list of shared file objects and lends out raw pointers to them while keeping
 * ownership. Operations take lock_, look the name up with FindRegisteredFile, and use the index it
 * returns either as the object's place or as the insertion point, which stays valid only while the
 * lock is held. Create and open register an object once its own call has succeeded, and the last
 * close normally removes a disk file again. Keep and Restore move an object out of the list and
 * back without closing its system handle.
 */
#include "engine/storage/files/file_registry.h"

#include <algorithm>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/files/physical_file.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// Both separators count, so "shop/t.dat" and "shop\t.dat" each give "t.dat"; a path without one is
// returned whole. The result is a view into path and must not outlive it.
std::string_view FileNamePart(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr int32_t kFileInUse = -static_cast<int32_t>(kErrAccessDenied);
constexpr int32_t kFileMissing = -static_cast<int32_t>(kErrFileNotFound);

}  // namespace

int CompareFileNameItems(std::string_view itemName, std::string_view name) {
    return CompareShortText(TrimBlanks(itemName), TrimBlanks(name));
}

// A binary search finds the first entry not below the name, then a short walk looks for the right
// file among case-blind matches. With "a.dat" and "c.dat" registered, "b.dat" gives false and
// index 1, where an insert keeps the order. The caller must hold the lock for as long as it uses
// index.
bool TFileRegistry::FindRegisteredFile(std::string_view name, size_t& index) const {
    // An empty registry (a kept table's files are out of it until they are taken again) answers
    // without finding the locale.
    if (files_.empty()) {
        index = 0;
        return false;
    }
    // CompareFileNameItems, with the locale found once for the whole search.
    const TShortTextComparer names;
    const std::string_view wanted = TrimBlanks(name);
    const auto compare = [&names, wanted](const auto& file) {
        return names.Compare(TrimBlanks(file->Name()), wanted);
    };
    const auto first =
        std::lower_bound(files_.begin(), files_.end(), wanted,
                         [&compare](const auto& file, std::string_view) { return compare(file) < 0; });
    index = static_cast<size_t>(first - files_.begin());
    // Names that match without regard to case sit side by side; on a file
    // system that tells case apart they may be different files, and only the
    // one this name reaches is its object.
    for (auto it = first; it != files_.end() && compare(*it) == 0; ++it) {
        // An identical trimmed name settles it without asking the file; IsSameFile is needed only
        // when the letter case differs.
        if (TrimBlanks((*it)->Name()) == TrimBlanks(name) || (*it)->IsSameFile(name)) {
            index = static_cast<size_t>(it - files_.begin());
            return true;
        }
    }
    return false;
}

std::unique_ptr<TBaseFile> TFileRegistry::NewFile(std::string_view name) const {
    // A factory, once set, takes precedence for both kinds of registry. The transient objects in
    // RenameFile and DeleteFile do not come through here.
    if (factory_) return factory_(engine_, name);
    if (inMemory_) return std::make_unique<TMemoryFile>(engine_, std::string(name));
    return std::make_unique<TPhysicalFile>(engine_, std::string(name));
}

// The list is sorted by name, not by address, so this is a linear scan. It compares pointers
// without following them, so a pointer to an object already freed can be asked about.
ptrdiff_t TFileRegistry::IndexOf(const TBaseFile* file) const {
    const auto it =
        std::find_if(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; });
    return it == files_.end() ? -1 : it - files_.begin();
}

void TFileRegistry::Reinsert(size_t from) {
    // Taken out of the list before the search, so that the object cannot find itself and the index
    // already fits the shortened list. The search result is ignored, as index is set either way.
    std::unique_ptr<TBaseFile> file = std::move(files_[from]);
    files_.erase(files_.begin() + static_cast<ptrdiff_t>(from));
    size_t index;
    FindRegisteredFile(file->Name(), index);
    files_.insert(files_.begin() + static_cast<ptrdiff_t>(index), std::move(file));
}

int32_t TFileRegistry::CreateFile(std::string_view name, bool hidden, bool temporary, TBaseFile*& file,
                                  bool createNew) {
    platform::TSectionGuard guard(lock_);
    file = nullptr;
    size_t index;
    if (FindRegisteredFile(name, index)) {
        TBaseFile* existing = files_[index].get();
        // An in-memory object is the file itself, so createNew fails on one even with no handle
        // open. For a disk file the object may merely be left over, so the decision passes to its
        // own CreateFile.
        if (existing->OpenCount() > 0 || (createNew && inMemory_)) return kFileInUse;
        existing->SetCreateNew(createNew);
        existing->SetExclusive(true);
        existing->SetTemporary(temporary);
        existing->SetHidden(hidden);
        const int32_t handle = existing->CreateFile();
        if (handle > 0) file = existing;
        return handle;
    }
    std::unique_ptr<TBaseFile> created = NewFile(name);
    created->SetCreateNew(createNew);
    created->SetExclusive(true);
    created->SetTemporary(temporary);
    created->SetHidden(hidden);
    const int32_t handle = created->CreateFile();
    // Registration waits for success; on failure the new object is freed on return and the list is
    // unchanged.
    if (handle <= 0) return handle;
    file = created.get();
    files_.insert(files_.begin() + static_cast<ptrdiff_t>(index), std::move(created));
    return handle;
}

int32_t TFileRegistry::OpenFile(std::string_view name, bool hidden, bool temporary, bool exclusive,
                                bool& readOnly, bool& readOnlyAttribute, TBaseFile*& file) {
    platform::TSectionGuard guard(lock_);
    file = nullptr;
    size_t index;
    int32_t handle;
    TBaseFile* target;
    if (FindRegisteredFile(name, index)) {
        target = files_[index].get();
        // With no handle open the object is a leftover or an idle in-memory file, so this open's
        // flags replace the old ones.
        if (target->OpenCount() == 0) {
            target->SetExclusive(exclusive);
            target->SetTemporary(temporary);
            target->SetHidden(hidden);
            target->SetReadOnly(readOnly);
            handle = target->OpenFile();
        } else {
            // Exclusive use collides both ways: with a holder that has it and with a newcomer that
            // asks for it.
            if (target->Exclusive() || exclusive) return kFileInUse;
            // The system handle is shared: a file it can only read stays
            // read-only, whatever this open asked for.
            target->SetReadOnly(readOnly || target->WritesRefused());
            handle = target->OpenFile();
        }
        if (handle <= 0) return handle;
    } else {
        // Only a disk file can exist without being registered, so an unknown in-memory name is
        // missing.
        if (inMemory_) return kFileMissing;
        std::unique_ptr<TBaseFile> opened = NewFile(name);
        opened->SetExclusive(exclusive);
        opened->SetTemporary(temporary);
        opened->SetHidden(hidden);
        opened->SetReadOnly(readOnly);
        handle = opened->OpenFile();
        if (handle <= 0) return handle;
        target = opened.get();
        files_.insert(files_.begin() + static_cast<ptrdiff_t>(index), std::move(opened));
    }
    // Reported from the object, not from the request, as the file may have been opened with less
    // than was asked.
    readOnly = target->ReadOnly();
    readOnlyAttribute = target->ReadOnlyAttribute();
    file = target;
    return handle;
}

int32_t TFileRegistry::CloseFile(TBaseFile* file, int32_t handle) {
    platform::TSectionGuard guard(lock_);
    const ptrdiff_t index = IndexOf(file);
    // The order of the tests matters: file is followed only once IndexOf has found it in the list.
    if (index < 0 || file->OpenCount() == 0) return kFileMissing;
    file->CloseFile(handle);
    // With two handles open, the first close stops here and the second goes on to the cleanup.
    if (file->OpenCount() > 0) return 0;
    if (file->Temporary()) {
        file->DeleteFile();
    } else if (inMemory_) {
        // An in-memory file's contents live in its object, so it stays registered for the next
        // open.
        return 0;
    }
    // Frees the object, so pointers to it are dead from here; TEngineFile::CloseFile clears its
    // own right after the call.
    files_.erase(files_.begin() + index);
    return 0;
}

std::unique_ptr<TBaseFile> TFileRegistry::Keep(TBaseFile* file) {
    platform::TSectionGuard guard(lock_);
    const ptrdiff_t index = IndexOf(file);
    // One open handle means the caller is the sole user, so nobody else's pointer is left behind
    // when the object goes out of the list.
    if (inMemory_ || index < 0 || file->OpenCount() != 1 || file->Temporary() || file->Exclusive())
        return nullptr;
    // Done before the object is moved, so a refusal leaves it registered and open.
    if (!file->ReleaseShare()) return nullptr;
    std::unique_ptr<TBaseFile> kept = std::move(files_[static_cast<size_t>(index)]);
    files_.erase(files_.begin() + index);
    return kept;
}

bool TFileRegistry::Restore(std::unique_ptr<TBaseFile>& file, bool nameHolds) {
    platform::TSectionGuard guard(lock_);
    size_t index;
    // Another object may have been registered under the name while this one was kept. Adding a
    // second would give one file two system handles, so the caller has to open it afresh.
    if (inMemory_ || FindRegisteredFile(file->Name(), index)) return false;
    if (!file->RetakeShare(nameHolds)) return false;
    // The object is moved only here; on the earlier returns the caller still owns it.
    files_.insert(files_.begin() + static_cast<ptrdiff_t>(index), std::move(file));
    return true;
}

int32_t TFileRegistry::RenameFile(std::string_view oldName, std::string_view newName) {
    platform::TSectionGuard guard(lock_);
    size_t index;
    // The target is tested first; index is then overwritten by the search for the old name.
    if (FindRegisteredFile(newName, index)) return kFileInUse;
    if (FindRegisteredFile(oldName, index)) {
        TBaseFile* file = files_[index].get();
        if (file->OpenCount() > 0) return kFileInUse;
        const int32_t result = file->RenameFile(newName);
        // The object now carries a new name, so its old place may break the sort order that the
        // binary search relies on.
        if (result == 0) Reinsert(index);
        return result;
    }
    if (inMemory_) return kFileMissing;
    // A disk file nobody has open needs an object only for this one call, so it is never
    // registered.
    TPhysicalFile transient(engine_, std::string(oldName));
    return transient.RenameFile(newName);
}

int32_t TFileRegistry::DeleteFile(std::string_view name) {
    platform::TSectionGuard guard(lock_);
    size_t index;
    if (FindRegisteredFile(name, index)) {
        TBaseFile* file = files_[index].get();
        if (file->OpenCount() > 0) return kFileInUse;
        const int32_t result = file->DeleteFile();
        // The object leaves the list whatever the delete returned; the result is read beforehand
        // so that it can still be passed on.
        files_.erase(files_.begin() + static_cast<ptrdiff_t>(index));
        return result;
    }
    if (inMemory_) return kFileMissing;
    TPhysicalFile transient(engine_, std::string(name));
    return transient.DeleteFile();
}

bool TFileRegistry::FileExists(std::string_view name) {
    platform::TSectionGuard guard(lock_);
    size_t index;
    if (FindRegisteredFile(name, index)) return true;
    // The disk is asked only when no registered object matches, and never for the in-memory
    // registry.
    return !inMemory_ && platform::FileExistsOS(name);
}

bool TFileRegistry::AnyFileExists(std::span<const std::string> names, platform::TFolderLook* look) {
    platform::TSectionGuard guard(lock_);
    // Cleared before the registry search, so a hit there does not leave the caller with an older
    // look.
    if (look != nullptr) look->Clear();
    size_t index;
    for (const std::string& name : names) {
        if (FindRegisteredFile(name, index)) return true;
    }
    return !inMemory_ && platform::AnyFileExistsOS(names, look);
}

std::vector<std::string> TFileRegistry::ListFiles(std::string_view mask, bool withExtension) {
    std::vector<std::string> names;
    if (inMemory_) {
        platform::TSectionGuard guard(lock_);
        const std::string_view pattern = FileNamePart(mask);
        for (const auto& file : files_) {
            if (!file->Listed()) continue;
            const std::string_view name = FileNamePart(file->Name());
            if (MatchWildcard(name, pattern, 0, false, "")) names.emplace_back(name);
        }
    } else {
        // The disk listing uses neither files_ nor the lock, and the Listed flag has no effect on
        // it.
        names = platform::ListFilesOS(mask);
    }
    if (!withExtension) {
        // Duplicates are not removed, so files that differ only in extension can yield the same
        // name more than once.
        for (std::string& name : names) name = StripFileExtension(name, "");
    }
    return names;
}

bool TFileRegistry::SetListed(std::string_view name, bool listed) {
    platform::TSectionGuard guard(lock_);
    size_t index;
    if (!FindRegisteredFile(name, index)) return false;
    files_[index]->SetListed(listed);
    return true;
}

// The object is not looked up, so the caller must hold it open; that keeps it from being freed
// before the flag is set.
void TFileRegistry::SetListed(TBaseFile& file, bool listed) {
    platform::TSectionGuard guard(lock_);
    file.SetListed(listed);
}

void TFileRegistry::Clear() {
    platform::TSectionGuard guard(lock_);
    // Open handles are not checked, so pointers handed out earlier must no longer be used after
    // this.
    files_.clear();
}

}  // namespace korvel
