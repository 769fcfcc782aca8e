#include "engine/components/table/korvel_table.h"

#include <memory>

#include "engine/components/session/korvel_database.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

TKORVELTable::TKORVELTable() {
    masterLink_->OnMasterChange = [this] { MasterChanged(); };
    masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TKORVELTable::~TKORVELTable() {
    Close();
    masterLink_->SetDataSource(nullptr);
}

void TKORVELTable::SetTableName(const std::string& value) {
    if (value == tableName_) return;
    CheckInactive();
    tableName_ = value;
    DataEvent(platform::dePropertyChange);
}

void TKORVELTable::SetExclusive(bool value) {
    if (value == exclusive_) return;
    CheckInactive();
    exclusive_ = value;
}

void TKORVELTable::SetReadOnly(bool value) {
    if (value == readOnly_) return;
    CheckInactive();
    readOnly_ = value;
}

void TKORVELTable::SetIndexName(const std::string& value) {
    if (value == indexName_) return;
    CheckInactive();
    indexName_ = value;
}

TDataCursor* TKORVELTable::CreateCursor() {
    if (tableName_.empty()) platform::DatabaseError("Missing table name");
    auto cursor = std::make_unique<TDataCursor>(*Database()->CoreDirectory());
    cursor->SetTableName(tableName_);
    cursor->Options().Exclusive = exclusive_;
    cursor->Options().ReadOnly = readOnly_;
    cursor->OpenCursor();
    readOnly_ = cursor->Options().ReadOnly;
    if (!indexName_.empty()) cursor->SetIndexByName(indexName_);
    return cursor.release();
}

// ---- Master and detail

void TKORVELTable::SetMasterSource(platform::TDataSource* source) {
    if (source == MasterSource()) return;
    if (source != nullptr && IsLinkedTo(source))
        platform::DatabaseError("Circular data links are not allowed");
    masterLink_->SetDataSource(source);
}

void TKORVELTable::SetMasterFields(const std::string& names) { masterLink_->SetFieldNames(names); }

bool TKORVELTable::Linked() const { return masterLink_->Active() && !masterLink_->Fields().empty(); }

void TKORVELTable::PrepareCursor() {
    if (!Linked()) return;
    SetLinkRanges(masterLink_->Fields());
    TKORVELDataSet::ApplyRange();
}

void TKORVELTable::MasterChanged() {
    if (!Active()) return;
    CheckBrowseMode();
    SetLinkRanges(masterLink_->Fields());
    ApplyRange();
}

void TKORVELTable::MasterDisabled() {
    if (Active()) CancelRange();
}

void TKORVELTable::ApplyRange() {
    CheckBrowseMode();
    if (TKORVELDataSet::ApplyRange()) First();
}

void TKORVELTable::CancelRange() {
    CheckBrowseMode();
    UpdateCursorPos();
    if (TKORVELDataSet::CancelRange()) Resync({});
}

void TKORVELTable::DoOnNewRecord() {
    if (Linked()) {
        const std::vector<platform::TField*>& master = masterLink_->Fields();
        for (size_t i = 0; i < master.size(); ++i) GetIndexField(static_cast<int>(i)).Assign(*master[i]);
    }
    TKORVELDBDataSet::DoOnNewRecord();
}

}  // namespace korvel::components
