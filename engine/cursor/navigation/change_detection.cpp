// The cursor's side of the table locks that tell it about other writers.

#include "engine/cursor/core/data_cursor.h"

namespace korvel {

bool TDataCursor::CheckTableChanged() {
    if (table_ == nullptr || options_.Exclusive || readOnlyFiles_ || writeLocked_) return false;
    return table_->ReadLockTable();
}

void TDataCursor::EndOperation() {
    if (table_ == nullptr || options_.Exclusive || readOnlyFiles_) return;
    table_->ReadUnlockTable();
}

}  // namespace korvel
