// TInnerRows: the candidate rows of a join's inner table for the present outer row, found without the
// join filter active on the inner cursor, so that no bitmap of every inner record is built per outer
// row. Each candidate is still tested with the join filter (its constants refolded for the outer row)
// before it becomes the inner table's row, so the joined rows are those the filter lets through, in the
// inner table's record order.
//
// Made by TJoin at the first outer row of an execution and owned by the inner TSourceTable until the
// next execution places its filters again; the scans of that table then step through it instead of the
// cursor.
#pragma once

#include <cstdint>

namespace korvel {

class TInnerRows {
public:
    virtual ~TInnerRows() = default;
    // Finds the candidates of the join filter for the present outer row, evaluating the filter's constants
    // for it first; the next step starts at the first.
    virtual void Probe() = 0;
    // Loads the next (forward) or prior candidate that passes the join filter into the inner table's
    // record buffer; false, the buffer untouched, when none is left.
    virtual bool Step(bool forward) = 0;
    // The step starts again at the first (forward) or last candidate.
    virtual void Rewind(bool forward) = 0;
    // True only when the next step in the direction is sure to find no candidate (false when unknown).
    virtual bool Exhausted(bool forward) const {
        (void)forward;
        return false;
    }
    // The record number of the row the last successful step loaded.
    int32_t CurrentRecord() const { return current_; }

protected:
    int32_t current_ = 0;
};

}  // namespace korvel
