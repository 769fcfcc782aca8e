#include "engine/cursor/repair/table_file_snapshot.h"

#include <exception>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// No table, index or BLOB extension ends like this, so a database's file
// list never shows a copy as a table.
constexpr const char* kSnapshotSuffix = ".snapshot";

void RaiseIfFailed(TDataEngine& engine, int32_t result) {
    if (result < 0) engine.RaiseError(static_cast<uint16_t>(-result));
}

}  // namespace

std::string TableFilePath(const TEngineSettings& settings, const std::string& folder,
                          const std::string& table, const std::string& extension) {
    return folder + ChangeOrAppendExtension(table, settings.TableDataExtension, extension);
}

TTableFileSnapshot::TTableFileSnapshot(TDataDirectory& directory, const std::string& tableName,
                                       bool temporary)
    : engine_(directory.Engine()), folder_(directory.Folder()), inMemory_(directory.IsMemoryDatabase()) {
    const TEngineSettings& settings = engine_.Settings();
    if (!temporary) {
        switch_ = std::make_unique<TTableSwitch>(directory, tableName);
        const std::string staged =
            StripFileExtension(directory.MakeTempTableName(), settings.TableDataExtension);
        // Named by the record before the first copy exists; a failed copy
        // leaves nothing behind (the switch's destructor removes the set).
        switch_->Stage(staged);
        const uint8_t files = TTableSwitch::ExistingFiles(directory, tableName);
        TTableSwitch::CopyFiles(directory, tableName, directory, staged, files);
        switch_->Commit(files, false);
        return;
    }
    // A failed copy leaves no copy behind.
    platform::TOnExit removeOnFailure([this] { DeleteCopies(); });
    for (const std::string* extension : {&settings.TableDataTempExtension, &settings.TableIndexTempExtension,
                                         &settings.TableBlobTempExtension}) {
        const std::string original = TableFilePath(settings, folder_, tableName, *extension);
        TCopy copy{original, {}};
        if (engine_.FileExists(original, inMemory_)) {
            copy.Copy = engine_.MakeUniqueFileName(folder_, kSnapshotSuffix, inMemory_);
            TEngineFile source(engine_);
            source.SetFileName(original);
            source.SetInMemory(inMemory_);
            source.SetReadOnly(true);
            source.OpenFile();
            // Remembered first, so that a copy cut short is removed too.
            copies_.push_back(copy);
            source.CopyToFile(copy.Copy, 0);
        } else {
            copies_.push_back(copy);
        }
    }
    removeOnFailure.Dismiss();
}

TTableFileSnapshot::~TTableFileSnapshot() {
    if (done_) return;
    try {
        Restore();
    } catch (const std::exception&) {
        // Runs while the error that made us restore travels on, which must
        // not be replaced; the copies then stay beside the table, so nothing
        // of it is lost.
    }
}

void TTableFileSnapshot::Commit() {
    done_ = true;
    if (switch_ != nullptr) {
        switch_->Discard();
        return;
    }
    DeleteCopies();
}

void TTableFileSnapshot::Restore() {
    done_ = true;
    if (switch_ != nullptr) {
        // Should this fail, the record stays and the table's next user puts
        // the copies back.
        switch_->Finish();
        return;
    }
    for (const TCopy& copy : copies_) {
        if (engine_.FileExists(copy.Original, inMemory_)) {
            RaiseIfFailed(engine_, engine_.DeleteFile(copy.Original, inMemory_));
        }
        if (!copy.Copy.empty() && engine_.FileExists(copy.Copy, inMemory_)) {
            RaiseIfFailed(engine_, engine_.RenameFile(copy.Copy, inMemory_, copy.Original));
        }
    }
}

void TTableFileSnapshot::DeleteCopies() noexcept {
    for (const TCopy& copy : copies_) {
        if (copy.Copy.empty()) continue;
        if (engine_.FileExists(copy.Copy, inMemory_)) engine_.DeleteFile(copy.Copy, inMemory_);
    }
}

}  // namespace korvel
