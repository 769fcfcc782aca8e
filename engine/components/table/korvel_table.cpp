#include "engine/components/table/korvel_table.h"

#include <memory>

#include "engine/components/session/korvel_database.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

TKORVELTable::~TKORVELTable() { Close(); }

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

}  // namespace korvel::components
