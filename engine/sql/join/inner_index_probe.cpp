#include "engine/sql/join/inner_index_probe.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/database/data_table.h"

namespace korvel {

std::unique_ptr<TInnerIndexProbe> TInnerIndexProbe::Build(TSourceTable& inner, TFilter& filter) {
    TDataCursor& cursor = *inner.Cursor;
    if (filter.IsCallback() || !filter.IsIndexedEquality()) return nullptr;
    if (cursor.HasActiveFilter() || cursor.RangeActive()) return nullptr;
    if (inner.RecordBuffer.empty()) inner.AllocRecordBuffer();
    return std::unique_ptr<TInnerIndexProbe>(new TInnerIndexProbe(inner, filter));
}

namespace {

// Bounds of the kept lists: past them an outer value is looked up in the index each time, as without.
constexpr size_t kMaxKeptValues = 4096;
constexpr size_t kMaxKeptRecords = 64;

// The kept lists' key of the constant's present value, written into key (reused, so that a look-up
// allocates nothing once the key has grown to its size).
void ValueKey(const TExpToken& constant, std::string& key) {
    key.clear();
    key.push_back(static_cast<char>(constant.Type));
    key.push_back(constant.IsNull ? '\1' : '\0');
    if (!constant.IsNull) {
        const size_t size = static_cast<size_t>(std::clamp(constant.Size, 0, constant.BufferSize()));
        key.append(reinterpret_cast<const char*>(constant.Value()), size);
    }
}

}  // namespace

std::pair<uint32_t, uint32_t> TInnerIndexProbe::ChangeCounts() const {
    const TDataTable* table = inner_.Cursor->Table();
    if (table == nullptr) return {};
    return {table->GetDataChangeCount(), table->GetIndexChangeCount()};
}

void TInnerIndexProbe::Probe() {
    next_ = 0;
    const TExpToken* constant = filter_.EqualityConstant();
    if (constant == nullptr || inner_.Cursor->Table() == nullptr) {
        allRecords_ = !filter_.EqualityRecords(candidates_);
        allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
        return;
    }
    if (ChangeCounts() != keptCounts_) kept_.clear();
    ValueKey(*constant, key_);
    if (const auto found = kept_.find(key_); found != kept_.end()) {
        candidates_ = found->second;
        allRecords_ = false;
        return;
    }
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
    // The look-up took the table's lock and with it any change made meanwhile.
    const auto counts = ChangeCounts();
    if (counts != keptCounts_) {
        kept_.clear();
        keptCounts_ = counts;
    }
    if (!allRecords_ && candidates_.size() <= kMaxKeptRecords && kept_.size() < kMaxKeptValues) {
        kept_.emplace(key_, candidates_);
    }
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
