// Filter preparation: turns a type-checked condition into the tree that a filter evaluates record by
// record and that the filter optimiser reads for index ranges.
//
// PrepareFilter builds a new tree in which
//   - every sub-tree that reads no column has been evaluated once and replaced by a constant, so the
//     clock and generator functions (CURRENT_DATE, RAND, ...) keep the value computed at preparation
//     for the filter's whole life;
//   - = and <> against a string constant ending in '*' and LIKE patterns whose only wildcards are a
//     trailing run of '%' have become prefix compares (class 3 with a partial length);
//   - comparisons of UPPER (or LOWER) of a column with UPPER (or LOWER) carry the case-insensitive flag.
// With partial compare allowed, '*' is a trailing wildcard of = and <>: Name = 'Smi*' holds for Smith,
// and Name = '*' holds for every record, NULL names included (<> '*' for none). The LIKE prefixes keep
// LIKE's meaning exactly: the prefix is read as the match reads it (an escape character makes the next
// character literal and is dropped), and a pattern of '%' only stays a LIKE, so it holds for every text
// but, like every LIKE, not for NULL.
//
// Ownership: the new tree belongs to the caller; the input tree stays the caller's and keeps its shape,
// but its column-free sub-trees hold the values of the folding evaluation afterwards. Every folded
// constant owns a copy of the sub-tree it was computed from as its kept source expression.
//
// Folded constants take the type of what they are compared with only when that conversion keeps their
// value exactly: a constant that would lose a fraction (IntField = 2.9) or be clamped to the column's
// range (SmallField < 70000), or for whose type pair no conversion exists, keeps its own type and value,
// so the prepared filter selects exactly what the unprepared one does. A boolean always keeps its type:
// IntField = TRUE holds for every non-zero value, IntField = 1 only for 1.
//
// Errors raised while a column-free sub-tree is evaluated pass to the caller; no partial tree is
// returned. Preparation writes into the input tree, which nobody else may evaluate meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"

namespace korvel {

class TExpressionParser;
class TExpressionVerifier;

// Parses text as a whole filter condition with the permissions of a cursor filter and type-checks it:
// text that the grammar cannot read after the condition is an error ("Expected end of expression but
// instead found ..."), never silently dropped. Errors are the parser's and the verifier's engine errors.
std::unique_ptr<TExpToken> ParseFilterCondition(TExpressionParser& parser, TExpressionVerifier& verifier,
                                                std::string_view text);

// The prepared copy of tree. callbackObject, columnValue and locale are those the filter's evaluation
// receives; folding calls EvaluateToken with them and without a record. noPartialCompare keeps '*' as
// an ordinary character in = and <>; caseInsensitive makes every = and <> against a string constant a
// case-insensitive whole or prefix compare. Null for a node class that cannot stand in a condition.
std::unique_ptr<TExpToken> PrepareFilter(TExpToken& tree, void* callbackObject,
                                         TColumnValueCallback columnValue, bool noPartialCompare,
                                         bool caseInsensitive, uint32_t locale);

// A copy of the node's own attributes, without children; the source position is kept for messages.
std::unique_ptr<TExpToken> CopyNode(const TExpToken& node);

// Evaluates subTree (in place) and returns a new constant holding its value, in the type, subtype,
// value size and scale of templateToken when the value converts to that type exactly; a string or
// boolean value keeps its own form, any other NULL takes the template's. The constant owns a copy of
// subTree as its kept source expression.
std::unique_ptr<TExpToken> FoldConstant(const TExpToken& templateToken, TExpToken& subTree,
                                        const uint8_t* recordBuffer, void* callbackObject,
                                        TColumnValueCallback columnValue, uint32_t locale);

// Evaluates subTree again and puts its value into the constant, which is its own template: the value
// takes the constant's present type, subtype, value size and scale on the terms FoldConstant sets. Used
// for each row of a join, where a new constant and a copy of subTree each time would cost more than
// the evaluation.
void RefoldConstantValue(TExpToken& constant, TExpToken& subTree, const uint8_t* recordBuffer,
                         void* callbackObject, TColumnValueCallback columnValue, uint32_t locale);

// Whether the unescaped wildcards of pattern form one run that ends it (a pattern of wildcards only
// included). escape 0 means none. The empty pattern is not one.
bool IsTrailingWildcardPattern(std::string_view pattern, char wildcard, char escape);

// The literal text a LIKE pattern requires at the start when its only wildcards are a trailing run of
// unescaped '%', read exactly as the LIKE match reads it: an escape character makes the next character
// literal and is itself dropped. Nothing for any other pattern (an unescaped '_', a '%' before literal
// text, an escape character ending the pattern). "" for a pattern of '%' only.
std::optional<std::string> LikePrefix(std::string_view pattern, char escape);

}  // namespace korvel
