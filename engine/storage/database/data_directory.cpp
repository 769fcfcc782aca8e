#include "engine/storage/database/data_directory.h"

#include <algorithm>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/locale/windows_locale.h"
#include "platform/system/system_info.h"

namespace korvel {

namespace {

int CompareTableNames(std::string_view a, std::string_view b) {
    return CompareShortText(TrimText(a), TrimText(b));
}

// Closed tables kept with their handles and caches; the one closed longest
// ago goes when one more would pass this.
constexpr size_t kMaxClosedTables = 16;

}  // namespace

std::string TDataDirectory::NormalizeTableName(std::string_view name) const {
    return StripFileExtension(TrimText(name), Engine().Settings().TableDataExtension);
}

TDataDirectory::TDataDirectory(TDataSession& session, std::string folder, std::string_view databaseName)
    : session_(session),
      databaseName_(databaseName.substr(0, std::min(databaseName.size(), kMaxDatabaseNameLength))),
      folder_(std::move(folder)),
      locks_(std::make_unique<TDataDirectoryLocks>(*this)) {
    namedMemory_ = TrimText(databaseName_) == kMemoryDatabaseName;
    // Copies an older build's killed repair left go while nobody else has
    // the folder open.
    try {
        RemoveLeftRepairCopies(*this);
    } catch (const std::exception&) {
        // The folder cannot be listed or a copy not deleted: the copies stay
        // for the next open, and the folder is used as it is.
    }
    locks_->Open();
    lockingDisabled_ = locks_->LockingDisabled();
    // What killed processes left of their switches goes before any table
    // of the folder is used; tables other processes hold are left alone.
    try {
        RecoverLeftSwitches(*this);
    } catch (const std::exception&) {
        // The folder cannot be listed or the lock file not written: each
        // table's next exclusive use recovers its own switch.
    }
}

TDataDirectory::~TDataDirectory() {
    try {
        Rollback();
    } catch (const std::exception&) {
        // Freeing the database drops the transaction's changes either way.
    }  // Statements, then cursors, still registered go with their database
    // (a statement may own cursors of its own); each is taken off its list
    // before it is freed, so its own removal finds nothing.
    for (std::vector<TDatabaseMember*>* members : {&queries_, &cursors_}) {
        while (!members->empty()) {
            TDatabaseMember* member = members->back();
            members->pop_back();
            delete member;
        }
    }
    transactionTables_.clear();
    closedTables_.clear();
    while (!tables_.empty()) tables_.pop_back();
    locks_.reset();
}

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

void TDataDirectory::Raise(uint16_t code, std::string_view tableName) const {
    Engine().RaiseError(code, GetDisplayName(), tableName);
}

std::string TDataDirectory::GetDisplayName() const {
    std::string name = folder_;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    return name;
}

bool TDataDirectory::IsMemoryDatabase() const {
    // Names that are the same bytes are the same name on every locale.
    if (namedMemory_) return true;
    const uint32_t locale = platform::UserDefaultLocale();
    if (!memoryKnown_ || locale != memoryLocale_) {
        isMemory_ = SameNameIgnoringCase(TrimText(databaseName_), kMemoryDatabaseName);
        memoryLocale_ = locale;
        memoryKnown_ = true;
    }
    return isMemory_;
}

std::vector<std::string> TDataDirectory::ListTables() const {
    return Engine().ListFiles(IsMemoryDatabase(), folder_ + "*" + Engine().Settings().TableDataExtension,
                              false);
}

void TDataDirectory::RemoveCursor(TDatabaseMember* cursor) { std::erase(cursors_, cursor); }

void TDataDirectory::RemoveQuery(TDatabaseMember* query) { std::erase(queries_, query); }

// ---- The table list ------------------------------------------------------------

bool TDataDirectory::FindTable(std::string_view given, size_t& index) const {
    const std::string name = NormalizeTableName(given);
    const auto it = std::lower_bound(
        tables_.begin(), tables_.end(), name,
        [](const auto& table, std::string_view n) { return CompareTableNames(table->Name(), n) < 0; });
    index = static_cast<size_t>(it - tables_.begin());
    return it != tables_.end() && CompareTableNames((*it)->Name(), name) == 0;
}

TDataTable* TDataDirectory::FindTable(std::string_view name) const {
    size_t index;
    return FindTable(name, index) ? tables_[index].get() : nullptr;
}

void TDataDirectory::InsertTable(std::unique_ptr<TDataTable> table) {
    size_t index;
    FindTable(table->Name(), index);
    tables_.insert(tables_.begin() + static_cast<ptrdiff_t>(index), std::move(table));
}

std::unique_ptr<TDataTable> TDataDirectory::TakeClosedTable(std::string_view tableName) {
    const auto it = std::find_if(closedTables_.begin(), closedTables_.end(), [tableName](const auto& t) {
        return CompareTableNames(t->Name(), tableName) == 0;
    });
    if (it == closedTables_.end()) return nullptr;
    std::unique_ptr<TDataTable> table = std::move(*it);
    closedTables_.erase(it);
    return table;
}

void TDataDirectory::DropClosedTable(std::string_view tableName) { TakeClosedTable(tableName); }

std::unique_ptr<TDataTable> TDataDirectory::RemoveTable(TDataTable& table) {
    const auto it =
        std::find_if(tables_.begin(), tables_.end(), [&table](const auto& t) { return t.get() == &table; });
    if (it == tables_.end()) return nullptr;
    std::unique_ptr<TDataTable> removed = std::move(*it);
    tables_.erase(it);
    std::erase(transactionTables_, removed.get());
    return removed;
}

void TDataDirectory::CheckWritable(std::string_view tableName) const {
    if (lockingDisabled_) Raise(kErrAccessDenied, tableName);
}

// ---- Creating, opening and closing -------------------------------------------------

TDataTable& TDataDirectory::CreateTable(std::string_view givenName, const TTableDefinition& definition,
                                        bool temporary) {
    const std::string tableName = NormalizeTableName(givenName);
    CheckWritable(tableName);
    DropClosedTable(tableName);
    if (TDataTable* existing = FindTable(tableName)) {
        if (existing->OpenCount() > 0 || existing->InTransaction()) Raise(kErrAccessDenied, tableName);
        // An idle table kept open lets its files go before they are made anew.
        if (existing->FilesOpen()) CloseForMaintenance(*existing);
        const bool wasExclusive = existing->Exclusive();
        const bool wasTemporary = existing->Temporary();
        existing->SetExclusive(true);
        existing->SetTemporary(temporary);
        try {
            existing->CreateFiles(definition);
        } catch (...) {
            existing->SetExclusive(wasExclusive);
            existing->SetTemporary(wasTemporary);
            throw;
        }
        return *existing;
    }
    auto table = std::make_unique<TDataTable>(*this, tableName);
    table->SetExclusive(true);
    table->SetTemporary(temporary);
    table->CreateFiles(definition);
    TDataTable& created = *table;
    InsertTable(std::move(table));
    return created;
}

TDataTable& TDataDirectory::OpenTable(std::string_view givenName, std::string_view displayName,
                                      const TTableOptions& givenOptions) {
    const std::string tableName = NormalizeTableName(givenName);
    // A statement's temporary result in memory was made by this process a moment ago from checked
    // definitions, and nothing else writes it: its headers need no second check.
    TTableOptions options = givenOptions;
    if (options.QueryResult && options.Temporary && IsMemoryDatabase()) options.CheckDescriptors = false;
    const bool countsAsUser = options.QuerySource == options.QueryResult;
    const bool joinsTransaction = inTransaction_ && !restricted_ && !options.QueryResult;
    if (TDataTable* table = FindTable(tableName)) {
        if (options.Uncounted) return *table;
        if (table->OpenCount() > 0 || table->InTransaction() || keepTablesOpen_) {
            if ((table->Exclusive() || options.Exclusive) &&
                (table->OpenCount() > 0 || !table->InTransaction())) {
                Raise(kErrAccessDenied, tableName);
            }
            table->OpenFiles(false, options.CheckDescriptors);
            if (countsAsUser) table->IncUserOpenCount();
        } else {
            table->SetExclusive(options.Exclusive);
            table->SetTemporary(options.Temporary);
            table->OpenFiles(false, options.CheckDescriptors);
            if (countsAsUser) table->IncUserOpenCount();
            if (joinsTransaction) table->StartTransaction();
        }
        return *table;
    }
    std::unique_ptr<TDataTable> table = TakeClosedTable(tableName);
    if (table != nullptr && !options.Exclusive && !options.Temporary) {
        table->SetDisplayName(std::string(displayName));
    } else {
        table = std::make_unique<TDataTable>(*this, tableName, std::string(displayName));
    }
    table->SetExclusive(options.Exclusive);
    table->SetTemporary(options.Temporary);
    // Without a usable lock file nothing may be written: every table opens read-only.
    table->SetReadOnly(lockingDisabled_);
    table->OpenFiles(options.Uncounted, options.CheckDescriptors);
    if (!options.Uncounted && countsAsUser) table->IncUserOpenCount();
    if (joinsTransaction) table->StartTransaction();
    TDataTable& opened = *table;
    InsertTable(std::move(table));
    return opened;
}

void TDataDirectory::CloseTable(TDataTable& table, bool discard, const TTableOptions& options) {
    if (std::none_of(tables_.begin(), tables_.end(), [&table](const auto& t) { return t.get() == &table; })) {
        Raise(kErrFileNotFound, table.GetMessageName());
    }
    if (options.Uncounted) {
        table.CloseFiles(discard, true);
        if (table.OpenCount() > 0 || table.InTransaction()) return;
    } else {
        if (table.OpenCount() > 0) table.CloseFiles(discard, false, true);
        if (table.OpenCount() > 0 || table.InTransaction() || (keepTablesOpen_ && !table.Exclusive())) {
            if (options.QuerySource == options.QueryResult) table.DecUserOpenCount();
            return;
        }
    }
    std::unique_ptr<TDataTable> removed = RemoveTable(table);  // freeing the object closes its files
    if (removed != nullptr && removed->HandlesKept()) {
        if (closedTables_.size() >= kMaxClosedTables) closedTables_.erase(closedTables_.begin());
        closedTables_.push_back(std::move(removed));
    }
}

void TDataDirectory::CloseForMaintenance(TDataTable& table) {
    const bool keep = keepTablesOpen_;
    keepTablesOpen_ = false;
    struct TRestore {
        bool& flag;
        bool value;
        ~TRestore() { flag = value; }
    } restore{keepTablesOpen_, keep};
    table.CloseFiles(false, false);
}

void TDataDirectory::RenameTable(std::string_view givenName, TDataDirectory& target, bool backup,
                                 std::string_view newName) {
    const std::string tableName = NormalizeTableName(givenName);
    CheckWritable(tableName);
    DropClosedTable(tableName);
    DropClosedTable(NormalizeTableName(newName));
    // A rename within the folder to another name goes through the journalled switch, so that a kill
    // part-way leaves the table whole under one of the names; a change of letter case alone, a move
    // to the backup names or to another folder moves the files one by one, put back on a failure.
    std::string oldKey = tableName;
    std::string newKey = NormalizeTableName(newName);
    UpperCaseOnLocale(0, oldKey);
    UpperCaseOnLocale(0, newKey);
    const bool switched = !backup && &target == this && oldKey != newKey;
    TDataTable* table = FindTable(tableName);
    if (table == nullptr) {
        // No other process may have the files open while they move.
        const TTableUseLock hold(*this, tableName);
        if (switched) {
            TTableSwitch::RenameTable(*this, tableName, NormalizeTableName(newName));
            return;
        }
        TDataTable transient(*this, tableName);
        transient.RenameFiles(target, newName, backup);
        return;
    }
    if (table->OpenCount() > 0) Raise(kErrAccessDenied, tableName);
    if (keepTablesOpen_) CloseForMaintenance(*table);
    const TTableUseLock hold(*this, tableName);
    if (switched) {
        table->AbandonJournal();
        TTableSwitch::RenameTable(*this, tableName, NormalizeTableName(newName));
    } else {
        table->RenameFiles(target, newName, backup);
    }
    std::unique_ptr<TDataTable> moved = RemoveTable(*table);
    moved->SetName(NormalizeTableName(newName));
    InsertTable(std::move(moved));
}

void TDataDirectory::DeleteTable(std::string_view givenName) {
    const std::string tableName = NormalizeTableName(givenName);
    CheckWritable(tableName);
    DropClosedTable(tableName);
    TDataTable* table = FindTable(tableName);
    if (table == nullptr) {
        const TTableUseLock hold(*this, tableName);
        TDataTable transient(*this, tableName);
        transient.DeleteFiles();
        return;
    }
    if (table->OpenCount() > 0) Raise(kErrAccessDenied, tableName);
    if (keepTablesOpen_) CloseForMaintenance(*table);
    {
        const TTableUseLock hold(*this, tableName);
        table->DeleteFiles();
    }
    RemoveTable(*table);
}

bool TDataDirectory::TableExists(std::string_view tableName, bool temporary) const {
    const TEngineSettings& s = Engine().Settings();
    const std::string name =
        folder_ + ChangeOrAppendExtension(tableName, s.TableDataExtension,
                                          temporary ? s.TableDataTempExtension : s.TableDataExtension);
    return Engine().FileExists(name, IsMemoryDatabase());
}

std::string TDataDirectory::MakeTempTableName() const {
    // The whole thread id: thread ids are unique among the live threads of
    // every process, so two processes never pick one name at the same time
    // (a shortened id could collide, and a create would empty the other's
    // table).
    const std::string prefix = std::to_string(platform::CurrentThreadId());
    const std::string& extension = Engine().Settings().TableDataExtension;
    for (uint16_t n = 0;; ++n) {
        std::string candidate = prefix + std::to_string(n) + extension;
        if (!TableExists(candidate, true)) {
            std::string key = prefix + std::to_string(n);
            UpperCaseOnLocale(0, key);
            privateNames_.insert(std::move(key));
            return candidate;
        }
    }
}

bool TDataDirectory::IsPrivateTable(std::string_view tableName) const {
    // Asked at every open of a table: a database that named no private table answers without a key.
    if (privateNames_.empty()) return false;
    std::string key = NormalizeTableName(tableName);
    UpperCaseOnLocale(0, key);
    return privateNames_.count(key) != 0;
}

// ---- Transactions ------------------------------------------------------------------

void TDataDirectory::StartTransaction(const std::vector<std::string>& tableNames) {
    if (lockingDisabled_ || inTransaction_) return;
    if (!tableNames.empty()) {
        restricted_ = true;
        TTableOptions options;
        options.Uncounted = true;
        std::vector<std::string> names;
        try {
            for (const std::string& name : tableNames) {
                OpenTable(name, name, options);
                names.push_back(
                    StripFileExtension(name, Engine().Settings().TableDataExtension).substr(0, 60));
            }
        } catch (...) {
            restricted_ = false;
            CloseIdleTables();
            throw;
        }
        transactionTables_.clear();
        for (const auto& table : tables_) {
            if (std::any_of(names.begin(), names.end(), [&table](const std::string& n) {
                    return CompareTableNames(table->Name(), n) == 0;
                })) {
                transactionTables_.push_back(table.get());
            }
        }
        // A restricted transaction takes its tables' bytes in slot order, as
        // every process does, so two of them never wait for each other.
        std::stable_sort(
            transactionTables_.begin(), transactionTables_.end(),
            [](const TDataTable* a, const TDataTable* b) { return CompareTablesBySlot(*a, *b) < 0; });
        try {
            for (TDataTable* table : transactionTables_) table->StartTransaction();
        } catch (...) {
            for (auto it = transactionTables_.rbegin(); it != transactionTables_.rend(); ++it) {
                try {
                    (*it)->RollbackTransaction();
                } catch (const std::exception&) {
                }
            }
            transactionTables_.clear();
            restricted_ = false;
            inTransaction_ = false;
            CloseIdleTables();
            throw;
        }
    } else {
        restricted_ = false;
        locks_->TransLockAll();
        try {
            for (const auto& table : tables_) table->StartTransaction();
        } catch (...) {
            for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
                try {
                    (*it)->RollbackTransaction();
                } catch (const std::exception&) {
                }
            }
            try {
                locks_->TransUnlockAll();
            } catch (const std::exception&) {
            }
            inTransaction_ = false;
            throw;
        }
    }
    inTransaction_ = true;
}

void TDataDirectory::Commit(bool forceFlush, bool endTransaction) {
    if (lockingDisabled_ || !inTransaction_) return;
    if (restricted_) {
        for (auto it = transactionTables_.rbegin(); it != transactionTables_.rend(); ++it) {
            (*it)->CommitTransaction(forceFlush, endTransaction);
        }
    } else {
        locks_->WriteLockAll();
        try {
            for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
                (*it)->CommitTransaction(forceFlush, endTransaction);
            }
        } catch (...) {
            try {
                locks_->WriteUnlockAll();
            } catch (const std::exception&) {
            }
            throw;
        }
        locks_->WriteUnlockAll();
        if (endTransaction) locks_->TransUnlockAll();
    }
    if (endTransaction) {
        inTransaction_ = false;
        transactionTables_.clear();
        CloseIdleTables();
    }
}

void TDataDirectory::Rollback() {
    if (lockingDisabled_ || !inTransaction_) return;
    if (restricted_) {
        for (auto it = transactionTables_.rbegin(); it != transactionTables_.rend(); ++it) {
            (*it)->RollbackTransaction();
        }
    } else {
        for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->RollbackTransaction();
        locks_->TransUnlockAll();
    }
    inTransaction_ = false;
    transactionTables_.clear();
    CloseIdleTables();
}

void TDataDirectory::CommitActiveTransaction() {
    if (inTransaction_) Commit(true, true);
}

void TDataDirectory::CloseIdleTables() {
    for (size_t i = tables_.size(); i > 0; --i) {
        TDataTable& table = *tables_[i - 1];
        if (table.OpenCount() == 0) CloseTable(table, true, TTableOptions{});
    }
}

}  // namespace korvel
