// Opening and closing, the record buffer layout, fetching, counts and
// positions of TKORVELDataSet. Field data, editing and bookmarks are in
// korvel_dataset_fields.cpp.
#include "engine/components/dataset/korvel_dataset.h"

#include <cstring>
#include <string>

#include "engine/components/engine/korvel_engine.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

using platform::TRecordBuffer;

namespace {

// Longest message of a failed fetch that is raised again with the table's name.
constexpr size_t kMaxSavedMessage = 255;
// The record buffer's offsets are 16-bit values.
constexpr uint32_t kMaxBufferSize = 65535;

// Without an engine component the counts follow the filters.
bool FilterRecordCounts() {
    const TKORVELEngine* engine = EngineComponent();
    return engine == nullptr || engine->FilterRecordCounts();
}

}  // namespace

// Close has to run here and not in a base destructor: by then the overrides of this class, such as
// InternalClose and DestroyCursor, would no longer be reached by virtual calls.
TKORVELDataSet::~TKORVELDataSet() {
    SetUpdateObject(nullptr);
    Close();
}

// Turning the option on while the dataset is open relabels the fields at once; while closed,
// InternalOpen does it later.
void TKORVELDataSet::SetAutoDisplayLabels(bool value) {
    if (value == autoDisplayLabels_) return;
    autoDisplayLabels_ = value;
    ApplyDisplayLabels();
}

// ---- Opening and closing

void TKORVELDataSet::OpenCursor(bool infoQuery) {
    cursor_ = CreateCursor();
    if (cursor_ == nullptr) platform::DatabaseError("Error creating table handle");
    TDataSet::OpenCursor(infoQuery);
}

// The order matters: streams are detached while the cursor still exists, since their destructors
// would otherwise free BLOBs through a cursor that is gone. Only then is the cursor destroyed and
// the pointer cleared, which makes the dataset count as closed.
void TKORVELDataSet::CloseCursor() {
    TDataSet::CloseCursor();
    if (cursor_ != nullptr) {
        // Streams still open on the buffers of this cursor read nothing from here on.
        DetachBlobStreams();
        DestroyCursor();
        cursor_ = nullptr;
    }
}

// A query's result cursor is left untouched, as its statement still owns it. For any other cursor
// the unique_ptr takes ownership before CloseCursor runs, so the cursor is freed even when closing
// throws.
void TKORVELDataSet::DestroyCursor() {
    if (cursor_->Options().QueryResult) return;
    std::unique_ptr<TDataCursor> owned(cursor_);
    owned->CloseCursor(false);
}

// The steps build on each other. The record size, bookmark size and bound fields must be known
// before the layout is computed, and the layout before the old-value buffer is sized. Key buffers
// exist before PrepareCursor, which may select an index and a range, and filters are active before
// the first record is sought, so that positioning already respects them.
void TKORVELDataSet::InternalOpen() {
    if (cursor_ == nullptr) return;
    recordSize_ = cursor_->GetRecordBufferLength();
    SetBookmarkSize(cursor_->GetKeyLength());
    canModify_ = !cursor_->Options().ReadOnly;
    OpenFields();
    ApplyDisplayLabels();
    ApplyFieldOrigins();
    ComputeBufferLayout();
    oldValueBuffer_.assign(bufferSize_, 0);
    AllocKeyBuffers();
    PrepareCursor();
    if (Filtered()) ActivateFilters();
    cursor_->Navigation().GotoFirst();
}

// Only drops references and state; the cursor itself goes in CloseCursor. The emptied key and
// old-value buffers make GetStateRecordBuffer answer null for their states.
void TKORVELDataSet::InternalClose() {
    // The cursor frees its filters with itself.
    expressionFilter_ = nullptr;
    callbackFilter_ = nullptr;
    filterSearch_ = false;
    filterTime_ = 0;
    filterBuffer_ = nullptr;
    savedFilterState_ = {};
    for (std::vector<uint8_t>& key : keyBuffers_) key = {};
    oldValueBuffer_.clear();
    oldValueBuffer_.shrink_to_fit();
    CloseFields();
    canModify_ = false;
}

// Unfinished editing or key entry is cancelled, not posted, so closing discards the pending
// changes.
void TKORVELDataSet::DoBeforeClose() {
    const platform::TDataSetState state = State();
    if (state == platform::dsEdit || state == platform::dsInsert || state == platform::dsSetKey) Cancel();
    TDataSet::DoBeforeClose();
}

// Both options are needed: a query result whose cursor isn't the source table's own is not live.
bool TKORVELDataSet::IsLiveResult() const {
    return cursor_ != nullptr && cursor_->Options().QueryResult && cursor_->Options().QuerySource;
}

// For example, a 100-byte record with 20 bytes of calculated fields and a 12-byte bookmark puts
// the record number at 120, the flag at 124, the bookmark at 125 and the end at 137. The members
// are assigned only after the size check, so a refused layout leaves the previous offsets
// unchanged.
void TKORVELDataSet::ComputeBufferLayout() {
    // In 32 bits: a record near the engine's limit with calculated fields and
    // a long key would wrap a 16-bit sum and give buffers too small.
    const uint32_t recordNumberOffset = uint32_t{recordSize_} + static_cast<uint32_t>(CalcFieldsSize());
    // Four bytes of record number and one byte of bookmark flag.
    const uint32_t bookmarkOffset = recordNumberOffset + 5;
    const uint32_t bufferSize = bookmarkOffset + static_cast<uint32_t>(BookmarkSize());
    if (bufferSize > kMaxBufferSize) cursor_->RaiseEngineError(kErrMaxRecordSize);
    recordNumberOffset_ = recordNumberOffset;
    bookmarkOffset_ = bookmarkOffset;
    bufferSize_ = bufferSize;
}

// Fields numbered below 1 and calculated fields have no engine descriptor to ask. A field whose
// description is empty keeps its present label.
void TKORVELDataSet::ApplyDisplayLabels() {
    if (cursor_ == nullptr || !autoDisplayLabels_) return;
    for (const auto& field : Fields()) {
        if (field->FieldNo() < 1 || field->Calculated()) continue;
        const std::string description(cursor_->Fields().GetCursorFieldDef(field->FieldNo()).Description());
        if (!description.empty()) field->SetDisplayLabel(description);
    }
}

// The origin is the source name the cursor holds for the field; calculated and lookup fields have
// none and are passed over.
void TKORVELDataSet::ApplyFieldOrigins() {
    if (cursor_ == nullptr) return;
    for (const auto& field : Fields()) {
        if (field->FieldNo() < 1 || field->Calculated()) continue;
        field->SetOrigin(cursor_->Fields().GetCursorField(field->FieldNo()).SourceName);
    }
}

// ---- Buffers

TRecordBuffer TKORVELDataSet::AllocRecordBuffer() { return new uint8_t[bufferSize_](); }

// Clears the caller's pointer as well, so a second call on it deletes null, which does nothing.
void TKORVELDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

// Copied bytewise because the offset follows the record size and need not be a multiple of four; a
// direct int32_t access could be misaligned.
int32_t TKORVELDataSet::ReadRecordNumber(TRecordBuffer buffer) const {
    int32_t number = 0;
    std::memcpy(&number, buffer + recordNumberOffset_, sizeof number);
    return number;
}

void TKORVELDataSet::WriteRecordNumber(TRecordBuffer buffer, int32_t number) const {
    std::memcpy(buffer + recordNumberOffset_, &number, sizeof number);
}

// Number 0 is what GetRecNo then reports for the new record, and the bfInserted flag makes
// GetCurrentRecord refuse it, as the cursor has no such record yet.
void TKORVELDataSet::InitRecord(TRecordBuffer buffer) {
    TDataSet::InitRecord(buffer);
    WriteRecordNumber(buffer, 0);
    SetBookmarkFlag(buffer, platform::bfInserted);
}

void TKORVELDataSet::InternalInitRecord(TRecordBuffer buffer) { cursor_->InitNewRecord(buffer); }

// Zeroing also clears the has-value byte of each calculated field, so all of them read as null
// until they are computed. The record number, flag and bookmark behind the area stay intact.
void TKORVELDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Decides which record field access sees, so fields and BLOB streams need no knowledge of states.
// Callers must handle null, which comes back for an empty dataset, missing buffers and unlisted
// states.
TRecordBuffer TKORVELDataSet::GetStateRecordBuffer() {
    switch (State()) {
        case platform::dsBrowse:
        case platform::dsInactive:
        case platform::dsBlockRead:
        case platform::dsEdit:
        case platform::dsInsert:
        case platform::dsNewValue:
            return ActiveBuffer();  // none when the dataset is empty
        case platform::dsSetKey:
            // The engine record starts after the key header, so the header bytes never show up as
            // field data.
            return keyBuffers_[currentKey_].empty() ? nullptr
                                                    : keyBuffers_[currentKey_].data() + kKeyHeaderSize;
        // During a lookup the calculated values come from the lookup's own buffer; otherwise from
        // the record now being calculated.
        case platform::dsCalcFields:
            return lookupBuffer_ != nullptr ? lookupBuffer_ : CalcBuffer();
        case platform::dsFilter:
            return filterBuffer_;
        case platform::dsOldValue:
            return oldValueBuffer_.empty() ? nullptr : oldValueBuffer_.data();
        default:
            return nullptr;
    }
}

// ---- Fetching

platform::TGetResult TKORVELDataSet::GetRecord(TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) {
    // Navigation reports its outcome either as a returned code or as an exception; both end up in
    // code, so one switch below turns them into the platform's results. An end of the table is a
    // normal answer and is not raised, whatever doCheck says.
    if (cursor_ == nullptr) return platform::grError;
    uint16_t code = 0;
    std::string message;
    try {
        switch (mode) {
            case platform::gmCurrent:
                code = cursor_->Navigation().GetCurrentRecord(buffer, false);
                break;
            case platform::gmNext:
                code = cursor_->Navigation().GetNextRecord(buffer);
                break;
            case platform::gmPrior:
                code = cursor_->Navigation().GetPriorRecord(buffer);
                break;
        }
    } catch (const std::exception& error) {
        // The text is kept because the error is raised again outside this handler, cut to the
        // 255-byte limit.
        code = GetEngineErrorCode(error);
        message = std::string(error.what()).substr(0, kMaxSavedMessage);
    }
    switch (code) {
        case 0:
            // The cursor stands on the fetched record here, so its number and bookmark belong to
            // this buffer. They are stored with the record to let the dataset return to it after
            // the cursor has moved on.
            SetBookmarkFlag(buffer, platform::bfCurrent);
            WriteRecordNumber(buffer, cursor_->Navigation().GetRecordNumber());
            GetCalcFields(buffer);
            cursor_->Navigation().GetBookmark(buffer + bookmarkOffset_);
            return platform::grOK;
        case kErrBeginningOfTable:
            WriteRecordNumber(buffer, cursor_->Navigation().GetRecordNumber());
            return platform::grBOF;
        case kErrEndOfTable:
            WriteRecordNumber(buffer, cursor_->Navigation().GetRecordNumber());
            return platform::grEOF;
        default:
            if (code == kErrNoCurrentRecord)
                WriteRecordNumber(buffer, cursor_->Navigation().GetRecordNumber());
            // Raised again with this cursor's table as context.
            if (doCheck) cursor_->RaiseEngineError(code, message);
            return platform::grError;
    }
}

// Only a record fetched from the cursor can be read again; an empty dataset or a newly inserted
// record answers false.
bool TKORVELDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    if (cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != platform::bfCurrent)
        return false;
    // The cursor may stand elsewhere after fetching other rows of the window, so it is first moved
    // to the active record.
    UpdateCursorPos();
    return cursor_->Navigation().GetCurrentRecord(buffer, false) == 0;
}

void TKORVELDataSet::InternalFirst() { cursor_->Navigation().GotoFirst(); }

void TKORVELDataSet::InternalLast() { cursor_->Navigation().GotoLast(); }

void TKORVELDataSet::InternalRefresh() { cursor_->ChangeDetection().RefreshCursor(); }

// ---- Counts and positions

int TKORVELDataSet::GetRecordCount() {
    CheckActive();
    if (cursor_ == nullptr) return 0;
    // With filter counting switched off, a filtered cursor or live result reports the whole table:
    // 1000 records of which 40 pass the filter give 1000 here, while GetVisibleRecordCount still
    // asks the cursor.
    if (!FilterRecordCounts() && (cursor_->Filters().HasActiveFilter() || IsLiveResult()))
        return cursor_->Table()->GetRecordCount();
    return cursor_->Navigation().GetRecordCount();
}

int TKORVELDataSet::GetVisibleRecordCount() {
    CheckActive();
    return cursor_ == nullptr ? 0 : cursor_->Navigation().GetRecordCount();
}

bool TKORVELDataSet::IsSequenced() {
    return cursor_ != nullptr && !cursor_->Filters().HasActiveFilter() && !IsLiveResult();
}

int TKORVELDataSet::GetRecNo() {
    CheckActive();
    // While calculated fields are computed, the record in hand is the one in the calculation
    // buffer, which may not be the active one. The number is the one stored when the buffer was
    // filled, so the cursor isn't moved.
    const TRecordBuffer buffer = State() == platform::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer == nullptr ? 0 : ReadRecordNumber(buffer);
}

void TKORVELDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    // Staying on the same record skips the scroll events and the resynchronisation.
    if (value == GetRecNo()) return;
    DoBeforeScroll();
    cursor_->Navigation().SetRecordNumber(value);
    // The cursor has moved past the dataset's window, so the buffers are fetched again around the
    // new record.
    Resync({platform::rmCenter});
    DoAfterScroll();
}

}  // namespace korvel::components
