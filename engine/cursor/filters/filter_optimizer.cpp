// Optimisation levels of a prepared filter expression: node by node, how
// far an index answers it, which index that is, and, when asked, how many
// records the node selects and how many bytes it costs to find them.
//
// Choosing an index makes it active for the estimate; Optimize puts the
// cursor's own index back however it ends, so that the filter's owner
// sees the cursor as it left it.

#include "engine/cursor/filters/filter_optimizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/core/active_index_guard.h"
#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_utilities.h"
#include "engine/storage/formats/index_file.h"

namespace korvel {

TFilterOptimizer::TFilterOptimizer(TCursorFilters& filters) : cursor_(filters.Cursor()), filters_(filters) {}

namespace {

bool IsComparison(uint8_t code) { return code >= kOpEqual && code <= kOpLessEqual; }

bool IsConstant(const TExpToken* node) { return node != nullptr && node->TokenClass == kTokenConstant; }

}  // namespace

bool TFilterOptimizer::EstimatesRankSides(const TExpToken& node) {
    const uint8_t code = node.Code % 128;
    if (node.TokenClass == kTokenUnary) {
        const TExpToken* operand = node.FirstOperand();
        return operand != nullptr && EstimatesRankSides(*operand);
    }
    if ((node.TokenClass != kTokenBinary && node.TokenClass != kTokenCompare) ||
        (code != kOpAnd && code != kOpOr)) {
        return false;
    }
    if (code == kOpAnd) return !IsFilterBoundsPair(node);
    const TExpToken* first = node.FirstOperand();
    const TExpToken* second = node.SecondOperand();
    return first == nullptr || second == nullptr || EstimatesRankSides(*first) || EstimatesRankSides(*second);
}

uint8_t TFilterOptimizer::CombineAnd(uint8_t first, uint8_t second) {
    if (first == 2 && second == 2) return 2;
    if (first == 0 && second == 0) return 0;
    return 1;
}

uint8_t TFilterOptimizer::CombineOr(uint8_t first, uint8_t second) {
    if (first == 0 || second == 0) return 0;
    return first == 2 && second == 2 ? 2 : 1;
}

namespace {

// An ordering comparison (>, >=, <, <=) as a bound of a range may be.
bool IsOrderingComparison(const TExpToken& node) {
    const uint8_t code = node.Code % 128;
    return (node.TokenClass == kTokenBinary || node.TokenClass == kTokenCompare) && code >= kOpGreater &&
           code <= kOpLessEqual;
}

}  // namespace

int32_t TFilterOptimizer::EstimateTextSearchCount(int32_t, std::string_view, std::string_view) { return 0; }

int32_t TFilterOptimizer::EstimateConditionCount(uint8_t op, const TExpToken& /*column*/,
                                                 int32_t partialLength, const TExpToken* constant) {
    // The active index was chosen for the column: its first segment is the column's.
    const TKeySegment& segment = cursor_.ActiveIndexKeys().Segments[0];
    const uint8_t fieldType = segment.Sizes.type;
    const bool text = fieldType == kFieldTypeString;
    std::array<uint8_t, kMaxKeyLength> lower{};
    const bool missing = constant == nullptr || constant->IsNull || constant->Type == 0;
    if (missing && ((!text && (op == kOpGreater || op == kOpLess)) || (text && op == kOpLess))) return 0;
    if (!missing && !TKeyForms(cursor_).EncodeConditionValue(op, *constant, lower.data())) {
        return static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords());
    }
    const bool isNull = lower[0] == 0;
    const auto countRange = [&](uint8_t rangeOp, int32_t partial, bool keepNulls) {
        std::array<uint8_t, kMaxKeyLength> low = lower;
        std::array<uint8_t, kMaxKeyLength> high{};
        filters_.KeyRanges().BuildConditionRange(rangeOp, fieldType, segment.KeySize, partial, isNull,
                                                 keepNulls, low.data(), high.data());
        return filters_.KeyRanges().CountKeysInRange(low.data(), high.data());
    };
    if (op == kOpNotEqual && !isNull) {
        if (partialLength > 0) {
            return static_cast<int32_t>(cursor_.Table()->GetAllocatedRecords()) -
                   countRange(kOpEqual, partialLength, false);
        }
        return countRange(kOpLess, 0, true) + countRange(kOpGreater, 0, true);
    }
    return countRange(op, partialLength, false);
}

int64_t TFilterOptimizer::KeyReadCost(int64_t count) const {
    const TIndexKeys& index = cursor_.ActiveIndexKeys();
    int64_t cost = count * index.KeyLength;
    // Compressed pages hold more keys: fewer pages per key read.
    cost += static_cast<int64_t>(static_cast<double>(cost) * (index.Compression == 0 ? 0.4 : 0.3));
    return cost;
}

int32_t TFilterOptimizer::ConditionField(const TExpToken* operand, bool caseInsensitiveNode,
                                         bool& upperOrLower) const {
    upperOrLower = false;
    if (operand == nullptr) return 0;
    if (operand->TokenClass == kTokenColumn) return operand->FieldNumber;
    if (caseInsensitiveNode && IsCaseFoldedColumn(operand)) {
        upperOrLower = true;
        return operand->GetArgument(0)->FieldNumber;
    }
    return 0;
}

uint8_t TFilterOptimizer::OptimizeTextSearch(TExpToken& node, bool estimateCosts) {
    const TExpToken* search = node.FirstOperand();
    const TExpToken* column = search->GetArgument(1);
    if (column == nullptr || column->TokenClass != kTokenColumn) return 0;
    const TIndexDescriptor& textIndex = cursor_.Table()->IndexFile().GetIndexDescriptor(kTextIndexNumber);
    bool indexed = false;
    for (uint32_t i = 1; i <= textIndex.KeyFieldCount(); ++i) {
        indexed = indexed || textIndex.FieldNumber(i) == column->FieldNumber;
    }
    if (!indexed) return 0;
    node.OptimizeLevel = 2;
    if (estimateCosts) {
        // Answered from the text index alone, which keeps no estimate.
        cursor_.SelectIndexNumber(kTextIndexNumber);
        node.EstimatedCount = EstimateTextSearchCount(column->FieldNumber, column->ColumnName, {});
        node.EstimatedCost = 0;
    }
    return 2;
}

uint8_t TFilterOptimizer::OptimizeComparison(TExpToken& node, bool estimateCosts) {
    TExpToken* first = node.FirstOperand();
    TExpToken* second = node.SecondOperand();
    if (!IsConstant(second)) return 0;
    if (IsTextSearchToken(first)) return OptimizeTextSearch(node, estimateCosts);
    const uint8_t op = node.Code % 128;
    const bool prepared = node.TokenClass == kTokenCompare;
    bool upperOrLower = false;
    const int32_t field = ConditionField(first, node.CaseInsensitive, upperOrLower);
    if (field <= 0) return 0;
    const bool caseInsensitive = upperOrLower || (prepared && node.CaseInsensitive);
    if (!filters_.KeyRanges().SelectFilterIndex(field, caseInsensitive, false)) return 0;
    // The constant must have a key form that selects what the comparison does. The encoding writes
    // the whole first segment, all the probe is read for: the rest of the key is left as it is.
    std::array<uint8_t, kMaxKeyLength> probe;
    if (!TKeyForms(cursor_).EncodeConditionValue(op, *second, probe.data())) return 0;
    const int32_t partial = prepared ? node.PartialLength : 0;
    // The complement of a prefix range reads its records to drop the
    // deleted ones. A locale compares a text's first characters in the
    // light of the whole text (letter case and accents weigh only where the
    // letters tie): the keys between a prefix and the prefix completed
    // with the highest character hold every text with that prefix, and
    // some others, so its records are tested again.
    const bool recordsRead = partial > 0 && (op == kOpNotEqual || TKeyForms(cursor_).FirstSegmentOnLocale());
    node.OptimizeLevel = recordsRead ? 1 : 2;
    if (estimateCosts) {
        node.EstimatedCount = EstimateConditionCount(op, *first, partial, second);
        node.EstimatedCost = KeyReadCost(node.EstimatedCount);
        if (recordsRead)
            node.EstimatedCost += int64_t{node.EstimatedCount} * cursor_.Table()->GetRecordLength();
    }
    return node.OptimizeLevel;
}

uint8_t TFilterOptimizer::OptimizeListOrBetween(TExpToken& node, bool estimateCosts) {
    const uint8_t op = node.Code % 128;
    bool upperOrLower = false;
    const int32_t field = ConditionField(node.GetArgument(0), node.CaseInsensitive, upperOrLower);
    if (field <= 0 || node.ArgumentCount() < 2) return 0;
    const bool between = op == kOpBetween || op == kOpNotBetween;
    if (between && node.ArgumentCount() != 3) return 0;
    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        if (!IsConstant(node.GetArgument(i))) return 0;
    }
    if (!filters_.KeyRanges().SelectFilterIndex(field, upperOrLower, false)) return 0;
    // The operator each item or bound is encoded for.
    const auto itemOp = [&](int32_t i) -> uint8_t {
        if (between) return i == 1 ? kOpGreaterEqual : kOpLessEqual;
        return op == kOpInList ? kOpEqual : kOpNotEqual;
    };
    std::array<uint8_t, kMaxKeyLength> probe;  // as in OptimizeComparison: each encoding fills its segment
    for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        if (!TKeyForms(cursor_).EncodeConditionValue(itemOp(i), *node.GetArgument(i), probe.data())) return 0;
    }
    node.OptimizeLevel = 2;
    if (estimateCosts) {
        const TExpToken& column = *node.GetArgument(0);
        int64_t count = 0;
        if (between) {
            count = std::min(EstimateConditionCount(kOpGreaterEqual, column, 0, node.GetArgument(1)),
                             EstimateConditionCount(kOpLessEqual, column, 0, node.GetArgument(2)));
        } else {
            for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
                count += EstimateConditionCount(itemOp(i), column, 0, node.GetArgument(i));
            }
        }
        node.EstimatedCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        node.EstimatedCost = KeyReadCost(node.EstimatedCount);
    }
    return 2;
}

void TFilterOptimizer::EstimateBoundsPair(TExpToken& node, TExpToken& first, TExpToken& second) {
    // Filled by the merge up to the key length, which is all the count reads.
    std::array<uint8_t, kMaxKeyLength> low;
    std::array<uint8_t, kMaxKeyLength> high;
    if (!filters_.KeyRanges().MergedBoundsRange(node, low.data(), high.data())) {
        // Both bounds have key forms (they are answered through an index): the range exists.
        // The bounds were not counted yet.
        Optimize(first, true);
        Optimize(second, true);
        CombineCosts(node, first, second, true);
        return;
    }
    node.EstimatedCount = filters_.KeyRanges().CountKeysInRange(low.data(), high.data());
    node.EstimatedCost = KeyReadCost(node.EstimatedCount);
    node.OptimizeLevel = 2;
}

void TFilterOptimizer::CombineCosts(TExpToken& node, TExpToken& first, TExpToken& second, bool isAnd) {
    const int64_t recordLength = cursor_.Table()->GetRecordLength();
    if (!isAnd) {
        node.OptimizeLevel = CombineOr(first.OptimizeLevel, second.OptimizeLevel);
        if (node.OptimizeLevel > 0) {
            node.EstimatedCount = static_cast<int32_t>(
                std::min<int64_t>(int64_t{first.EstimatedCount} + second.EstimatedCount, INT32_MAX));
            node.EstimatedCost = first.EstimatedCost + second.EstimatedCost;
        }
        return;
    }
    // The cheaper side finds its records; the other one is tested on them
    // when reading those records costs less than its own index range.
    const auto demote = [recordLength](TExpToken& costly, const TExpToken& cheap) {
        if (int64_t{cheap.EstimatedCount} * recordLength < costly.EstimatedCost) {
            costly.OptimizeLevel = 0;
            costly.EstimatedCount = cheap.EstimatedCount;
            costly.EstimatedCost = int64_t{cheap.EstimatedCount} * recordLength;
        }
    };
    if (second.EstimatedCost > first.EstimatedCost) {
        demote(second, first);
        node.EstimatedCost = first.EstimatedCost + second.EstimatedCost;
    } else if (first.EstimatedCost > second.EstimatedCost) {
        demote(first, second);
        node.EstimatedCost = first.EstimatedCost + second.EstimatedCost;
    } else {
        node.EstimatedCost = first.EstimatedCost;
    }
    node.EstimatedCount = std::min(first.EstimatedCount, second.EstimatedCount);
    node.OptimizeLevel = CombineAnd(first.OptimizeLevel, second.OptimizeLevel);
}

uint8_t TFilterOptimizer::Optimize(TExpToken& node, bool estimateCosts) {
    TActiveIndexGuard keep(cursor_);
    const auto allocated = static_cast<int64_t>(cursor_.Table()->GetAllocatedRecords());
    const int64_t fullRead = allocated * cursor_.Table()->GetRecordLength();
    if (estimateCosts) {
        node.EstimatedCount = static_cast<int32_t>(std::min<int64_t>(allocated, INT32_MAX));
        node.EstimatedCost = fullRead;
    }
    if (!ReferencesColumn(&node)) {
        node.OptimizeLevel = 2;
        return 2;
    }
    node.OptimizeLevel = 0;
    const uint8_t code = node.Code % 128;
    switch (node.TokenClass) {
        case kTokenUnary: {
            TExpToken* operand = node.FirstOperand();
            if (operand == nullptr) break;
            const uint8_t level = Optimize(*operand, estimateCosts);
            if (code == kOpNot) {
                // Inverting a bitmap takes a pass over the records to drop
                // the deleted ones.
                node.OptimizeLevel = level > 0 ? 1 : 0;
                if (estimateCosts && node.OptimizeLevel == 1) {
                    node.EstimatedCount = operand->EstimatedCount;
                    node.EstimatedCost = operand->EstimatedCost + int64_t{operand->EstimatedCount} *
                                                                      cursor_.Table()->GetRecordLength();
                }
            } else if (code == kOpNegate || code == kOpPlusSign) {
                node.OptimizeLevel = level;
                if (estimateCosts) {
                    node.EstimatedCount = operand->EstimatedCount;
                    node.EstimatedCost = operand->EstimatedCost;
                }
            }
            break;
        }
        case kTokenBinary:
        case kTokenCompare: {
            if (code == kOpAnd || code == kOpOr) {
                TExpToken* first = node.FirstOperand();
                TExpToken* second = node.SecondOperand();
                if (first == nullptr || second == nullptr) break;
                // Two comparisons that may be the bounds of one column are counted as the one
                // range they share, not each over its own half of the index first.
                const bool mayBePair = code == kOpAnd && estimateCosts && IsOrderingComparison(*first) &&
                                       IsOrderingComparison(*second);
                Optimize(*first, estimateCosts && !mayBePair);
                Optimize(*second, estimateCosts && !mayBePair);
                if (code == kOpAnd && IsFilterBoundsPair(node)) {
                    // The filter scans the one range both bounds share: its keys are the cost,
                    // and neither bound is tested on the records of the other.
                    node.OptimizeLevel = 2;
                    if (estimateCosts) EstimateBoundsPair(node, *first, *second);
                } else if (estimateCosts) {
                    if (mayBePair) {
                        Optimize(*first, true);
                        Optimize(*second, true);
                    }
                    CombineCosts(node, *first, *second, code == kOpAnd);
                } else {
                    node.OptimizeLevel = code == kOpAnd
                                             ? CombineAnd(first->OptimizeLevel, second->OptimizeLevel)
                                             : CombineOr(first->OptimizeLevel, second->OptimizeLevel);
                }
            } else if (IsComparison(code)) {
                OptimizeComparison(node, estimateCosts);
            }
            break;
        }
        case kTokenExtended:
            if (code == kOpInList || code == kOpNotInList || code == kOpBetween || code == kOpNotBetween) {
                OptimizeListOrBetween(node, estimateCosts);
            }
            break;
        default:
            break;
    }
    return node.OptimizeLevel;
}

}  // namespace korvel
