#include "engine/sql/execution/result_row_plan.h"

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"

namespace korvel {

namespace {

// Whether the column's value reaches the result as it is read: a bare column, or MIN and MAX, which keep
// their argument's value.
bool TakesValueAsIs(const TResultField& field) {
    return !field.CountStar && field.FieldNumber > 0 &&
           (field.AggregateKind == kAggregateNone || field.AggregateKind == kAggregateMin ||
            field.AggregateKind == kAggregateMax);
}

}  // namespace

TResultRowPlan::TResultRowPlan(TDataQuery& query, const TDataCursor& result) {
    for (const auto& field : query.ResultFields) {
        if (field->Computed || field->SourceTable == nullptr) continue;
        std::optional<TColumnCopy> copy;
        if (TakesValueAsIs(*field)) {
            copy =
                TColumnCopy::Plan(field->SourceTable->Cursor->Fields().GetTableFieldDef(field->FieldNumber),
                                  result.Fields().GetCursorFieldDef(field->Position), result);
        }
        if (copy) {
            // Columns of one table next to one another are copied together, those of plain values that
            // also lie next to one another in both records as one block.
            if (copies_.empty() || copies_.back().table != field->SourceTable) {
                copies_.push_back({field->SourceTable, TRecordCopy()});
                copies_.back().copy.Reserve(query.ResultFields.size());
            }
            copies_.back().copy.Add(*copy);
        } else {
            others_.push_back(field.get());
        }
    }
}

void TResultRowPlan::CopyColumns(TDataQuery& query, uint8_t* row) const {
    for (const TSourceColumns& columns : copies_)
        columns.copy.Apply(SourceRecord(query, *columns.table), row);
}

}  // namespace korvel
