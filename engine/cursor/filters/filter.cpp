// TFilter: a filter's bitmap built from its expression tree.
//
// Nodes the optimiser marked (level 1 or 2) are answered from index ranges
// where they compare a column with constants; AND hands the candidates left
// by its first operand to its second, OR unites bitmaps only when both sides
// are answered wholly by indexes, NOT inverts and drops the deleted records.
// Everything else is tested record by record, and only the candidates are
// tested under an AND. The answer is always the one the record-by-record
// evaluation gives: where a range cannot say the same (a constant without a
// key form, no serving index), the node is tested on the records instead.

#include "engine/cursor/filters/filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/changes/text_index.h"
#include "engine/cursor/core/active_index_guard.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/filters/filter_upkeep.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

// The column a condition reads: the operand itself, or the one column inside
// UPPER or LOWER (which makes the condition case-insensitive).
const TExpToken* ConditionColumn(const TExpToken* operand, bool& caseFolded) {
    caseFolded = false;
    if (operand == nullptr) return nullptr;
    if (operand->TokenClass == kTokenColumn) return operand;
    if (IsCaseFoldedColumn(operand)) {
        caseFolded = true;
        return operand->GetArgument(0);
    }
    return nullptr;
}

bool IsNullConstant(const TExpToken* constant) { return constant == nullptr || constant->IsNull; }

}  // namespace

TFilter::TFilter(TCursorFilters& filters, TFilterCallback callback, void* callbackData,
                 const TFilterBuildOptions& options, std::unique_ptr<TExpToken> ownedExpression,
                 TExpToken* expression)
    : cursor_(filters.Cursor()),
      filters_(filters),
      ownedExpression_(std::move(ownedExpression)),
      expression_(expression),
      callbackData_(callbackData),
      callback_(expression == nullptr ? callback : nullptr),
      afterEarlierFilters_(options.AfterEarlierFilters) {
    if (expression_ == nullptr) return;
    optimizeLevel_ = options.Leveled && !options.EstimateCosts
                         ? expression_->OptimizeLevel
                         : TFilterOptimizer(filters_).Optimize(*expression_, options.EstimateCosts);
}

TFilter::~TFilter() = default;

void TFilter::Evaluate(TFilterMode mode) {
    if (expression_ == nullptr) {
        optimizeLevel_ = 0;
        filters_.Upkeep().EvaluateRecordsToBitmap(bitmap_, nullptr, callback_, callbackData_, mode);
        return;
    }
    EvaluateToBitmap(bitmap_, *expression_, mode == TFilterMode::kCandidates ? kOpAnd : 0);
}

bool TFilter::CheckRecord(int32_t recordNumber, const uint8_t* record) {
    bitmap_.SetRecordCount(static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords()));
    bitmap_.SetRecord(recordNumber);
    try {
        return filters_.Upkeep().EvaluateFilterRecord(record, recordNumber, callback_, callbackData_,
                                                      expression_, bitmap_);
    } catch (const EKORVELEngineError& error) {
        // The record changed or went while it was tested: it is not shown.
        if (error.ErrorCode() != kErrRecordChanged) throw;
        bitmap_.ClearRecord(recordNumber);
        return false;
    }
}

void TFilter::RefoldConstants(const uint8_t* outerRow, TColumnValueCallback columnValue, void* query) {
    if (expression_ == nullptr) return;
    const auto refold = [&](auto& self, TExpToken* node) -> void {
        if (node == nullptr) return;
        switch (node->TokenClass) {
            case kTokenUnary:
                self(self, node->FirstOperand());
                return;
            case kTokenBinary:
            case kTokenCompare:
                self(self, node->FirstOperand());
                self(self, node->SecondOperand());
                return;
            case kTokenExtended:
            case kTokenFunction:
                for (int32_t i = 0; i < node->ArgumentCount(); ++i) self(self, node->GetArgument(i));
                return;
            case kTokenConstant: {
                // Only what hangs on the outer row is computed again: a
                // constant of the filter alone (a LIKE prefix, the clock,
                // RAND) keeps the value of the first fold.
                TExpToken* source = node->SourceExpression();
                if (source == nullptr || !ReferencesColumn(source)) return;
                RefoldConstantValue(*node, *source, outerRow, query, columnValue, cursor_.LocaleId());
                return;
            }
            default:
                return;
        }
    };
    refold(refold, expression_);
}

// ---- The bitmap of a tree ----------------------------------------------------------------

namespace {

// A node answered by a set of its own (an index range, or an operator over
// its operands' sets) whatever the candidates: over every record straight
// into the bitmap, under an AND into a work bitmap the candidates are then
// narrowed by, so that the candidates are never copied. False, the bitmap
// untouched, when the answer declines.
template <typename Answer>
bool AnswerInto(TRecordsBitmap& bitmap, uint8_t parentCode, Answer answer) {
    if (parentCode != kOpAnd) return answer(bitmap);
    TRecordsBitmap own;
    own.SetRecordCount(bitmap.RecordCount());
    if (!answer(own)) return false;
    bitmap.AndWith(own);
    return true;
}

}  // namespace

void TFilter::EvaluateRecords(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parentCode) {
    filters_.Upkeep().EvaluateRecordsToBitmap(
        bitmap, &node, nullptr, nullptr,
        parentCode == kOpAnd ? TFilterMode::kCandidates : TFilterMode::kAllRecords);
}

void TFilter::EvaluateToBitmap(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parentCode) {
    if (bitmap.RecordCount() == 0) return;
    if (!ReferencesColumn(&node)) {
        EvaluateToken(node, nullptr, &filters_, &TCursorFilters::FetchColumnValue, cursor_.LocaleId());
        const bool holds = !node.IsNull && GetU16(node.Value()) != 0;
        if (!holds) {
            bitmap.ClearAll();
        } else if (parentCode != kOpAnd) {
            bitmap.SetAll();
            filters_.Upkeep().RemoveDeletedFromBitmap(bitmap);
        }
        return;
    }
    if (node.OptimizeLevel == 0) {
        EvaluateRecords(bitmap, node, parentCode);
        return;
    }
    const uint8_t code = node.Code % 128;
    switch (node.TokenClass) {
        case kTokenUnary: {
            TExpToken* operand = node.FirstOperand();
            if (operand == nullptr) break;
            // The operand is evaluated over every record (its parent is no
            // AND), so the bitmap's candidates are not needed for it.
            AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                EvaluateToBitmap(answer, *operand, code);
                if (code == kOpNot) {
                    answer.InvertAll();
                    filters_.Upkeep().RemoveDeletedFromBitmap(answer);
                }
                return true;
            });
            return;
        }
        case kTokenBinary: {
            if (code == kOpAnd) {
                if (AnswerInto(bitmap, parentCode,
                               [&](TRecordsBitmap& answer) { return BoundsLeaf(answer, node); }))
                    return;
                // The terms the indexes answer go first, each narrowing the
                // candidates where they stand, so that the others are tested
                // only on what they leave, whichever way round the condition
                // was written; those are tested together, each record read
                // once. Without candidates from the parent the first term's
                // records are the candidates: nothing of every record is built.
                std::vector<TExpToken*> indexed;
                std::vector<TExpToken*> records;
                CollectAndTerms(node, indexed, records);
                bool everyRecord = parentCode != kOpAnd;
                for (TExpToken* term : indexed) {
                    EvaluateToBitmap(bitmap, *term, everyRecord ? 0 : kOpAnd);
                    everyRecord = false;
                }
                if (!records.empty() && (everyRecord || bitmap.CountSet() > 0)) {
                    filters_.Upkeep().EvaluateRecordsToBitmap(
                        bitmap, records, everyRecord ? TFilterMode::kAllRecords : TFilterMode::kCandidates);
                }
                return;
            }
            if (code == kOpOr) {
                if (node.OptimizeLevel != 2) break;
                // Each side over every record; the second one straight into the answer.
                AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                    TRecordsBitmap first;
                    first.SetRecordCount(answer.RecordCount());
                    EvaluateToBitmap(first, *node.FirstOperand(), kOpOr);
                    EvaluateToBitmap(answer, *node.SecondOperand(), kOpOr);
                    answer.OrWith(first);
                    return true;
                });
                return;
            }
            if (code < kOpEqual || code > kOpLessEqual) break;
            TExpToken* first = node.FirstOperand();
            if (IsTextSearchToken(first)) {
                if (first->GetArgument(1) != nullptr && first->GetArgument(0) != nullptr &&
                    AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                        return TextSearchLeaf(answer, code, node.SecondOperand(), *first->GetArgument(1),
                                              *first->GetArgument(0));
                    })) {
                    return;
                }
                break;
            }
            bool caseFolded = false;
            const TExpToken* column = ConditionColumn(first, caseFolded);
            if (column != nullptr && AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                    return ComparisonLeaf(answer, code, 0, node.SecondOperand(), *column, caseFolded);
                }))
                return;
            break;
        }
        case kTokenCompare: {
            bool caseFolded = false;
            const TExpToken* column = ConditionColumn(node.FirstOperand(), caseFolded);
            if (column == nullptr) break;
            // On a locale, the texts that begin with a prefix need not lie
            // together in key order (the collation may put "Ab" between "a"
            // and "ab"): the prefix range then only narrows the records,
            // which are tested themselves.
            const bool prefixOnLocale =
                node.PartialLength > 0 && cursor_.LocaleId() != 0 &&
                cursor_.Fields().GetTableFieldDef(static_cast<int16_t>(column->FieldNumber)).Type() ==
                    kFieldTypeString;
            if (prefixOnLocale && code != kOpEqual) break;
            // A prepared compare ignores case by its own flag.
            if (!AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                    return ComparisonLeaf(answer, code, node.PartialLength, node.SecondOperand(), *column,
                                          node.CaseInsensitive);
                }))
                break;
            if (prefixOnLocale) EvaluateRecords(bitmap, node, kOpAnd);
            return;
        }
        case kTokenExtended: {
            bool caseFolded = false;
            const TExpToken* column = ConditionColumn(node.GetArgument(0), caseFolded);
            if (column == nullptr) break;
            if ((code == kOpInList || code == kOpNotInList) &&
                AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                    return ListLeaf(answer, node, *column, caseFolded);
                }))
                return;
            if ((code == kOpBetween || code == kOpNotBetween) &&
                AnswerInto(bitmap, parentCode, [&](TRecordsBitmap& answer) {
                    return RangeLeaf(answer, code, node.GetArgument(1), node.GetArgument(2), *column,
                                     caseFolded);
                }))
                return;
            break;
        }
        default:
            break;
    }
    // Whatever no range answers is tested on the records.
    EvaluateRecords(bitmap, node, parentCode);
}

// ---- Leaves --------------------------------------------------------------------------------

namespace {

// The bytes of a key of the active index that a condition's range reads or writes: the key and the
// byte after it. The rest of a key buffer is left unzeroed (as TKeyRanges::MergedBoundsRange does).
size_t ActiveKeyBytes(TCursorFilters& filters) {
    return std::min<size_t>(filters.Cursor().ActiveIndexKeys().KeyLength + size_t{1}, kMaxKeyLength);
}

// The key range of a condition on the active index's first field (the lower
// key holding the value, and for BETWEEN the upper key the high bound, none
// for a zeroed one) scanned into the bitmap, the read lock kept as the
// operation holds it. The keys given are left as they are.
void ScanCondition(TCursorFilters& filters, uint8_t code, const TFieldDescriptorBlock& field,
                   int32_t partialLength, bool valueIsNull, bool keepNulls, const uint8_t* lowerValue,
                   const uint8_t* upperValue, TRecordsBitmap& bitmap) {
    const size_t keyBytes = ActiveKeyBytes(filters);
    std::array<uint8_t, kMaxKeyLength> lower;
    std::array<uint8_t, kMaxKeyLength> upper;
    std::memcpy(lower.data(), lowerValue, keyBytes);
    if (upperValue != nullptr) {
        std::memcpy(upper.data(), upperValue, keyBytes);
    } else {
        std::memset(upper.data(), 0, keyBytes);
    }
    TKeyRanges ranges = filters.KeyRanges();
    ranges.BuildConditionRange(code, field.Type(), GetFieldKeySize(field.Sizes()), partialLength, valueIsNull,
                               keepNulls, lower.data(), upper.data());
    ranges.ScanRangeIntoBitmap(lower.data(), upper.data(), bitmap);
    filters.Upkeep().ResumeReadLock();
}

// The records below the low value or above the high one: <> (one value)
// and NOT BETWEEN. A NULL is neither equal to a value nor between two, so
// the NULL keys are kept.
void ScanOutside(TCursorFilters& filters, const TFieldDescriptorBlock& field,
                 const std::array<uint8_t, kMaxKeyLength>& low,
                 const std::array<uint8_t, kMaxKeyLength>& high, TRecordsBitmap& bitmap) {
    ScanCondition(filters, kOpLess, field, 0, false, true, low.data(), nullptr, bitmap);
    TRecordsBitmap above;
    above.SetRecordCount(bitmap.RecordCount());
    ScanCondition(filters, kOpGreater, field, 0, false, true, high.data(), nullptr, above);
    bitmap.OrWith(above);
}

}  // namespace

bool TFilter::ComparisonLeaf(TRecordsBitmap& bitmap, uint8_t code, int32_t partialLength,
                             const TExpToken* constant, const TExpToken& column, bool caseInsensitive) {
    const int32_t fieldNumber = static_cast<int16_t>(column.FieldNumber);
    const TFieldDescriptorBlock& field = cursor_.Fields().GetTableFieldDef(fieldNumber);
    const bool text = field.Type() == kFieldTypeString;
    TActiveIndexGuard restore(cursor_);
    if (!filters_.KeyRanges().SelectFilterIndex(fieldNumber, caseInsensitive, false)) return false;
    const bool valueIsNull = IsNullConstant(constant);
    if (valueIsNull && (code == kOpLess || (!text && code == kOpGreater))) {
        bitmap.ClearAll();
        return true;
    }
    std::array<uint8_t, kMaxKeyLength> value;
    std::memset(value.data(), 0, ActiveKeyBytes(filters_));
    if (!valueIsNull && !TKeyForms(cursor_).EncodeConditionValue(code, *constant, value.data())) return false;
    if (code != kOpNotEqual || valueIsNull) {
        ScanCondition(filters_, code, field, partialLength, valueIsNull, false, value.data(), nullptr,
                      bitmap);
    } else if (partialLength > 0) {
        // Every record but those with the prefix, NULLs included.
        ScanCondition(filters_, kOpEqual, field, partialLength, false, false, value.data(), nullptr, bitmap);
        bitmap.InvertAll();
        filters_.Upkeep().RemoveDeletedFromBitmap(bitmap);
    } else {
        ScanOutside(filters_, field, value, value, bitmap);
    }
    return true;
}

bool TFilter::AsIndexedEquality(const TExpToken*& column, const TExpToken*& constant,
                                bool& caseInsensitive) const {
    if (expression_ == nullptr || optimizeLevel_ != 2) return false;
    const TExpToken& node = *expression_;
    if (node.OptimizeLevel != 2 || node.Code % 128 != kOpEqual) return false;
    if (node.TokenClass != kTokenBinary && node.TokenClass != kTokenCompare) return false;
    if (node.TokenClass == kTokenCompare && node.PartialLength != 0) return false;
    const TExpToken* first = node.FirstOperand();
    if (first == nullptr || IsTextSearchToken(first)) return false;
    bool caseFolded = false;
    column = ConditionColumn(first, caseFolded);
    constant = node.SecondOperand();
    if (column == nullptr || (constant != nullptr && constant->TokenClass != kTokenConstant)) return false;
    // A prepared compare ignores case by its own flag.
    caseInsensitive = node.TokenClass == kTokenCompare ? node.CaseInsensitive : caseFolded;
    return true;
}

bool TFilter::IsIndexedEquality() const {
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    bool caseInsensitive = false;
    return AsIndexedEquality(column, constant, caseInsensitive);
}

const TExpToken* TFilter::EqualityConstant() const {
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    bool caseInsensitive = false;
    return AsIndexedEquality(column, constant, caseInsensitive) ? constant : nullptr;
}

bool TFilter::EqualityColumn(int32_t& fieldNumber, bool& caseInsensitive) const {
    const TExpToken* column = nullptr;
    const TExpToken* constant = nullptr;
    if (!AsIndexedEquality(column, constant, caseInsensitive)) return false;
    fieldNumber = static_cast<int16_t>(column->FieldNumber);
    return true;
}

bool TFilter::EqualityRecords(std::vector<int32_t>& records) {
    records.clear();
    const TExpToken* column = nullptr;
    TFieldEquality equality;
    if (!AsIndexedEquality(column, equality.Constant, equality.CaseInsensitive)) return false;
    equality.FieldNumber = static_cast<int16_t>(column->FieldNumber);
    return filters_.FieldEqualityRecords(equality, records);
}

bool AsFieldEquality(const TExpToken& node, TFieldEquality& equality) {
    if (node.Code % 128 != kOpEqual) return false;
    const bool prepared = node.TokenClass == kTokenCompare;
    if (node.TokenClass != kTokenBinary && !prepared) return false;
    if (prepared && node.PartialLength != 0) return false;
    const TExpToken* column = node.FirstOperand();
    const TExpToken* constant = node.SecondOperand();
    // RecordID and RecordHash have no index.
    if (column == nullptr || column->TokenClass != kTokenColumn ||
        static_cast<int16_t>(column->FieldNumber) <= 0)
        return false;
    if (constant == nullptr || constant->TokenClass != kTokenConstant) return false;
    equality.FieldNumber = static_cast<int16_t>(column->FieldNumber);
    equality.Constant = constant;
    // A prepared compare ignores case by its own flag.
    equality.CaseInsensitive = prepared && node.CaseInsensitive;
    return true;
}

bool TCursorFilters::FieldEqualityRecords(const TFieldEquality& equality, std::vector<int32_t>& records) {
    records.clear();
    // One operation: a change another process made since the last one is
    // taken in before the index is read.
    TReadOperation operation(changes_);
    const TFieldDescriptorBlock& field = cursor_.Fields().GetTableFieldDef(equality.FieldNumber);
    TActiveIndexGuard restore(cursor_);
    TKeyRanges ranges = KeyRanges();
    if (!ranges.SelectFilterIndex(equality.FieldNumber, equality.CaseInsensitive, false)) return false;
    const bool valueIsNull = IsNullConstant(equality.Constant);
    // Only the selected index's key length is read or written below: the rest stays as it is, unzeroed
    // (a join that misses its kept matches comes here once per outer value).
    std::array<uint8_t, kMaxKeyLength> lower;
    std::array<uint8_t, kMaxKeyLength> upper;
    const size_t keyBytes = std::min<size_t>(cursor_.GetKeyLength() + size_t{1}, kMaxKeyLength);
    std::memset(lower.data(), 0, keyBytes);
    std::memset(upper.data(), 0, keyBytes);
    if (!valueIsNull && !TKeyForms(cursor_).EncodeConditionValue(kOpEqual, *equality.Constant, lower.data()))
        return false;
    ranges.BuildConditionRange(kOpEqual, field.Type(), GetFieldKeySize(field.Sizes()), 0, valueIsNull, false,
                               lower.data(), upper.data());
    ranges.ScanRangeIntoList(lower.data(), upper.data(), records);
    Upkeep().ResumeReadLock();
    std::sort(records.begin(), records.end());
    operation.Finish();
    return true;
}

void TCursorFilters::KeepPassingRecords(TExpToken& expression, std::vector<int32_t>& records) {
    Upkeep().EvaluateRecordsInList(records, expression);
}

bool TFilter::BoundsLeaf(TRecordsBitmap& bitmap, const TExpToken& node) {
    TActiveIndexGuard restore(cursor_);
    // Filled by the merge up to the key length, which is all the scan reads.
    std::array<uint8_t, kMaxKeyLength> low;
    std::array<uint8_t, kMaxKeyLength> high;
    if (!filters_.KeyRanges().MergedBoundsRange(node, low.data(), high.data())) return false;
    // As every leaf, the range's records stand for the node whatever the
    // candidates were: a parent AND narrows them to its candidates itself.
    filters_.KeyRanges().ScanRangeIntoBitmap(low.data(), high.data(), bitmap);
    filters_.Upkeep().ResumeReadLock();
    return true;
}

void TFilter::CollectAndTerms(TExpToken& node, std::vector<TExpToken*>& indexed,
                              std::vector<TExpToken*>& records) {
    TExpToken* a = node.FirstOperand();
    TExpToken* b = node.SecondOperand();
    // The side the indexes answer is visited first.
    if (a->OptimizeLevel == 0 && b->OptimizeLevel != 0 && ReferencesColumn(a)) std::swap(a, b);
    for (TExpToken* term : {a, b}) {
        const bool chain = term->TokenClass == kTokenBinary && term->Code % 128 == kOpAnd &&
                           term->OptimizeLevel != 0 && ReferencesColumn(term);
        // Bounds on one column stay together: the AND answers them with one range.
        if (chain && !IsFilterBoundsPair(*term)) {
            CollectAndTerms(*term, indexed, records);
        } else if (term->OptimizeLevel == 0 && ReferencesColumn(term)) {
            records.push_back(term);
        } else {
            indexed.push_back(term);
        }
    }
}

bool TFilter::ListLeaf(TRecordsBitmap& bitmap, TExpToken& node, const TExpToken& column,
                       bool caseInsensitive) {
    const bool in = node.Code % 128 == kOpInList;
    TRecordsBitmap result;
    result.SetRecordCount(bitmap.RecordCount());
    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        TRecordsBitmap work;
        work.SetRecordCount(bitmap.RecordCount());
        if (!ComparisonLeaf(work, in ? kOpEqual : kOpNotEqual, 0, node.GetArgument(i), column,
                            caseInsensitive)) {
            return false;
        }
        if (i == 1) {
            result.AssignBitmap(work);
        } else if (in) {
            result.OrWith(work);
        } else {
            result.AndWith(work);
        }
    }
    bitmap.AssignBitmap(result);
    return true;
}

bool TFilter::RangeLeaf(TRecordsBitmap& bitmap, uint8_t code, const TExpToken* lower, const TExpToken* upper,
                        const TExpToken& column, bool caseInsensitive) {
    // Bounds that are NULL compare by rules no key range states simply
    // (a NULL text is the empty text, a NULL number matches only NULL):
    // such a node is tested on the records.
    if (IsNullConstant(lower) || IsNullConstant(upper)) return false;
    const int32_t fieldNumber = static_cast<int16_t>(column.FieldNumber);
    const TFieldDescriptorBlock& field = cursor_.Fields().GetTableFieldDef(fieldNumber);
    TActiveIndexGuard restore(cursor_);
    if (!filters_.KeyRanges().SelectFilterIndex(fieldNumber, caseInsensitive, false)) return false;
    std::array<uint8_t, kMaxKeyLength> low;
    std::array<uint8_t, kMaxKeyLength> high;
    std::memset(low.data(), 0, ActiveKeyBytes(filters_));
    std::memset(high.data(), 0, ActiveKeyBytes(filters_));
    if (!TKeyForms(cursor_).EncodeConditionValue(kOpGreaterEqual, *lower, low.data()) ||
        !TKeyForms(cursor_).EncodeConditionValue(kOpLessEqual, *upper, high.data())) {
        return false;
    }
    if (code == kOpBetween) {
        ScanCondition(filters_, kOpBetween, field, 0, false, false, low.data(), high.data(), bitmap);
    } else {
        ScanOutside(filters_, field, low, high, bitmap);
    }
    return true;
}

bool TFilter::TextSearchLeaf(TRecordsBitmap& bitmap, uint8_t code, const TExpToken* constant,
                             const TExpToken& column, const TExpToken& searchText) {
    // Only TEXTSEARCH(...) = TRUE (or <> FALSE) is the set of records the
    // text index lists; any other comparison is tested on the records.
    if (constant == nullptr || constant->IsNull || constant->Type != kFieldTypeBoolean) return false;
    const bool wanted = GetU16(constant->Value()) != 0;
    if (!((code == kOpEqual && wanted) || (code == kOpNotEqual && !wanted))) return false;
    if (searchText.TokenClass != kTokenConstant || searchText.IsNull) return false;
    const int32_t fieldNumber = static_cast<int16_t>(column.FieldNumber);
    if (!filters_.TextIndex().IsTextIndexedField(fieldNumber)) return false;
    const char* text = reinterpret_cast<const char*>(searchText.Value());
    const std::vector<TTextSearchKey> keys = filters_.TextIndex().GetTextSearchKeys(
        fieldNumber, std::string_view(text, strnlen(text, searchText.BufferSize())));
    // A search of stop words alone holds for every record a search reads
    // record by record: no key says so.
    if (keys.empty()) return false;
    TActiveIndexGuard restore(cursor_);
    cursor_.SelectIndexNumber(kTextIndexNumber);
    TRecordsBitmap work;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::array<uint8_t, kMaxKeyLength> lower{};
        std::array<uint8_t, kMaxKeyLength> upper{};
        std::copy(keys[i].Key.begin(), keys[i].Key.end(), lower.begin());
        std::copy(keys[i].Key.begin(), keys[i].Key.end(), upper.begin());
        TKeyForms(cursor_).FillLowKeyFrom(lower.data(), keys[i].Length);
        TKeyForms(cursor_).FillHighKeyFrom(upper.data(), keys[i].Length);
        work.SetRecordCount(bitmap.RecordCount());
        filters_.KeyRanges().ScanRangeIntoBitmap(lower.data(), upper.data(), i == 0 ? bitmap : work);
        filters_.Upkeep().ResumeReadLock();
        if (i > 0) bitmap.AndWith(work);
    }
    return true;
}

}  // namespace korvel
