// How the columns of a canned result's rows are filled, worked out once per execution instead of once per
// row and column. A column that is a source field taken as it stands (no expression, no aggregate that
// changes it) is copied straight from the source record to the result row wherever a copy stores what the
// result field's write of the source value stores (TColumnCopy). Every other column (COUNT(*), SUM, AVG
// and the other widening aggregates, BLOBs, wide text, a field with a character case, differing types,
// every column of a result with calculated fields) is left to the caller's general path.
//
// The plan holds pointers to the query's source tables and result fields: it lives no longer than one
// execution of the query.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/core/column_copy.h"

namespace korvel {

class TDataCursor;
class TDataQuery;
class TResultField;
class TSourceTable;

class TResultRowPlan {
public:
    // Plans the query's result columns that are read from a source table (computed columns are the
    // caller's) against the open result cursor.
    TResultRowPlan(TDataQuery& query, const TDataCursor& result);

    // Writes the copied columns of the current source rows into row, a fresh record of the result.
    void CopyColumns(TDataQuery& query, uint8_t* row) const;
    // The source columns the copy leaves to the general path, in result order.
    const std::vector<const TResultField*>& OtherColumns() const { return others_; }

private:
    // The copied columns of one source table that follow one another in the result.
    struct TSourceColumns {
        const TSourceTable* table;
        TRecordCopy copy;
    };

    std::vector<TSourceColumns> copies_;
    std::vector<const TResultField*> others_;
};

}  // namespace korvel
