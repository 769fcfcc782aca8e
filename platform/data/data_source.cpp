/*
 * Passes a dataset's notices on to links and keeps each link's window of rows. A notice enters at
 * TDataSource::DataEvent, reaches the links through NotifyLinks and then the source's own
 * handlers; TDataLink::DataEvent corrects the window before it calls a virtual handler. State
 * travels apart from this: the source's UpdateState caches it and the links derive active and
 * editing from that. Source and links hold plain pointers to each other, which SetDataSource and
 * the destructors keep in step.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"

namespace platform {

namespace {

bool IsEditingState(TDataSetState state) { return state == dsEdit || state == dsInsert || state == dsSetKey; }

}  // namespace

// ---- TDataSource

TDataSource::~TDataSource() {
    // Its links still hear that the dataset is gone; its own handlers no longer run.
    OnDataChange = nullptr;
    OnStateChange = nullptr;
    OnUpdateData = nullptr;
    SetDataSet(nullptr);
    // A link may outlive the source; with a stale pointer its destructor would call RemoveLink on
    // a destroyed object.
    for (TDataLink* link : links_) link->dataSource_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError("Circular data links are not allowed");
    if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
    UpdateState();
}

void TDataSource::SetEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit() {
    if (autoEdit_ && dataSet_ != nullptr && state_ == dsBrowse) dataSet_->Edit();
}

// The depth limit ends the walk if the masters form a circle that does not pass through this
// source. After 64 steps the answer is false.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    // Up the dataset's chain of masters: meeting this source closes a circle.
    for (int depth = 0; dataSet != nullptr && depth < 64; ++depth) {
        const TDataSource* master = dataSet->GetDataSource();
        if (master == nullptr) return false;
        if (master == this) return true;
        dataSet = master->dataSet_;
    }
    return false;
}

void TDataSource::UpdateState() {
    const TDataSetState state = enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive;
    if (state == state_) return;
    // Stored before the links are told, because TDataLink::UpdateState reads it back through
    // State().
    state_ = state;
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) link->UpdateState();
    if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
    // Handled before the inactive test below: this notice is how an inactive source learns that
    // its dataset has opened.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive) return;
    NotifyLinks(event, field, info);
    switch (event) {
        case deFieldChange:
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(*this);
            break;
        default:
            break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int info) {
    // A link may leave the source while it handles the notice.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        // An earlier handler may have removed or destroyed this link, so the copied pointer is
        // compared with the live list before it is used.
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->DataEvent(event, field, info);
    }
}

void TDataSource::AddLink(TDataLink* link) {
    links_.push_back(link);
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

// ---- TDataLink

TDataLink::~TDataLink() {
    // No handlers from here on: the subclass part is gone.
    if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
}

TDataSet* TDataLink::DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_) return;
    if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
    // Set before AddLink, which may resize the dataset's window and call this link's UpdateRange;
    // that finds the dataset through dataSource_.
    dataSource_ = dataSource;
    if (dataSource_ != nullptr) dataSource_->AddLink(this);
    UpdateState();
}

void TDataLink::UpdateState() {
    const TDataSet* dataSet = DataSet();
    SetActive(dataSource_ != nullptr && dataSource_->State() != dsInactive && dataSet != nullptr &&
              dataSet->Active());
    SetEditing(active_ && IsEditingState(dataSource_->State()));
}

void TDataLink::SetActive(bool value) {
    if (active_ == value) return;
    active_ = value;
    firstRecord_ = 0;
    if (value) UpdateRange();
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (editing_ == value) return;
    editing_ = value;
    EditingChanged();
}

void TDataLink::SetBufferCount(int count) {
    if (count < 1) count = 1;
    if (count == bufferCount_) return;
    bufferCount_ = count;
    TDataSet* dataSet = DataSet();
    if (dataSet != nullptr) dataSet->UpdateBufferCount();
    // The dataset updates its links' ranges when its own buffer count changes; this covers the
    // case where another link's larger count keeps it the same.
    if (active_) UpdateRange();
}

int TDataLink::ActiveRecord() const {
    if (!active_) return 0;
    return DataSet()->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int row) {
    if (!active_) return;
    DataSet()->SetActiveRecord(row + firstRecord_);
}

int TDataLink::RecordCount() const {
    if (!active_) return 0;
    // With 5 rows wanted, 8 records in the dataset's window and firstRecord_ at 5, the link has 3
    // rows filled.
    return std::max(0, std::min(bufferCount_, DataSet()->WindowRecordCount() - firstRecord_));
}

bool TDataLink::Edit() {
    if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
    return editing_;
}

void TDataLink::SetReadOnly(bool value) {
    if (readOnly_ == value) return;
    readOnly_ = value;
    UpdateState();
}

void TDataLink::UpdateRecord() {
    // While set, field and record changes caused by the link's own writes in UpdateData are not
    // passed back to RecordChanged. The guard resets it even when UpdateData raises.
    updating_ = true;
    TOnExit done([this] { updating_ = false; });
    UpdateData();
}

void TDataLink::UpdateRange() {
    const TDataSet* dataSet = DataSet();
    if (dataSet == nullptr) return;
    const int active = dataSet->ActiveRecord();
    const int count = dataSet->WindowRecordCount();
    // With 5 rows, 10 records and record 7 active, the first row may lie from 3 to 5, so a
    // firstRecord_ of 0 becomes 3. The outer max below keeps the upper bound from falling under
    // the lower one, which std::clamp requires.
    const int minFirst = std::max(0, active - bufferCount_ + 1);
    // The window contains the active record and, where records allow, is full.
    const int maxFirst = std::max(minFirst, std::min(active, count - bufferCount_));
    firstRecord_ = std::clamp(firstRecord_, minFirst, maxFirst);
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
    if (!active_ && event != deUpdateState) return;
    switch (event) {
        case deFieldChange:
            if (!updating_) RecordChanged(field);
            break;
        case deRecordChange:
            if (!updating_) RecordChanged(nullptr);
            break;
        case deDataSetChange:
            UpdateRange();
            DataSetChanged();
            break;
        case deDataSetScroll:
            // lastShift_ tells how far the dataset's rows moved up. Subtracting it keeps the same
            // records in view: first row 3 with a shift of 2 becomes 1, and UpdateRange then
            // corrects it if the active record left the window.
            firstRecord_ -= DataSet()->lastShift_;
            UpdateRange();
            DataSetScrolled(info);
            break;
        case deLayoutChange:
            UpdateRange();
            LayoutChanged();
            break;
        case deUpdateRecord:
            UpdateRecord();
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deFocusControl:
            FocusControl(field);
            break;
        default:
            break;
    }
}

// ---- TMasterDataLink

void TMasterDataLink::SetFieldNames(std::string names) {
    if (names == fieldNames_) return;
    fieldNames_ = std::move(names);
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    // Cleared first, so that no pointers to the master's old fields remain when the link is
    // inactive or GetFieldList raises on a missing name.
    fields_.clear();
    if (Active()) fields_ = DataSet()->GetFieldList(fieldNames_);
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else {
        if (OnMasterDisable) OnMasterDisable();
    }
}

void TMasterDataLink::CheckBrowseMode() {
    // Finishes the detail's pending edit while the master still stands on the record it belongs
    // to.
    if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
    // A given field means an edit within the same master record; moves and refetches arrive here
    // with null.
    if (field != nullptr || !Active() || fields_.empty()) return;
    if (DataSource()->State() == dsSetKey) return;
    if (OnMasterChange) OnMasterChange();
}

}  // namespace platform
