// The evaluator: computes an expression tree for one record, writing every node's value, value size,
// NULL flag and overflow flag in place; the root holds the result. Filters, calculated fields and the
// SQL engine call it; filter preparation calls it without a record to fold constant sub-trees.
//
// Order of evaluation is observable through the column callback and is fixed:
//   - AND and OR evaluate their second operand only when the first does not decide the result;
//   - IN (list) evaluates its items in order and stops at the first match;
//   - BETWEEN always evaluates all three of its arguments;
//   - LIKE never evaluates its escape argument (a constant).
// Operator results follow expression_operators.h. Errors raised by the column callback or by the
// operators (a floating-point result without a value) pass to the caller unchanged; the tree keeps the
// values written before the failure.
//
// One tree is evaluated by one caller at a time: its nodes hold the results.
#pragma once

#include <cstdint>

#include "engine/expr/expression_tree.h"

namespace korvel {

// Fills a column node from the record: the value in the node's type (strings with their terminator and
// value size = length + 1; zero bytes for a NULL column), the NULL flag, and the node's source when it
// has none. The record buffer is the one given to EvaluateToken, passed on untouched. The result is not
// used.
using TColumnValueCallback = bool (*)(void* callbackObject, const uint8_t* recordBuffer, TExpToken& column);

// Evaluates the tree for one record. The record buffer may be null (constant folding); the locale is
// the table's or statement's locale identifier (0 compares bytes). A column node met without a
// callback raises engine error 11949 "Internal error: Column "<name>" specified illegally". Custom
// functions go to the engine's custom-function hook and never raise (a failure gives NULL). A function
// code that no part of the function library computes raises engine error 11950
// "Function <name> is not available". An IN or NOT IN over a sub-query asks the sub-query the parser
// attached to it (IExpressionQuery::ExecuteSubQuery, the SQL engine's) whether any row matches.
void EvaluateToken(TExpToken& token, const uint8_t* recordBuffer, void* callbackObject,
                   TColumnValueCallback columnValue, uint32_t locale);

}  // namespace korvel
