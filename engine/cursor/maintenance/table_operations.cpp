// Whole tables through a cursor: create, delete, rename and empty, the
// reading of a table's header without opening it, and the file steps that
// restructuring builds on.

#include "engine/cursor/maintenance/table_operations.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/definition_rules.h"
#include "engine/cursor/maintenance/older_table_header.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/formats/table_file_header.h"
#include "engine/storage/values/number_routines.h"
#include "platform/base/scope_exit.h"

namespace korvel {

int32_t TDataCursor::CreateTable(TCreateTableParams& params) {
    CommitBeforeChange();
    CheckExclusive();
    CheckNotReadOnly();
    CheckNotInUse();
    params.IndexPageSize = RoundUpTo8(params.IndexPageSize);
    params.BlobBlockSize = RoundUpTo8(params.BlobBlockSize);
    ValidateTableDefinition(*this, params.LocaleId, params.Encrypted, params.Password, false, params.Indexes,
                            params.SecondaryIndexCount, params.Fields, params.BlobBlockSize,
                            params.IndexPageSize);
    // A table that exists is refused as such, even while it is open (as
    // the source of the statement that makes it); the check is made again
    // under the lock, as recovering a switch may bring the table back.
    if (!params.Overwrite && directory_.TableExists(tableName_, options_.TemporaryTable)) {
        RaiseEngineError(kErrTableExists);
    }
    // No other process has the table open while it is made anew, and a
    // switch a killed process left must not later replace the new table.
    const TTableUseLock hold(directory_, tableName_, !options_.TemporaryTable);
    if (directory_.TableExists(tableName_, options_.TemporaryTable) && !params.Overwrite) {
        RaiseEngineError(kErrTableExists);
    }

    TTableDefinition definition;
    definition.Description = params.Description;
    definition.LocaleId = params.LocaleId;
    definition.UserMajorVersion = params.UserMajorVersion;
    definition.UserMinorVersion = params.UserMinorVersion;
    definition.IndexPageSize = static_cast<uint32_t>(params.IndexPageSize);
    definition.BlobBlockSize = static_cast<uint32_t>(params.BlobBlockSize);
    definition.NextAutoIncValue = params.LastAutoIncValue == -1 ? 0 : params.LastAutoIncValue;
    definition.Encrypted = params.Encrypted;
    definition.Password = std::string(TrimBlanks(params.Password));
    definition.Fields = params.Fields;
    definition.PrimaryIndex = params.Indexes[kPrimaryIndexNumber];
    definition.SecondaryIndexes.assign(params.Indexes.begin() + 1,
                                       params.Indexes.begin() + 1 + params.SecondaryIndexCount);
    definition.TextIndex = params.Indexes[kTextIndexNumber];

    table_ = &directory_.CreateTable(tableName_, definition, options_.TemporaryTable);
    active_ = true;
    fieldList_.LocaleId = table_->GetLocaleId();
    // The new table is given back on every path; a failure in between
    // leaves its files as far as they were written.
    platform::TOnExit closeOnFailure([this] { CloseAfterFailure(); });

    TLocaleStringList stopWords;
    TCharSet spaceChars{};
    TCharSet includeChars{};
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    stopWords.SetLocaleId(fieldList_.LocaleId);
    if (params.StopWords != nullptr) {
        stopWords.Clear();
        for (int32_t i = 0; i < params.StopWords->Count(); ++i) stopWords.Add(params.StopWords->Strings(i));
    }
    if (!CharSetEmpty(params.SpaceChars)) spaceChars = params.SpaceChars;
    if (!CharSetEmpty(params.IncludeChars)) includeChars = params.IncludeChars;
    textParams_.SetTextIndexParams(&stopWords, spaceChars, includeChars);
    closeOnFailure.Dismiss();
    // Not discarded: a new temporary table's header and parameters must
    // reach its files too.
    CloseCursor(false);
    return 0;
}

void TDataCursor::DeleteTable() {
    CommitBeforeChange();
    CheckNotInUse();
    // The table as its last switch left it goes, journal and staged files
    // with it, while no other process has it open.
    const TTableUseLock hold(directory_, tableName_, !options_.TemporaryTable);
    TDataHeaderImage header;
    std::string password;
    ReadTableHeader(header, password);
    directory_.DeleteTable(tableName_);
}

void TDataCursor::RenameTable(std::string_view newName) {
    CommitBeforeChange();
    CheckNotInUse();
    const TTableUseLock hold(directory_, tableName_, !options_.TemporaryTable);
    TDataHeaderImage header;
    std::string password;
    ReadTableHeader(header, password);
    // Files that may not be changed are not renamed either, as they are not
    // deleted.
    if (DataFileReadOnly()) RaiseEngineError(kErrAccessDenied);
    directory_.RenameTable(tableName_, directory_, false, newName);
}

void TDataCursor::EmptyTable() {
    CommitBeforeChange();
    CheckExclusive();
    CheckNotReadOnly();
    // Only a table this cursor holds can be emptied.
    if (table_ == nullptr) RaiseEngineError(kErrNeedExclusive);
    textParams_.LoadTextIndexParams();
    table_->EmptyFiles();
    // The parameter pages went with the index file's pages: written again at close.
    textParams_.MarkTextParamsChanged();
    // An emptied table shows no record: the walk to the first one leaves
    // the cursor before the first and after the last at once.
    navigation_.RecomputeRangeAndFilters();
    navigation_.GotoFirst();
}

std::string TDataCursor::DataFileName() const {
    const TEngineSettings& settings = directory_.Engine().Settings();
    return directory_.Folder() + ChangeOrAppendExtension(tableName_, settings.TableDataExtension,
                                                         options_.TemporaryTable
                                                             ? settings.TableDataTempExtension
                                                             : settings.TableDataExtension);
}

bool TDataCursor::DataFileReadOnly() {
    TEngineFile file(directory_.Engine());
    file.SetFileName(DataFileName());
    file.SetInMemory(directory_.IsMemoryDatabase());
    file.OpenFile();
    return file.ReadOnly() || file.ReadOnlyAttribute();
}

void TDataCursor::ReadTableHeader(TDataHeaderImage& header, std::string& password, size_t maxPasswordLength,
                                  bool requirePassword) {
    password.clear();
    TDataSession& session = directory_.Session();
    if (table_ != nullptr) {
        table_->CopyDataHeader(header.bytes.data());
        if (header.Encrypted()) {
            if (const TDataPassword* held = session.FindPasswordByDigest(header.PasswordCheckValue())) {
                password = held->Text().substr(0, maxPasswordLength);
            }
        }
        return;
    }

    std::string olderPassword;
    {
        // Opened as a reader: a table on read-only media shows its header too.
        TEngineFile file(directory_.Engine());
        file.SetFileName(DataFileName());
        file.SetReadOnly(true);
        file.SetInMemory(directory_.IsMemoryDatabase());
        file.OpenFile();
        std::lock_guard<platform::TCriticalSection> section(file.FileSection());
        const int32_t read = file.ReadAt(0, header.bytes.data(), static_cast<int32_t>(kDataHeaderSize), true);
        const uint8_t version = header.Version();
        // A header cut short is no table either.
        const int32_t needed =
            static_cast<int32_t>(version == kCurrentTableVersion ? kDataHeaderSize : kOlderDataHeaderSize);
        if (version > kCurrentTableVersion || read < needed) RaiseEngineError(kErrInvalidFile);
        if (version == kCurrentTableVersion) {
            static const TMd5Digest kDefaultDigest = Md5DigestString(kDefaultEngineSignature);
            const TMd5Digest signature = header.Signature();
            if (!Md5DigestsEqual(signature, directory_.Engine().SignatureDigest()) &&
                !Md5DigestsEqual(signature, kDefaultDigest)) {
                RaiseEngineError(kErrInvalidFile);
            }
        } else {
            std::array<uint8_t, kOlderDataHeaderSize> older{};
            file.ReadAt(0, older.data(), static_cast<int32_t>(older.size()), true);
            ConvertOlderDataHeader(directory_.Engine(), older.data(), header, olderPassword);
        }
    }

    if (!header.Encrypted()) return;
    const bool older = header.Version() < kCurrentTableVersion;
    if (older && olderPassword.empty()) return;
    for (;;) {
        if (older) {
            if (session.HasPassword(olderPassword)) {
                password = olderPassword.substr(0, maxPasswordLength);
                return;
            }
        } else if (const TDataPassword* held = session.FindPasswordByDigest(header.PasswordCheckValue())) {
            password = held->Text().substr(0, maxPasswordLength);
            return;
        }
        if (!requirePassword) return;
        if (!session.RequestPassword()) RaiseEngineError(kErrPasswordRequired);
    }
}

}  // namespace korvel
