/*
 * Works out which source tables an expression tree reads, for deciding whether a condition belongs
 * to one table or joins two. ConditionTables climbs from the column tokens upward, and
 * MergeTableSets combines the sets of operands and arguments on the way; IsJoinCondition builds on
 * both. The table sets are kept sorted and free of duplicates, which the containment test relies
 * on.
 */
#include "engine/sql/join/condition_tables.h"

#include <algorithm>

#include "engine/expr/expression_utilities.h"
#include "engine/sql/query/source_table.h"

namespace korvel {

namespace {

// std::includes needs both sets sorted in the same order; an unsorted set would give wrong
// answers.
bool Contains(const TTableSet& larger, const TTableSet& smaller) {
    return std::includes(larger.begin(), larger.end(), smaller.begin(), smaller.end());
}

template <typename TVisit>
bool AnyNode(const TExpToken* tree, TVisit visit) {
    if (tree == nullptr) return false;
    if (visit(*tree)) return true;
    if (AnyNode(tree->FirstOperand(), visit) || AnyNode(tree->SecondOperand(), visit)) return true;
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        if (AnyNode(tree->GetArgument(i), visit)) return true;
    }
    return false;
}

}  // namespace

// Returns true when neither set covers the other. {A} and {B} give {A, B} and true; {A, B} and {B}
// give {A, B} and false; {A, B} and {C} give true with merged left empty, so a caller that needs
// the union has to build it.
bool MergeTableSets(const TTableSet& a, const TTableSet& b, TTableSet& merged) {
    merged.clear();
    if (a.empty() || b.empty()) {
        merged = a.empty() ? b : a;
        return false;
    }
    if (a.size() == 1 && b.size() == 1) {
        merged = a;
        if (a[0] == b[0]) return false;
        merged.push_back(b[0]);
        std::sort(merged.begin(), merged.end());
        return true;
    }
    if (Contains(a, b)) {
        merged = a;
        return false;
    }
    if (Contains(b, a)) {
        merged = b;
        return false;
    }
    return true;
}

// A return of true means the node cannot be pinned to one set of tables; set may then be
// incomplete.
bool ConditionTables(TExpToken* node, TTableSet& set) {
    set.clear();
    if (node == nullptr) return false;
    switch (node->TokenClass) {
        case kTokenUnary:
            return ConditionTables(node->FirstOperand(), set);
        case kTokenBinary:
        case kTokenCompare: {
            TTableSet first;
            TTableSet second;
            const bool firstApart = ConditionTables(node->FirstOperand(), first);
            const bool secondApart = ConditionTables(node->SecondOperand(), second);
            bool apart = false;
            // Mostly one side names no table, or both the same one: that side's set is taken over
            // rather than copied. The sides are read again below only when both are empty.
            if (second.empty() || (first.size() == 1 && second.size() == 1 && first[0] == second[0])) {
                set.swap(first);
            } else if (first.empty()) {
                set.swap(second);
            } else {
                apart = MergeTableSets(first, second, set);
            }
            // An operand that is apart on its own outweighs the comparison rule below.
            if (firstApart || secondApart) return true;
            if (IsComparisonNode(*node) && ReferencesColumn(node->FirstOperand()) &&
                ReferencesColumn(node->SecondOperand())) {
                // A comparison of two tables' columns is a join condition: it names both tables.
                if (set.empty()) {
                    // The set can be empty here after a merge such as {A, B} with {C}, which
                    // leaves first and second intact; the union {A, B, C} is then sorted and
                    // stripped of duplicates to keep the set rule.
                    set = first;
                    set.append(second.begin(), second.end());
                    std::sort(set.begin(), set.end());
                    set.erase_from(std::unique(set.begin(), set.end()));
                }
                return false;
            }
            return apart;
        }
        case kTokenExtended:
        case kTokenFunction: {
            if (node->TokenClass == kTokenExtended &&
                (node->Code == kOpInSelect || node->Code == kOpNotInSelect)) {
                return true;
            }
            for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
                TTableSet argument;
                if (ConditionTables(node->GetArgument(i), argument)) return true;
                TTableSet merged;
                // Unlike a comparison, a function over two tables, such as f(A.x, B.y), is apart
                // at once.
                if (MergeTableSets(set, argument, merged)) return true;
                set = merged;
            }
            return false;
        }
        case kTokenColumn: {
            if (const TSourceTable* table = ColumnTable(*node)) set.push_back(table);
            return false;
        }
        default:
            return false;
    }
}

// A comparison such as A.x = B.y also passes, since ConditionTables returns false for it with both
// tables in the set.
bool CanAttributeToOneTable(TExpToken* node) {
    TTableSet set;
    return !ConditionTables(node, set);
}

bool IsJoinCondition(TExpToken* node) {
    if (node == nullptr) return false;
    if (node->TokenClass == kTokenUnary) return IsJoinCondition(node->FirstOperand());
    if (IsAndOrNode(*node))
        return IsJoinCondition(node->FirstOperand()) || IsJoinCondition(node->SecondOperand());
    if (IsComparisonNode(*node) && ReferencesColumn(node->FirstOperand()) &&
        ReferencesColumn(node->SecondOperand())) {
        TTableSet first;
        TTableSet second;
        TTableSet merged;
        ConditionTables(node->FirstOperand(), first);
        ConditionTables(node->SecondOperand(), second);
        // A.x = A.y merges without conflict and is no join condition; A.x = B.y is one.
        return MergeTableSets(first, second, merged);
    }
    return false;
}

bool IsComparisonNode(const TExpToken& node) {
    // The remainder drops the top bit, so a code 128 higher counts as the same comparison.
    const uint8_t code = node.Code % 128;
    return (node.TokenClass == kTokenBinary || node.TokenClass == kTokenCompare) && code >= kOpEqual &&
           code <= kOpLessEqual;
}

bool IsAndOrNode(const TExpToken& node) {
    return node.TokenClass == kTokenBinary && (node.Code == kOpAnd || node.Code == kOpOr);
}

TSourceTable* ColumnTable(const TExpToken& column) {
    if (column.TokenClass != kTokenColumn) return nullptr;
    return AsSourceTable(column.Source);
}

TSourceTable* FirstColumnTable(TExpToken* tree) {
    TExpToken* column = FirstColumnToken(tree);
    return column != nullptr ? ColumnTable(*column) : nullptr;
}

bool ReadsTable(const TExpToken* tree, const TSourceTable& table) {
    return AnyNode(tree, [&](const TExpToken& node) { return ColumnTable(node) == &table; });
}

bool ReadsOtherTable(const TExpToken* tree, const TSourceTable& table) {
    return AnyNode(tree, [&](const TExpToken& node) {
        // A column without a source table counts as another table, because its null differs from
        // the address of table.
        return node.TokenClass == kTokenColumn && ColumnTable(node) != &table;
    });
}

}  // namespace korvel
