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
    whole_ = false;
    const TExpToken* constant = kept_ != nullptr ? filter_.EqualityConstant() : nullptr;
    if (constant != nullptr) {
        CheckKept();
        ValueKey(*constant, key_);
        if (kept_->Find(key_, span_)) {
            whole_ = true;
            inRead_ = false;
            return;
        }
    }
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
    const size_t length = inner_.RecordBuffer.size();
    if (constant == nullptr || allRecords_ || !TKeptMatches::Keeps(key_.size(), candidates_.size(), length)) {
        return;
    }

    // Few candidates: read and tested at once, and kept unless the table changed while they were read
    // (the reads take the table's lock, and with it a change another process made).
    const uint64_t dataVersion = kept_->dataVersion;
    const uint64_t indexVersion = kept_->indexVersion;
    readRecords_.clear();
    readImages_.clear();
    for (const int32_t number : candidates_) {
        if (!LoadMatch(number)) continue;
        readRecords_.push_back(number);
        readImages_.insert(readImages_.end(), inner_.RecordBuffer.begin(),
                           inner_.RecordBuffer.begin() + static_cast<ptrdiff_t>(length));
    }
    whole_ = true;
    inRead_ = true;
    span_ = {0, static_cast<uint32_t>(readRecords_.size())};
    CheckKept();
    if (kept_->dataVersion != dataVersion || kept_->indexVersion != indexVersion) return;
    span_ = kept_->Add(key_, readRecords_.data(), readImages_.data(), span_.count, length);
    inRead_ = false;
}

void TInnerIndexProbe::Rewind(bool forward) {
    if (forward) {
        next_ = 0;
    } else {
        next_ = whole_ ? span_.count : allRecords_ ? allocated_ : candidates_.size();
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
    if (whole_) {
        if (forward ? next_ >= span_.count : next_ == 0) return false;
        const size_t at = span_.first + (forward ? next_++ : --next_);
        const size_t length = inner_.RecordBuffer.size();
        const uint8_t* images = inRead_ ? readImages_.data() : kept_->Images();
        std::memcpy(inner_.RecordBuffer.data(), images + at * length, length);
        current_ = inRead_ ? readRecords_[at] : kept_->Records()[at];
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
