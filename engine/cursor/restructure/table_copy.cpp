// Optimize and copy: a table's records copied through a work cursor into a
// fresh table, which then takes the place of the old one (optimize) or of
// the target (copy) through the journalled switch, so that the old files
// are given up only once the new ones are complete. The table that is
// replaced is held exclusively from the first step to the last, and the
// switch record names the work table before it exists.

#include "engine/cursor/restructure/table_copy.h"

#include <algorithm>
#include <string>

#include "engine/cursor/handle/progress_meter.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

std::string TableBaseName(const TDataDirectory& directory, std::string_view name) {
    return StripFileExtension(name, directory.Engine().Settings().TableDataExtension);
}

// Puts the complete work table in the place of the table whose switch
// staged it. 11013 before anything is switched while this process has that
// table open.
void SwitchInto(TDataDirectory& directory, std::string_view tableName, TTableSwitch& tableSwitch,
                const std::string& workName, bool keepBackup) {
    if (const TDataTable* open = directory.FindTable(tableName); open != nullptr && open->FilesOpen()) {
        directory.Engine().RaiseError(kErrAccessDenied, directory.GetDisplayName(), tableName);
    }
    tableSwitch.Commit(TTableSwitch::ExistingFiles(directory, workName), keepBackup);
    tableSwitch.Finish();
}

}  // namespace

TCreateTableParams DescribeTable(TDataCursor& cursor) {
    TCreateTableParams params;
    params.LocaleId = cursor.GetTableLocale();
    params.UserMajorVersion = cursor.GetUserMajorVersion();
    params.UserMinorVersion = cursor.GetUserMinorVersion();
    params.Encrypted = cursor.IsTableEncrypted();
    if (params.Encrypted) params.Password = cursor.GetTablePassword();
    params.Description = cursor.GetTableDescription();
    params.IndexPageSize = cursor.GetIndexPageSize();
    params.BlobBlockSize = cursor.GetBlobBlockSize();
    params.LastAutoIncValue = cursor.GetAutoIncCounter();
    params.StopWords = &cursor.TextParams().GetStopWords();
    params.SpaceChars = cursor.TextParams().GetSpaceChars();
    params.IncludeChars = cursor.TextParams().GetIncludeChars();
    params.Overwrite = true;
    for (int32_t field = 1; field <= cursor.GetFieldCount(); ++field) {
        params.Fields.push_back(cursor.Fields().GetTableFieldDef(field));
    }
    params.SecondaryIndexCount = static_cast<uint8_t>(cursor.Navigation().GetIndexCount());
    for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index)
        params.Indexes[index] = cursor.Table()->IndexFile().GetIndexDescriptor(index);
    params.Indexes[kTextIndexNumber] = cursor.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    return params;
}

TWorkCursor::TWorkCursor(TDataDirectory& directory, std::string_view tableName, std::string_view displayName)
    : cursor_(directory) {
    cursor_.SetTableName(tableName);
    cursor_.SetDisplayName(displayName);
    cursor_.Options().Exclusive = true;
}

void TWorkCursor::Open() {
    cursor_.Options().KeepRecordID = true;
    cursor_.Options().SkipTriggers = true;
    cursor_.OpenCursor();
}

void CopyBlobValue(TDataCursor& source, int32_t field, std::vector<uint8_t>& sourceRecord, TDataCursor& work,
                   int32_t target, std::vector<uint8_t>& image, bool tableNumbering) {
    std::vector<uint8_t> blob;
    const int32_t size = source.Blobs().OpenBlob(field, sourceRecord.data(), tableNumbering, true, 1);
    {
        platform::TOnExit close([&] { source.Blobs().FreeBlob(field, sourceRecord.data(), tableNumbering); });
        blob.resize(static_cast<size_t>(size));
        if (size > 0) {
            source.Blobs().ReadBlob(field, sourceRecord.data(), tableNumbering, static_cast<uint32_t>(size),
                                    blob.data(), 0);
        }
    }
    work.Blobs().OpenBlob(target, image.data(), tableNumbering, true, 2);
    if (size > 0)
        work.Blobs().WriteBlob(target, image.data(), tableNumbering, static_cast<uint32_t>(size), blob.data(),
                               0);
}

void CopyRecord(TDataCursor& source, std::vector<uint8_t>& sourceRecord, TDataCursor& work,
                std::vector<uint8_t>& image, const std::vector<int32_t>& targetOf) {
    work.InitNewRecord(image.data());
    std::vector<uint8_t> value;
    for (int32_t field = 1; field < static_cast<int32_t>(targetOf.size()); ++field) {
        const int32_t target = targetOf[field];
        if (target == 0) continue;
        const TFieldDescriptorBlock& definition = source.Fields().GetCursorFieldDef(field);
        bool isNull = false;
        value.assign(std::max<size_t>(definition.PhysicalSize(), 8) + 1, 0);
        source.Fields().GetField(field, sourceRecord.data(), isNull, value.data());
        if (isNull) {
            work.Fields().PutField(target, image.data(), false, true, nullptr);
        } else if (definition.Type() == kFieldTypeBlob) {
            CopyBlobValue(source, field, sourceRecord, work, target, image, false);
        } else {
            work.Fields().PutField(target, image.data(), false, true, value.data());
        }
    }
    TDataCursor::SetRecordBufferID(image.data(), TDataCursor::GetRecordBufferID(sourceRecord.data()));
    TDataCursor::SetRecordBufferHash(image.data(), TDataCursor::GetRecordBufferHash(sourceRecord.data()));
    platform::TOnExit freeBlobs([&work] { work.Blobs().FreeAllBlobs(true); });
    work.InsertRecord(image.data(), {.KeepAutoInc = true, .KeepHash = true});
}

int32_t OptimizeTableFiles(TDataCursor& cursor, std::string_view indexName, bool noBackup) {
    cursor.CommitBeforeChange();
    cursor.CheckNotInUse();
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();

    // No other process opens the table until its new files are in place.
    const TTableUseLock hold(cursor.Directory(), cursor.TableName(), !cursor.Options().TemporaryTable);
    const std::string workName = TableBaseName(cursor.Directory(), cursor.Directory().MakeTempTableName());
    TTableSwitch tableSwitch(cursor.Directory(), cursor.TableName());
    tableSwitch.Stage(workName);
    int32_t copied = 0;
    {
        cursor.OpenCursor();
        platform::TOnExit closeOnFailure([&cursor] { cursor.CloseAfterFailure(); });
        cursor.Navigation().SetIndexByName(indexName);
        TCreateTableParams params = DescribeTable(cursor);
        TWorkCursor work(cursor.Directory(), workName, cursor.GetMessageTableName());
        work.Cursor().CreateTable(params);
        work.Open();

        std::vector<int32_t> targetOf(cursor.GetCursorFieldCount() + 1);
        for (int32_t field = 1; field < static_cast<int32_t>(targetOf.size()); ++field)
            targetOf[field] = field;
        std::vector<uint8_t> source = cursor.CreateRecordBuffer();
        std::vector<uint8_t> image = work.Cursor().CreateRecordBuffer();
        TProgressMeter progress(cursor);
        const int32_t total = cursor.Table()->GetRecordCount();
        // The walk in the chosen index puts record k of the new file on its
        // k-th key.
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(source.data()) == 0) {
            CopyRecord(cursor, source, work.Cursor(), image, targetOf);
            progress.Report(++copied, total);
        }
        work.Cursor().Slots().SetRecordIdCounter(cursor.Slots().GetRecordIdCounter());
        work.Cursor().Slots().SetAutoIncCounter(cursor.GetAutoIncCounter());
        progress.Finish();
        work.Cursor().CloseCursor(false);
        closeOnFailure.Dismiss();
        cursor.CloseCursor(false);
    }
    SwitchInto(cursor.Directory(), cursor.TableName(), tableSwitch, workName, !noBackup);
    return copied;
}

void CopyTableTo(TDataCursor& cursor, std::string_view target, std::string_view newName, bool copyIndexes) {
    cursor.CommitBeforeChange();
    if (cursor.Table() == nullptr) cursor.RaiseEngineError(kErrNoCurrentRecord);
    cursor.ChangeDetection().BeginOperation();
    platform::TOnExit endRead([&cursor] { cursor.ChangeDetection().EndOperation(); });

    // The target database.
    std::string folder(target);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    TDataSession& session = cursor.Directory().Session();
    TDataDirectory* targetDirectory = &cursor.Directory();
    // A table is never copied over itself.
    if (folder.empty() &&
        SameNameIgnoringCase(cursor.Directory().NormalizeTableName(newName), cursor.TableName())) {
        cursor.RaiseEngineError(kErrTableInUse);
    }
    bool released = true;
    if (SameNameIgnoringCase(folder, kMemoryDatabaseName)) {
        targetDirectory = &session.OpenDatabase(kMemoryDatabaseName, {}, false);
        released = false;
    } else if (!folder.empty()) {
        targetDirectory = &session.OpenDatabase({}, folder, false);
        released = false;
    }
    platform::TOnExit release([&] {
        if (!released) session.CloseDatabase(*targetDirectory);
    });

    // Every field of the cursor but the hidden columns of a result, which
    // only the SQL engine reads; calculated fields become stored fields.
    // An index over a hidden column finds no field below and stays behind.
    TCreateTableParams params = DescribeTable(cursor);
    params.Fields.clear();
    std::vector<int32_t> targetOf(cursor.GetCursorFieldCount() + 1, 0);
    std::vector<int32_t> newNumberOfTableField(cursor.GetFieldCount() + 1, 0);
    for (int32_t field = 1; field <= cursor.GetCursorFieldCount(); ++field) {
        TFieldDescriptorBlock definition = cursor.Fields().GetCursorFieldDef(field);
        if (definition.Hidden()) continue;
        const int32_t number = static_cast<int32_t>(params.Fields.size()) + 1;
        if (!definition.Calculated() && definition.Number() >= 1 &&
            definition.Number() <= cursor.GetFieldCount()) {
            newNumberOfTableField[definition.Number()] = number;
        }
        definition.SetCalculated(false);
        definition.SetNumber(static_cast<int16_t>(number));
        params.Fields.push_back(definition);
        targetOf[field] = number;
    }
    // An index whose key fields all reach the new table keeps its place; a
    // secondary index never becomes the primary one, whose key must be unique.
    const auto carried = [&](TIndexDescriptor& index) {
        for (uint32_t position = 1; position <= kMaxIndexKeyFields; ++position) {
            const int16_t number = index.FieldNumber(position);
            if (number == 0) break;
            if (number < 0) continue;
            if (number > cursor.GetFieldCount() || newNumberOfTableField[number] == 0) return false;
            index.SetFieldNumber(position, static_cast<int16_t>(newNumberOfTableField[number]));
        }
        return true;
    };
    std::array<TIndexDescriptor, kIndexDescriptorCount> indexes{};
    indexes[kPrimaryIndexNumber] = TIndexDescriptor::BuiltInPrimary();
    indexes[kTextIndexNumber] = TIndexDescriptor::TextIndex();
    uint8_t secondaryCount = 0;
    if (copyIndexes) {
        TIndexDescriptor primary = params.Indexes[kPrimaryIndexNumber];
        if (carried(primary)) indexes[kPrimaryIndexNumber] = primary;
        for (int32_t index = 1; index <= params.SecondaryIndexCount; ++index) {
            TIndexDescriptor secondary = params.Indexes[index];
            if (carried(secondary)) indexes[++secondaryCount] = secondary;
        }
        TIndexDescriptor text = params.Indexes[kTextIndexNumber];
        if (carried(text)) indexes[kTextIndexNumber] = text;
    }
    params.Indexes = indexes;
    params.SecondaryIndexCount = secondaryCount;

    // Built under a temporary name, the copy replaces an existing table of
    // the new name only once it is complete; that table is held meanwhile.
    const std::string targetName = TableBaseName(*targetDirectory, newName);
    const TTableUseLock hold(*targetDirectory, targetName);
    const std::string workName = TableBaseName(*targetDirectory, targetDirectory->MakeTempTableName());
    TTableSwitch tableSwitch(*targetDirectory, targetName);
    tableSwitch.Stage(workName);
    {
        TWorkCursor work(*targetDirectory, workName, newName);
        work.Cursor().CreateTable(params);
        work.Open();
        std::vector<uint8_t> bookmark(cursor.GetKeyLength(), 0);
        cursor.Navigation().GetBookmark(bookmark.data());
        std::vector<uint8_t> source = cursor.CreateRecordBuffer();
        std::vector<uint8_t> image = work.Cursor().CreateRecordBuffer();
        TProgressMeter progress(cursor);
        const int32_t total = cursor.Navigation().GetRecordCount();
        int32_t copied = 0;
        // The navigation walk: the active index inside the range, past
        // records the cursor does not show.
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(source.data()) == 0) {
            CopyRecord(cursor, source, work.Cursor(), image, targetOf);
            progress.Report(++copied, total);
        }
        progress.Finish();
        work.Cursor().Slots().SetRecordIdCounter(cursor.Slots().GetRecordIdCounter());
        work.Cursor().Slots().SetAutoIncCounter(cursor.GetAutoIncCounter());
        work.Cursor().CloseCursor(false);
        cursor.Navigation().GotoBookmark(bookmark.data(), true);
    }
    SwitchInto(*targetDirectory, targetName, tableSwitch, workName, false);
}

}  // namespace korvel
