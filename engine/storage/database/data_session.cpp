#include "engine/storage/database/data_session.h"

#include <algorithm>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"
#include "platform/file/os_file.h"
#include "platform/locale/windows_locale.h"

namespace korvel {

namespace {

// Folder names match without regard to case, but two spellings that differ
// in case are one folder only when they reach one on disk: a file system
// that tells case apart may hold both "shop" and "Shop". The in-memory
// database's folder is only a prefix of its names, so its name decides.
bool SameFolder(std::string_view a, std::string_view b, bool inMemory) {
    if (!SameNameIgnoringCase(TrimText(a), TrimText(b))) return false;
    if (inMemory || TrimText(a) == TrimText(b)) return true;
    platform::TFileIdentity first;
    platform::TFileIdentity second;
    return platform::FileIdentityOS(a, first) && platform::FileIdentityOS(b, second) && first == second;
}

}  // namespace

TDataSession::TDataSession(TDataEngine& engine)
    : engine_(engine), privateDir_(AddTrailingBackslash(platform::TempDirectory())) {}

TDataSession::~TDataSession() {
    FreeDatabases();
    RemoveAllPasswords();
    releasedPasswords_.clear();
}

void TDataSession::SetPrivateDir(std::string_view folder) {
    if (folder.empty()) {
        privateDir_.clear();
        return;
    }
    privateDir_ = AddTrailingBackslash(TrimText(folder));
}

std::string TDataSession::GetPrivateDir() const {
    if (!privateDir_.empty()) return privateDir_;
    return AddTrailingBackslash(TrimText(platform::CurrentDirectory()));
}

// ---- Passwords ------------------------------------------------------------

void TDataSession::AddPassword(std::string_view text) {
    if (text.empty() || HasPassword(text)) return;
    const auto released = std::find_if(releasedPasswords_.begin(), releasedPasswords_.end(),
                                       [text](const auto& p) { return p->SameText(text); });
    ++passwordChanges_;
    if (released != releasedPasswords_.end()) {
        passwords_.push_back(std::move(*released));
        releasedPasswords_.erase(released);
        return;
    }
    auto password = std::make_unique<TDataPassword>(engine_);
    password->SetPassword(text);
    passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
    const auto found = std::find_if(passwords_.begin(), passwords_.end(),
                                    [text](const auto& p) { return p->SameText(text); });
    if (found == passwords_.end()) return;
    ++passwordChanges_;
    releasedPasswords_.push_back(std::move(*found));
    passwords_.erase(found);
}

void TDataSession::RemoveAllPasswords() {
    if (!passwords_.empty()) ++passwordChanges_;
    for (auto& password : passwords_) releasedPasswords_.push_back(std::move(password));
    passwords_.clear();
}

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
    for (const auto& password : passwords_) {
        if (password->SameText(text)) return password.get();
    }
    return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMd5Digest& enciphered) const {
    for (const auto& password : passwords_) {
        if (password->MatchesDigest(enciphered)) return password.get();
    }
    return nullptr;
}

bool TDataSession::RequestPassword() {
    if (!passwordHandler_) return false;
    const uint64_t before = passwordChanges_;
    // A handler that says yes without changing the passwords would be asked
    // again and again by callers that look for a match after every yes.
    return passwordHandler_() && passwordChanges_ != before;
}

void TDataSession::SetLocalContext(bool value) {
    if (value == localContext_) return;
    localContext_ = value;
    if (value) {
        savedPasswordHandler_ = passwordHandler_;
    } else {
        passwordHandler_ = std::move(savedPasswordHandler_);
        savedPasswordHandler_ = nullptr;
    }
}

// ---- Databases --------------------------------------------------------------

TDataDirectory& TDataSession::OpenDatabase(std::string_view databaseName, std::string_view folder,
                                           bool keepTablesOpen, bool matchName) {
    const uint32_t locale = platform::UserDefaultLocale();
    for (const TFoundDatabase& found : found_) {
        if (found.Database != nullptr && found.Changed == databasesChanged_ && found.Locale == locale &&
            found.MatchName == matchName && found.Name == databaseName && found.Folder == folder) {
            found.Database->AddReference();
            return *found.Database;
        }
    }
    std::string normalized;
    // Names are kept trimmed and cut, so a name matches its own database.
    const std::string name(TrimText(databaseName).substr(0, kMaxDatabaseNameLength));
    const std::string trimmedFolder(TrimText(folder));
    const bool inMemory = SameNameIgnoringCase(name, kMemoryDatabaseName);
    if (inMemory) {
        normalized = trimmedFolder.empty() ? std::string() : AddTrailingBackslash(trimmedFolder);
    } else {
        normalized = AddTrailingBackslash(trimmedFolder.empty() ? TrimText(platform::CurrentDirectory())
                                                                : trimmedFolder);
    }
    // Whether a database before the one found is named alike in a folder that differs from this one
    // only in letter case: it is not this folder now, but may become it (a directory renamed or
    // linked), and then it is the one found first.
    bool alikeBefore = false;
    for (const auto& database : databases_) {
        const bool nameMatches = !matchName || SameNameIgnoringCase(TrimText(database->DatabaseName()), name);
        if (!nameMatches) continue;
        if (SameFolder(database->Folder(), normalized, inMemory)) {
            database->AddReference();
            // The current folder may change: a database found through it is looked for again. And a
            // database behind an alike one is asked of the file system every time (see alikeBefore).
            if (!alikeBefore && TrimText(database->Folder()) == TrimText(normalized) &&
                (inMemory || !trimmedFolder.empty())) {
                found_[nextFound_] = {std::string(databaseName), std::string(folder), matchName, locale,
                                      databasesChanged_,         database.get()};
                nextFound_ = (nextFound_ + 1) % found_.size();
            }
            return *database;
        }
        if (!alikeBefore)
            alikeBefore = SameNameIgnoringCase(TrimText(database->Folder()), TrimText(normalized));
    }
    auto database = std::make_unique<TDataDirectory>(*this, normalized, name);
    database->AddReference();
    database->SetKeepTablesOpen(keepTablesOpen);
    databases_.push_back(std::move(database));
    ++databasesChanged_;
    return *databases_.back();
}

void TDataSession::CloseDatabase(TDataDirectory& database) {
    const auto found = std::find_if(databases_.begin(), databases_.end(),
                                    [&database](const auto& d) { return d.get() == &database; });
    if (found == databases_.end() || database.ReferenceCount() == 0) return;
    database.ReleaseReference();
    if (database.ReferenceCount() == 0) {
        databases_.erase(found);
        ++databasesChanged_;
    }
}

void TDataSession::Keep(std::unique_ptr<TSessionKeeping> kept) {
    // The one kept before goes first: it may give back a use of a database
    // the new one shares.
    keeping_.reset();
    // A statement freed with its database comes here too: nothing may stay
    // kept past the databases.
    if (!freeingDatabases_) keeping_ = std::move(kept);
}

void TDataSession::FreeDatabases() {
    // What is kept may hold uses of the databases.
    keeping_.reset();
    freeingDatabases_ = true;
    platform::TOnExit done([this] { freeingDatabases_ = false; });
    // Newest first, as each may refer to what was opened before it.
    while (!databases_.empty()) {
        databases_.pop_back();
        ++databasesChanged_;
    }
}

}  // namespace korvel
