// UNION, INTERSECT and EXCEPT, with and without ALL. Every branch of a SELECT runs first as a query of its
// own; after the SELECT has filled its canned result, TSelectExecutor::FinishResultSet
// (set_operations.cpp) merges the branches into it from left to right and then keeps the first TOP rows.
//
// Rows are equal when their digests are: the MD5 of the canonical record image after its header
// (row_image.h), kept as the row's RecordHash and looked up through a temporary index "Merge" on it.
// INTERSECT marks the rows a branch matched in the hidden boolean last column of the result,
// "Sys__Intersect__Mark" followed by its field number, and then removes the rows left unmarked.
#pragma once

#include <cstddef>

#include "engine/storage/formats/data_file.h"

namespace korvel {

class TDataQuery;

// The name of the temporary index the merge looks rows up in.
inline constexpr const char* kMergeIndexName = "Merge";

// Whether a branch of the query is INTERSECT or INTERSECT ALL: its result then ends with the mark
// column.
bool HasIntersectBranch(const TDataQuery& query);

// The mark column as the result's field number `number`: boolean, NULL until an INTERSECT branch
// matches the row.
TFieldDescriptorBlock IntersectMarkDef(size_t number);

}  // namespace korvel
