#include "engine/sql/join/inner_index_probe.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/sql/query/source_table.h"

namespace korvel {

std::unique_ptr<TInnerIndexProbe> TInnerIndexProbe::Build(TSourceTable& inner, TFilter& filter) {
    TDataCursor& cursor = *inner.Cursor;
    if (filter.IsCallback() || !filter.IsIndexedEquality()) return nullptr;
    if (cursor.HasActiveFilter() || cursor.RangeActive()) return nullptr;
    if (inner.RecordBuffer.empty()) inner.AllocRecordBuffer();
    return std::unique_ptr<TInnerIndexProbe>(new TInnerIndexProbe(inner, filter));
}

void TInnerIndexProbe::Probe() {
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
    next_ = 0;
}

void TInnerIndexProbe::Rewind(bool forward) {
    next_ = forward ? 0 : (allRecords_ ? allocated_ : candidates_.size());
}

bool TInnerIndexProbe::Step(bool forward) {
    TDataCursor& cursor = *inner_.Cursor;
    const size_t count = allRecords_ ? allocated_ : candidates_.size();
    while (forward ? next_ < count : next_ > 0) {
        const size_t at = forward ? next_++ : --next_;
        const int32_t number = allRecords_ ? static_cast<int32_t>(at + 1) : candidates_[at];
        if (static_cast<uint32_t>(number) > cursor.GetAllocatedRecords()) continue;
        cursor.LoadRecordByNumber(number, false);
        const uint8_t* image = cursor.GetCurrentRecordData();
        if (TDataCursor::GetRecordBufferStatus(image) != 0) continue;
        if (!filter_.CheckRecord(number, image)) continue;
        std::memcpy(inner_.RecordBuffer.data(), image,
                    std::min<size_t>(inner_.RecordBuffer.size(), cursor.GetRecordLength()));
        current_ = number;
        return true;
    }
    return false;
}

}  // namespace korvel
