#include "engine/sql/execution/result_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/definition_rules.h"
#include "engine/sql/execution/result_field_origins.h"
#include "engine/sql/execution/set_operations.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/scope_exit.h"
#include "platform/file/os_file.h"

namespace korvel {

namespace {

// The result's primary index keeps room for RecordID after the ORDER BY columns.
constexpr uint32_t kMaxOrderIndexColumns = 127;
constexpr uint32_t kMaxGroupIndexColumns = 128;

bool AllDigits(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return std::isdigit(static_cast<uint8_t>(c)); });
}

// Eight megabytes: the application's lists and lookups stay in memory; a result of a whole large table
// goes to disk.
constexpr size_t kDefaultResultMemoryBound = size_t{8} << 20;
std::atomic<size_t> resultMemoryBound{kDefaultResultMemoryBound};

// Folders whose leftover result tables this process has deleted already.
std::mutex sweptLock;
std::set<std::string> sweptFolders;

// The result column's field definition, numbered by its position, made in def (all zero on entry).
void FillResultFieldDef(const TResultField& field, TFieldDescriptorBlock& def) {
    if (!field.Computed && field.AggregateKind == kAggregateNone && field.FieldNumber > 0 &&
        field.SourceTable != nullptr) {
        // The source's type and sizes alone: its name, texts and flags are the result's own, and the
        // working area stays zero, as the definition rules expect of a request.
        def.CopyTypeFrom(field.SourceTable->Cursor->Fields().GetTableFieldDef(field.FieldNumber));
    } else {
        def.SetType(field.ResultType);
        def.SetSubtype(field.ResultSubType);
        switch (field.ResultType) {
            case kFieldTypeString:
                def.SetSize(static_cast<uint16_t>(field.ResultSize - 1));
                break;
            case kFieldTypeBytes:
            case kFieldTypeVarBytes:
                def.SetSize(field.ResultSize);
                break;
            case kFieldTypeBcd:
                def.SetDecimals(field.ResultScale);
                break;
            default:
                break;
        }
    }
    def.SetNumber(static_cast<int16_t>(field.Position));
    def.SetName(field.ResultName);
    def.SetRequired(false);
    def.SetCharCase(0);
    def.SetCompressionLevel(0);
    def.SetCalculated(false);
    // The aggregate columns an expression over aggregates is computed from:
    // stored with the result, left out of what it shows and of its copies.
    def.SetHidden(field.Hidden);
}

// The primary index of the result: the ORDER BY columns, else the driver primary index's fields the
// result carries as plain columns, each with RecordID appended; without either the built-in index.
TIndexDescriptor ResultPrimaryIndex(const TDataQuery& query) {
    TIndexDescriptor index;
    uint32_t position = 0;
    if (query.OrderBy) {
        bool allDescending = true;
        for (const auto& item : query.OrderByFields) {
            if (position == kMaxOrderIndexColumns) break;
            ++position;
            index.SetFieldNumber(position, static_cast<int16_t>(item->ColumnNumber));
            index.SetFieldDescending(position, item->Descending);
            allDescending = allDescending && item->Descending;
        }
        index.SetDescending(allDescending);
        index.SetCaseInsensitive(query.OrderByNoCase);
    } else if (query.GroupBy) {
        // Groups come out in grouping-column order.
        for (const auto& item : query.GroupByFields) {
            if (position == kMaxOrderIndexColumns) break;
            ++position;
            index.SetFieldNumber(position, static_cast<int16_t>(item->ColumnNumber));
        }
    } else if (const TSourceTable* driver = query.DriverTable()) {
        const TIndexDescriptor& primary = driver->Cursor->Table()->IndexFile().GetIndexDescriptor(0);
        for (uint32_t key = 1; key <= primary.KeyFieldCount() && !primary.IsBuiltInPrimary(); ++key) {
            const int16_t fieldNumber = primary.FieldNumber(key);
            const auto carried =
                std::find_if(query.ResultFields.begin(), query.ResultFields.end(), [&](const auto& field) {
                    return !field->Hidden && !field->Computed && field->AggregateKind == kAggregateNone &&
                           field->SourceTable == driver && field->FieldNumber == fieldNumber;
                });
            if (carried == query.ResultFields.end()) continue;
            ++position;
            index.SetFieldNumber(position, static_cast<int16_t>((*carried)->Position));
            index.SetFieldDescending(position, primary.FieldDescending(key));
        }
        index.SetDescending(primary.Descending());
        index.SetCaseInsensitive(primary.CaseInsensitive());
    }
    if (position == 0) return TIndexDescriptor{};
    index.SetFieldNumber(position + 1, kRecordIdFieldNumber);
    index.SetKeyFieldCount(static_cast<uint8_t>(position + 1));
    index.SetUnique(true);
    index.SetCompression(kKeyCompressionFull);
    return index;
}

// The "GroupBy" index, through which each candidate row finds its group: the GROUP BY columns in
// their order, not unique.
TIndexDescriptor GroupByIndex(const TDataQuery& query) {
    TIndexDescriptor index;
    index.SetName("GroupBy");
    uint32_t position = 0;
    for (const auto& item : query.GroupByFields) {
        if (position == kMaxGroupIndexColumns) break;
        ++position;
        index.SetFieldNumber(position, static_cast<int16_t>(item->ColumnNumber));
    }
    index.SetKeyFieldCount(static_cast<uint8_t>(position));
    index.SetCompression(kKeyCompressionFull);
    return index;
}

// The hidden columns that AVG and STDDEV accumulate in, appended after the result columns: per AVG its
// count, per STDDEV its count and its float sum. Each is named after its own field number, and the
// aggregate column notes the numbers.
void AppendAggregateColumns(TDataQuery& query, std::vector<TFieldDescriptorBlock>& fields) {
    auto append = [&fields](const std::string& name, uint8_t type) {
        const auto number = static_cast<uint16_t>(fields.size() + 1);
        TFieldDescriptorBlock def;
        def.SetNumber(static_cast<int16_t>(number));
        def.SetName(name + std::to_string(number));
        def.SetType(type);
        def.SetHidden(true);
        fields.push_back(def);
        return number;
    };
    for (const auto& field : query.ResultFields) {
        if (field->AggregateKind == kAggregateAvg) {
            field->AvgCountField = append("Sys__Avg__Count", kFieldTypeInteger);
        } else if (field->AggregateKind == kAggregateStdDev) {
            field->StdDevCountField = append("Sys__StdDev__Count", kFieldTypeInteger);
            field->StdDevSumField = append("Sys__StdDev__Sum", kFieldTypeFloat);
        }
    }
}

}  // namespace

// What a result table is made from, as CreateResultTable works it out: the creation parameters it
// sets, with the primary index and the one secondary index a result may have; every other parameter
// and index slot keeps its default. Kept apart from TCreateTableParams, whose 32 index slots would be
// cleared and compared for every statement, so that a result taking the spare never builds them.
struct TResultDefinition {
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t BlobBlockSize = 512;
    std::vector<TFieldDescriptorBlock> Fields;
    uint8_t SecondaryIndexCount = 0;
    TIndexDescriptor Primary;
    TIndexDescriptor Secondary;

    TCreateTableParams ToParams() const {
        TCreateTableParams params;
        params.LocaleId = LocaleId;
        params.UserMajorVersion = UserMajorVersion;
        params.UserMinorVersion = UserMinorVersion;
        params.Encrypted = Encrypted;
        params.Password = Password;
        params.Description = Description;
        params.BlobBlockSize = BlobBlockSize;
        params.Fields = Fields;
        params.SecondaryIndexCount = SecondaryIndexCount;
        params.Indexes[0] = Primary;
        if (SecondaryIndexCount > 0) params.Indexes[1] = Secondary;
        return params;
    }
};

// The definition an in-memory result table was made from (before the making completed it), and its
// cursor's field list as the statement left it, with the field origins a newly opened cursor has.
struct TResultShape {
    TResultDefinition Definition;
    bool KeepRecordID = false;
    std::vector<TCursorField> OpenedFields;
    std::vector<TCursorField> Fields;
};

namespace {

// A spare result bigger than this is not kept: its memory goes back at once.
constexpr uint64_t kMaxSpareResultBytes = uint64_t{1} << 20;

bool SameIndex(const TIndexDescriptor& a, const TIndexDescriptor& b) {
    return std::ranges::equal(a.Bytes(), b.Bytes());
}

// Both definitions are as given, before their page sizes were worked out: the page size follows from
// the fields and indexes, which are compared.
bool SameDefinition(const TResultDefinition& a, const TResultDefinition& b) {
    if (a.LocaleId != b.LocaleId || a.UserMajorVersion != b.UserMajorVersion ||
        a.UserMinorVersion != b.UserMinorVersion || a.Encrypted != b.Encrypted || a.Password != b.Password ||
        a.Description != b.Description || a.BlobBlockSize != b.BlobBlockSize ||
        a.SecondaryIndexCount != b.SecondaryIndexCount || a.Fields.size() != b.Fields.size()) {
        return false;
    }
    // A definition's descriptors hold nothing past the stored attributes (the working area stays zero
    // in a request): the attributes are what a table is made from.
    constexpr size_t kStored = TFieldDescriptorBlock::kReservedOffset;
    for (size_t i = 0; i < a.Fields.size(); ++i) {
        if (std::memcmp(a.Fields[i].bytes.data(), b.Fields[i].bytes.data(), kStored) != 0) return false;
    }
    return SameIndex(a.Primary, b.Primary) &&
           (a.SecondaryIndexCount == 0 || SameIndex(a.Secondary, b.Secondary));
}

// The descriptors are compared on their stored attributes: a cursor's list keeps the working area of
// each zero.
bool SameFields(const std::vector<TCursorField>& a, const std::vector<TCursorField>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(a[i].Descriptor.bytes.data(), b[i].Descriptor.bytes.data(),
                        TFieldDescriptorBlock::kReservedOffset) != 0 ||
            a[i].Expression != b[i].Expression ||
            a[i].SourceName != b[i].SourceName || a[i].SourceFieldNumber != b[i].SourceFieldNumber ||
            a[i].SourceFolder != b[i].SourceFolder) {
            return false;
        }
    }
    return true;
}

// The options CreateResultTable gives a temporary result's cursor.
bool ResultOptions(const TCursorOptions& options, bool keepRecordId) {
    return options.Exclusive && !options.ReadOnly && options.QueryResult && !options.QuerySource &&
           options.TemporaryTable && !options.UncountedOpen && !options.LinkedCopy && !options.RepairOpen &&
           !options.Restructured && options.KeepRecordID == keepRecordId && options.SkipTriggers;
}

// Whether the result's holder left it as CreateResultTable made it: nothing set on the cursor that
// another statement's result would inherit.
bool LeftAsMade(const TDataCursor& cursor, const TResultShape& shape) {
    const TCursorHandlers& handlers = cursor.Handlers();
    return cursor.Active() && ResultOptions(cursor.Options(), shape.KeepRecordID) &&
           cursor.GetFilterCount() == 0 && !cursor.RangeActive() && cursor.Blobs().OpenBlobCount() == 0 &&
           cursor.EventAttachment() == nullptr && !cursor.HasCalculatedFields() &&
           cursor.EditLockedRecord() == 0 && handlers.SteppedProgress == nullptr && handlers.Log == nullptr &&
           handlers.Progress == nullptr && handlers.DataLost == nullptr &&
           uint64_t{cursor.Table()->GetAllocatedRecords()} * cursor.Table()->GetRecordLength() <=
               kMaxSpareResultBytes &&
           SameFields(cursor.CursorFields(), shape.Fields);
}

// A spare result's files are left out of the in-memory database's listings: the table is no statement's
// any more and shows nowhere until a statement takes it. The result's cursor is open, so each file it has
// is open too; the BLOB file of a result without BLOB fields was never made and is not looked for.
void ListResultFiles(TDataCursor& cursor, bool listed) {
    const TDataTable* table = cursor.Table();
    if (table == nullptr) return;
    for (TEngineFile* file :
         {static_cast<TEngineFile*>(&table->DataFile()), static_cast<TEngineFile*>(&table->IndexFile()),
          static_cast<TEngineFile*>(&table->BlobFile())}) {
        if (!file->FileName().empty() && file->IsOpen()) file->SetListed(listed);
    }
}

// The session's spare result: an open result cursor on the in-memory database, with the use of the
// database it holds. Freed as a result is freed when the session lets it go.
class TSpareResult : public TSessionKeeping {
public:
    TSpareResult(TDataSession& session, TDataDirectory& database, std::unique_ptr<TDataCursor> cursor,
                 std::shared_ptr<TResultShape> shape)
        : session_(session), database_(&database), cursor_(std::move(cursor)), shape_(std::move(shape)) {}
    ~TSpareResult() override {
        if (cursor_) {
            try {
                cursor_->CloseCursor(true);
            } catch (const std::exception&) {
                // A discarded in-memory table writes nothing; a failure leaves the table object to its
                // database, which frees it when it goes.
                cursor_->CloseAfterFailure();
            }
            cursor_.reset();
        }
        if (database_ != nullptr) session_.CloseDatabase(*database_);
    }
    TSpareResult(const TSpareResult&) = delete;
    TSpareResult& operator=(const TSpareResult&) = delete;

    TDataDirectory* Database() const { return database_; }
    const TResultShape& Shape() const { return *shape_; }
    // Hands the cursor, the shape and the use of the database over.
    void Release(std::unique_ptr<TDataCursor>& cursor, std::shared_ptr<TResultShape>& shape) {
        cursor = std::move(cursor_);
        shape = std::move(shape_);
        database_ = nullptr;
    }

private:
    TDataSession& session_;
    TDataDirectory* database_;
    std::unique_ptr<TDataCursor> cursor_;
    std::shared_ptr<TResultShape> shape_;
};

// Whether the result is one that may become the spare or take it: a temporary table of the in-memory
// database, made without a password.
bool SpareCandidate(const TDataQuery& query) {
    return query.ResultInMemory && query.TargetTableName.empty() && !query.Encrypted &&
           query.ResultDatabase != nullptr && query.ResultDatabase->IsMemoryDatabase();
}

// Gives the fields of a taken spare result the origins a result newly made for the query has: a plain
// column the origin SetResultFieldOrigins gives it, with the field number its cursor had when opened,
// every other field the origin it had when opened. Mostly the last statement of the same text left
// these already: a field is written only where its origin differs, on the cursor and on the shape's
// copy of its fields alike, which so stays the cursor's list as LeftAsMade compares it.
void GiveTakenOrigins(TDataQuery& query, TResultShape& shape) {
    TDataCursor& cursor = *query.ResultCursor;
    const std::vector<TCursorField>& opened = shape.OpenedFields;
    const std::vector<TCursorField>& current = cursor.CursorFields();
    std::vector<const TResultField*> plain(opened.size(), nullptr);
    if (!query.SelectIdentity) {
        for (const auto& result : query.ResultFields) {
            if (!GetsResultFieldOrigin(*result) || result->Position < 1 || result->Position > plain.size())
                continue;
            plain[result->Position - 1] = result.get();
        }
    }
    std::string name;
    for (size_t i = 0; i < opened.size(); ++i) {
        std::string_view source = opened[i].SourceName;
        std::string_view folder = opened[i].SourceFolder;
        const uint16_t number = opened[i].SourceFieldNumber;
        const bool have = i < current.size() && current[i].SourceFieldNumber == number;
        if (plain[i] != nullptr) {
            const TResultFieldOrigin origin = ResultFieldOrigin(*plain[i]);
            folder = origin.Folder.substr(0, kMaxSourceNameLength);
            if (have && origin.NameIs(current[i].SourceName) && current[i].SourceFolder == folder) continue;
            name.clear();
            origin.AppendName(name);
            source = name;
        }
        // As the cursor keeps them.
        source = source.substr(0, kMaxSourceNameLength);
        folder = folder.substr(0, kMaxSourceNameLength);
        if (have && current[i].SourceName == source && current[i].SourceFolder == folder) continue;
        cursor.Fields().SetCursorFieldOrigin(static_cast<int32_t>(i + 1), source, static_cast<int16_t>(number),
                                             folder);
        if (i < shape.Fields.size()) {
            TCursorField& kept = shape.Fields[i];
            kept.SourceName = current[i].SourceName;
            kept.SourceFieldNumber = current[i].SourceFieldNumber;
            kept.SourceFolder = current[i].SourceFolder;
        }
    }
}

// Takes the session's spare result for the query when it was made from the same definition: the query's
// own unopened result cursor and its use of the database go, the spare's come in its place. False,
// leaving the spare where it is, otherwise.
bool TakeSpareResult(TDataQuery& query, const TResultDefinition& definition, bool keepRecordId) {
    if (!SpareCandidate(query)) return false;
    TDataSession& session = query.GetSession();
    std::unique_ptr<TSessionKeeping> kept = session.TakeKeeping();
    auto* spare = dynamic_cast<TSpareResult*>(kept.get());
    if (spare == nullptr || spare->Database() != query.ResultDatabase ||
        spare->Shape().KeepRecordID != keepRecordId ||
        !SameDefinition(spare->Shape().Definition, definition)) {
        if (kept) session.Keep(std::move(kept));
        return false;
    }
    std::unique_ptr<TDataCursor> cursor;
    std::shared_ptr<TResultShape> shape;
    spare->Release(cursor, shape);
    kept.reset();
    query.ResultCursor = std::move(cursor);
    ListResultFiles(*query.ResultCursor, true);
    // The spare held a use of the database the query has opened too.
    session.CloseDatabase(*query.ResultDatabase);
    GiveTakenOrigins(query, *shape);
    query.ResultShape = std::move(shape);
    return true;
}

// The statement's own result is read in its order once after each execution fills it, and the filling
// makes every page kept aside worthless: its index keeps none, which would otherwise hold the memory of
// a large result's leaves after the rows were read. A sub-query's or a branch's result is looked up
// from row to row of its statement and keeps its pages as every table does.
void KeepResultPagesAside(TDataQuery& query) {
    TDataTable* table = query.ResultCursor ? query.ResultCursor->Table() : nullptr;
    if (table == nullptr || !query.TargetTableName.empty()) return;
    table->IndexFile().SetKeepsPagesAside(query.Parent != nullptr);
}

}  // namespace

bool KeepSpareResult(TDataQuery& query) {
    if (!query.ResultShape || !query.ResultCursor || query.ResultDatabase == nullptr) return false;
    TDataSession& session = query.GetSession();
    // A session freeing its databases may have freed the result's already (FreeResult).
    const auto& open = session.Databases();
    if (std::none_of(open.begin(), open.end(),
                     [&query](const auto& database) { return database.get() == query.ResultDatabase; })) {
        return false;
    }
    if (!SpareCandidate(query)) return false;
    if (!LeftAsMade(*query.ResultCursor, *query.ResultShape)) return false;
    query.ResultCursor->ReleaseLinkedCopy();
    ListResultFiles(*query.ResultCursor, false);
    TDataDirectory& database = *query.ResultDatabase;
    query.ResultDatabase = nullptr;
    session.Keep(std::make_unique<TSpareResult>(session, database, std::move(query.ResultCursor),
                                                std::move(query.ResultShape)));
    return true;
}

// How old a left result table's file must be before it is taken as stale.
constexpr int64_t kStaleResultSeconds = 60;

int DeleteStaleResultTables(TDataQuery& query, const std::string& folder) {
    TDataEngine& engine = query.Statement.Engine();
    const TEngineSettings& settings = engine.Settings();
    int deleted = 0;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (const std::string* extension : {&settings.TableDataTempExtension, &settings.TableIndexTempExtension,
                                         &settings.TableBlobTempExtension}) {
        for (const std::string& name : engine.ListFiles(false, folder + "*" + *extension, true)) {
            const std::string base = StripFileExtension(name, *extension);
            if (!AllDigits(base)) continue;
            // A file some process holds open is in use and stays; so does
            // one written in the last minute, which may belong to a result
            // another process is making right now (between creating its
            // files and opening them for good).
            const int64_t written = platform::FileWriteTimeOS(folder + name);
            if (written < 0 || written > now - kStaleResultSeconds) continue;
            if (engine.DeleteFile(folder + name, false) == 0) ++deleted;
        }
    }
    return deleted;
}

namespace {

// The result cursor on the result database, named with a fresh temporary table name.
void NameResultCursor(TDataQuery& query) {
    query.ResultCursor = std::make_unique<TDataCursor>(*query.ResultDatabase);
    const std::string name = StripFileExtension(query.ResultDatabase->MakeTempTableName(),
                                                query.Statement.Engine().Settings().TableDataExtension);
    query.ResultCursor->SetTableName(name);
    query.ResultCursor->SetDisplayName("query (" + name + ")");
}

}  // namespace

void OpenResultDatabase(TDataQuery& query) {
    if (!query.TargetTableName.empty()) {
        // SELECT ... INTO: a table of its own name in the database its path names, or in the
        // statement's own database.
        const std::string path = ForcePathDelimiters(query.TargetTableName);
        query.ResultDatabase = &OpenTableDatabase(query, TableDatabaseName(query, path));
        query.ResultCursor = std::make_unique<TDataCursor>(*query.ResultDatabase);
        query.ResultCursor->SetTableName(
            TableNameFromFile(path, query.Statement.Engine().Settings().TableDataExtension));
        return;
    }
    TDataSession& session = query.GetSession();
    query.ResultInMemory = !query.ResultOnDisk && ResultMemoryBound() > 0;
    if (query.ResultInMemory) {
        // CreateResultTable makes and names the cursor when the session's spare result does not serve:
        // a name found for a result that takes the spare would go unused.
        query.ResultDatabase = &session.OpenDatabase(kMemoryDatabaseName, {}, false);
        query.ResultCursor.reset();
        return;
    }
    const std::string folder = session.GetPrivateDir();
    query.ResultDatabase = &session.OpenDatabase(StripTrailingDelimiters(folder), folder, false);
    {
        std::lock_guard<std::mutex> guard(sweptLock);
        if (sweptFolders.insert(query.ResultDatabase->Folder()).second) {
            DeleteStaleResultTables(query, query.ResultDatabase->Folder());
        }
    }
    NameResultCursor(query);
}

size_t ResultMemoryBound() { return resultMemoryBound.load(); }

void SetResultMemoryBound(size_t bytes) { resultMemoryBound.store(bytes); }

bool ResultOutgrewMemory(TDataQuery& query) {
    if (!query.ResultInMemory || query.ResultCursor == nullptr) return false;
    const TDataCursor& cursor = *query.ResultCursor;
    const uint64_t records =
        uint64_t{cursor.Table()->GetAllocatedRecords()} * cursor.Table()->GetRecordLength();
    return 2 * records > ResultMemoryBound();
}

void MoveResultToPrivateFolder(TDataQuery& query) {
    query.FreeResult();
    query.ResultOnDisk = true;
    OpenResultDatabase(query);
    CreateResultTable(query);
}

void CreateResultTable(TDataQuery& query) {
    TResultDefinition definition;
    definition.LocaleId = query.LocaleId;
    definition.UserMajorVersion = query.UserMajorVersion;
    definition.UserMinorVersion = query.UserMinorVersion;
    definition.Description = query.Description;
    definition.Encrypted = query.Encrypted;
    definition.Password = query.Password;
    definition.BlobBlockSize = query.BlobBlockSize;
    for (const auto& table : query.SourceTables) {
        definition.BlobBlockSize =
            std::max<int32_t>(definition.BlobBlockSize, table->Cursor->GetBlobBlockSize());
    }
    if (query.SelectIdentity) {
        TFieldDescriptorBlock identity;
        identity.SetNumber(1);
        identity.SetName("Identity");
        identity.SetType(kFieldTypeInteger);
        definition.Fields.push_back(identity);
    } else {
        // A descriptor is large: room for the columns and a few added ones, taken once.
        definition.Fields.reserve(query.ResultFields.size() + 4);
        for (const auto& field : query.ResultFields)
            FillResultFieldDef(*field, definition.Fields.emplace_back());
        AppendAggregateColumns(query, definition.Fields);
        if (HasIntersectBranch(query))
            definition.Fields.push_back(IntersectMarkDef(definition.Fields.size() + 1));
        definition.Primary = ResultPrimaryIndex(query);
        if (query.GroupBy) {
            definition.Secondary = GroupByIndex(query);
            definition.SecondaryIndexCount = 1;
        } else if (query.Distinct) {
            TIndexDescriptor distinct;
            distinct.SetName("Distinct");
            distinct.SetFieldNumber(1, kRecordHashFieldNumber);
            distinct.SetKeyFieldCount(1);
            distinct.SetCompression(kKeyCompressionDupByte);
            definition.Secondary = distinct;
            definition.SecondaryIndexCount = 1;
        }
    }
    const bool keepRecordId =
        definition.Primary.KeyFieldCount() == 0 && query.SourceTables.size() == 1 && !query.Grouping();
    if (TakeSpareResult(query, definition, keepRecordId)) {
        KeepResultPagesAside(query);
        return;
    }
    if (!query.ResultCursor) NameResultCursor(query);
    TCreateTableParams params = definition.ToParams();
    // The definition as given, before its page size is worked out (which completes the index
    // descriptors) and before the making completes it in place: the next result compares its own
    // definition as given with it.
    std::shared_ptr<TResultShape> shape;
    if (SpareCandidate(query)) {
        shape = std::make_shared<TResultShape>();
        shape->Definition = std::move(definition);
        shape->KeepRecordID = keepRecordId;
    }
    params.IndexPageSize = IndexPageSizeForKeys(params.Fields, params.Indexes, params.SecondaryIndexCount);

    TDataCursor& cursor = *query.ResultCursor;
    TCursorOptions& options = cursor.Options();
    options.Exclusive = true;
    // An INTO table stays when the statement goes.
    options.TemporaryTable = query.TargetTableName.empty();
    options.QueryResult = true;
    options.SkipTriggers = true;
    // A one-table result without its own order keeps the driver's RecordIDs, and with them its order.
    options.KeepRecordID = keepRecordId;
    // A password the session does not hold is known to it only while the table is made.
    const bool addedPassword =
        query.Encrypted && !query.Password.empty() && !query.GetSession().HasPassword(query.Password);
    if (addedPassword) query.GetSession().AddPassword(query.Password);
    struct TForget {
        TDataQuery& query;
        bool added;
        ~TForget() {
            if (added) query.GetSession().RemovePassword(query.Password);
        }
    } forget{query, addedPassword};
    cursor.CreateTable(params);
    cursor.OpenCursor();
    KeepResultPagesAside(query);
    if (shape) shape->OpenedFields = cursor.CursorFields();
    if (!query.SelectIdentity) SetResultFieldOrigins(query, cursor, false);
    if (shape) {
        shape->Fields = cursor.CursorFields();
        query.ResultShape = std::move(shape);
    }
}

}  // namespace korvel
