#include "engine/cursor/repair/table_file_snapshot.h"

#include <exception>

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

TTableFileSnapshot::TTableFileSnapshot(TDataEngine& engine, std::string folder, bool inMemory,
                                       const std::vector<std::string>& files)
    : engine_(engine), folder_(std::move(folder)), inMemory_(inMemory) {
    // A failed copy leaves no copy behind.
    platform::TOnExit removeOnFailure([this] { DeleteCopies(); });
    for (const std::string& original : files) {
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
    DeleteCopies();
}

void TTableFileSnapshot::Restore() {
    done_ = true;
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
