/*
 * Ties a folder and a database name to a session: the constructor opens the folder's lock file,
 * and the queries work from the stored name and folder.
 */
#include "engine/storage/data_directory.h"

#include "engine/storage/data_session.h"
#include "engine/storage/locale_routines.h"

namespace korvel {

TDataDirectory::TDataDirectory(TDataSession& session, std::string folder, std::string_view databaseName)
    : session_(session),
      databaseName_(databaseName.substr(0, std::min(databaseName.size(), kMaxDatabaseNameLength))),
      folder_(std::move(folder)),
      locks_(std::make_unique<TDataDirectoryLocks>(*this)) {
    locks_->Open();
    // Copied once, after Open; LockingDisabled() reports this copy from then on.
    lockingDisabled_ = locks_->LockingDisabled();
}

TDataDirectory::~TDataDirectory() { locks_.reset(); }

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

std::string TDataDirectory::GetDisplayName() const {
    std::string name = folder_;
    // Cuts one delimiter at most: "data/" gives "data", and "/" gives an empty name.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    return name;
}

bool TDataDirectory::IsMemoryDatabase() const {
    return CompareShortText(databaseName_, kMemoryDatabaseName) == 0;
}

// The folder needs its trailing delimiter here: "data" without one would give the pattern "data*"
// plus the extension.
std::vector<std::string> TDataDirectory::ListTables() const {
    return Engine().ListFiles(IsMemoryDatabase(), folder_ + "*" + Engine().Settings().TableDataExtension,
                              false);
}

}  // namespace korvel
