/*
 * Runs the table dataset on engine cursors: opening, index choice, master ranges, creation,
 * streams and maintenance. An open table works on its own cursor; while it is closed, the stream,
 * definition and emptying calls open a temporary one. CreateCursor resolves the stored index
 * selection, and PrepareCursor then needs that cursor to read the index definitions and set the
 * master's range. A moving master comes in through the link's callbacks and replaces the range.
 * The field and index definitions serve both as input to CreateTable and as a copy of what the
 * table holds, so reading them from the table overwrites what a caller entered.
 */
#include "engine/components/table/korvel_table.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/components/definitions/definition_descriptors.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/component_paths.h"
#include "engine/components/session/korvel_database.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/locale_string_list.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

namespace {

constexpr size_t kMaxTableNameText = 255;

}  // namespace

TKORVELTable::TKORVELTable() {
    // The callbacks capture this, which holds because the table owns the link and both go
    // together.
    masterLink_->OnMasterChange = [this] { MasterChanged(); };
    masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TKORVELTable::~TKORVELTable() {
    // Closed here rather than left to a base destructor, since by then this class's overrides and
    // the master link would be gone. The link is detached afterwards, so that the source no longer
    // refers to this table.
    Close();
    masterLink_->SetDataSource(nullptr);
}

void TKORVELTable::SetTableName(const std::string& value) {
    // A folder path names the database by its folder, with its closing '/', and the table by the
    // file part; the limit applies to the table's own name, not to the path.
    std::string folder;
    std::string name = value;
    if (IsPathName(value)) {
        // The last '/' splits the path: "a/b/orders" gives the folder "a/b/" and the name
        // "orders".
        const size_t slash = value.rfind('/');
        folder = value.substr(0, slash + 1);
        name = value.substr(slash + 1);
    }
    // A longer name is cut, not refused: 300 characters keep the first 255. The min keeps resize
    // from padding a short name with zero bytes.
    name.resize(std::min(name.size(), kMaxTableNameText));
    // A name without a folder leaves the database as it is. Setting the values already in force
    // returns before CheckInactive, so it is accepted on an open table too.
    if (name == tableName_ && (folder.empty() || folder == DatabaseName())) return;
    CheckInactive();
    // The database goes first: if it refuses the folder, the table name is still the old one.
    if (!folder.empty()) SetDatabaseName(folder);
    tableName_ = name;
    DataEvent(platform::dePropertyChange);
}

void TKORVELTable::SetExclusive(bool value) {
    // The equality test comes first, so repeating the present value does not raise on an open
    // table.
    if (value == exclusive_) return;
    CheckInactive();
    exclusive_ = value;
}

void TKORVELTable::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

// Turns a selection by fields into the name of an index that covers them. This rereads indexDefs_
// from the cursor, so definitions entered for CreateTable are replaced; a selection by name passes
// through untouched.
std::string TKORVELTable::ResolveIndexName(TDataCursor& cursor, const std::string& text, bool byFields) {
    if (text.empty() || !byFields) return text;
    ReadIndexDefs(cursor);
    return indexDefs_.IndexForFields(text).Name();
}

void TKORVELTable::SetIndexSelection(const std::string& text, bool byFields) {
    if (Active()) CheckBrowseMode();
    if (text == indexText_ && byFields == indexByFields_) return;
    if (Active()) {
        // Resolving and switching can both raise, so they run before the new selection is stored;
        // a failure leaves indexText_ and indexByFields_ describing the index still in use.
        SwitchIndex(ResolveIndexName(*Cursor(), text, byFields));
        // The former range held keys of the old index, so the master's values are set again on the
        // new one.
        ApplyMasterRange();
    }
    indexText_ = text;
    indexByFields_ = byFields;
    if (Active()) Resync({});
}

TDataCursor* TKORVELTable::CreateCursor() {
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    // Held by a unique_ptr until the end, so that an error in opening or in the index choice frees
    // the cursor; release then hands it to the caller.
    auto cursor = std::make_unique<TDataCursor>(*Database()->CoreDirectory());
    cursor->SetTableName(tableName_);
    cursor->Options().Exclusive = exclusive_;
    cursor->Options().ReadOnly = readOnly_;
    cursor->OpenCursor();
    // The engine may have opened the table read-only although writing was asked for. The outcome
    // is copied back, so it also stays in force for the next open.
    readOnly_ = cursor->Options().ReadOnly;
    const std::string name = ResolveIndexName(*cursor, indexText_, indexByFields_);
    // An empty name stands for the primary index and needs no switch.
    if (!name.empty()) cursor->Navigation().SetIndexByName(name);
    return cursor.release();
}

// ---- Master and detail

void TKORVELTable::SetMasterSource(platform::TDataSource* source) {
    if (source == MasterSource()) return;
    // A detail that fed its own master would have each move of one trigger the other, so a source
    // that already depends on this table is refused before the link changes.
    if (source != nullptr && IsLinkedTo(source))
        platform::DatabaseError("Circular data links are not allowed");
    masterLink_->SetDataSource(source);
}

void TKORVELTable::SetMasterFields(const std::string& names) { masterLink_->SetFieldNames(names); }

void TKORVELTable::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                       std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSource* source = MasterSource();
    if (source != nullptr && source->DataSet() != nullptr && !MasterFields().empty())
        masterFields = source->DataSet()->GetFieldList(MasterFields());
    // The definitions are read afresh, because the index pointer chosen below points into
    // indexDefs_ and must match the table. On a closed table this opens a temporary cursor.
    UpdateIndexDefs();
    const TKORVELIndexDef* index = nullptr;
    if (!IndexName().empty()) {
        index = &indexDefs_.FindByName(IndexName());
    } else if (!IndexFieldNames().empty()) {
        // The lookup may yield null when no index fits; detailFields then stays empty and no error
        // is raised here.
        index = indexDefs_.LookupIndexForFields(IndexFieldNames(), false);
    } else {
        for (int i = 0; i < indexDefs_.Count() && index == nullptr; ++i) {
            if (indexDefs_.Items(i).Options().Contains(platform::ixPrimary)) index = &indexDefs_.Items(i);
        }
    }
    if (index != nullptr) detailFields = GetFieldList(index->Fields());
}

// An active link without fields does not count: there would be no values to build a range or a new
// record from.
bool TKORVELTable::Linked() const { return masterLink_->Active() && !masterLink_->Fields().empty(); }

void TKORVELTable::PrepareCursor() {
    ReadIndexDefs(*Cursor());
    ApplyMasterRange();
}

void TKORVELTable::ApplyMasterRange() {
    if (!Linked()) return;
    SetLinkRanges(masterLink_->Fields());
    // The base version is called by name, because this class's ApplyRange would also go to the
    // first record. Here the caller decides on the position: SetIndexSelection resyncs to keep the
    // current record.
    TKORVELDataSet::ApplyRange();
}

void TKORVELTable::MasterChanged() {
    if (!Active()) return;
    // Browse mode is checked before the link ranges change, so a refusal leaves the former range
    // keys in place.
    CheckBrowseMode();
    SetLinkRanges(masterLink_->Fields());
    // Unlike ApplyMasterRange, this goes to the first record, as the former position belonged to
    // another master record.
    ApplyRange();
}

void TKORVELTable::MasterDisabled() {
    if (Active()) CancelRange();
}

void TKORVELTable::ApplyRange() {
    CheckBrowseMode();
    // The base call reports whether First is needed; on false the position stays.
    if (TKORVELDataSet::ApplyRange()) First();
}

void TKORVELTable::CancelRange() {
    CheckBrowseMode();
    // The cursor is brought to the dataset's current record before the range is dropped, so that
    // Resync refills the buffers around that record instead of starting at the top.
    UpdateCursorPos();
    if (TKORVELDataSet::CancelRange()) Resync({});
}

void TKORVELTable::DoOnNewRecord() {
    if (Linked()) {
        const std::vector<platform::TField*>& master = masterLink_->Fields();
        // Fields pair by position, not by name: with the master fields "CustNo;Year", index field
        // 0 takes CustNo and index field 1 takes Year. The order of MasterFields must therefore
        // follow the index.
        for (size_t i = 0; i < master.size(); ++i) GetIndexField(static_cast<int>(i)).Assign(*master[i]);
    }
    TKORVELDBDataSet::DoOnNewRecord();
}

// ---- Definitions and creation

void TKORVELTable::CreateTable(uint32_t localeId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                               bool encrypted, const std::string& password, const std::string& description,
                               int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncValue,
                               const std::string& textIndexFields,
                               const platform::TStringList* textIndexStopWords,
                               const std::string& textIndexSpaceChars,
                               const std::string& textIndexIncludeChars) {
    CheckInactive();
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    // Definitions entered by the caller win over both fallbacks. What a fallback adds stays in
    // fieldDefs_, so a second call finds it there and does not look at the fields again.
    if (fieldDefs_.Count() == 0) {
        for (const auto& field : Fields()) {
            // Calculated and lookup fields have no column in the table.
            if (field->FieldKind() != platform::TFieldKind::fkData) continue;
            TKORVELFieldDef& def = fieldDefs_.Add();
            def.SetName(field->FieldName());
            def.SetDataType(field->DataType());
            def.SetSize(field->Size());
            def.SetRequired(field->Required());
        }
    }
    if (fieldDefs_.Count() == 0) {
        for (int i = 0; i < FieldDefs().Count(); ++i) fieldDefs_.Add().Assign(FieldDefs().Items(i));
    }
    // Refused before any descriptor is built: the table takes at most this many fields and slots.
    if (fieldDefs_.Count() > kMaxFieldCount)
        platform::DatabaseError("Too many fields for table '" + tableName_ + "'");
    // One primary index at most; once the table exists it moves to the front of the definitions,
    // which keep that order. A refused creation leaves them as given.
    int primary = -1;
    for (int i = 0; i < indexDefs_.Count(); ++i) {
        if (!indexDefs_.Items(i).Options().Contains(platform::ixPrimary)) continue;
        if (primary >= 0) platform::DatabaseError("Only one primary index allowed per table");
        primary = i;
    }
    // Slot 0 is for the primary index and slot kTextIndexNumber for the text index, so the
    // secondary ones must fit in the slots between. The primary is taken off the count because it
    // uses none of those.
    if (indexDefs_.Count() - (primary >= 0 ? 1 : 0) >= kTextIndexNumber)
        platform::DatabaseError("Too many indexes for table '" + tableName_ + "'");
    TCreateTableParams params;
    params.LocaleId = localeId;
    params.UserMajorVersion = userMajorVersion;
    params.UserMinorVersion = userMinorVersion;
    params.Encrypted = encrypted;
    params.Password = password;
    params.Description = description;
    params.IndexPageSize = indexPageSize;
    params.BlobBlockSize = blobBlockSize;
    params.LastAutoIncValue = lastAutoIncValue;
    // Declared at this level because params keeps its address: the list must live until
    // cursor.CreateTable has run.
    TLocaleStringList stopWords;
    stopWords.SetLocaleId(localeId);
    if (textIndexStopWords != nullptr) {
        for (int i = 0; i < textIndexStopWords->Count(); ++i) stopWords.Add((*textIndexStopWords)[i]);
        params.StopWords = &stopWords;
    }
    // An empty text gives the empty set, which leaves the engine's characters in force.
    params.SpaceChars = StringToCharSet(textIndexSpaceChars);
    params.IncludeChars = StringToCharSet(textIndexIncludeChars);
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        // Numbers follow the list order from 1. They are set before the indexes are converted,
        // since that step is given fieldDefs_ to find the key fields.
        fieldDefs_.Items(i).SetFieldNo(i + 1);
        params.Fields.push_back(FieldDefToEngineField(fieldDefs_.Items(i)));
    }
    const auto engineIndex = [&](const TKORVELIndexDef& def) {
        return IndexDefToEngineIndex(def.Name(), def.Options(), def.Fields(), def.DescFields(),
                                     def.Compression(), false, fieldDefs_);
    };
    if (primary >= 0) params.Indexes[0] = engineIndex(indexDefs_.Items(primary));
    // Secondary indexes take slots from 1 in list order, skipping the primary. For the definitions
    // A, B, P with P primary, P goes to slot 0, A to 1 and B to 2.
    uint8_t secondary = 0;
    for (int i = 0; i < indexDefs_.Count(); ++i) {
        if (i != primary) params.Indexes[++secondary] = engineIndex(indexDefs_.Items(i));
    }
    params.SecondaryIndexCount = secondary;
    if (!textIndexFields.empty()) {
        params.Indexes[kTextIndexNumber] =
            IndexDefToEngineIndex("Sys Text", {}, textIndexFields, "", icFull, true, fieldDefs_);
    }
    // Declared before the cursor, so it is destroyed after it: the database stays in use until the
    // cursor is gone.
    TUseFlag use(*this, 3);
    TDataCursor cursor(*Database()->CoreDirectory());
    cursor.SetTableName(tableName_);
    cursor.Options().Exclusive = true;
    cursor.CreateTable(params);
    if (primary > 0) indexDefs_.Items(primary).SetIndex(0);
}

void TKORVELTable::InternalInitFieldDefs() {
    TUseFlag use(*this, 4);
    std::unique_ptr<TDataCursor> owned;
    // The cursor is obtained before the lists are cleared, so a table that cannot be opened leaves
    // the old definitions in place.
    TDataCursor& cursor = WorkCursor(owned);
    FieldDefs().Clear();
    fieldDefs_.Clear();
    AddFieldDefsFrom(cursor);
}

void TKORVELTable::AddFieldDefFromEngine(const TFieldDefValues& values) {
    TKORVELDBDataSet::AddFieldDefFromEngine(values);
    // A type without a dataset equivalent is left out of fieldDefs_. The others keep the engine's
    // field number, so numbers can have gaps and need not equal the list position.
    if (values.dataType == platform::ftUnknown) return;
    fieldDefs_.AddDefinition(values.fieldNo, values.name, values.dataType, values.size, values.required,
                             values.defaultValue, values.minValue, values.maxValue, values.description,
                             values.charCase, values.compression);
}

void TKORVELTable::UpdateIndexDefs() {
    TUseFlag use(*this, 5);
    std::unique_ptr<TDataCursor> own;
    TDataCursor* cursor = Cursor();
    if (cursor == nullptr) {
        if (tableName_.empty()) platform::DatabaseError("Missing table name");
        own = std::make_unique<TDataCursor>(*Database()->CoreDirectory());
        own->SetTableName(tableName_);
        own->OpenCursor();
        cursor = own.get();
    }
    ReadIndexDefs(*cursor);
    if (own != nullptr) own->CloseCursor(false);
}

void TKORVELTable::ReadIndexDefs(TDataCursor& cursor) {
    // Key fields are named through the table's own field descriptors.
    TKORVELFieldDefs fields;
    for (int32_t number = 1; number <= cursor.GetCursorFieldCount(); ++number) {
        const TFieldDefValues values = EngineFieldToFieldDef(cursor.Fields().GetCursorFieldDef(number));
        TKORVELFieldDef& def = fields.Add();
        def.SetName(values.name);
        def.SetFieldNo(values.fieldNo);
    }
    indexDefs_.Clear();
    // The bound is inclusive because the count leaves out the primary index at number 0: a count
    // of 2 reads the numbers 0, 1 and 2.
    for (int32_t number = 0; number <= cursor.Navigation().GetIndexCount(); ++number) {
        const TIndexDefValues values =
            EngineIndexToIndexDef(cursor.Table()->IndexFile().GetIndexDescriptor(number), number, fields);
        indexDefs_.AddDefinition(values.name, values.fields, values.options, values.descFields,
                                 values.compression);
    }
}

// ---- Streams

TDataCursor& TKORVELTable::WorkCursor(std::unique_ptr<TDataCursor>& owned) {
    // The reference returned may point into owned, so callers must keep that pointer alive as long
    // as they use the cursor.
    if (Cursor() != nullptr) return *Cursor();
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    owned = std::make_unique<TDataCursor>(*Database()->CoreDirectory());
    owned->SetTableName(tableName_);
    owned->OpenCursor();
    return *owned;
}

void TKORVELTable::SaveToStream(platform::TStream& stream) {
    TUseFlag use(*this, 3);
    std::unique_ptr<TDataCursor> owned;
    RunSaveToStream(WorkCursor(owned), stream);
}

void TKORVELTable::LoadFromStream(platform::TStream& stream) {
    TUseFlag use(*this, 3);
    std::unique_ptr<TDataCursor> owned;
    RunLoadFromStream(WorkCursor(owned), stream);
}

void TKORVELTable::ImportTable(const std::string& fileName, const std::vector<std::string>& fieldNames,
                               const TTextFormat& format) {
    TUseFlag use(*this, 3);
    std::unique_ptr<TDataCursor> owned;
    RunImport(WorkCursor(owned), fileName, fieldNames, format);
}

void TKORVELTable::ExportTable(const std::string& fileName, const std::vector<std::string>& fieldNames,
                               const TTextFormat& format) {
    TUseFlag use(*this, 3);
    std::unique_ptr<TDataCursor> owned;
    RunExport(WorkCursor(owned), fileName, fieldNames, format);
}

// ---- Saved filter state

void TKORVELTable::SaveFilterState() {
    // The link's values are kept before it is cleared. The source is a borrowed pointer and must
    // still exist when the state is restored.
    savedMasterSource_ = MasterSource();
    savedMasterFields_ = MasterFields();
    TKORVELDBDataSet::SaveFilterState();
    masterLink_->SetDataSource(nullptr);
    masterLink_->SetFieldNames({});
}

bool TKORVELTable::RestoreFilterState() {
    // Field names go back before the source, so the link already knows its fields when it becomes
    // active. The exchange empties the saved values, so this pairs with one SaveFilterState.
    masterLink_->SetFieldNames(std::exchange(savedMasterFields_, {}));
    masterLink_->SetDataSource(std::exchange(savedMasterSource_, nullptr));
    return TKORVELDBDataSet::RestoreFilterState();
}

// ---- Maintenance

bool TKORVELTable::Exists() {
    // An open cursor proves the table is there, so the directory is not asked.
    if (Active()) return true;
    if (tableName_.empty()) return false;
    TUseFlag use(*this, 3);
    TDataDirectory* directory = Database()->CoreDirectory();
    return directory != nullptr && directory->TableExists(tableName_, false);
}

void TKORVELTable::DeleteTable() {
    CheckInactive();
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    TUseFlag use(*this, 3);
    TDataCursor cursor(*Database()->CoreDirectory());
    cursor.SetTableName(tableName_);
    cursor.Options().Exclusive = true;
    cursor.DeleteTable();
}

void TKORVELTable::EmptyTable() {
    TUseFlag use(*this, 3);
    if (Active()) {
        CheckBrowseMode();
        Cursor()->EmptyTable();
        // The dataset's buffers still hold the removed records, so they are cleared before the
        // controls are told to read again.
        ClearBuffers();
        DataEvent(platform::deDataSetChange);
        return;
    }
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    TDataCursor cursor(*Database()->CoreDirectory());
    cursor.SetTableName(tableName_);
    // Emptying needs the table to itself, so the temporary cursor asks for exclusive use before it
    // opens.
    cursor.Options().Exclusive = true;
    cursor.OpenCursor();
    cursor.EmptyTable();
    cursor.CloseCursor(false);
}

}  // namespace korvel::components
