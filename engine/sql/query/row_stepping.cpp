#include "engine/sql/query/row_stepping.h"

#include <cassert>
#include <cmath>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/values/byte_codec.h"

namespace korvel {

namespace {

// A condition that reads no column has one value for every row.
bool ConstantlyFalse(TDataQuery& query, TExpToken* condition) {
    if (condition == nullptr || ReferencesColumn(condition)) return false;
    EvaluateToken(*condition, nullptr, &query, &FetchSourceColumn, query.LocaleId);
    return condition->IsNull || GetU16(condition->Value()) == 0;
}

}  // namespace

bool FirstRow(TDataQuery& query) {
    // Every row comes from the walk down the driver's edges: a table the tree does not reach once would be
    // missed or stepped twice.
    assert(query.JoinTreeMatchesTables());
    for (const auto& table : query.SourceTables) {
        if (table->RecordBuffer.empty()) table->AllocRecordBuffer();
    }
    if (ConstantlyFalse(query, query.ScanCondition.get()) || ConstantlyFalse(query, query.RowCondition.get()))
        return false;
    return query.DriverTable()->FirstJoinedRow();
}

bool NextRow(TDataQuery& query) { return query.DriverTable()->NextJoinedRow(); }

bool ResyncRow(TDataQuery& query) { return query.DriverTable()->ResyncJoinedRow(); }

uint8_t* SourceRecord(TDataQuery& query, const TSourceTable& table) {
    if (!table.RecordBuffer.empty()) return const_cast<uint8_t*>(table.RecordBuffer.data());
    for (size_t i = 0; i < query.SourceTables.size() && i < query.SourceRecords.size(); ++i) {
        if (query.SourceTables[i].get() == &table) return query.SourceRecords[i].data();
    }
    return nullptr;
}

bool FetchSourceColumn(void* queryObject, const uint8_t* recordBuffer, TExpToken& column) {
    (void)recordBuffer;
    auto& query = *static_cast<TDataQuery*>(queryObject);
    auto* table = dynamic_cast<TSourceTable*>(column.Source);
    if (table == nullptr) table = query.DriverTable();
    TCursorFilters::FetchColumnValue(&table->Cursor->Filters(), SourceRecord(query, *table), column);
    return true;
}

// ---- TRowProgress ----

TRowProgress::TRowProgress(TStatementContext& statement, int32_t total, int32_t alreadyReported)
    : statement_(statement),
      total_(total),
      step_(statement.GetProgressPercentStep()),
      lastReported_(alreadyReported) {}

void TRowProgress::Step(int32_t record, bool& abort) {
    if (record == lastRecord_) return;
    lastRecord_ = record;
    const int32_t percent =
        total_ > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(counter_) / total_ * 100.0)) : 100;
    if (percent >= lastReported_ + step_) Report(percent, abort);
    ++counter_;
}

void TRowProgress::Finish(bool& abort) {
    if (!abort && lastReported_ != 100) Report(100, abort);
}

void TRowProgress::Report(int32_t percent, bool& abort) {
    ++reports_;
    statement_.DoAbortProgress(percent, abort);
    lastReported_ = percent;
}

}  // namespace korvel
