// IN and NOT IN over a sub-query. The sub-query runs once per execution of its statement, before the
// query that holds it, into its own result (canned, or its driver's cursor when live). Each evaluation
// of the IN then filters that result to the rows whose column equals the outer value: the first time by
// a new optimised filter on the result cursor, later by folding the outer value again into that filter.
// The IN holds when any row is left.
//
// Outside the IN, conditions with a sub-select are tested on the outer query's candidate rows, never as
// filters of its source cursors: a cursor filter reads the cursor's record, while the sub-query's filter
// reads the outer value from the rows the outer query has stepped to.
#pragma once

#include <memory>

#include "engine/expr/expression_evaluator.h"

namespace korvel {

class TDataQuery;
class TExpToken;

// The value callback that folds the outer value into a sub-query's filter: the outer query's current
// source rows, as the row generation reads them (the callback object is the outer query).
extern const TColumnValueCallback FetchOuterColumn;

// Whether an IN or NOT IN over a sub-query stands anywhere in the tree.
bool ContainsSubSelect(const TExpToken* tree);

// Moves the parts of the condition that hold a sub-select out of it and returns them (null when none):
// each operand of the top-level AND chain that holds one goes whole; what stays is the AND of the other
// operands, or null when nothing stays.
std::unique_ptr<TExpToken> TakeSubSelectConditions(std::unique_ptr<TExpToken>& condition);

}  // namespace korvel
