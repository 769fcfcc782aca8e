// How the columns of a canned result's rows are filled, worked out once per execution instead of once per
// row and column. A column that is a source field taken as it stands (no expression, no aggregate that
// changes it, not a BLOB) into a result field of the same type and size is copied straight from the
// source record to the result row, applying the same rules a field write applies: NULL as a zero null
// byte over zero value bytes, a string cut at its terminator with its trailing blanks removed (unless
// the field keeps them) and empty text stored as NULL, a boolean as 0 or 1. Every other column (COUNT(*),
// SUM, AVG and the other widening aggregates, BLOBs, wide-character strings, a field with a character
// case, differing types) is left to the caller's general path, as is every column of a result with
// calculated fields, which a field write would compute again.
//
// The plan holds pointers to the query's source tables and result fields: it lives no longer than one
// execution of the query.
#pragma once

#include <cstdint>
#include <vector>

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
    enum class TCopyKind : uint8_t { kBytes, kText, kFixedText, kBoolean };
    struct TColumnCopy {
        const TSourceTable* table;
        uint32_t from;  // offset of the source field's null byte
        uint32_t to;    // offset of the result field's null byte
        uint32_t size;  // value bytes after the null byte, equal on both sides
        TCopyKind kind;
    };

    std::vector<TColumnCopy> copies_;
    std::vector<const TResultField*> others_;
};

}  // namespace korvel
