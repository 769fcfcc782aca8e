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
    TKeptMatches* kept = nullptr;
    if (cursor.Table() != nullptr && cursor.GetBlobFieldCount() == 0) {
        if (!inner.KeptMatches) inner.KeptMatches = std::make_unique<TKeptMatches>();
        kept = inner.KeptMatches.get();
    }
    return std::unique_ptr<TInnerIndexProbe>(new TInnerIndexProbe(inner, filter, kept));
}

namespace {

// Bounds of what is kept: matches of more records are read each time; past the bytes of images what
// is kept is dropped and kept anew from the values met next.
constexpr size_t kMaxKeptRecords = 64;
constexpr size_t kMaxKeptBytes = size_t{1} << 20;

// The kept matches' key of the constant's present value, written into key (reused, so that a look-up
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

void TInnerIndexProbe::CheckKept() {
    const TDataTable& table = *inner_.Cursor->Table();
    int32_t fieldNumber = 0;
    bool caseInsensitive = false;
    filter_.EqualityColumn(fieldNumber, caseInsensitive);
    TKeptMatches& kept = *kept_;
    if (kept.dataVersion == table.DataContentVersion() && kept.indexVersion == table.IndexContentVersion() &&
        kept.fieldNumber == fieldNumber && kept.caseInsensitive == caseInsensitive) {
        return;
    }
    kept.Clear();
    kept.dataVersion = table.DataContentVersion();
    kept.indexVersion = table.IndexContentVersion();
    kept.fieldNumber = fieldNumber;
    kept.caseInsensitive = caseInsensitive;
}

void TInnerIndexProbe::Probe() {
    next_ = 0;
    rows_ = nullptr;
    const TExpToken* constant = kept_ != nullptr ? filter_.EqualityConstant() : nullptr;
    if (constant != nullptr) {
        CheckKept();
        ValueKey(*constant, key_);
        if (const auto found = kept_->rows.find(key_); found != kept_->rows.end()) {
            rows_ = &found->second;
            return;
        }
    }
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
    if (constant == nullptr || allRecords_ || candidates_.size() > kMaxKeptRecords) return;

    // Few candidates: read and tested at once, and kept unless the table changed while they were read
    // (the reads take the table's lock, and with it a change another process made).
    const uint64_t dataVersion = kept_->dataVersion;
    const uint64_t indexVersion = kept_->indexVersion;
    const size_t length = inner_.RecordBuffer.size();
    read_.records.clear();
    read_.images.clear();
    for (const int32_t number : candidates_) {
        if (!LoadMatch(number)) continue;
        read_.records.push_back(number);
        read_.images.insert(read_.images.end(), inner_.RecordBuffer.begin(),
                            inner_.RecordBuffer.begin() + static_cast<ptrdiff_t>(length));
    }
    rows_ = &read_;
    CheckKept();
    if (kept_->dataVersion != dataVersion || kept_->indexVersion != indexVersion) return;
    if (kept_->bytes + read_.images.size() > kMaxKeptBytes) kept_->Clear();
    kept_->bytes += read_.images.size();
    rows_ = &(kept_->rows[key_] = read_);
}

void TInnerIndexProbe::Rewind(bool forward) {
    if (forward) {
        next_ = 0;
    } else {
        next_ = rows_ != nullptr ? rows_->records.size() : allRecords_ ? allocated_ : candidates_.size();
    }
}

bool TInnerIndexProbe::LoadMatch(int32_t number) {
    TDataCursor& cursor = *inner_.Cursor;
    if (static_cast<uint32_t>(number) > cursor.GetAllocatedRecords()) return false;
    cursor.LoadRecordByNumber(number, false);
    const uint8_t* image = cursor.GetCurrentRecordData();
    if (TDataCursor::GetRecordBufferStatus(image) != 0) return false;
    if (!filter_.CheckRecord(number, image)) return false;
    std::memcpy(inner_.RecordBuffer.data(), image,
                std::min<size_t>(inner_.RecordBuffer.size(), cursor.GetRecordLength()));
    return true;
}

bool TInnerIndexProbe::Step(bool forward) {
    if (rows_ != nullptr) {
        if (forward ? next_ >= rows_->records.size() : next_ == 0) return false;
        const size_t at = forward ? next_++ : --next_;
        const size_t length = inner_.RecordBuffer.size();
        std::memcpy(inner_.RecordBuffer.data(), rows_->images.data() + at * length, length);
        current_ = rows_->records[at];
        return true;
    }
    const size_t count = allRecords_ ? allocated_ : candidates_.size();
    while (forward ? next_ < count : next_ > 0) {
        const size_t at = forward ? next_++ : --next_;
        const int32_t number = allRecords_ ? static_cast<int32_t>(at + 1) : candidates_[at];
        if (!LoadMatch(number)) continue;
        current_ = number;
        return true;
    }
    return false;
}

}  // namespace korvel
