#include "engine/sql/query/row_stepping.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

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
    auto* table = AsSourceTable(column.Source);
    if (table == nullptr) table = query.DriverTable();
    TCursorFilters::FetchColumnValue(&table->Cursor->Filters(), SourceRecord(query, *table), column);
    return true;
}

// ---- TRowProgress ----

TRowProgress::TRowProgress(TStatementContext& statement, int32_t total, int32_t alreadyReported)
    : statement_(statement),
      total_(total),
      step_(statement.GetProgressPercentStep()),
      lastReported_(alreadyReported) {
    PlanNextReport();
}

int32_t TRowProgress::PercentAt(int64_t counter) const {
    return total_ > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(counter) / total_ * 100.0)) : 100;
}

void TRowProgress::PlanNextReport() {
    const int64_t target = int64_t{lastReported_} + step_;
    if (PercentAt(counter_) >= target) {
        nextReport_ = counter_;
        return;
    }
    constexpr int64_t kLast = std::numeric_limits<int32_t>::max();
    // Without a total every count stands for 100 percent, which is below the target.
    if (total_ <= 0) {
        nextReport_ = kLast + 1;
        return;
    }
    // The percentage never falls as the count grows: from an estimate, the first count that reaches the
    // target by the very expression Step compares.
    const double estimate = std::floor(static_cast<double>(target) * total_ / 100.0);
    int64_t count = static_cast<int64_t>(
        std::clamp(estimate, static_cast<double>(counter_ + 1), static_cast<double>(kLast)));
    while (count > counter_ + 1 && PercentAt(count - 1) >= target) --count;
    while (count <= kLast && PercentAt(count) < target) ++count;
    nextReport_ = count;
}

void TRowProgress::Step(int32_t record, bool& abort) {
    if (record == lastRecord_) return;
    lastRecord_ = record;
    if (counter_ >= nextReport_) {
        const int32_t percent = PercentAt(counter_);
        if (percent >= lastReported_ + step_) Report(percent, abort);
    }
    ++counter_;
}

void TRowProgress::Finish(bool& abort) {
    if (!abort && lastReported_ != 100) Report(100, abort);
}

void TRowProgress::Report(int32_t percent, bool& abort) {
    ++reports_;
    statement_.DoAbortProgress(percent, abort);
    lastReported_ = percent;
    PlanNextReport();
}

}  // namespace korvel
