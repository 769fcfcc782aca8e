/*
 * Presents a subclass's cursor as a window of record buffers. Rows 0 to recordCount_ - 1 hold
 * records, activeRecord_ is the row being worked on, and currentRecord_ is the row the cursor
 * stands on, -1 when it matches none. Navigation first settles pending edits through
 * CheckBrowseMode, then moves the active row and fetches at the window's ends. Editing runs from
 * Edit, Insert or Append to Post or Cancel, after which Resync rebuilds the window around the
 * cursor. SetState and DataEvent carry the results to the data sources, whose links in turn decide
 * the window's size.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/data_source.h"
#include "platform/data/field_classes.h"

namespace platform {

namespace {

bool IsEditState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

TDataSet::TDataSet() : fieldDefs_(this) {}

TDataSet::~TDataSet() {
    // The subclass closed the dataset; what is left is the links to data sources, which must not
    // reach the subclass's overrides any more.
    destroying_ = true;
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
}

// ---- Opening and state

void TDataSet::Open() { SetActive(true); }

void TDataSet::Close() { SetActive(false); }

void TDataSet::SetActive(bool value) {
    if (value == Active()) return;
    if (value) {
        DoBeforeOpen();
        // Opening is told to nobody: a failed open leaves the data sources as they were.
        SetTempState(dsOpening);
        // Runs when OpenCursor raises: whatever was opened is closed again, and state_ is set
        // directly because no notice of opening was sent.
        TOnExit undo([this] {
            CloseCursor();
            state_ = dsInactive;
        });
        OpenCursor(false);
        undo.Dismiss();
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        DoBeforeClose();
        // Links become inactive while the buffers still exist; CloseCursor frees them afterwards.
        SetState(dsInactive);
        CloseCursor();
        DoAfterClose();
    }
}

void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) {
        InitFieldDefs();
        return;
    }
    // Noted before InternalOpen, which may add fields; afterwards the two cases could not be told
    // apart.
    defaultFields_ = fields_.Count() == 0;
    InternalOpen();
    // The first rows are fetched here: the count was 0 while closed, so SetBufferCount sees a
    // change, allocates and fills the window. Fetching clears bof_, so it is set again below.
    UpdateBufferCount();
    bof_ = true;
}

void TDataSet::CloseCursor() {
    SetBufListSize(0);
    // Back to 0, or the next open with the same count would return early from SetBufferCount and
    // have no buffers.
    bufferCount_ = 0;
    ClearBuffers();
    calcBuffer_ = nullptr;
    // A failed open can arrive here before the cursor was opened.
    if (IsCursorOpen()) InternalClose();
}

void TDataSet::CheckActive() const {
    if (state_ == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // Lets a linked detail dataset settle its own edit first, through
    // TMasterDataLink::CheckBrowseMode.
    DataEvent(deCheckBrowseMode);
    if (IsEditState(state_)) {
        // Must precede the test of modified_: controls write their pending input now, and those
        // writes are what may set it. A record still unmodified afterwards is cancelled, not
        // posted.
        UpdateRecord();
        if (modified_) {
            Post();
        } else {
            Cancel();
        }
    } else if (state_ == dsSetKey) {
        Post();
    }
}

void TDataSet::SetState(TDataSetState state) {
    if (state_ == state) return;
    state_ = state;
    // Each new state starts unmodified, and the flag is already cleared when the sources are told.
    modified_ = false;
    DataEvent(deUpdateState);
}

// Changes the state without a notice and without touching modified_. The caller has to put the
// returned state back.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
    const TDataSetState previous = state_;
    state_ = state;
    return previous;
}

void TDataSet::CheckCanModify() {
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
}

// ---- The window

void TDataSet::SetBufListSize(int count) {
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    // Surplus buffers go from the back, so a caller that shrinks the window must first move the
    // rows it wants to keep to the front.
    while (buffers_.size() > wanted) {
        FreeRecordBuffer(buffers_.back());
        buffers_.pop_back();
    }
    // With the room reserved, push_back cannot fail between allocating a buffer and storing it,
    // which would lose the buffer.
    buffers_.reserve(wanted);
    while (buffers_.size() < wanted) buffers_.push_back(AllocRecordBuffer());
    // The spare work buffer lives and dies with the list, in the same layout.
    if (wanted == 0 && tempBuffer_ != nullptr) FreeRecordBuffer(tempBuffer_);
    if (wanted > 0 && tempBuffer_ == nullptr) tempBuffer_ = AllocRecordBuffer();
}

void TDataSet::UpdateBufferCount() {
    if (destroying_ || !IsCursorOpen()) return;
    // The widest link decides: links wanting 1, 5 and 12 rows give 12. Without links one row
    // remains for the active record.
    int count = 1;
    for (TDataSource* source : dataSources_) {
        for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
    }
    SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
    if (value == bufferCount_) return;
    if (value < bufferCount_ && recordCount_ > 0) {
        // Keep the active record: drop records before it first, then after it.
        const int drop = std::max(0, activeRecord_ - value + 1);
        // Shrinking from 10 full rows to 5 with row 7 active drops 3: three rotations send the
        // first rows to the back, the active row becomes 4 and 5 records remain.
        for (int i = 0; i < drop; ++i) MoveBuffer(0, bufferCount_);
        activeRecord_ -= drop;
        recordCount_ = std::min(recordCount_ - drop, value);
        CursorPosChanged();
    }
    // One buffer more than the window has rows. The spare at index recordCount_ receives each
    // fetch, so a failed fetch leaves the visible rows as they were.
    SetBufListSize(value + 1);
    bufferCount_ = value;
    // Added rows are filled from below first; if the data ends there, earlier records fill the
    // rest.
    GetNextRecords();
    if (recordCount_ < bufferCount_) GetPriorRecords();
    for (TDataSource* source : dataSources_) {
        for (TDataLink* link : source->links_) link->UpdateRange();
    }
}

// Empties the window but keeps the buffers allocated. An empty window counts as being at both
// ends.
void TDataSet::ClearBuffers() {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// Makes buffer 0, already filled by the caller, the one active row with the cursor on it.
void TDataSet::ActivateBuffers() {
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Moves one buffer and closes the gap, without copying record contents. From 0 to 3, A B C D
// becomes B C D A; from 3 to 0 it becomes D A B C.
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    const auto first = buffers_.begin();
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
}

// Puts the subclass's cursor on the record of a row, and does nothing if it is known to be there.
// A new record flagged bfBOF or bfEOF has no neighbour to go to, so the cursor goes to that end
// instead.
void TDataSet::SetCurrentRecord(int index) {
    if (currentRecord_ == index) return;
    const TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
    }
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

void TDataSet::SetActiveRecord(int index) {
    // Row 0 is accepted in an empty window too, matching the activeRecord_ that ClearBuffers
    // leaves.
    if (index < 0 || index >= std::max(recordCount_, 1)) {
        DatabaseError("Record index " + std::to_string(index) + " outside the window");
    }
    activeRecord_ = index;
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (recordCount_ > 0) {
        // The fetch is relative to the cursor, so it must stand on the last row before the
        // following record is asked for.
        SetCurrentRecord(recordCount_ - 1);
        // A new record not yet posted is not under the cursor: the cursor's record follows it.
        if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
            mode = gmCurrent;
        }
    }
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
    if (!ok) {
        // The failed fetch may have moved the cursor, so its link to a row is given up.
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else {
        if (recordCount_ < bufferCount_) {
            ++recordCount_;
        } else {
            // In a full window the first row becomes the new spare: A B C with D fetched turns
            // into B C D, with A's buffer free for reuse. The counter lets links shift their own
            // windows alike.
            MoveBuffer(0, recordCount_);
            ++lastShift_;
        }
        currentRecord_ = recordCount_ - 1;
    }
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (recordCount_ > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else {
        // The fetched row goes to the top. In a full window the last row drops into the spare
        // place; otherwise the window grows and activeRecord_ rises by one to stay on its record.
        MoveBuffer(recordCount_, 0);
        --lastShift_;
        if (recordCount_ < bufferCount_) {
            ++recordCount_;
            ++activeRecord_;
        }
        currentRecord_ = 0;
    }
    return true;
}

int TDataSet::GetNextRecords() {
    int count = 0;
    while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords() {
    int count = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
    return count;
}

// ---- Navigation

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    // With no rows left, the next fetch does not reposition the cursor and starts from where
    // InternalFirst put it.
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    bof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    InternalLast();
    // Each record after the first is put on top and pushes the active row down, so the last record
    // ends up active.
    GetPriorRecords();
    eof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    // bof_ and eof_ are set when a move runs into an end, not on arriving at the outermost record.
    // The next move that way returns here without events.
    if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
    bof_ = false;
    eof_ = false;
    DoBeforeScroll();
    // Counted anew for this move; links read it when they handle deDataSetScroll.
    lastShift_ = 0;
    while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
            ++activeRecord_;
        } else if (GetNextRecord()) {
            // A full window rotated: the active record stays at the last position.
            activeRecord_ = recordCount_ - 1;
        } else {
            // Moving by 5 with 2 records left goes 2 rows, sets eof_ and returns 2.
            eof_ = true;
            break;
        }
        --distance;
        ++moved;
    }
    while (distance < 0) {
        if (activeRecord_ > 0) {
            --activeRecord_;
        } else if (GetPriorRecord()) {
            activeRecord_ = 0;
        } else {
            bof_ = true;
            break;
        }
        ++distance;
        --moved;
    }
    if (moved != 0) DataEvent(deDataSetScroll, nullptr, moved);
    DoAfterScroll();
    return moved;
}

void TDataSet::Resync(TResyncMode mode) {
    const TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
    // With rmExact the record itself must still exist, or an error is raised. Otherwise the
    // following record, then the preceding one, may take its place, and if none is found the
    // dataset is shown as empty.
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // Number of rows wanted above the record: 4 in a window of 10 when centring, otherwise as many
    // as before, so the record keeps its place on screen.
    int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    while (count > 0 && GetPriorRecord()) --count;
    // Fills the rows below, then any still free from above, which happens near the end of the
    // data.
    GetNextRecords();
    GetPriorRecords();
    DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // Resync reads from the cursor, so it must stand on the active record and not on the row last
    // fetched.
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
}

// ---- Editing

void TDataSet::Edit() {
    if (IsEditState(state_)) return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    UpdateCursorPos();
    InternalEdit();
    GetCalcFields(ActiveBuffer());
    // The state changes before the record notice, so links are already editing when they show the
    // record again.
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

// Shared start of Insert and Append. A read-only dataset or a raising handler stops here, before
// the window is touched.
void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    // Set before DoOnNewRecord, so its handlers can already assign field values.
    SetState(dsInsert);
    {
        // A failing OnNewRecord leaves no half-made record: back to browse over the old window.
        TOnExit undo([this] {
            UpdateCursorPos();
            FreeFieldBuffers();
            state_ = dsBrowse;
            modified_ = false;
            Resync({});
        });
        DoOnNewRecord();
        undo.Dismiss();
    }
    // Values filled in by DoOnNewRecord do not count as input: a new record left untouched is
    // cancelled by CheckBrowseMode.
    modified_ = false;
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken before the buffers move, while the active row is still the record to insert before.
    const TBookmark oldCurrent = GetBookmark();
    // The spare buffer becomes the active row and the rows from there on move down; in a full
    // window the last one becomes the spare.
    MoveBuffer(recordCount_, activeRecord_);
    CursorPosChanged();
    const TRecordBuffer buffer = buffers_[static_cast<size_t>(activeRecord_)];
    InitRecord(buffer);
    if (recordCount_ == 0 || oldCurrent.empty()) {
        SetBookmarkFlag(buffer, recordCount_ == 0 ? bfBOF : bfEOF);
    } else {
        // The new record carries its neighbour's bookmark, so positioning the cursor on this row
        // finds the place of insertion.
        SetBookmarkData(buffer, oldCurrent.data());
    }
    if (recordCount_ < bufferCount_) ++recordCount_;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    const TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // Makes SetCurrentRecord go to the end of the data, from where GetPriorRecords reads the
    // records above the new one. With 2 existing records and 5 rows, the new record ends on row 2.
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalLast();
    CursorPosChanged();
    EndInsertAppend();
}

void TDataSet::Post() {
    // Collects the controls' pending input first, and raises when the dataset is neither editing
    // nor entering a key.
    UpdateRecord();
    if (!IsEditState(state_)) return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    UpdateCursorPos();
    // If this raises, the state has not changed yet, so the dataset stays in edit and the input
    // can be corrected.
    InternalPost();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (!IsEditState(state_)) return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    // Remembered now because SetState below replaces the state.
    const bool wasInsert = state_ == dsInsert;
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    // The window is fetched again around the active record; a new record's buffer names the record
    // it was inserted before, so the cursor goes back to that one.
    if (wasInsert) CursorPosChanged();
    UpdateCursorPos();
    Resync({});
    Fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    // A record being inserted is not stored yet, so deleting it means cancelling.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    UpdateCursorPos();
    InternalDelete();
    FreeFieldBuffers();
    SetState(dsBrowse);
    // The deleted record's place is taken by the one after it, or by the one before it if it was
    // the last.
    Resync({});
    Fire(AfterDelete);
    DoAfterScroll();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
    Insert();
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i) {
        // An empty value leaves the field as the new record set it up, and values beyond the last
        // field are ignored. AppendRecord does the same.
        if (!values[i].IsEmpty()) fields_[static_cast<int>(i)].SetValue(values[i]);
    }
    Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
    Append();
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i) {
        if (!values[i].IsEmpty()) fields_[static_cast<int>(i)].SetValue(values[i]);
    }
    Post();
}

void TDataSet::UpdateRecord() {
    if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // A provisional flag: Append replaces it, as does Insert when there is no neighbouring record.
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalPost() {
    for (const auto& field : fields_) {
        // Concerns stored fields that the user can fill in; calculated and read-only ones are
        // passed over. The control gets the focus before the error is raised.
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
            field->IsNull()) {
            field->FocusControl();
            DatabaseError("Field '" + field->DisplayName() + "' must have a value");
        }
    }
}

// Must be called from within a catch block, where std::current_exception still has the exception.
void TDataSet::InternalHandleException() { HandleException(std::current_exception()); }

void TDataSet::FreeFieldBuffers() {
    for (const auto& field : fields_) field->FreeBuffers();
}

// ---- Bookmarks

TBookmark TDataSet::GetBookmark() {
    // A new record has no bookmark of its own, so the result is empty for it, as for a closed or
    // empty dataset.
    if (state_ == dsInactive || state_ == dsOpening || recordCount_ == 0 ||
        GetBookmarkFlag(ActiveBuffer()) != bfCurrent) {
        return {};
    }
    TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // Exact, so a bookmark whose record is gone raises an error instead of landing on a neighbour.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

// An empty bookmark sorts after a filled one. Otherwise bytes decide, and a shorter one that
// matches so far comes first: 1 2 before 1 2 3.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- Fields

void TDataSet::AddField(std::unique_ptr<TField> field, std::string name, TFieldKind kind) {
    CheckInactive();
    if (FindField(name) != nullptr) DatabaseError("Duplicate field name '" + name + "'");
    field->dataSet_ = this;
    field->fieldName_ = std::move(name);
    field->fieldKind_ = kind;
    fields_.Add(std::move(field));
}

TField& TDataSet::FieldByName(std::string_view name) const {
    TField* field = FindField(name);
    if (field == nullptr) {
        DatabaseError((name_.empty() ? std::string() : name_ + ": ") + "Field '" + std::string(name) +
                      "' not found");
    }
    return *field;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
    std::vector<TField*> list;
    size_t start = 0;
    // Runs once more when start equals the length, so a trailing separator gives an empty name,
    // which is skipped: "A; B;" yields A and B.
    while (start <= names.size()) {
        const size_t end = std::min(names.find(';', start), names.size());
        std::string_view name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) list.push_back(&FieldByName(name));
        start = end + 1;
    }
    return list;
}

void TDataSet::InitFieldDefs() {
    fieldDefs_.BeginUpdate();
    TOnExit end([this] { fieldDefs_.EndUpdate(); });
    fieldDefs_.Clear();
    InternalInitFieldDefs();
    // Reached after a complete read; if InternalInitFieldDefs raises, the definitions are not
    // marked as updated.
    fieldDefs_.SetUpdated(true);
}

void TDataSet::CreateFields() {
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& def = fieldDefs_.Items(i);
        if (def.DataType() != ftUnknown) def.CreateField(*this);
    }
}

void TDataSet::DestroyFields() { fields_.Clear(); }

void TDataSet::BindFields(bool binding) {
    calcFieldsSize_ = 0;
    for (const auto& field : fields_) {
        if (!binding) {
            if (field->FieldKind() == TFieldKind::fkData) field->fieldNo_ = 0;
            field->offset_ = 0;
            continue;
        }
        if (field->Calculated()) {
            field->fieldNo_ = -1;
            field->offset_ = calcFieldsSize_;
            // Each calculated field takes one byte more than its data: sizes 4 and 8 give offsets
            // 0 and 5 and a total of 14.
            calcFieldsSize_ += 1 + field->DataSize();
            continue;
        }
        const int index = fieldDefs_.IndexOf(field->FieldName());
        if (index < 0) {
            // A data field must have a definition behind it; other kinds may go without.
            if (field->FieldKind() == TFieldKind::fkData) {
                DatabaseError("Field '" + field->DisplayName() + "' not found");
            }
            continue;
        }
        const TFieldDef& def = fieldDefs_.Items(index);
        // Fixed and variable strings stand in for each other, and a GUID column may be read
        // through a string field, but not the reverse.
        const bool compatible = def.DataType() == field->DataType() ||
                                (def.DataType() == ftFixedChar && field->DataType() == ftString) ||
                                (def.DataType() == ftGuid && field->DataType() == ftString) ||
                                (def.DataType() == ftString && field->DataType() == ftFixedChar);
        if (!compatible) {
            DatabaseError("Type mismatch for field '" + field->DisplayName() + "', expecting: " +
                          FieldTypeName(field->DataType()) + " actual: " + FieldTypeName(def.DataType()));
        }
        field->fieldNo_ = def.FieldNo();
    }
}

bool TDataSet::GetFieldData(TField& field, void* buffer, bool nativeFormat) {
    // Without a buffer there is nothing to convert, so the stored form is asked directly.
    if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
    std::vector<uint8_t> stored(static_cast<size_t>(field.DataSize()));
    const bool hasValue = GetFieldData(field, stored.data());
    if (hasValue) DataConvert(field, stored.data(), buffer, true);
    return hasValue;
}

void TDataSet::SetFieldData(TField& field, const void* buffer, bool nativeFormat) {
    if (nativeFormat || buffer == nullptr) {
        SetFieldData(field, buffer);
        return;
    }
    std::vector<uint8_t> stored(static_cast<size_t>(field.DataSize()));
    DataConvert(field, buffer, stored.data(), false);
    SetFieldData(field, stored.data());
}

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
    std::memcpy(dest, source, static_cast<size_t>(field.DataSize()));
}

size_t TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    TField* field = fields_.FieldByNumber(fieldNo);
    if (field == nullptr) return 0;
    std::unique_ptr<TStream> stream = CreateBlobStream(*field, bmRead);
    const int64_t size = stream->Size();
    // The buffer grows but does not shrink, so the returned size, not the buffer's, tells how many
    // bytes belong to the field.
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    stream->SetPosition(0);
    stream->ReadBuffer(buffer.data(), static_cast<size_t>(size));
    return static_cast<size_t>(size);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    throw EInvalidCast("Invalid class typecast: field '" + field.DisplayName() + "' has no BLOB stream");
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
    // Reads the field as another state would see it; the guard restores the state even if Value
    // raises.
    const TDataSetState saved = SetTempState(state);
    TOnExit restore([this, saved] { RestoreState(saved); });
    return field.Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
    const TDataSetState saved = SetTempState(state);
    TOnExit restore([this, saved] { RestoreState(saved); });
    field.SetValue(value);
}

TFieldClass TDataSet::GetFieldClass(TFieldType type) const { return DefaultFieldClass(type); }

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (calcFieldsSize_ == 0) return;
    TCalcBufferScope scope(*this, buffer);
    // Buffers are reused, so a calculated field the handler leaves unset would otherwise show
    // another record's value.
    ClearCalcFields(buffer);
    DoOnCalcFields();
}

void TDataSet::SetBlockReadSize(int value) {
    if (value > 0) CheckBrowseMode();
    blockReadSize_ = value;
    if (value > 0) SetState(dsBlockRead);
    if (value == 0 && state_ == dsBlockRead) SetState(dsBrowse);
}

// ---- Controls and notices

void TDataSet::DisableControls() {
    // Kept at the outermost call, so that EnableControls can tell whether the state changed in
    // between. Nested calls raise the count.
    if (disableCount_ == 0) disableState_ = state_;
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0 || --disableCount_ > 0) return;
    if (state_ != disableState_) DataEvent(deUpdateState);
    // One whole-window notice replaces those held back, provided the dataset was open both before
    // and after.
    if (state_ != dsInactive && disableState_ != dsInactive) DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
    if (event == deFieldChange && field != nullptr) {
        const bool dataField =
            field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc;
        // A key being entered counts as modified too: its buffer then holds values to use.
        if (dataField && (IsEditState(state_) || state_ == dsSetKey)) modified_ = true;
        if (dataField && IsEditState(state_) && field->FieldKind() == TFieldKind::fkData) {
            // The record's calculated fields follow its data at once.
            GetCalcFields(ActiveBuffer());
        }
        // Runs after the calculated fields are up to date, and also while controls are disabled.
        field->Change();
    }
    // These three pass even while controls are disabled: posting depends on them to collect input
    // and settle details.
    if (disableCount_ > 0 && event != deUpdateRecord && event != deCheckBrowseMode &&
        event != deFocusControl) {
        return;
    }
    // A data source may drop itself from the list while it is told.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources) source->DataEvent(event, field, info);
}

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
    int depth = 0;
    // The depth limit ends the walk if the masters form a circle that leaves this dataset out.
    while (dataSource != nullptr && depth++ < 64) {
        TDataSet* dataSet = dataSource->DataSet();
        if (dataSet == nullptr) return false;
        if (dataSet == this) return true;
        dataSource = dataSet->GetDataSource();
    }
    return false;
}

void TDataSet::AddDataSource(TDataSource* dataSource) {
    dataSources_.push_back(dataSource);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), dataSource), dataSources_.end());
    // Without this source's links the window may shrink.
    UpdateBufferCount();
}

}  // namespace platform
