// TInnerRowHash: the rows of a join's inner table held for one execution and grouped by the value of
// the inner column that an equality of the join condition compares with the outer row. Where no index
// of the inner table serves the join, the join filter would otherwise be evaluated over every inner
// record for every outer row; with the hash each outer row tests only the inner rows whose column value
// can equal its own, and the join's cost grows with the rows, not with their product.
//
// The hash only narrows: every candidate is still tested with the join filter itself (its constants
// refolded for the outer row), so the joined rows are exactly those the filter would let through, in
// the inner table's record order. Grouping keys are coarser than the engine's equality (numbers by
// their double value, texts upper-cased), never finer. The engine's NULL rules decide the rest: NULL
// equals NULL and a NULL text the empty one, so rows with a NULL column are candidates of a NULL outer
// value (and of the empty text); an outer value of another type family than the column's makes every
// row a candidate.
//
// Made by TJoin at the first outer row of an execution and owned by the inner TSourceTable until the
// next execution places its filters again. The rows are read once, through the inner cursor with the
// filters the WHERE clause placed on it active, so that the records they leave out are never
// candidates, as they are not for the join filter on the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/sql/query/inner_rows.h"

namespace korvel {

class TFilter;
class TSourceTable;

class TInnerRowHash final : public TInnerRows {
public:
    // The hash of the inner table's rows for the join filter, the filter left inactive on the cursor;
    // null when the filter uses an index, has no equality between an inner column and a value folded
    // from the outer row at the top of its AND chain, compares texts on a locale, or the rows would not
    // fit kMaxHashBytes. Reads the inner table through its cursor (errors of the reads pass on).
    static std::unique_ptr<TInnerRowHash> Build(TSourceTable& inner, TFilter& filter);

    void Probe() override;
    bool Step(bool forward) override;
    void Rewind(bool forward) override;

    // The most bytes of inner rows an execution holds.
    static constexpr size_t kMaxHashBytes = size_t{64} << 20;

private:
    TInnerRowHash(TSourceTable& inner, TFilter& filter, TExpToken& column, TExpToken& value);
    // Reads the inner rows; false when they outgrow kMaxHashBytes.
    bool Load();
    // The grouping key of a value of the column's type family; false for a NULL value or one of
    // another family, which has none.
    bool KeyOf(const TExpToken& token, std::string& key) const;

    TSourceTable& inner_;
    TFilter& filter_;
    TExpToken& column_;  // the inner column of the equality, evaluated over each row as it is read
    TExpToken& value_;   // the constant folded from the outer row
    size_t rowSize_ = 0;
    std::vector<uint8_t> rows_;       // the row images, rowSize_ bytes each, in record order
    std::vector<int32_t> numbers_;    // their record numbers
    std::vector<uint32_t> nullRows_;  // rows whose column is NULL or has no key
    std::unordered_map<std::string, std::vector<uint32_t>> groups_;
    // The present candidates: row positions in ascending order.
    std::vector<uint32_t> candidates_;
    bool allRows_ = false;  // every row is a candidate (candidates_ unused)
    size_t next_ = 0;       // forward: the next position to try; backward: one past it
    std::string key_;       // scratch for Probe
};

}  // namespace korvel
