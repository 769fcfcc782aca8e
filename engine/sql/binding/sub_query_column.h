// The column an IN over a sub-query stands for: the sub-query's first visible result column. Binding
// gives the IN's sub-query node that column's type and field number; the execution's filter over the
// sub-query's result reads the same column.
#pragma once

#include <cstdint>

namespace korvel {

class TDataQuery;
class TExpToken;
class TResultField;

// Whether the column node is the sub-query of an IN written in the query (every other node names the
// query it was parsed in).
bool IsSubQueryColumn(const TExpToken& column, const TDataQuery& query);

// The column resolver's answer for the sub-query node of an IN: the sub-query's first visible result
// column gives the node its type, subtype, size and scale, its name, and the field number the sub-query's
// result cursor has for it. False when the sub-query has no column.
bool ResolveSubQueryColumn(TExpToken& column);

// The sub-query's first result column that is not hidden; null when there is none.
const TResultField* FirstVisibleField(const TDataQuery& query);

// The field number of the sub-query's column on its result cursor: the result column's own on a canned
// result, the table field it shows on a live one.
int32_t ResultCursorFieldNumber(const TDataQuery& subQuery, const TResultField& field);

}  // namespace korvel
