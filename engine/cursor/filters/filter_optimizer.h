// How far the indexes of one cursor answer a prepared filter expression,
// node by node: the level of each node, the index that answers it and, when
// asked, how many records it selects and how many bytes it costs to find
// them. Levels: 2 the indexes answer the node alone (no record is read), 1
// index ranges narrow the records and the rest is tested on them, 0 every
// record is tested.
//
// The optimiser works through the key machinery of filters/key_ranges.h: the
// index choice for a field, the key form of a constant, condition ranges and
// key counts, and the active index's key layout.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel {

class TCursorCore;
class TCursorFilters;
class TExpToken;

class TFilterOptimizer {
public:
    // Works on the active index of the filters' cursor, through their key ranges.
    explicit TFilterOptimizer(TCursorFilters& filters);

    // Fills OptimizeLevel in the node and every node below it and, with
    // estimateCosts, EstimatedCount (records selected) and EstimatedCost
    // (bytes read); returns the node's level. The cursor's active index is
    // the same afterwards on every path, also when an error passes.
    uint8_t Optimize(TExpToken& node, bool estimateCosts);
    // Whether estimates would set levels in the tree Optimize has leveled: an AND below or at the node
    // whose two sides they rank (the costlier one tested on the records of the other). An AND of two
    // bounds on one column is one key range, ranked against nothing. Without such an AND, Optimize
    // gives every node the same level with estimates as without.
    static bool EstimatesRankSides(const TExpToken& node);
    // The level of the AND (OR) of two nodes of the given levels.
    static uint8_t CombineAnd(uint8_t first, uint8_t second);
    static uint8_t CombineOr(uint8_t first, uint8_t second);

private:
    // Estimated records of the condition through the active index, from the
    // subtree counts (op as in BuildConditionRange, partialLength 0 for a
    // whole value, constant nullptr for a missing one).
    int32_t EstimateConditionCount(uint8_t op, const TExpToken& column, int32_t partialLength,
                                   const TExpToken* constant);
    // Text searches are not estimated: 0.
    int32_t EstimateTextSearchCount(int32_t fieldNumber, std::string_view columnName, std::string_view text);
    // Levels and estimates of the node kinds Optimize tells apart.
    uint8_t OptimizeComparison(TExpToken& node, bool estimateCosts);
    uint8_t OptimizeListOrBetween(TExpToken& node, bool estimateCosts);
    uint8_t OptimizeTextSearch(TExpToken& node, bool estimateCosts);
    void CombineCosts(TExpToken& node, TExpToken& first, TExpToken& second, bool isAnd);
    // Count and cost of an AND of two bounds on one column, from the one key
    // range that answers it.
    void EstimateBoundsPair(TExpToken& node, TExpToken& first, TExpToken& second);
    // The table field a condition's column operand stands for: a column, or
    // UPPER or LOWER of one when the node is case-insensitive (upperOrLower
    // set then). Zero when the operand is neither.
    int32_t ConditionField(const TExpToken* operand, bool caseInsensitiveNode, bool& upperOrLower) const;
    // The cost of reading count keys of the active index.
    int64_t KeyReadCost(int64_t count) const;

    TCursorCore& cursor_;
    TCursorFilters& filters_;
};

}  // namespace korvel
