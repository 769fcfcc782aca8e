// TKORVELTable: the dataset over one table of a database: it opens its own
// cursor on the table, shared or exclusive, writable or read-only, in the
// order of the index it names. As the detail of a master data source it
// shows only the records whose leading index fields hold the master's link
// field values, and gives new records those values.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset/korvel_db_dataset.h"
#include "engine/components/definitions/korvel_defs.h"
#include "engine/cursor/transfer/delimited_text.h"
#include "platform/data/data_source.h"
#include "platform/data/string_list.h"

namespace korvel::components {

class TKORVELTable : public TKORVELDBDataSet {
public:
    TKORVELTable();
    ~TKORVELTable() override;

    const std::string& TableName() const { return tableName_; }
    // Refused while open; at most 255 characters. A path (a name holding a
    // '/') is split: its folder, with the closing '/', becomes DatabaseName,
    // its last part the table name.
    void SetTableName(const std::string& value);
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    // Also true after an open whose table files could only be read.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // One selection holds the index: by name (empty: the primary index) or
    // by its fields, ";"-separated; the other reads empty. On an open table
    // a change keeps the current record, drops a range of its own and sets
    // the master range again; a name the table lacks (engine error 10022)
    // or "No index for fields '%s'" leaves the old selection in force.
    std::string IndexName() const { return indexByFields_ ? std::string() : indexText_; }
    void SetIndexName(const std::string& value) { SetIndexSelection(value, false); }
    std::string IndexFieldNames() const { return indexByFields_ ? indexText_ : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SetIndexSelection(value, !value.empty()); }

    // The definitions CreateTable makes the table from; UpdateIndexDefs
    // reads the table's indexes into IndexDefs, the primary one first.
    TKORVELFieldDefs& KORVELFieldDefs() { return fieldDefs_; }
    TKORVELIndexDefs& IndexDefs() { return indexDefs_; }
    void UpdateIndexDefs() override;
    // Makes the table from the definitions (from the persistent data fields,
    // else from FieldDefs, when there are none), through an exclusive cursor
    // of its own. The index marked primary becomes the table's primary index
    // wherever it is listed and moves to the front of IndexDefs ("Only one
    // primary index allowed per table" for two); without one the engine's
    // RecordID index is primary. The text index, when fields are named, is
    // "Sys Text". More than 1024 fields or 30 secondary indexes are refused
    // before anything is made; engine error 13060 when the table exists.
    // Its stop words replace the engine's when a list is given; a non-empty
    // text of space or include characters replaces the engine's set of them.
    void CreateTable(uint32_t localeId = 0, uint16_t userMajorVersion = 1, uint16_t userMinorVersion = 0,
                     bool encrypted = false, const std::string& password = "",
                     const std::string& description = "", int32_t indexPageSize = 4096,
                     int32_t blobBlockSize = 512, int32_t lastAutoIncValue = 0,
                     const std::string& textIndexFields = "",
                     const platform::TStringList* textIndexStopWords = nullptr,
                     const std::string& textIndexSpaceChars = "",
                     const std::string& textIndexIncludeChars = "");

    // True for an open table; else whether the database has the table (the
    // database is held for the test only). False without a table name.
    bool Exists();
    // Refused while open; engine error 11010 for a missing table.
    void DeleteTable();
    // Removes every record: on the open cursor (which must be exclusive), or
    // through an exclusive cursor of its own, refused while another user has
    // the table open.
    void EmptyTable();

    // The table's records into a binary table stream, and records of one
    // loaded as new records; on the open cursor, or on a cursor of their
    // own while the table is closed.
    void SaveToStream(platform::TStream& stream);
    void LoadFromStream(platform::TStream& stream);
    // Delimited text files in the database's folder, read into new records
    // and written from the visible records, on the open cursor or one of
    // their own; see TKORVELDataSet::RunImport for the columns.
    void ImportTable(const std::string& fileName, const std::vector<std::string>& fieldNames = {},
                     const TTextFormat& format = {});
    void ExportTable(const std::string& fileName, const std::vector<std::string>& fieldNames = {},
                     const TTextFormat& format = {});

    // Besides the filters and keys, the master link is put aside (the table
    // shows every record) and put back.
    void SaveFilterState() override;
    bool RestoreFilterState() override;
    using TKORVELDBDataSet::ClearFilterState;

    // The master of a detail table; "Circular data links are not allowed"
    // for a source whose dataset is this table or hangs on it.
    platform::TDataSource* MasterSource() const { return masterLink_->DataSource(); }
    void SetMasterSource(platform::TDataSource* source);
    // The master's link fields, ";"-separated, in the order of this table's
    // leading index fields.
    const std::string& MasterFields() const { return masterLink_->FieldNames(); }
    void SetMasterFields(const std::string& names);
    platform::TDataSource* GetDataSource() const override { return MasterSource(); }
    // The master's fields named in MasterFields (none without a master), and
    // this table's fields of the index in use: the one selected by name or
    // by fields, else the primary one.
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;

    // Key entry of the range's start or end, from empty keys: index fields
    // take the values, Post keeps them, Cancel puts the former ones back.
    void EditRangeStart() { SetKeyBuffer(kKeyRangeStart, true); }
    void EditRangeEnd() { SetKeyBuffer(kKeyRangeEnd, true); }
    // The entered range set on the cursor (then the first record), or none.
    void ApplyRange();
    void CancelRange();

protected:
    // Raises "Missing table name"; engine error 10022 for an index the table
    // lacks.
    TDataCursor* CreateCursor() override;
    // IndexDefs read from the open table, then the master's range, when
    // linked.
    void PrepareCursor() override;
    // A detail's new record takes the master's values first.
    void DoOnNewRecord() override;
    // FieldDefs and KORVELFieldDefs read from the table, on the open cursor or
    // on one of its own while closed; "Missing table name" without a name.
    void InternalInitFieldDefs() override;
    void AddFieldDefFromEngine(const TFieldDefValues& values) override;

private:
    // The open cursor, or a shared one of its own in owned while closed.
    TDataCursor& WorkCursor(std::unique_ptr<TDataCursor>& owned);
    void MasterChanged();
    void MasterDisabled();
    bool Linked() const;
    void SetIndexSelection(const std::string& text, bool byFields);
    // The index name a selection stands for (empty: the primary index).
    std::string ResolveIndexName(TDataCursor& cursor, const std::string& text, bool byFields);
    void ReadIndexDefs(TDataCursor& cursor);
    void ApplyMasterRange();

    std::unique_ptr<platform::TMasterDataLink> masterLink_ =
        std::make_unique<platform::TMasterDataLink>(this);
    TKORVELFieldDefs fieldDefs_;
    TKORVELIndexDefs indexDefs_;
    std::string tableName_;
    std::string indexText_;
    bool indexByFields_ = false;
    platform::TDataSource* savedMasterSource_ = nullptr;
    std::string savedMasterFields_;
    bool exclusive_ = false;
    bool readOnly_ = false;
};

}  // namespace korvel::components
