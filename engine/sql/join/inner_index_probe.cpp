#include "engine/sql/join/inner_index_probe.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/data_cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/execution/row_stepping.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

std::unique_ptr<TInnerIndexProbe> TInnerIndexProbe::Build(TSourceTable& inner, TFilter& filter) {
    TDataCursor& cursor = *inner.Cursor;
    if (filter.IsCallback() || !filter.IsIndexedEquality()) return nullptr;
    if (cursor.HasActiveFilter() || cursor.RangeActive()) return nullptr;
    if (inner.RecordBuffer.empty()) inner.AllocRecordBuffer();
    const bool keeps = cursor.Table() != nullptr && cursor.GetBlobFieldCount() == 0;
    return std::unique_ptr<TInnerIndexProbe>(new TInnerIndexProbe(inner, filter, keeps));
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

TKeptMatches& TInnerIndexProbe::Kept() {
    TDataTable& table = *inner_.Cursor->Table();
    // The store found last time serves while the table's memo is the same object in the same state: a
    // new memo, a store made or dropped for any column of the table, each gives a new generation.
    if (keptStore_ == nullptr || keptTable_ != &table || table.Memo().get() != keptMemo_ ||
        keptMemo_->Generation() != keptGeneration_) {
        int32_t fieldNumber = 0;
        bool caseInsensitive = false;
        filter_.EqualityColumn(fieldNumber, caseInsensitive);
        keptStore_ = &TTableKeptMatches::Of(table, fieldNumber, caseInsensitive);
        keptTable_ = &table;
        keptMemo_ = TTableKeptMatches::Find(table);
        keptGeneration_ = keptMemo_->Generation();
    }
    TKeptMatches& kept = *keptStore_;
    if (kept.dataVersion != table.DataContentVersion() || kept.indexVersion != table.IndexContentVersion()) {
        kept.Clear();
        kept.dataVersion = table.DataContentVersion();
        kept.indexVersion = table.IndexContentVersion();
    }
    return kept;
}

void TInnerIndexProbe::RefoldFilter() { filter_.RefoldConstants(nullptr, &FetchSourceColumn, &inner_.Query); }

bool TInnerIndexProbe::OuterValueKey(const TExpToken& constant, std::string& key) {
    if (!outerChecked_) {
        outerChecked_ = true;
        // A column of a source table, read by TDataCursor::ReadColumnValue from the table's row
        // (FetchSourceColumn); RecordID, RecordHash and BLOBs are read otherwise.
        const TExpToken* source = constant.SourceExpression();
        auto* table = source != nullptr && source->TokenClass == kTokenColumn
                          ? dynamic_cast<TSourceTable*>(source->Source)
                          : nullptr;
        if (table != nullptr && table != &inner_ && static_cast<int16_t>(source->FieldNumber) > 0 &&
            source->Type != kFieldTypeBlob) {
            outerColumn_ = source;
            outerTable_ = table;
        }
    }
    if (outerColumn_ == nullptr) return false;
    // The refold keeps the value as read when its type is the constant's (a text and a boolean keep
    // theirs whatever the constant's was): a value of another type would be converted.
    const uint8_t type = outerColumn_->Type;
    if (type != constant.Type && type != kFieldTypeString && type != kFieldTypeBoolean && constant.Type != 0)
        return false;
    const uint8_t* row = SourceRecord(inner_.Query, *outerTable_);
    if (row == nullptr) return false;
    const TFieldDescriptorBlock& field =
        outerTable_->Cursor->GetTableFieldDef(static_cast<int16_t>(outerColumn_->FieldNumber));
    if (field.Type() != type) return false;
    // The field's null byte, then its value (TFieldAccess::ReadFieldValue).
    const uint8_t* area = row + field.Offset();
    const bool isNull = area[0] == 0;
    // The text up to its first zero, with a terminating zero; any other value whole.
    const auto* value = reinterpret_cast<const char*>(area + 1);
    const bool text = type == kFieldTypeString;
    const size_t size = isNull ? 0 : text ? strnlen(value, field.PhysicalSize()) : field.PhysicalSize();
    key.resize(2 + size + (!isNull && text ? 1 : 0));
    char* out = key.data();
    out[0] = static_cast<char>(type);
    out[1] = isNull ? '\1' : '\0';
    if (isNull) return true;
    std::memcpy(out + 2, value, size);
    if (text) out[2 + size] = '\0';
    return true;
}

void TInnerIndexProbe::Probe() {
    next_ = 0;
    const size_t length = inner_.RecordBuffer.size();
    const TExpToken* constant = keeps_ ? filter_.EqualityConstant() : nullptr;
    if (constant == nullptr) {
        RefoldFilter();
        whole_ = false;
    } else {
        TKeptMatches& kept = Kept();
        const bool fromColumn = OuterValueKey(*constant, probeKey_);
        if (!fromColumn) {
            RefoldFilter();
            ValueKey(*constant, probeKey_);
        }
        // The value of the outer row before (a NULL key on every row, entries of one store in a row): its
        // matches, still true for the table's present caches, serve again as they are.
        if (whole_ && wholeVersions_ && probeKey_ == key_ && kept.dataVersion == wholeDataVersion_ &&
            kept.indexVersion == wholeIndexVersion_) {
            return;
        }
        key_.swap(probeKey_);
        whole_ = false;
        wholeVersions_ = false;
        TKeptSpan span;
        if (kept.Find(key_, span)) {
            // Copied out: another probe of the table may drop what the store holds before this one has
            // stepped through its matches.
            whole_ = true;
            wholeRecords_.assign(span.records, span.records + span.count);
            wholeImages_.assign(span.images, span.images + span.count * length);
            NoteWholeVersions(kept);
            return;
        }
        if (fromColumn) {
            // The index and the record test read the constant itself.
            RefoldFilter();
            ValueKey(*constant, probeKey_);
            if (probeKey_ != key_) {
                // Not the key the column's bytes gave: the constant is evaluated for every row from now on.
                outerColumn_ = nullptr;
                Probe();
                return;
            }
        }
    }
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->GetAllocatedRecords() : 0;
    if (constant == nullptr || allRecords_ || !TKeptMatches::Keeps(key_.size(), candidates_.size(), length)) {
        return;
    }

    // Few candidates: read and tested at once, and kept unless the table changed while they were read
    // (the reads take the table's lock, and with it a change another process made).
    const TDataTable& table = *inner_.Cursor->Table();
    const uint64_t dataVersion = table.DataContentVersion();
    const uint64_t indexVersion = table.IndexContentVersion();
    wholeRecords_.clear();
    wholeImages_.clear();
    for (const int32_t number : candidates_) {
        if (!LoadMatch(number)) continue;
        wholeRecords_.push_back(number);
        wholeImages_.insert(wholeImages_.end(), inner_.RecordBuffer.begin(),
                            inner_.RecordBuffer.begin() + static_cast<ptrdiff_t>(length));
    }
    whole_ = true;
    TKeptMatches& kept = Kept();
    if (kept.dataVersion != dataVersion || kept.indexVersion != indexVersion) return;
    NoteWholeVersions(kept);
    kept.Add(key_, wholeRecords_.data(), wholeImages_.data(), static_cast<uint32_t>(wholeRecords_.size()),
             length);
}

void TInnerIndexProbe::NoteWholeVersions(const TKeptMatches& kept) {
    wholeVersions_ = true;
    wholeDataVersion_ = kept.dataVersion;
    wholeIndexVersion_ = kept.indexVersion;
}

void TInnerIndexProbe::Rewind(bool forward) {
    if (forward) {
        next_ = 0;
    } else {
        next_ = whole_ ? wholeRecords_.size() : allRecords_ ? allocated_ : candidates_.size();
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
        if (forward ? next_ >= wholeRecords_.size() : next_ == 0) return false;
        const size_t at = forward ? next_++ : --next_;
        const size_t length = inner_.RecordBuffer.size();
        std::memcpy(inner_.RecordBuffer.data(), wholeImages_.data() + at * length, length);
        current_ = wholeRecords_[at];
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
