// Alter table: a new structure by copying every record into a table of the
// new structure (switched in when complete), by rebuilding the changed
// indexes in place, or by rewriting descriptors and header values only.
// See alter_table.h for the choice and the losses.

#include "engine/cursor/restructure/alter_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/changes/field_text.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/handle/progress_meter.h"
#include "engine/cursor/maintenance/definition_rules.h"
#include "engine/cursor/maintenance/index_rebuild.h"
#include "engine/cursor/restructure/data_lost_answers.h"
#include "engine/cursor/restructure/in_place_change.h"
#include "engine/cursor/restructure/index_maintenance.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/database/table_switch.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/value_text.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

bool SameWords(const TLocaleStringList& a, const TLocaleStringList& b) {
    if (a.Count() != b.Count()) return false;
    for (int32_t i = 0; i < a.Count(); ++i) {
        if (a.Strings(i) != b.Strings(i)) return false;
    }
    return true;
}

// The position of the field of the number in the list; 0 when none has it.
int32_t PositionOfNumber(const std::vector<TFieldDescriptorBlock>& fields, int32_t number) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].Number() == number) return static_cast<int32_t>(i) + 1;
    }
    return 0;
}

// A value's canonical text, the form values change type through.
std::string ValueText(const TFieldDescriptorBlock& field, const uint8_t* value) {
    switch (field.Type()) {
        case kFieldTypeString:
            return StoredText(field, value);
        case kFieldTypeDate:
            return DateToSQLText(GetI32(value));
        case kFieldTypeBoolean:
            return BooleanToSQLText(GetU16(value));
        case kFieldTypeSmallInt:
            return std::to_string(GetI16(value));
        case kFieldTypeInteger:
            return std::to_string(GetI32(value));
        case kFieldTypeWord:
            return std::to_string(GetU16(value));
        case kFieldTypeLargeInt:
            return std::to_string(GetI64(value));
        case kFieldTypeFloat:
            return FloatToSQLText(GetF64(value));
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, bcd.bytes.size());
            return CurrencyToSQLText(BcdToCurrency(bcd));
        }
        case kFieldTypeTime:
            return TimeToSQLText(1, GetI32(value));
        case kFieldTypeTimestamp:
            return TimeStampToSQLText(1, GetF64(value));
        default:
            RaiseConvertError(kNoTextMessage, {field.Name()});
    }
}

bool IsIntegerField(const TFieldDescriptorBlock& field) {
    const uint8_t type = field.Type();
    return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord ||
           type == kFieldTypeLargeInt;
}

// A float or BCD value truncated toward zero, as the text of an integer;
// EConvertError for a float without an integral value in 64 bits.
std::string TruncatedText(const TFieldDescriptorBlock& field, const uint8_t* value) {
    if (field.Type() == kFieldTypeBcd) {
        TBcd bcd;
        std::memcpy(bcd.bytes.data(), value, bcd.bytes.size());
        return std::to_string(BcdToCurrency(bcd) / kCurrencyUnit);
    }
    const double number = std::trunc(GetF64(value));
    // -2^63 is exact in a double; 2^63 is the first value beyond the range.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
        RaiseConvertError(kInvalidIntegerMessage, {FloatToSQLText(GetF64(value))});
    }
    return std::to_string(static_cast<int64_t>(number));
}

// The old field's value in the form the new field's PutTableField takes: as
// it is for the same type (a string then cut to the new size), a float or
// BCD into an integer field truncated toward zero, else through its text.
// A value outside the new type's range does not convert. EConvertError when
// it does not convert.
std::vector<uint8_t> ConvertValue(const TFieldDescriptorBlock& oldField, const uint8_t* value,
                                  const TFieldDescriptorBlock& newField) {
    const bool sameForm = oldField.Type() == newField.Type() && oldField.Subtype() == newField.Subtype() &&
                          (oldField.Type() != kFieldTypeBcd || oldField.Scale() == newField.Scale());
    if (sameForm) {
        std::vector<uint8_t> out(std::max(oldField.PhysicalSize(), newField.PhysicalSize()) + 2u, 0);
        std::memcpy(out.data(), value, oldField.PhysicalSize());
        return out;
    }
    const bool truncate =
        IsIntegerField(newField) && (oldField.Type() == kFieldTypeFloat || oldField.Type() == kFieldTypeBcd);
    return ValueFromText(newField, truncate ? TruncatedText(oldField, value) : ValueText(oldField, value),
                         false);
}

// Copies every live record of the open cursor's table into the work table
// of the new structure; false when the handler stopped it. targetOf maps an
// old field position to the new one (0: dropped).
void CopyIntoNewStructure(TDataCursor& cursor, TDataCursor& work, const std::vector<int32_t>& targetOf,
                          TDataLostAnswers& answers) {
    const int32_t oldCount = cursor.GetFieldCount();
    // A dropped field is one loss, reported once before any record.
    for (int32_t position = 1; position <= oldCount; ++position) {
        if (targetOf[position] != 0) continue;
        const std::string name = cursor.Fields().GetTableFieldDef(position).Name();
        if (!answers.GoOn(kDataLostFieldDeleted, name, true)) {
            cursor.RaiseFieldError(kErrInvalidFieldDefinition, name);
        }
    }
    std::vector<bool> conversionAsked(oldCount + 1, false);
    std::vector<uint8_t> image(cursor.GetRecordBufferLength(), 0);
    std::vector<uint8_t> fresh = work.CreateRecordBuffer();
    std::vector<uint8_t> value(kMaxValueBufferSize + 2, 0);
    TProgressMeter progress(cursor);
    for (int32_t slot = 1; slot <= static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()); ++slot) {
        if (!ReadLiveRecord(cursor, slot, image.data())) {
            progress.Report(slot, cursor.Table()->GetAllocatedRecords());
            continue;
        }
        work.InitNewRecord(fresh.data());
        platform::TOnExit freeBlobs([&work] { work.Blobs().FreeAllBlobs(true); });
        for (int32_t position = 1; position <= oldCount; ++position) {
            const int32_t target = targetOf[position];
            if (target == 0) continue;
            const TFieldDescriptorBlock& oldField = cursor.Fields().GetTableFieldDef(position);
            const TFieldDescriptorBlock& newField = work.Fields().GetTableFieldDef(target);
            bool isNull = false;
            std::fill(value.begin(), value.end(), 0);
            cursor.Fields().GetTableField(position, image.data(), isNull, value.data());
            if (isNull) {
                work.Fields().PutTableField(target, fresh.data(), false, nullptr);
                continue;
            }
            // A value that cannot be carried over leaves the new field null
            // when the loss is accepted.
            const auto lose = [&](const std::function<void()>& raise) {
                if (!conversionAsked[position]) {
                    conversionAsked[position] = true;
                    if (!answers.GoOn(kDataLostFieldConversion, newField.Name(), false)) raise();
                }
                work.Fields().PutTableField(target, fresh.data(), false, nullptr);
            };
            if (oldField.Type() == kFieldTypeBlob) {
                if (newField.Type() != kFieldTypeBlob) {
                    lose([&] { cursor.RaiseFieldError(kErrInvalidFieldDefinition, newField.Name()); });
                    continue;
                }
                CopyBlobValue(cursor, position, image, work, target, fresh, true);
                continue;
            }
            if (newField.Type() == kFieldTypeBlob) {
                lose([&] { cursor.RaiseFieldError(kErrInvalidFieldDefinition, newField.Name()); });
                continue;
            }
            std::vector<uint8_t> converted;
            bool converts = true;
            try {
                converted = ConvertValue(oldField, value.data(), newField);
            } catch (const EConvertError&) {
                converts = false;
            }
            if (!converts) {
                lose([&] { cursor.RaiseFieldError(kErrInvalidFieldDefinition, newField.Name()); });
                continue;
            }
            work.Fields().PutTableField(target, fresh.data(), false, converted.data());
        }
        TDataCursor::SetRecordBufferID(fresh.data(), TDataCursor::GetRecordBufferID(image.data()));
        try {
            work.InsertRecord(fresh.data());
        } catch (const EKORVELEngineError& error) {
            // The record stays out of the new table when the loss is accepted.
            const uint16_t code = error.ErrorCode();
            const bool rule =
                code == kErrBelowMinimum || code == kErrAboveMaximum || code == kErrRequiredField;
            const TDataLostCause cause = code == kErrDuplicateKey ? kDataLostKeyViolation
                                         : rule                   ? kDataLostValidityCheck
                                                                  : kDataLostUnknown;
            const std::string context = code == kErrDuplicateKey ? error.IndexName()
                                        : rule                   ? error.FieldName()
                                                                 : std::string();
            if (!answers.GoOn(cause, context, false)) throw;
        }
        progress.Report(slot, cursor.Table()->GetAllocatedRecords());
    }
    progress.Finish();
}

}  // namespace

TAlterTableParams DescribeTableForAlter(TDataCursor& cursor) {
    const TCreateTableParams table = DescribeTable(cursor);
    TAlterTableParams params;
    params.Fields = table.Fields;
    params.SecondaryIndexCount = table.SecondaryIndexCount;
    params.Indexes = table.Indexes;
    params.LocaleId = table.LocaleId;
    params.IndexPageSize = table.IndexPageSize;
    params.BlobBlockSize = table.BlobBlockSize;
    params.Description = table.Description;
    params.Encrypted = table.Encrypted;
    params.Password = table.Password;
    params.UserMajorVersion = table.UserMajorVersion;
    params.UserMinorVersion = table.UserMinorVersion;
    return params;
}

void AlterTableStructure(TDataCursor& cursor, TAlterTableParams& params) {
    cursor.CommitBeforeChange();
    cursor.CheckNotInUse();
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();
    params.IndexPageSize = RoundUpTo8(params.IndexPageSize);
    params.BlobBlockSize = RoundUpTo8(params.BlobBlockSize);
    ValidateTableDefinition(cursor, params.LocaleId, params.Encrypted, params.Password, false, params.Indexes,
                            params.SecondaryIndexCount, params.Fields, params.BlobBlockSize,
                            params.IndexPageSize);

    // No other process opens the table until the change is complete.
    const TTableUseLock hold(cursor.Directory(), cursor.TableName(), !cursor.Options().TemporaryTable);
    cursor.OpenCursor();
    platform::TOnExit closeOnFailure([&cursor] { cursor.CloseAfterFailure(); });
    const int32_t oldFieldCount = cursor.GetFieldCount();
    bool restructure = params.Encrypted != cursor.IsTableEncrypted() ||
                       (params.Encrypted && TrimBlanks(params.Password) != cursor.GetTablePassword()) ||
                       params.IndexPageSize != cursor.GetIndexPageSize() ||
                       params.BlobBlockSize != cursor.GetBlobBlockSize() ||
                       params.LocaleId != cursor.GetTableLocale() ||
                       static_cast<int32_t>(params.Fields.size()) != oldFieldCount;
    for (int32_t position = 1; !restructure && position <= oldFieldCount; ++position) {
        restructure =
            FieldDefChanged(cursor.Fields().GetTableFieldDef(position), params.Fields[position - 1]);
    }
    const int32_t autoInc = std::max(cursor.GetAutoIncCounter(), params.LastAutoIncValue);
    TDataLostAnswers answers(cursor);

    if (restructure) {
        // The new table: fields numbered by position, index key fields
        // following them, every other setting as given.
        TCreateTableParams create;
        create.LocaleId = params.LocaleId;
        create.UserMajorVersion = params.UserMajorVersion;
        create.UserMinorVersion = params.UserMinorVersion;
        create.Encrypted = params.Encrypted;
        create.Password = params.Password;
        create.Description = params.Description;
        create.IndexPageSize = params.IndexPageSize;
        create.BlobBlockSize = params.BlobBlockSize;
        create.LastAutoIncValue = autoInc;
        create.StopWords =
            params.StopWords != nullptr ? params.StopWords : &cursor.TextParams().GetStopWords();
        create.SpaceChars =
            CharSetEmpty(params.SpaceChars) ? cursor.TextParams().GetSpaceChars() : params.SpaceChars;
        create.IncludeChars =
            CharSetEmpty(params.IncludeChars) ? cursor.TextParams().GetIncludeChars() : params.IncludeChars;
        create.Overwrite = true;
        create.Fields = params.Fields;
        for (size_t i = 0; i < create.Fields.size(); ++i)
            create.Fields[i].SetNumber(static_cast<int16_t>(i + 1));
        create.SecondaryIndexCount = params.SecondaryIndexCount;
        create.Indexes = params.Indexes;
        for (int32_t index = 0; index < static_cast<int32_t>(kIndexDescriptorCount); ++index) {
            if (index > params.SecondaryIndexCount && index != kTextIndexNumber) continue;
            for (uint32_t key = 1; key <= kMaxIndexKeyFields; ++key) {
                const int16_t number = create.Indexes[index].FieldNumber(key);
                if (number == 0) break;
                if (number > 0) {
                    create.Indexes[index].SetFieldNumber(
                        key, static_cast<int16_t>(PositionOfNumber(params.Fields, number)));
                }
            }
        }
        std::vector<int32_t> targetOf(oldFieldCount + 1, 0);
        for (int32_t position = 1; position <= oldFieldCount; ++position) {
            targetOf[position] =
                PositionOfNumber(params.Fields, cursor.Fields().GetTableFieldDef(position).Number());
        }

        // The work table: in memory for a table there, else in the table's
        // folder or the session's private folder, which may lie on another
        // file system.
        TDataSession& session = cursor.Directory().Session();
        TDataDirectory* workDirectory = &cursor.Directory();
        const bool inMemory = cursor.Directory().IsMemoryDatabase();
        const bool ownFolder = inMemory || cursor.Directory().Engine().Settings().CreateTempTablesInDatabase;
        if (!ownFolder) workDirectory = &session.OpenDatabase({}, session.GetPrivateDir(), false);
        platform::TOnExit release([&] {
            if (!ownFolder) session.CloseDatabase(*workDirectory);
        });
        const std::string& extension = cursor.Directory().Engine().Settings().TableDataExtension;
        const std::string workName = StripFileExtension(workDirectory->MakeTempTableName(), extension);
        // Renames never cross file systems: a work table elsewhere is copied
        // into the table's folder under this name before the switch.
        const std::string stagedName =
            workDirectory == &cursor.Directory()
                ? workName
                : StripFileExtension(cursor.Directory().MakeTempTableName(), extension);
        // The switch record names the work table (and its copy) before they
        // exist: a failure or a kill before the switch removes them.
        TTableSwitch tableSwitch(cursor.Directory(), cursor.TableName());
        tableSwitch.Stage(stagedName, workDirectory, workName);
        {
            TWorkCursor work(*workDirectory, workName, cursor.GetMessageTableName());
            try {
                work.Cursor().CreateTable(create);
                work.Open();
                CopyIntoNewStructure(cursor, work.Cursor(), targetOf, answers);
            } catch (const EKORVELEngineError& error) {
                // The work table is this operation's own: what fails in it (a required value, a
                // minimum, a duplicate key) fails for the user's table, which the error names instead.
                if (error.TableName() != work.Cursor().TableName()) throw;
                cursor.Directory().Engine().RaiseError(
                    error.ErrorCode(), cursor.Directory().GetDisplayName(), cursor.TableName(),
                    error.FieldName(), error.IndexName(), error.MessageText(), error.Line(), error.Column());
            }
            work.Cursor().Slots().SetAutoIncCounter(std::max(work.Cursor().GetAutoIncCounter(), autoInc));
            work.Cursor().Slots().SetRecordIdCounter(cursor.Slots().GetRecordIdCounter());
            work.Cursor().CloseCursor(false);
        }
        closeOnFailure.Dismiss();
        cursor.CloseCursor(false);

        if (workDirectory != &cursor.Directory()) {
            TTableSwitch::CopyFiles(*workDirectory, workName, cursor.Directory(), stagedName,
                                    TTableSwitch::ExistingFiles(*workDirectory, workName));
            TTableSwitch::DeleteFiles(*workDirectory, workName);
        }
        tableSwitch.Commit(TTableSwitch::ExistingFiles(cursor.Directory(), stagedName),
                           !params.NoBackup && !inMemory);
        tableSwitch.Finish();
        return;
    }

    // In place: the changed indexes, then descriptors and header values.
    const TLocaleStringList& stopWords = cursor.TextParams().GetStopWords();
    const bool wordsChanged = params.StopWords != nullptr && !SameWords(*params.StopWords, stopWords);
    const bool setsChanged =
        (!CharSetEmpty(params.SpaceChars) && params.SpaceChars != cursor.TextParams().GetSpaceChars()) ||
        (!CharSetEmpty(params.IncludeChars) && params.IncludeChars != cursor.TextParams().GetIncludeChars());
    const bool textChanged =
        wordsChanged || setsChanged ||
        IndexDefChanged(cursor, cursor.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber),
                        params.Indexes[kTextIndexNumber], params.Fields);
    const auto select = [&cursor](int32_t number) { cursor.ReloadIndex(number); };
    {
        TInPlaceChange change(cursor);
        const int32_t oldCount = cursor.Navigation().GetIndexCount();
        const int32_t newCount = params.SecondaryIndexCount;
        for (int32_t index = oldCount; index > newCount; --index) DeleteIndexByNumber(cursor, index, false);
        uint32_t marked = 0;
        for (int32_t index = 0; index <= newCount; ++index) {
            const TIndexDescriptor& definition = params.Indexes[index];
            if (index > oldCount) {
                cursor.Table()->IndexFile().AddIndexDescriptor(definition);
            } else if (IndexDefChanged(cursor, cursor.Table()->IndexFile().GetIndexDescriptor(index),
                                       definition, params.Fields)) {
                select(index);
                if (const int32_t root = cursor.Pages().GetRootPage(); root != 0)
                    cursor.Tree().FreeIndexTree(root);
                cursor.Table()->IndexFile().SetIndexDescriptor(index, definition);
            } else {
                continue;
            }
            marked |= 1u << index;
        }
        if (textChanged) {
            cursor.Table()->IndexFile().SetIndexDescriptor(kTextIndexNumber,
                                                           params.Indexes[kTextIndexNumber]);
            cursor.TextParams().SetTextIndexParams(
                params.StopWords != nullptr ? params.StopWords : &stopWords,
                CharSetEmpty(params.SpaceChars) ? cursor.TextParams().GetSpaceChars() : params.SpaceChars,
                CharSetEmpty(params.IncludeChars) ? cursor.TextParams().GetIncludeChars()
                                                  : params.IncludeChars);
        }

        if (marked != 0) {
            // Every live record into every marked index; a record whose key a
            // marked unique index holds already leaves the table when the loss
            // is accepted (no marked index holds any of its keys yet).
            std::vector<uint8_t> image(cursor.GetRecordBufferLength(), 0);
            std::vector<uint8_t> key(kMaxKeyLength, 0);
            TProgressMeter progress(cursor);
            for (int32_t slot = 1; slot <= static_cast<int32_t>(cursor.Table()->GetAllocatedRecords());
                 ++slot) {
                const bool live = ReadLiveRecord(cursor, slot, image.data());
                int32_t duplicateIn = -1;
                for (int32_t index = 0; live && duplicateIn < 0 && index <= newCount; ++index) {
                    if ((marked & (1u << index)) == 0 || !params.Indexes[index].Unique()) continue;
                    select(index);
                    cursor.BuildKey(image.data(), key.data());
                    if (cursor.Tree().KeyExists(key.data())) duplicateIn = index;
                }
                if (duplicateIn >= 0) {
                    if (!answers.GoOn(kDataLostKeyViolation, cursor.ActiveIndexName(), false))
                        cursor.Tree().RaiseDuplicateKey();
                    RemoveRecordEverywhere(cursor, image.data(), slot, marked);
                } else if (live) {
                    for (int32_t index = 0; index <= newCount; ++index) {
                        if ((marked & (1u << index)) == 0) continue;
                        select(index);
                        cursor.BuildKey(image.data(), key.data());
                        cursor.Tree().InsertKey(key.data(), slot);
                    }
                }
                progress.Report(slot, cursor.Table()->GetAllocatedRecords());
            }
            progress.Finish();
        }

        // Descriptors and header values.
        for (int32_t position = 1; position <= oldFieldCount; ++position) {
            UpdateTableFieldDef(cursor, position, params.Fields[position - 1]);
        }
        for (int32_t index = 0; index <= newCount; ++index) {
            cursor.Table()->IndexFile().UpdateIndexDescriptor(index, params.Indexes[index]);
        }
        TDataHeaderImage header;
        cursor.Table()->DataFile().CopyHeader(header.bytes.data());
        cursor.Table()->DataFile().InitHeaderInfo(
            cursor.GetTableLocale(), params.UserMajorVersion, params.UserMinorVersion, header.Encrypted(),
            header.PasswordCheckValue(), params.Description, cursor.GetIndexPageSize(),
            cursor.GetBlobBlockSize(), autoInc);
        cursor.TextParams().WriteTextIndexParams();
        // A new text index definition, stop words or character sets: the
        // words of every live record again, under the new rules.
        if (textChanged) RebuildTextIndex(cursor);
        change.Complete(marked != 0 && !params.NoBackup);
    }
    closeOnFailure.Dismiss();
    cursor.CloseCursor(false);
}

}  // namespace korvel
