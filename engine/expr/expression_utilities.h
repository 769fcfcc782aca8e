// Whole-tree operations on TExpToken trees: freeing, deep copies, structural comparison, searches
// for kinds of nodes, small rewrites for the SQL optimiser, and the tree written back as SQL text for
// plan lines. Stateless free functions.
//
// The searches, FirstColumnToken and LastPositionToken skip absent operands and arguments, so a
// half-built tree is safe to pass; ExpressionToSQL renders an absent one as empty text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/expression_tree.h"

namespace korvel {

// Frees the tree and leaves the reference null; a null reference is left alone.
void FreeExpression(std::unique_ptr<TExpToken>& tree);
// A deep copy: every node by AssignToken, then copies of its operands, arguments (null stays null)
// and kept source expression. Source, query and parent are shared with the original; line and column
// are 0 in the copy. Null gives null.
std::unique_ptr<TExpToken> CloneExpression(const TExpToken* tree);
// Both null, or equal node by node by SameAs with the same operand presence and argument counts.
// Texts and positions do not take part.
bool SameExpression(const TExpToken* a, const TExpToken* b);

// Searches over the children by class: 1 its operand, 2 and 3 both operands, 4 and 8 the arguments.
// A class-1 node's operand is not searched for NOT.
bool ContainsNot(const TExpToken* tree);
bool ReferencesColumn(const TExpToken* tree);
// Whether the node is a call of an aggregate function (codes 21 to 27: SUM to STDDEV).
bool IsAggregateFunction(const TExpToken& node);
// A column that is not inside the arguments of an aggregate function (codes 21 to 27).
bool ReferencesColumnOutsideAggregate(const TExpToken* tree);
bool ContainsConstant(const TExpToken* tree);
bool ContainsTextSearch(const TExpToken* tree);
// Descends into classes 1, 2, 4 and 8, not into class-3 nodes.
bool ContainsAggregate(const TExpToken* tree);

bool IsCaseFunction(const TExpToken* node);      // UPPER or LOWER
bool IsCaseFoldedColumn(const TExpToken* node);  // UPPER or LOWER of exactly one column argument
bool IsTextSearchToken(const TExpToken* node);   // TEXTSEARCH
// The first column node in operand order; null when none.
TExpToken* FirstColumnToken(TExpToken* tree);
// The node furthest right in the source, used to place messages: class 1 its operand's answer; classes
// 2 and 3 the later of the operands' answers by line, then column (the second on a tie); any other
// node itself. Null for null.
TExpToken* LastPositionToken(TExpToken* tree);
// The aggregate function code of the name (ignoring case), 0 for none.
uint8_t AggregateCode(std::string_view name);

// > and < exchanged, >= and <= exchanged; every other code unchanged.
void MirrorCompareOperator(TExpToken& node);
void SwapOperands(TExpToken& node);
// a < b becomes b > a.
void SwapCompareOperands(TExpToken& node);
// tree := condition when tree is null, else a new AND node over (tree, condition).
void AddAndCondition(std::unique_ptr<TExpToken>& tree, std::unique_ptr<TExpToken> condition);

// The tree as SQL text for plan lines; the empty text for null.
std::string ExpressionToSQL(const TExpToken* tree);

// A node more than limit levels below the top (the top is level 1), counting operands, arguments and
// kept source expressions; null when the tree is no deeper than limit. Walks without recursion, so it
// is safe on a tree of any depth, and stops at the first such node it meets.
const TExpToken* NodeBelowDepth(const TExpToken* tree, int32_t limit);

}  // namespace korvel
