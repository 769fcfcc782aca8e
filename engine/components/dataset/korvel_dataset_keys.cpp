// Keys and ranges of TKORVELDataSet: key values are entered with the
// dataset's fields into key buffers (the set-key state) and set on the
// cursor as a range of the active index; a detail dataset's range is the
// partial key of its master's link fields.
#include <cstring>
#include <string>
#include <utility>

#include "engine/components/dataset/korvel_dataset.h"
#include "engine/cursor/handle/data_cursor.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"

namespace korvel::components {

using platform::TField;

// Gives each key buffer a header of kKeyHeaderSize bytes and then a record image. Byte 0 of the
// header marks an entered key, and bytes 4 to 7 hold the number of key fields. The other key
// methods index into these buffers directly, so this has to run before them.
void TKORVELDataSet::AllocKeyBuffers() {
    for (std::vector<uint8_t>& key : keyBuffers_) {
        key.assign(kKeyHeaderSize + GetRecordSize(), 0);
        InitKeyBuffer(key);
    }
    currentKey_ = kKeyLookup;
}

// Zeroing takes in the header, so the entered mark and the field count go along with the values.
// The buffer must already have its full size, because the cursor clears the record image behind
// the header.
void TKORVELDataSet::InitKeyBuffer(std::vector<uint8_t>& buffer) {
    std::fill(buffer.begin(), buffer.end(), 0);
    if (cursor_ != nullptr) cursor_->ClearRecordBuffer(buffer.data() + kKeyHeaderSize);
}

// The count is copied out bytewise because a byte vector holds no int32_t object to refer to.
int32_t TKORVELDataSet::KeyFieldCount(TKeyRole role) const {
    int32_t count = 0;
    std::memcpy(&count, keyBuffers_[role].data() + 4, sizeof count);
    return count;
}

// The index counts positions in the active index, not table columns: with indexFieldNumbers_ {3,
// 1}, index 0 yields the field numbered 3. A column for which the dataset has no field object
// raises an error instead of returning null.
TField& TKORVELDataSet::GetIndexField(int index) {
    if (index < 0 || index >= IndexFieldCount()) platform::DatabaseError("Field index out of range");
    const uint16_t number = indexFieldNumbers_[static_cast<size_t>(index)];
    TField* field = Fields().FieldByNumber(number);
    if (field == nullptr) {
        std::string name = number == kRecordIdFieldNumber     ? "RecordID"
                           : number == kRecordHashFieldNumber ? "RecordHash"
                                                              : std::string();
        if (name.empty() && index < FieldDefs().Count()) name = FieldDefs().Items(index).Name();
        platform::DatabaseError("Cannot access index field '" + name + "'");
    }
    return *field;
}

void TKORVELDataSet::SetKeyBuffer(TKeyRole role, bool clear) {
    CheckBrowseMode();
    currentKey_ = role;
    // Saved before the clearing below, so that a cancelled entry gets back the values that stood
    // here earlier.
    keyBuffers_[kKeySave] = keyBuffers_[role];
    if (clear) InitKeyBuffer(keyBuffers_[role]);
    SetState(platform::dsSetKey);
    SetModified(KeyModified(role));
    DataEvent(platform::deDataSetChange);
}

// Ends a key entry begun by SetKeyBuffer without touching the cursor; new bounds take effect only
// in ApplyRange. The event goes out first, while the state is still dsSetKey, so a change made in
// response still counts in Modified().
void TKORVELDataSet::PostKeyBuffer(bool commit) {
    DataEvent(platform::deCheckBrowseMode);
    if (commit) {
        keyBuffers_[currentKey_][0] = Modified() ? 1 : 0;
    } else {
        keyBuffers_[currentKey_] = keyBuffers_[kKeySave];
    }
    SetState(platform::dsBrowse);
    DataEvent(platform::deDataSetChange);
}

void TKORVELDataSet::Post() {
    TDataSet::Post();
    // Tested after the base call, which leaves the key entry to be closed here.
    if (State() == platform::dsSetKey) PostKeyBuffer(true);
}

void TKORVELDataSet::Cancel() {
    TDataSet::Cancel();
    if (State() == platform::dsSetKey) PostKeyBuffer(false);
}

// Returns true only when a range was handed to the cursor. The comparison covers header and record
// image, so repeating the call with unchanged keys leaves the cursor's position alone.
bool TKORVELDataSet::ApplyRange() {
    if (cursor_ == nullptr) return false;
    if (keyBuffers_[kKeyRangeStart] == keyBuffers_[kKeyAppliedStart] &&
        keyBuffers_[kKeyRangeEnd] == keyBuffers_[kKeyAppliedEnd]) {
        return false;
    }
    // The cursor builds each key from its record; a bound never entered leaves that end open.
    const uint8_t* start =
        KeyModified(kKeyRangeStart) ? keyBuffers_[kKeyRangeStart].data() + kKeyHeaderSize : nullptr;
    const uint8_t* end =
        KeyModified(kKeyRangeEnd) ? keyBuffers_[kKeyRangeEnd].data() + kKeyHeaderSize : nullptr;
    CursorPosChanged();
    cursor_->Navigation().SetRange(false, start, KeyFieldCount(kKeyRangeStart), end,
                                   KeyFieldCount(kKeyRangeEnd));
    // Recorded only after SetRange returns: if it throws, the next call still sees a difference
    // and tries again.
    keyBuffers_[kKeyAppliedStart] = keyBuffers_[kKeyRangeStart];
    keyBuffers_[kKeyAppliedEnd] = keyBuffers_[kKeyRangeEnd];
    return true;
}

// Only the applied copies are blanked. The entered bounds stay, so a later ApplyRange finds them
// different and sets the same range again.
bool TKORVELDataSet::CancelRange() {
    CheckActive();
    if (cursor_ == nullptr || !cursor_->RangeActive()) return false;
    CursorPosChanged();
    cursor_->Navigation().CancelRange();
    InitKeyBuffer(keyBuffers_[kKeyAppliedStart]);
    InitKeyBuffer(keyBuffers_[kKeyAppliedEnd]);
    return true;
}

// Pairs master field i with index field i and uses one key for both bounds. With two master fields
// on a three-column index the count is 2, so details matching the first two columns are in range
// whatever the third holds. The caller still has to run ApplyRange.
void TKORVELDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
    // The state comes back also when a master field does not fit its index field.
    const platform::TDataSetState saved = SetTempState(platform::dsSetKey);
    platform::TOnExit restore([&] { RestoreState(saved); });
    std::vector<uint8_t>& start = keyBuffers_[kKeyRangeStart];
    currentKey_ = kKeyRangeStart;
    InitKeyBuffer(start);
    // PostKeyBuffer does not run here, so the mark is set by hand; without it ApplyRange would
    // pass a null start and leave that end open.
    start[0] = 1;
    for (size_t i = 0; i < masterFields.size(); ++i)
        GetIndexField(static_cast<int>(i)).Assign(*masterFields[i]);
    const int32_t count = static_cast<int32_t>(masterFields.size());
    std::memcpy(start.data() + 4, &count, sizeof count);
    // Copied last, so the end bound carries the mark and the count too.
    keyBuffers_[kKeyRangeEnd] = start;
}

void TKORVELDataSet::SwitchIndex(const std::string& indexName) {
    CheckActive();
    if (cursor_ == nullptr) return;
    const std::string name = indexName.empty()
                                 ? std::string(cursor_->Table()->IndexFile().GetIndexDescriptor(0).Name())
                                 : indexName;
    // An unknown name is refused while the range is still in force.
    if (!cursor_->Navigation().IndexExists(name)) cursor_->Navigation().SetIndexByName(name);
    CancelRange();
    // Puts the cursor back on the current record while the bookmarks still have the old index's
    // key length.
    UpdateCursorPos();
    cursor_->Navigation().SetIndexByName(name);
    LoadIndexInfo();
    // The record buffers are released before the layout changes, since a bookmark is as long as
    // the index key and its size may differ. Key buffers can stay, as they depend on the record
    // size alone.
    SetBufListSize(0);
    try {
        SetBookmarkSize(cursor_->GetKeyLength());
        ComputeBufferLayout();
        oldValueBuffer_.assign(bufferSize_, 0);
        SetBufListSize(BufferCount() + 1);
    } catch (...) {
        // Without buffers the dataset cannot stay open.
        SetState(platform::dsInactive);
        CloseCursor();
        throw;
    }
    // The window is left empty; fetching rows again is up to the caller.
    ClearBuffers();
}

// ---- Saved filter state

void TKORVELDataSet::SaveFilterState() {
    // There is a single save slot, so a second save before RestoreFilterState would overwrite the
    // first.
    TSavedFilterState& saved = savedFilterState_;
    saved.filtered = Filtered();
    saved.filterSearch = filterSearch_;
    saved.text = Filter();
    saved.options = FilterOptions();
    saved.filterTime = filterTime_;
    // The handles stay on the cursor, inactive, until they are put back.
    if (saved.filtered || saved.filterSearch) DeactivateFilters();
    // Emptying the slots keeps ReplaceFilter from dropping the saved handles when other filters
    // are made meanwhile.
    saved.expressionFilter = std::exchange(expressionFilter_, nullptr);
    saved.callbackFilter = std::exchange(callbackFilter_, nullptr);
    filterSearch_ = false;
    filterTime_ = 0;
    // The base setters only store the values; this class's own would rebuild filters and move to
    // the first record.
    TDataSet::SetFiltered(false);
    TDataSet::SetFilterText({});
    TDataSet::SetFilterOptions({});
    for (int role = 0; role < 6; ++role) {
        saved.keys[role] = keyBuffers_[role];
        // A buffer that was never allocated is skipped, because InitKeyBuffer would write beyond
        // its end.
        if (!keyBuffers_[role].empty()) InitKeyBuffer(keyBuffers_[role]);
    }
    if (Active()) CancelRange();
}

bool TKORVELDataSet::ClearFilterState() {
    // Filtering goes off first, so the setters below find nothing live to rebuild.
    SetFiltered(false);
    SetFilterSearch(false);
    SetOnFilterRecord(nullptr);
    SetFilterText({});
    SetFilterOptions({});
    return CancelRange();
}

bool TKORVELDataSet::RestoreFilterState() {
    TSavedFilterState& saved = savedFilterState_;
    if (cursor_ != nullptr) {
        // Filters made meanwhile give way to the saved ones.
        if (Filtered() || filterSearch_) DeactivateFilters();
        for (TFilter** slot : {&expressionFilter_, &callbackFilter_}) {
            if (*slot != nullptr) cursor_->Filters().DropFilter(*slot);
            *slot = nullptr;
        }
    }
    expressionFilter_ = std::exchange(saved.expressionFilter, nullptr);
    callbackFilter_ = std::exchange(saved.callbackFilter, nullptr);
    filterSearch_ = saved.filterSearch;
    filterTime_ = saved.filterTime;
    TDataSet::SetFilterText(saved.text);
    TDataSet::SetFilterOptions(saved.options);
    TDataSet::SetFiltered(saved.filtered);
    if (cursor_ != nullptr && (saved.filtered || saved.filterSearch)) {
        CursorPosChanged();
        // The saved handles are switched on again as they are, without parsing the text anew.
        if (expressionFilter_ != nullptr) cursor_->Filters().ActivateFilter(expressionFilter_);
        if (callbackFilter_ != nullptr) cursor_->Filters().ActivateFilter(callbackFilter_);
    }
    for (int role = 0; role < 6; ++role) {
        if (saved.keys[role].empty()) continue;
        keyBuffers_[role] = std::move(saved.keys[role]);
    }
    // The applied copies are emptied, so the saved range is set again.
    if (!keyBuffers_[kKeyAppliedStart].empty()) {
        // The saved applied copies may equal the saved bounds although SaveFilterState cancelled
        // the range, and ApplyRange would then skip it.
        InitKeyBuffer(keyBuffers_[kKeyAppliedStart]);
        InitKeyBuffer(keyBuffers_[kKeyAppliedEnd]);
    }
    saved = {};
    return ApplyRange();
}

}  // namespace korvel::components
