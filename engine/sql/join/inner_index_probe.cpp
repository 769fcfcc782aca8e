#include "engine/sql/join/inner_index_probe.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/core/cursor_table_memo.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

std::unique_ptr<TInnerIndexProbe> TInnerIndexProbe::Build(TSourceTable& inner, TFilter& filter) {
    TDataCursor& cursor = *inner.Cursor;
    if (filter.IsCallback() || !filter.IsIndexedEquality()) return nullptr;
    if (cursor.Filters().HasActiveFilter() || cursor.RangeActive()) return nullptr;
    if (inner.RecordBuffer.empty()) inner.AllocRecordBuffer();
    const bool keeps = cursor.Table() != nullptr && cursor.Table()->GetBlobFieldCount() == 0;
    return std::unique_ptr<TInnerIndexProbe>(
        new TInnerIndexProbe(inner, filter, keeps ? filter.EqualityConstant() : nullptr));
}

namespace {

// The kept matches' key of the constant's present value, written into key.
template <typename TKey>
void ValueKey(const TExpToken& constant, TKey& key) {
    const size_t size =
        constant.IsNull ? 0 : static_cast<size_t>(std::clamp(constant.Size, 0, constant.BufferSize()));
    char* out = key.Resize(2 + size);
    out[0] = static_cast<char>(constant.Type);
    out[1] = constant.IsNull ? '\1' : '\0';
    if (size > 0) std::memcpy(out + 2, constant.Value(), size);
}

// The length of the text up to its first zero within size bytes (strnlen), eight bytes at a time: the
// outer values are mostly short codes, read once per outer row and join.
size_t TextLength(const char* text, size_t size) {
    size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + 8 <= size; at += 8) {
            uint64_t word;
            std::memcpy(&word, text + at, sizeof word);
            const uint64_t zeros = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
            if (zeros != 0) return at + static_cast<size_t>(std::countr_zero(zeros)) / 8;
        }
    }
    while (at < size && text[at] != 0) ++at;
    return at;
}

// Copies the first size bytes of a field of fieldSize bytes to out, which has room for at least 8 bytes
// and for size: up to 16 bytes as words read within the field (the bytes stored past size are the
// field's, and the caller's key ends before them), longer values by memcpy.
void CopyFieldBytes(char* out, const char* value, size_t size, size_t fieldSize) {
    if (fieldSize >= 8 && size <= 16) {
        uint64_t word;
        std::memcpy(&word, value, sizeof word);
        std::memcpy(out, &word, sizeof word);
        if (size > 8) {
            std::memcpy(&word, value + size - 8, sizeof word);
            std::memcpy(out + size - 8, &word, sizeof word);
        }
        return;
    }
    std::memcpy(out, value, size);
}

}  // namespace

inline TKeptMatches& TInnerIndexProbe::Kept() {
    TDataTable& table = *inner_.Cursor->Table();
    // The store found last time serves while the table's memo is the same object in the same state: a
    // new memo, a store made or dropped for any column of the table, each gives a new generation.
    if (keptStore_ != nullptr && keptTable_ == &table && TCursorTableMemo::Upper(table) == keptMemo_ &&
        keptMemo_->Generation() == keptGeneration_ && keptStore_->dataVersion == table.DataContentVersion() &&
        keptStore_->indexVersion == table.IndexContentVersion()) {
        return *keptStore_;
    }
    return KeptAnew(table);
}

TKeptMatches& TInnerIndexProbe::KeptAnew(TDataTable& table) {
    if (keptStore_ == nullptr || keptTable_ != &table || TCursorTableMemo::Upper(table) != keptMemo_ ||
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

void TInnerIndexProbe::FindOuterColumn(const TExpToken& constant) {
    outerChecked_ = true;
    // A column of a source table, read by TCursorFilters::ReadColumnValue from the table's row
    // (FetchSourceColumn); RecordID, RecordHash and BLOBs are read otherwise.
    const TExpToken* source = constant.SourceExpression();
    auto* table =
        source != nullptr && source->TokenClass == kTokenColumn ? AsSourceTable(source->Source) : nullptr;
    if (table == nullptr || table == &inner_ || static_cast<int16_t>(source->FieldNumber) <= 0 ||
        source->Type == kFieldTypeBlob) {
        return;
    }
    const TFieldDescriptorBlock& field =
        table->Cursor->Fields().GetTableFieldDef(static_cast<int16_t>(source->FieldNumber));
    // A field of another type than the column reads is converted as it is read.
    if (field.Type() != source->Type) return;
    outerColumn_ = source;
    outerTable_ = table;
    outerOffset_ = field.Offset();
    outerSize_ = field.PhysicalSize();
    outerText_ = field.Type() == kFieldTypeString;
    // Room for the key of any value of the field, and for the word CopyFieldBytes may store.
    const size_t room = 2 + std::max<size_t>(outerSize_, 8) + 1;
    for (TKey* key : {&key_, &probeKey_}) {
        if (key->bytes.size() < room) key->bytes.resize(room);
    }
}

inline bool TInnerIndexProbe::OuterValueKey(const TExpToken& constant, TKey& key) {
    if (!outerChecked_) FindOuterColumn(constant);
    if (outerColumn_ == nullptr) return false;
    // The refold keeps the value as read when its type is the constant's (a text and a boolean keep
    // theirs whatever the constant's was): a value of another type would be converted.
    const uint8_t type = outerColumn_->Type;
    if (type != constant.Type && type != kFieldTypeString && type != kFieldTypeBoolean && constant.Type != 0)
        return false;
    const uint8_t* row = outerTable_->RecordBuffer.empty() ? SourceRecord(inner_.Query, *outerTable_)
                                                           : outerTable_->RecordBuffer.data();
    if (row == nullptr) return false;
    // The field's null byte, then its value (TFieldAccess::ReadFieldValue).
    const uint8_t* area = row + outerOffset_;
    const bool isNull = area[0] == 0;
    // The text up to its first zero, with a terminating zero; any other value whole.
    const auto* value = reinterpret_cast<const char*>(area + 1);
    const size_t size = isNull ? 0 : outerText_ ? TextLength(value, outerSize_) : outerSize_;
    char* out = key.Resize(2 + size + (!isNull && outerText_ ? 1 : 0));
    out[0] = static_cast<char>(type);
    out[1] = isNull ? '\1' : '\0';
    if (isNull) return true;
    CopyFieldBytes(out + 2, value, size, outerSize_);
    if (outerText_) out[2 + size] = '\0';
    return true;
}

void TInnerIndexProbe::Probe() {
    next_ = 0;
    const size_t length = inner_.RecordBuffer.size();
    const TExpToken* constant = constant_;
    if (constant == nullptr) {
        RefoldFilter();
        whole_ = false;
    } else {
        const bool fromColumn = OuterValueKey(*constant, probeKey_);
        if (!fromColumn) {
            RefoldFilter();
            ValueKey(*constant, probeKey_);
        }
        // The value of the outer row before (a NULL key on every row, entries of one store in a row): its
        // matches, still true for the table's present caches, serve again as they are.
        if (whole_ && wholeVersions_ && probeKey_ == key_) {
            const TDataTable& table = *inner_.Cursor->Table();
            if (table.DataContentVersion() == wholeDataVersion_ &&
                table.IndexContentVersion() == wholeIndexVersion_) {
                return;
            }
        }
        TKeptMatches& kept = Kept();
        std::swap(key_.bytes, probeKey_.bytes);
        std::swap(key_.size, probeKey_.size);
        whole_ = false;
        wholeVersions_ = false;
        TKeptSpan span;
        if (kept.Find(key_.View(), span)) {
            // Copied out: another probe of the table may drop what the store holds before this one has
            // stepped through its matches.
            // The vectors only grow: the count says how many of their entries are this value's.
            whole_ = true;
            wholeCount_ = span.count;
            if (wholeRecords_.size() < span.count) wholeRecords_.resize(span.count);
            if (wholeImages_.size() < span.count * length) wholeImages_.resize(span.count * length);
            if (span.count > 0) {
                std::memcpy(wholeRecords_.data(), span.records, span.count * sizeof(int32_t));
                std::memcpy(wholeImages_.data(), span.images, span.count * length);
            }
            NoteWholeVersions(kept);
            return;
        }
        if (fromColumn) {
            // The index and the record test read the constant itself.
            RefoldFilter();
            ValueKey(*constant, probeKey_);
            if (!(probeKey_ == key_)) {
                // Not the key the column's bytes gave: the constant is evaluated for every row from now on.
                outerColumn_ = nullptr;
                Probe();
                return;
            }
        }
    }
    allRecords_ = !filter_.EqualityRecords(candidates_);
    allocated_ = allRecords_ ? inner_.Cursor->Table()->GetAllocatedRecords() : 0;
    if (constant == nullptr || allRecords_ || !TKeptMatches::Keeps(key_.size, candidates_.size(), length)) {
        return;
    }

    // Few candidates: read and tested at once, and kept unless the table changed while they were read
    // (the reads take the table's lock, and with it a change another process made).
    const TDataTable& table = *inner_.Cursor->Table();
    const TContentVersion dataVersion = table.DataContentVersion();
    const TContentVersion indexVersion = table.IndexContentVersion();
    wholeRecords_.clear();
    wholeImages_.clear();
    for (const int32_t number : candidates_) {
        if (!LoadMatch(number)) continue;
        wholeRecords_.push_back(number);
        wholeImages_.insert(wholeImages_.end(), inner_.RecordBuffer.begin(),
                            inner_.RecordBuffer.begin() + static_cast<ptrdiff_t>(length));
    }
    whole_ = true;
    wholeCount_ = wholeRecords_.size();
    TKeptMatches& kept = Kept();
    if (kept.dataVersion != dataVersion || kept.indexVersion != indexVersion) return;
    NoteWholeVersions(kept);
    kept.Add(key_.View(), wholeRecords_.data(), wholeImages_.data(), static_cast<uint32_t>(wholeCount_),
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
        next_ = CandidateEnd();
    }
}

bool TInnerIndexProbe::LoadMatch(int32_t number) {
    TDataCursor& cursor = *inner_.Cursor;
    if (static_cast<uint32_t>(number) > cursor.Table()->GetAllocatedRecords()) return false;
    cursor.Navigation().LoadRecordByNumber(number, false);
    const uint8_t* image = cursor.GetCurrentRecordData();
    if (TDataCursor::GetRecordBufferStatus(image) != 0) return false;
    if (!filter_.CheckRecord(number, image)) return false;
    std::memcpy(inner_.RecordBuffer.data(), image,
                std::min<size_t>(inner_.RecordBuffer.size(), cursor.Table()->GetRecordLength()));
    return true;
}

bool TInnerIndexProbe::Step(bool forward) {
    if (whole_) {
        if (forward ? next_ >= wholeCount_ : next_ == 0) return false;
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
