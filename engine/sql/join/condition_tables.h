// Which source tables a condition reads, and whether it can be attributed to one table. The WHERE
// distribution, the join building and the splitting of join conditions decide from these where each
// part of a condition is tested: as a filter of one table, as a join, or on every joined row.
//
// A table set lists the tables a condition reads, each once, ordered by address so that two sets
// compare cheaply. Columns must be bound to their source tables before these are asked.
#pragma once

#include <memory>
#include <vector>

#include "engine/expr/expression_tree.h"

namespace korvel {

class TSourceTable;

using TTableSet = std::vector<const TSourceTable*>;

// Merges two sets into merged. False when the two can stand for one table (one of them empty, equal
// single tables, or one holding every table of the other: merged is then the larger); true when they
// cannot (two different single tables: merged names both; otherwise merged is empty).
bool MergeTableSets(const TTableSet& a, const TTableSet& b, TTableSet& merged);
// The tables the condition reads, into set. True when the condition cannot be attributed to one table:
// an IN sub-select, or an operator other than a comparison, a function or a list whose parts read
// tables that do not merge. A comparison whose operands both read columns is attributable unless an
// operand is not; its set names both tables when they differ.
bool ConditionTables(TExpToken* node, TTableSet& set);
bool CanAttributeToOneTable(TExpToken* node);
// Below NOT, AND and OR: a comparison whose two operands read columns of different tables.
bool IsJoinCondition(TExpToken* node);

// Walks both operands of the node with walk, which returns true when it moved an operand out of the
// tree: when one left, the other takes the node's place; when both left, the node is freed and slot is
// null. True when the node left.
template <typename TWalk>
bool SplitOperands(std::unique_ptr<TExpToken>& slot, TWalk walk) {
    TExpToken& node = *slot;
    TExpToken* parent = node.Parent;
    std::unique_ptr<TExpToken> first = node.TakeFirstOperand();
    std::unique_ptr<TExpToken> second = node.TakeSecondOperand();
    const bool firstLeft = walk(first);
    const bool secondLeft = walk(second);
    if (firstLeft && secondLeft) {
        slot.reset();
        return true;
    }
    if (firstLeft || secondLeft) {
        slot = firstLeft ? std::move(second) : std::move(first);
        slot->Parent = parent;
        return false;
    }
    node.SetFirstOperand(std::move(first));
    node.SetSecondOperand(std::move(second));
    return false;
}

// =, <>, <, >, <= or >= as a binary node.
bool IsComparisonNode(const TExpToken& node);
bool IsAndOrNode(const TExpToken& node);
// The source table of a bound column node; null for any other node.
TSourceTable* ColumnTable(const TExpToken& column);
// The source table of the first column of the tree; null when it reads none.
TSourceTable* FirstColumnTable(TExpToken* tree);
// Whether the tree reads a column of the table.
bool ReadsTable(const TExpToken* tree, const TSourceTable& table);
// Whether the tree reads a column of any table other than the given one.
bool ReadsOtherTable(const TExpToken* tree, const TSourceTable& table);

}  // namespace korvel
