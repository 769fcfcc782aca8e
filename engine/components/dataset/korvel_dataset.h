// TKORVELDataSet: the dataset over an engine cursor. It opens and closes the
// cursor a subclass supplies (CreateCursor), lays out the record buffers of
// the dataset's window, fills them through the cursor's fetches (the
// cursor's end codes become beginning and end of file), counts records and
// positions, reads and writes field values in the buffer of each state, and
// hands edits, posts, cancels and deletes to the cursor under the session's
// lock protocol.
//
// Record buffer (computed when the dataset opens):
//
//   0                      the cursor's record image (GetRecordBufferLength)
//   record size            calculated fields: per field a has-value byte
//                          and its value, at the offsets BindFields gives
//   + calculated size      i32 record number when the buffer was filled (0
//                          for a new record)
//   + 4                    u8 bookmark flag: 0 current, 1 beginning, 2 end,
//                          3 inserted
//   + 5                    the cursor's bookmark (GetKeyLength bytes)
//
// A whole buffer stays below 65,536 bytes; a layout beyond that is refused
// with engine error 9477 before any buffer is made.
//
// Ownership: the dataset owns a cursor it made for a table and frees it on
// close; a query's result cursor belongs to its statement and is only let go.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset/korvel_base_dataset.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/transfer/delimited_text.h"

namespace platform {
class EDatabaseError;
}  // namespace platform

namespace korvel::components {

class TKORVELDataSet;

// An object that applies changes for the dataset it serves. The datasets rely on nothing but its two
// operations; which object serves which dataset is kept in step by TKORVELDataSet::SetUpdateObject.
// An update object freed while a dataset holds it is taken off that dataset.
class TKORVELDataSetUpdateObject {
public:
    TKORVELDataSetUpdateObject() = default;
    TKORVELDataSetUpdateObject(const TKORVELDataSetUpdateObject&) = delete;
    TKORVELDataSetUpdateObject& operator=(const TKORVELDataSetUpdateObject&) = delete;
    virtual ~TKORVELDataSetUpdateObject();

    // The dataset this object serves; null for none.
    virtual TKORVELDataSet* GetDataSet() const = 0;
    // From now on serves the dataset (null: none).
    virtual void SetDataSet(TKORVELDataSet* dataSet) = 0;

private:
    friend class TKORVELDataSet;
    // The dataset that holds this object as its UpdateObject, if any.
    TKORVELDataSet* holder_ = nullptr;
};

// The change an update event is about, and what its handler makes of it.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

class TKORVELDataSet : public TKORVELBaseDataSet {
public:
    // Takes the update object off first: it is told to serve no dataset.
    ~TKORVELDataSet() override;

    bool AutoDisplayLabels() const { return autoDisplayLabels_; }
    // True gives each field the description of its engine field as label;
    // false leaves the labels as they are.
    void SetAutoDisplayLabels(bool value);
    // A new record starts as a copy of the current one (defaults when there
    // is none); autoinc fields are left to the insert.
    bool CopyOnAppend() const { return copyOnAppend_; }
    void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

    // The records the cursor shows through its index, range and filters,
    // whatever FilterRecordCounts says; 0 while closed.
    int GetVisibleRecordCount();
    // True when RecordCount and RecNo describe positions exactly: a cursor
    // is held, no cursor filter is active and the cursor is no live query
    // result (whose counts are those of the whole table).
    bool IsSequenced() override;
    // Posts pending changes, then moves to the record at the position.
    // Nothing when it is the present one.
    void SetRecNo(int value) override;

    platform::TRecordBuffer GetStateRecordBuffer() override;

    // ---- Field data
    // A calculated or lookup field (number below 1) reads its area after the
    // engine record, in the states whose buffers carry one.
    bool GetFieldData(platform::TField& field, void* buffer) override;
    using TKORVELBaseDataSet::GetFieldData;
    // Raises "Table is not in edit or insert mode" outside the states that
    // write, "Field '%s' cannot be modified" for a read-only field.
    void SetFieldData(platform::TField& field, const void* buffer) override;
    using TDataSet::SetFieldData;

    // ---- Filters and searching
    // The filter setters keep the cursor's filters in step while the dataset
    // is open and filtered, and move to the first record. A filter text the
    // cursor refuses (engine error 10051) leaves the previous filter and
    // text in force.
    void SetFilterText(std::string text) override;
    void SetFilterOptions(platform::TFilterOptions options) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(TFilterRecordEvent handler) override;
    // Seconds the cursor spent building the dataset's filters the last time.
    double FilterTime() const { return filterTime_; }
    // Raises "No fields specified for locate", "Too many fields for locate"
    // (above 128), "Blob field '%s' not allowed in locate or lookup".
    bool Locate(std::string_view keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options) override;
    platform::Variant Lookup(std::string_view keyFields, const platform::Variant& keyValues,
                             std::string_view resultFields) override;

    // Progress of the table transfers, in percent done, with the dataset as
    // sender; the cursor reports only while the event is assigned.
    using TProgressEvent = std::function<void(platform::TDataSet& sender, int32_t percentDone)>;
    TProgressEvent OnImportProgress;
    TProgressEvent OnExportProgress;
    TProgressEvent OnLoadFromStreamProgress;
    TProgressEvent OnSaveToStreamProgress;

    // ---- Keys
    // Post and Cancel also end key entry, keeping or restoring the key.
    void Post() override;
    void Cancel() override;
    // The dataset field of the index-th field of the active index. Raises
    // "Field index out of range" or "Cannot access index field '%s'".
    platform::TField& GetIndexField(int index);
    int IndexFieldCount() const { return static_cast<int>(indexFieldNumbers_.size()); }

    // ---- Update object
    // The update object of this dataset; null for none.
    TKORVELDataSetUpdateObject* UpdateObject() const { return updateObject_; }
    // Links the object (null: none) both ways. The present object, when it serves this dataset, is
    // told to serve none; a new object that serves another dataset is first taken off that one.
    void SetUpdateObject(TKORVELDataSetUpdateObject* value);
    // The update events, kept for the program; the engine datasets apply every change at once, so
    // nothing here calls them.
    using TUpdateRecordEvent =
        std::function<void(platform::TDataSet& sender, TUpdateKind kind, TUpdateAction& action)>;
    using TUpdateErrorEvent =
        std::function<void(platform::TDataSet& sender, const platform::EDatabaseError& error,
                           TUpdateKind kind, TUpdateAction& action)>;
    TUpdateRecordEvent OnUpdateRecord;
    TUpdateErrorEvent OnCachedUpdateError;

    // ---- Bookmarks
    // Leaves the cursor on the record when it is still there.
    bool BookmarkValid(const platform::TBookmark& bookmark) override;
    // Missing bookmarks sort after present ones; present ones in the active
    // index's order.
    int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;

protected:
    TKORVELDataSet() = default;

    // The subclass's cursor, open; null when it cannot make one.
    virtual TDataCursor* CreateCursor() { return nullptr; }
    // Closes and frees a cursor the dataset made; lets a query result go.
    virtual void DestroyCursor();
    // Called when the cursor is open and the fields bound, before the first
    // record is sought (index and range selection of a table).
    virtual void PrepareCursor() {}
    void ApplyDisplayLabels();
    void ApplyFieldOrigins();
    // The cursor is a live query result (the source table's own cursor).
    bool IsLiveResult() const;
    // Offsets and size of a record buffer for the present record size,
    // calculated fields and bookmark size.
    void ComputeBufferLayout();

    // ---- Platform overrides
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    void DoBeforeClose() override;
    void DoOnNewRecord() override;

    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
    int GetRecordSize() override { return recordSize_; }
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                   bool doCheck) override;
    bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
    void InitRecord(platform::TRecordBuffer buffer) override;
    void InternalInitRecord(platform::TRecordBuffer buffer) override;
    void ClearCalcFields(platform::TRecordBuffer buffer) override;

    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const uint8_t* bookmark) override;
    void InternalSetToRecord(platform::TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
    void InternalRefresh() override;

    void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) override;
    void SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
    void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;

    // Key buffers: a header (modified flag, field count: 0 all index
    // fields) and an engine record holding the key values.
    enum TKeyRole : int {
        kKeyLookup = 0,
        kKeyRangeStart = 1,
        kKeyRangeEnd = 2,
        kKeyAppliedStart = 3,
        kKeyAppliedEnd = 4,
        kKeySave = 5,
    };
    // Starts key entry into the buffer of the role (emptied with clear).
    void SetKeyBuffer(TKeyRole role, bool clear);
    // Ends key entry, keeping the key (commit) or putting back the one before.
    void PostKeyBuffer(bool commit);
    // Sets the entered range on the cursor; false when it is the one in
    // force already.
    bool ApplyRange();
    // False when there was no range.
    bool CancelRange();
    // Start and end of the range: the leading index fields take the master
    // fields' values.
    void SetLinkRanges(const std::vector<platform::TField*>& masterFields);
    // Makes the named index (empty: the primary one) the active one on the
    // open cursor, on the same current record: the range is dropped and the
    // buffers are laid out again for the new bookmark size. The caller
    // resynchronises the display. An index the table lacks raises engine
    // error 10022 before anything changes, the range included.
    void SwitchIndex(const std::string& indexName);
    // Filter state and key buffers put aside, leaving the dataset unfiltered
    // (the cursor's filters stay), and put back; RestoreFilterState sets the
    // saved range again and returns whether it did.
    virtual void SaveFilterState();
    virtual bool RestoreFilterState();
    // Filtering, the filter search, the filter handler, text and options
    // switched off through the dataset's own setters (the cursor's filters
    // follow), then the range dropped; returns whether there was a range.
    virtual bool ClearFilterState();

    // The binary table stream of the cursor (new records, in the active
    // order) into the stream, which is emptied first; and loaded from the
    // whole stream as new records of the cursor's table. The dataset then
    // shows its records again around its current one.
    void RunSaveToStream(TDataCursor& cursor, platform::TStream& stream);
    void RunLoadFromStream(TDataCursor& cursor, platform::TStream& stream);
    // Delimited text into new records of the cursor's table, and the
    // cursor's visible records out to a file. The columns: the file's
    // header line (import with headers), the named fields in list order
    // (at most 1023; a name the table lacks skips the file's column at its
    // position on import and raises the cursor's engine error on export),
    // or every field. The dataset then shows its records again around its
    // current one, also after a failure.
    void RunImport(TDataCursor& cursor, std::string_view fileName, const std::vector<std::string>& fieldNames,
                   const TTextFormat& format);
    void RunExport(TDataCursor& cursor, std::string_view fileName, const std::vector<std::string>& fieldNames,
                   const TTextFormat& format);

    bool FindRecord(bool restart, bool goForward) override;
    // Filters applied while Filtered is false (FindRecord's search).
    void SetFilterSearch(bool on);
    void ActivateFilters();
    void DeactivateFilters();

    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override { return canModify_; }

    // The buffer the filter state reads (the record being tested).
    platform::TRecordBuffer filterBuffer_ = nullptr;

private:
    TFilter* CreateExpressionFilter(const std::string& text, platform::TFilterOptions options);
    TFilter* CreateCallbackFilter();
    // Drops the slot's filter from the cursor and puts the new one (or none)
    // in its place, active while the dataset filters.
    void ReplaceFilter(TFilter*& slot, TFilter* filter);
    void SetFilterData(const std::string& text, platform::TFilterOptions options);
    // Installs the event's relay on the cursor for one call (none when the
    // event is unassigned) and takes it off again.
    class TProgressRelay;
    static bool FilterRecordRelay(void* dataSet, uint32_t bufferLength, const uint8_t* record,
                                  int32_t recordNumber);
    // Puts the key values into the spare buffer and asks the cursor for the
    // first record holding them; the cursor stays on it when found.
    bool LocateRecord(std::string_view keyFields, const platform::Variant& keyValues,
                      platform::TLocateOptions options);

    static constexpr size_t kKeyHeaderSize = 8;
    void AllocKeyBuffers();
    void InitKeyBuffer(std::vector<uint8_t>& buffer);
    bool KeyModified(TKeyRole role) const { return keyBuffers_[role][0] != 0; }
    int32_t KeyFieldCount(TKeyRole role) const;

    std::vector<uint8_t> keyBuffers_[6];
    // SaveFilterState's copies.
    struct TSavedFilterState {
        bool filtered = false;
        bool filterSearch = false;
        std::string text;
        platform::TFilterOptions options;
        TFilter* expressionFilter = nullptr;
        TFilter* callbackFilter = nullptr;
        double filterTime = 0;
        std::vector<uint8_t> keys[6];
    };
    TSavedFilterState savedFilterState_;
    TKeyRole currentKey_ = kKeyLookup;

    TFilter* expressionFilter_ = nullptr;
    TFilter* callbackFilter_ = nullptr;
    bool filterSearch_ = false;
    double filterTime_ = 0;
    // The buffer Lookup reads its calculated values from.
    platform::TRecordBuffer lookupBuffer_ = nullptr;
    int32_t ReadRecordNumber(platform::TRecordBuffer buffer) const;
    void WriteRecordNumber(platform::TRecordBuffer buffer, int32_t number) const;

    friend class TKORVELDataSetUpdateObject;
    TKORVELDataSetUpdateObject* updateObject_ = nullptr;

    bool autoDisplayLabels_ = false;
    bool copyOnAppend_ = false;
    bool canModify_ = false;
    uint16_t recordSize_ = 0;
    uint32_t recordNumberOffset_ = 0;
    uint32_t bookmarkOffset_ = 0;
    uint32_t bufferSize_ = 0;
    // The record as it was when editing began (or the copied record of a new
    // one); a whole buffer, zeroed.
    std::vector<uint8_t> oldValueBuffer_;
};

}  // namespace korvel::components
