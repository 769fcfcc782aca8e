// TDataSet: the dataset of the data-access model, the abstract base of every
// dataset. It keeps the state machine (browse, edit, insert and the temporary
// states), a window of record buffers over the records around the current one
// (as many as the largest window of its data links, at least one, plus a
// spare), the navigation, insert, edit, post, cancel and delete algorithms
// over that window, the calculated-fields step, the fields and field
// definitions, and the notices to data sources. A subclass supplies the
// records: it lays out and allocates the buffers, fetches records into them
// (GetRecord), positions its cursor (InternalFirst, InternalLast,
// InternalSetToRecord) and stores changes (InternalPost, InternalDelete).
//
// Window invariants: buffers 0 .. RecordCount-1 hold consecutive records in
// order; the active record is one of them; the cursor of the subclass stands
// on the record of buffer CurrentRecord, or CurrentRecord is -1 when it is
// unknown (UpdateCursorPos then puts it on the active record). Moving keeps
// the buffers and rotates their pointers, so the work per step does not
// depend on the number of records.
//
// A subclass destructor calls Close(): the base destructor can no longer reach
// the subclass's overrides.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/field_types.h"
#include "platform/data/stream.h"
#include "platform/data/variant.h"

namespace platform {

class TDataSource;

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // The component's name, used in messages.
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // ---- Opening and state
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    void SetActive(bool value);
    TDataSetState State() const { return state_; }
    // Raises EDatabaseError "Cannot perform this operation on a closed dataset".
    void CheckActive() const;
    // Raises EDatabaseError "Cannot perform this operation on an open dataset".
    void CheckInactive() const;
    // Posts a pending edit or insert when it was modified (else cancels it), ends key entry.
    void CheckBrowseMode();

    // ---- Navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to distance records; returns the number moved (negative backwards). Sets Eof or
    // Bof when the end is met.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return activeRecord_ >= recordCount_; }
    int RecordCount() {
        CheckActive();
        return GetRecordCount();
    }
    // The active record's position, 1-based; -1 where the subclass cannot tell.
    int RecNo() { return GetRecNo(); }
    // Moves to the record at the position; the base has no positions and stays.
    virtual void SetRecNo(int value) {}
    // Record numbers and RecordCount describe positions exactly.
    virtual bool IsSequenced() { return false; }
    // Fetches the window again around the cursor's record: rmExact raises EDatabaseError "Record not
    // found" when the cursor's record is gone; rmCenter puts it in the middle of the window.
    void Resync(TResyncMode mode);
    // The subclass's cursor may no longer stand on the buffer it last filled.
    void CursorPosChanged() { currentRecord_ = -1; }
    // Puts the subclass's cursor on the active record.
    void UpdateCursorPos();
    // Re-reads the records from the subclass (InternalRefresh) around the current one.
    void Refresh();

    // ---- Editing
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Insert or Append, the values assigned to the fields in order (empty variants skip a field),
    // then Post.
    void InsertRecord(const std::vector<Variant>& values);
    void AppendRecord(const std::vector<Variant>& values);
    // Asks the controls to write their pending input into the fields (deUpdateRecord).
    void UpdateRecord();
    bool Modified() const { return modified_; }
    bool CanModify() { return GetCanModify(); }

    // ---- Bookmarks
    // The bookmark of the active record; empty when there is none.
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark) { return false; }
    // Order of two bookmarks: an empty one sorts after a present one; two empty ones are equal.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // ---- Searching and filtering
    // Moves to the first record whose fields (names separated by ";") equal the values (one value,
    // or a variant array of one per field). Options: loCaseInsensitive for texts, loPartialKey: a
    // text value need only begin the field's text. Returns false and stays when none matches.
    virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
    // The value of the result fields (one field: its value; several: a variant array) of the first
    // record matching as Locate without options; null when none does. The position stays.
    virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                           std::string_view resultFields);
    bool FindFirst();
    bool FindLast();
    bool FindNext();
    bool FindPrior();
    bool Found() const { return found_; }
    // The filter settings. The base only stores them; a subclass that filters overrides the
    // setters and calls the base's to store.
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(std::string text) { filterText_ = std::move(text); }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value) { filtered_ = value; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

    // ---- Reading without moving
    // Called for each record a read visits, with its bookmark; false stops the read.
    using TRecordVisitor = std::function<bool(const TBookmark& bookmark)>;
    // Reads up to count records one after another through the spare work buffer, for a view that
    // shows records away from the current one. It starts after the bookmark's record (before it when
    // going backward), or, with an empty bookmark, at the first record (the last one backward). While
    // visit runs, the fields read the visited record (the dataset is in the dsCalcFields state, and
    // RecNo names the record where the subclass keeps record numbers in its buffers). The window, the
    // current record, the state and the modified flag stay as they are and nothing is told: no scroll
    // event, no notice to a data source or a detail. The subclass's cursor is put back on the current
    // record before its next use. visit must not move, search or change this dataset. Returns the
    // records visited. Raises EDatabaseError "Dataset not in browse mode" while a record is edited or
    // inserted (its cursor holds the record being changed), and what the subclass's reads raise.
    int ReadRecords(const TBookmark& from, bool forward, int count, const TRecordVisitor& visit);

    // ---- Fields
    TFields& Fields() { return fields_; }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    // The field of the name (without regard to case), or null.
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    // Raises EDatabaseError "%s: Field '%s' not found" (dataset name, field name).
    TField& FieldByName(std::string_view name) const;
    // The fields of a ";"-separated list of names, each through FieldByName.
    std::vector<TField*> GetFieldList(std::string_view names) const;
    // Adds a persistent field of class F; raises EDatabaseError while open and for a name in use
    // ("Duplicate field name '%s'").
    template <typename F>
    F& CreateField(std::string name, TFieldKind kind = TFieldKind::fkData) {
        auto field = std::make_unique<F>();
        F& result = *field;
        AddField(std::move(field), std::move(name), kind);
        return result;
    }
    // The fields were made from the field definitions when the dataset opened.
    bool DefaultFields() const { return defaultFields_; }
    // Fills FieldDefs from the subclass (InternalInitFieldDefs) and marks them up to date.
    virtual void InitFieldDefs();
    // Fills index definitions the subclass keeps; the base has none.
    virtual void UpdateIndexDefs() {}
    // Told when a definition collection of the dataset changed.
    virtual void DefChanged(TDefCollection& defs) {}

    // ---- Controls
    // Nested: notices to controls stop until the last EnableControls, which sends one
    // dataset-changed notice (and a state notice when the state changed meanwhile).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- Window (read by data links and subclasses)
    int BufferCount() const { return bufferCount_; }
    int WindowRecordCount() const { return recordCount_; }
    int ActiveRecord() const { return activeRecord_; }
    // Makes another filled buffer the active one without moving the cursor (data links show the
    // rows of their window this way). Raises EDatabaseError outside 0 to WindowRecordCount - 1.
    void SetActiveRecord(int index);

    // ---- Field data (called by fields; subclasses decide the buffer of each state)
    // The stored form of the field in the current state's buffer; false for null.
    virtual bool GetFieldData(TField& field, void* buffer) = 0;
    bool GetFieldData(TField& field, void* buffer, bool nativeFormat);
    // By field number (data fields); the base has no record of its own and answers false.
    virtual bool GetFieldData(int fieldNo, void* buffer) { return false; }
    // Stores the field's value (null buffer: null) into the current state's buffer; the subclass
    // checks the state, validates, stores and tells DataEvent(deFieldChange).
    virtual void SetFieldData(TField& field, const void* buffer) = 0;
    void SetFieldData(TField& field, const void* buffer, bool nativeFormat);
    // The whole value of a BLOB field; the base reads it through CreateBlobStream.
    virtual size_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer);
    // A stream over a BLOB field's value; the base keeps no BLOBs and raises EInvalidCast.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
    virtual void CloseBlob(TField& field) {}
    // Converts between the record form and the field's form; the base's forms are the same.
    virtual void DataConvert(TField& field, const void* source, void* dest, bool toNative);
    // The field's value in another state's buffer (dsOldValue, dsCurValue, dsNewValue).
    virtual Variant GetStateFieldValue(TDataSetState state, TField& field);
    virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);
    // The field class for a type; the base answers DefaultFieldClass.
    virtual TFieldClass GetFieldClass(TFieldType type) const;
    virtual bool GetIsIndexField(TField& field) { return false; }

    // ---- Links
    // The master data source of a detail dataset; none in the base.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // The master's fields and the detail's fields of a master/detail link; none in the base.
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
    }
    // The data source, or a master of its dataset further up, belongs to this dataset.
    bool IsLinkedTo(const TDataSource* dataSource) const;
    // Sends a notice to the fields (field change) and to the data sources and their links.
    virtual void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);

    // Records read in a row without notices (dsBlockRead while above 0).
    int BlockReadSize() const { return blockReadSize_; }
    virtual void SetBlockReadSize(int value);

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;

protected:
    TDataSet();

    // ---- Buffers: the subclass's layout
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    // Frees and sets the pointer to null.
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual int GetRecordSize() { return 0; }
    // Fetches the current, next or prior record of the cursor into the buffer, computing its
    // calculated fields (GetCalcFields). grBOF/grEOF when there is none that way; grError on a
    // failure, which it raises instead when doCheck is set.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    // Fill the window's free buffers with the records after (before) the last (first) one through
    // GetRecord; return the number fetched.
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    // Reads the cursor's record into the buffer; false when there is none. The base has no cursor.
    virtual bool GetCurrentRecord(TRecordBuffer buffer) { return false; }
    // New record: the subclass's defaults, then cleared calculated fields and flag bfInserted.
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void ClearCalcFields(TRecordBuffer buffer) {}

    // ---- Cursor of the subclass
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    // Before the first record / after the last.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
    // Puts the cursor on the record of the buffer.
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    // The base checks required fields: EDatabaseError "Field '%s' must have a value".
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalRefresh() {}
    // Hands an exception the dataset cannot raise (from a callback) to the application's handler.
    virtual void InternalHandleException();
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();

    // ---- Bookmarks in buffers
    virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;

    // ---- Counts and numbers; -1 where the subclass cannot tell
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual bool GetCanModify() { return true; }

    // FindFirst, FindNext, FindPrior and FindLast; a dataset without a search of its own finds
    // nothing.
    virtual bool FindRecord(bool restart, bool goForward) { return false; }

    // ---- Events
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    // ---- Helpers for subclasses
    void SetState(TDataSetState state);
    // A temporary state without notices; RestoreState puts the returned one back.
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state) { state_ = state; }
    // While it lives, the fields read the buffer in the calculated-fields
    // state; the state and buffer before it come back when it ends, also
    // when an exception passes.
    class TCalcBufferScope {
    public:
        TCalcBufferScope(TDataSet& data, TRecordBuffer buffer)
            : data_(data), state_(data.SetTempState(dsCalcFields)), buffer_(data.calcBuffer_) {
            data.calcBuffer_ = buffer;
        }
        ~TCalcBufferScope() {
            data_.calcBuffer_ = buffer_;
            data_.RestoreState(state_);
        }
        TCalcBufferScope(const TCalcBufferScope&) = delete;
        TCalcBufferScope& operator=(const TCalcBufferScope&) = delete;

    private:
        TDataSet& data_;
        TDataSetState state_;
        TRecordBuffer buffer_;
    };
    void SetModified(bool value) { modified_ = value; }
    void SetFound(bool value) { found_ = value; }
    TRecordBuffer ActiveBuffer() const {
        return recordCount_ > 0 ? buffers_[static_cast<size_t>(activeRecord_)] : nullptr;
    }
    // The buffer being calculated (dsCalcFields), the spare work buffer.
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }
    TRecordBuffer TempBuffer() const { return tempBuffer_; }
    TRecordBuffer Buffer(int index) const { return buffers_[static_cast<size_t>(index)]; }
    int CurrentRecord() const { return currentRecord_; }
    // Bytes of a bookmark; set by the subclass when it opens.
    int BookmarkSize() const { return bookmarkSize_; }
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    // Bytes of the calculated-fields area (1 + DataSize per calculated or lookup field).
    int CalcFieldsSize() const { return calcFieldsSize_; }
    // Computes the buffer's calculated fields in the dsCalcFields state (OnCalcFields).
    void GetCalcFields(TRecordBuffer buffer);
    // Field objects for the field definitions (default fields).
    void CreateFields();
    void DestroyFields();
    // Binding gives data fields their field numbers from the definitions (EDatabaseError "Field
    // '%s' not found", "Type mismatch for field '%s', expecting: %s actual: %s") and calculated
    // fields their offsets in the calculated-fields area; unbinding clears both.
    void BindFields(bool binding);
    // Sizes the list of window buffers (BufferCount + 1 while open) and the work buffer; 0 frees
    // them all. A subclass whose layout changes while open (another index, another bookmark size)
    // calls SetBufListSize(0), computes the new layout, calls SetBufListSize(BufferCount() + 1),
    // ClearBuffers() and then refetches the window (Resync).
    void SetBufListSize(int count);
    // Forgets the window's records (the buffers stay).
    void ClearBuffers();
    void FreeFieldBuffers();
    // Raises EDatabaseError "Cannot modify a read-only dataset".
    void CheckCanModify();

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    friend class TFieldDef;

    void AddField(std::unique_ptr<TField> field, std::string name, TFieldKind kind);
    void AddDataSource(TDataSource* dataSource);
    void RemoveDataSource(TDataSource* dataSource);
    // The largest window of the linked data links, at least 1.
    void UpdateBufferCount();
    void SetBufferCount(int value);
    void MoveBuffer(int from, int to);
    void SetCurrentRecord(int index);
    void ActivateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    void BeginInsertAppend();
    void EndInsertAppend();
    // Walks the records through the spare buffer from the first one until the fields match the
    // values; leaves the subclass's cursor on the match. The window is not touched.
    bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
    // Fetches the records from the subclass's cursor position on, forward or backward, into the
    // spare buffer, and calls visit(buffer) on each with the fields reading it (the dsCalcFields
    // state, put back after each call); stops at either end or when visit answers false. Defined
    // and used in dataset_search.cpp only.
    template <typename Visit>
    void WalkRecords(bool forward, Visit visit);
    void Fire(const TDataSetNotifyEvent& event) {
        if (event) event(*this);
    }

    std::string name_;
    bool destroying_ = false;
    TDataSetState state_ = dsInactive;
    TFields fields_;
    TFieldDefs fieldDefs_;
    bool defaultFields_ = false;
    int calcFieldsSize_ = 0;
    bool modified_ = false;
    bool bof_ = true;
    bool eof_ = true;
    bool found_ = false;

    std::vector<TRecordBuffer> buffers_;
    int bufferCount_ = 0;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    // Buffer positions the last move shifted the window's contents towards the front (positive)
    // or the back (negative); data links move their first row by it.
    int lastShift_ = 0;
    TRecordBuffer calcBuffer_ = nullptr;
    TRecordBuffer tempBuffer_ = nullptr;
    int bookmarkSize_ = 0;
    int blockReadSize_ = 0;

    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;

    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_;
    TFilterRecordEvent onFilterRecord_;

    std::vector<TDataSource*> dataSources_;
};

}  // namespace platform
