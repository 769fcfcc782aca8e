#include "engine/sql/join/inner_row_hash.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// The groups of types whose values the equality compares with each other by value. Values of
// different families (a date against a timestamp, a boolean against a number) have no common key.
enum class TKeyFamily { kNone, kNumber, kText, kDate, kTime, kTimestamp };

TKeyFamily FamilyOf(uint8_t type) {
    switch (type) {
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeWord:
        case kFieldTypeLargeInt:
        case kFieldTypeFloat:
            return TKeyFamily::kNumber;
        case kFieldTypeString:
            return TKeyFamily::kText;
        case kFieldTypeDate:
            return TKeyFamily::kDate;
        case kFieldTypeTime:
            return TKeyFamily::kTime;
        case kFieldTypeTimestamp:
            return TKeyFamily::kTimestamp;
        default:
            return TKeyFamily::kNone;
    }
}

void AppendDouble(std::string& key, double value) {
    // Zero has two signs but one value.
    if (value == 0) value = 0;
    uint8_t bytes[8];
    PutF64(bytes, value);
    key.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The equality between an inner column and a constant folded from the outer row that stands at the
// top of the AND chain: the join's own comparison, which every joined row must satisfy.
bool FindEquality(TExpToken* node, TExpToken*& column, TExpToken*& value) {
    if (node == nullptr) return false;
    if (IsAndOrNode(*node)) {
        return node->Code == kOpAnd && (FindEquality(node->FirstOperand(), column, value) ||
                                        FindEquality(node->SecondOperand(), column, value));
    }
    if ((node->TokenClass != kTokenBinary && node->TokenClass != kTokenCompare) || node->Code != kOpEqual ||
        node->PartialLength != 0) {
        return false;
    }
    TExpToken* first = node->FirstOperand();
    TExpToken* second = node->SecondOperand();
    if (first == nullptr || second == nullptr || first->TokenClass != kTokenColumn ||
        second->TokenClass != kTokenConstant || FamilyOf(first->Type) == TKeyFamily::kNone) {
        return false;
    }
    // Only a constant computed again for every outer row makes the join; one of the filter alone
    // selects the same rows for every outer row.
    const TExpToken* source = second->SourceExpression();
    if (source == nullptr || !ReferencesColumn(source)) return false;
    column = first;
    value = second;
    return true;
}

}  // namespace

TInnerRowHash::TInnerRowHash(TSourceTable& inner, TFilter& filter, TExpToken& column, TExpToken& value)
    : inner_(inner), filter_(filter), column_(column), value_(value) {}

std::unique_ptr<TInnerRowHash> TInnerRowHash::Build(TSourceTable& inner, TFilter& filter) {
    if (filter.OptimizeLevel() != 0 || filter.IsCallback()) return nullptr;
    TExpToken* column = nullptr;
    TExpToken* value = nullptr;
    if (!FindEquality(filter.Expression(), column, value)) return nullptr;
    // Texts compared on a locale can be equal with different bytes in ways no simple key follows.
    if (FamilyOf(column->Type) == TKeyFamily::kText && inner.Cursor->GetTableLocale() != 0) return nullptr;
    std::unique_ptr<TInnerRowHash> hash(new TInnerRowHash(inner, filter, *column, *value));
    if (!hash->Load()) return nullptr;
    return hash;
}

bool TInnerRowHash::Load() {
    TDataCursor& cursor = *inner_.Cursor;
    if (inner_.RecordBuffer.empty()) inner_.AllocRecordBuffer();
    rowSize_ = inner_.RecordBuffer.size();
    std::vector<uint8_t> row(rowSize_, 0);
    // Record order, over the records the cursor's other filters let through.
    cursor.Navigation().SwitchIndex(kRecordOrder);
    cursor.Navigation().GotoFirst();
    std::string key;
    while (cursor.Navigation().GetNextRecord(row.data()) == 0) {
        if (row[0] != 0) continue;
        if (rows_.size() + rowSize_ > kMaxHashBytes) return false;
        const auto position = static_cast<uint32_t>(numbers_.size());
        rows_.insert(rows_.end(), row.begin(), row.end());
        numbers_.push_back(cursor.GetCurrentPhysicalRecord());
        TCursorFilters::FetchColumnValue(&cursor.Filters(), row.data(), column_);
        if (KeyOf(column_, key)) {
            groups_[key].push_back(position);
        } else {
            nullRows_.push_back(position);
        }
    }
    return true;
}

bool TInnerRowHash::KeyOf(const TExpToken& token, std::string& key) const {
    key.clear();
    const TKeyFamily family = FamilyOf(column_.Type);
    if (token.IsNull || FamilyOf(token.Type) != family) return false;
    const uint8_t* bytes = token.Value();
    switch (token.Type) {
        case kFieldTypeSmallInt:
            AppendDouble(key, GetI16(bytes));
            break;
        case kFieldTypeWord:
            AppendDouble(key, GetU16(bytes));
            break;
        case kFieldTypeInteger:
            AppendDouble(key, GetI32(bytes));
            break;
        case kFieldTypeLargeInt:
            AppendDouble(key, static_cast<double>(GetI64(bytes)));
            break;
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            AppendDouble(key, GetF64(bytes));
            break;
        case kFieldTypeDate:
        case kFieldTypeTime:
            AppendDouble(key, GetI32(bytes));
            break;
        case kFieldTypeString: {
            // Upper-cased, so that one key serves the case-sensitive and the case-insensitive compare.
            const auto* text = reinterpret_cast<const char*>(bytes);
            const size_t limit = static_cast<size_t>(std::max(token.BufferSize(), 0));
            const void* end = std::memchr(text, 0, limit);
            key.assign(text,
                       end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit);
            UpperCaseOnLocale(0, key);
            break;
        }
        default:
            return false;
    }
    return true;
}

void TInnerRowHash::Probe() {
    filter_.RefoldConstants(nullptr, &FetchSourceColumn, &inner_.Query);
    allRows_ = false;
    candidates_.clear();
    next_ = 0;
    const bool text = FamilyOf(column_.Type) == TKeyFamily::kText;
    const std::vector<uint32_t>* group = nullptr;
    bool withNulls = false;
    if (value_.IsNull) {
        // NULL equals NULL, and a NULL text equals the empty one.
        withNulls = true;
        if (text) key_.clear();
    } else if (!KeyOf(value_, key_)) {
        // A value of another type family: every row is tested.
        allRows_ = true;
        return;
    } else {
        withNulls = text && key_.empty();
    }
    if (!value_.IsNull || text) {
        const auto found = groups_.find(key_);
        if (found != groups_.end()) group = &found->second;
    }
    static const std::vector<uint32_t> kNone;
    const std::vector<uint32_t>& rows = group != nullptr ? *group : kNone;
    const std::vector<uint32_t>& nulls = withNulls ? nullRows_ : kNone;
    candidates_.resize(rows.size() + nulls.size());
    std::merge(rows.begin(), rows.end(), nulls.begin(), nulls.end(), candidates_.begin());
}

void TInnerRowHash::Rewind(bool forward) {
    next_ = forward ? 0 : (allRows_ ? numbers_.size() : candidates_.size());
}

bool TInnerRowHash::Step(bool forward) {
    const size_t count = allRows_ ? numbers_.size() : candidates_.size();
    while (forward ? next_ < count : next_ > 0) {
        const size_t at = forward ? next_++ : --next_;
        const uint32_t position = allRows_ ? static_cast<uint32_t>(at) : candidates_[at];
        const uint8_t* image = rows_.data() + static_cast<size_t>(position) * rowSize_;
        if (!filter_.CheckRecord(numbers_[position], image)) continue;
        std::memcpy(inner_.RecordBuffer.data(), image, rowSize_);
        current_ = numbers_[position];
        return true;
    }
    return false;
}

}  // namespace korvel
