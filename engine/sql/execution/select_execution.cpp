#include "engine/sql/execution/select_execution.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/cursor/core/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/execution/change_execution.h"
#include "engine/sql/execution/result_row_batch.h"
#include "engine/sql/execution/row_image.h"
#include "engine/sql/execution/row_stepping.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/execution/table_statement_execution.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// A table as plan lines name it.
std::string PlanTableName(const TSourceTable& table) {
    return table.Name + " table (" + table.CorrelationName + ")";
}

// The result's visible field at a 1-based column number.
const TResultField* VisibleField(const TDataQuery& query, int32_t number) {
    int32_t seen = 0;
    for (const auto& field : query.ResultFields) {
        if (field->Hidden) continue;
        if (++seen == number) return field.get();
    }
    return nullptr;
}

bool IsTrueResult(const TExpToken& token) { return !token.IsNull && GetU16(token.Value()) != 0; }

}  // namespace

TSelectExecutor::TSelectExecutor(TQueryStatement& statement) : statement_(statement) {}

bool TSelectExecutor::ExecuteStatement(TDataQuery& query) {
    const auto started = std::chrono::steady_clock::now();
    const bool plan = query.GeneratePlan();
    if (plan) {
        statement_.AddPlanLine(EqualsRule());
        statement_.AddPlanLine("SQL statement (Executed with 4.26 Build 2)");
        statement_.AddPlanLine(EqualsRule());
        statement_.AddPlanLine({});
        std::string text = query.StatementText;
        while (!text.empty() &&
               (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
            text.pop_back();
        }
        statement_.AddPlanLine(text);
        statement_.AddPlanLine({});
    }
    query.ResultOutput = nullptr;
    bool completed = true;
    if (query.Kind == kStatementSelect) {
        completed = ExecuteSelect(query);
    } else if (query.Kind == kStatementInsert || query.Kind == kStatementUpdate ||
               query.Kind == kStatementDelete) {
        completed = TChangeExecutor(statement_).Execute(query);
    } else {
        completed = TTableStatementExecutor(statement_).Execute(query);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    query.ExecutionTime = static_cast<double>(elapsed.count()) / 1000.0;
    if (plan) {
        statement_.AddPlanLine(EqualsRule());
        statement_.AddPlanLine(">>>>> " + std::to_string(query.RowsAffected) + " rows affected in " +
                               PlanSecondsText(query.ExecutionTime) + " seconds");
        statement_.AddPlanLine(EqualsRule());
    }
    return completed;
}

bool TSelectExecutor::ExecuteSelect(TDataQuery& query) {
    if (!query.UnexecutableReason.empty()) query.RaiseExecutionError(query.UnexecutableReason);
    // Every execution places its own filters, with the parameter values of the moment.
    query.RowCondition.reset();
    for (const auto& table : query.SourceTables) {
        if (table->Cursor->GetFilterCount() > 0) table->Cursor->DropFilter(nullptr);
    }
    if (statement_.ParamCount() > 0) TStatementPreparer(statement_.Verifier()).VerifyWhere(query);
    if (!query.SelectIdentity) DescribeTables(query);
    DescribeResultGeneration(query);

    if (query.LiveResult) {
        TDataCursor& cursor = *query.DriverTable()->Cursor;
        if (query.WhereClause) DistributeWhere(query);
        query.RowsAffected = cursor.GetRecordCount();
        query.ResultOutput = &cursor;
        query.Executed = true;
        return true;
    }

    TDataCursor& result = *query.ResultCursor;
    result.EmptyTable();
    result.SwitchIndex(query.Distinct ? 1 : 0);
    if (query.WhereClause) DistributeWhere(query);

    bool completed = true;
    if (query.SelectIdentity) {
        ExecuteIdentity(query);
    } else if (query.Distinct) {
        completed = ExecuteDistinct(query);
    } else {
        completed = ExecuteSelectRows(query);
    }
    result.ResyncCursor();
    result.SwitchIndex(0);
    result.GotoFirst();
    query.RowsAffected = result.GetRecordCount();
    query.ResultOutput = &result;
    query.Executed = true;
    return completed;
}

// ---- Plan sections ----

void TSelectExecutor::DescribeTables(TDataQuery& query) {
    for (const auto& table : query.SourceTables) table->Cursor->RefreshCursor();
    if (!query.GeneratePlan()) return;
    statement_.AddPlanLine("Tables Involved");
    statement_.AddPlanLine(TitleRule("Tables Involved"));
    statement_.AddPlanLine({});
    for (const auto& table : query.SourceTables) {
        statement_.AddPlanLine(table->Name + " (" + table->CorrelationName + ") table opened " +
                               (table->Exclusive ? "exclusive" : "shared") + ", has " +
                               std::to_string(table->Cursor->GetPhysicalRecordCount()) + " rows");
    }
    statement_.AddPlanLine({});
}

void TSelectExecutor::DescribeResultGeneration(TDataQuery& query) {
    if (!query.GeneratePlan()) return;
    auto line = [this](const std::string& text) {
        statement_.AddPlanLine(text);
        statement_.AddPlanLine({});
    };
    auto indexLine = [&query, &line](int32_t number) {
        const TSourceTable& driver = *query.DriverTable();
        if (number == 0) {
            line("Result set will be ordered by the primary index for the table " + driver.Name);
        } else {
            line("Result set will be ordered by the secondary index " +
                 driver.Cursor->GetIndexDef(number).Name() + " for the table " + driver.Name);
        }
    };
    statement_.AddPlanLine("Result Set Generation");
    statement_.AddPlanLine(TitleRule("Result Set Generation"));
    statement_.AddPlanLine({});
    if (query.LiveResult) {
        line("Result set will be live");
        line("Result set will consist of one or more rows");
        if (query.Role == kRoleInSubQuery || query.IsSetBranch()) {
            line("Result set will be in physical record order for the table " + query.DriverTable()->Name);
        } else {
            indexLine(query.OrderBy ? query.OrderByIndex : 0);
        }
        return;
    }
    line("Result set will be canned");
    if (query.Distinct) {
        line("Result set will consist of one or more distinct rows");
        line(
            "Duplicate result set rows will be removed using a temporary index on all of the result set "
            "columns");
    } else {
        line("Result set will consist of one or more rows");
    }
    if (query.OrderBy && query.OrderByServed) {
        indexLine(query.OrderByIndex);
    } else if (query.OrderBy) {
        line(std::string("Result set will be ordered by the following column(s) using a ") +
             (query.OrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
        const TIndexDescriptor& primary = query.ResultCursor->GetIndexDef(0);
        for (uint32_t position = 1; position <= primary.KeyFieldCount(); ++position) {
            const int16_t number = primary.FieldNumber(position);
            if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) continue;
            const TResultField* field = VisibleField(query, number);
            statement_.AddPlanLine((field != nullptr ? field->ResultName : std::string()) +
                                   (primary.FieldDescending(position) ? " DESC" : " ASC"));
        }
        statement_.AddPlanLine({});
    }
}

void TSelectExecutor::DistributeWhere(TDataQuery& query) {
    WriteWhereHeader(query);
    // Over one table the whole condition reads that table only: it is one condition of the driver. Its
    // prepared copy holds the parameter values of this execution folded into constants.
    TSourceTable& driver = *query.DriverTable();
    TDataCursor& cursor = *driver.Cursor;
    std::unique_ptr<TExpToken> prepared =
        PrepareFilter(*query.WhereCondition, &query, &FetchSourceColumn, true, false, query.LocaleId);
    if (!prepared) query.RaiseExecutionError("Internal error: table filter error");
    // A live result shows the table through its filters, whatever their level; a canned one reads
    // through a filter what an index answers at least in part and tests the rest row by row.
    if (!query.LiveResult && cursor.OptimizeFilter(*prepared, false) == 0) {
        AddAndCondition(query.RowCondition, std::move(prepared));
        if (!query.GeneratePlan()) return;
        statement_.AddPlanLine("The expression:");
        statement_.AddPlanLine({});
        statement_.AddPlanLine(ExpressionToSQL(query.WhereCondition.get()));
        statement_.AddPlanLine({});
        statement_.AddPlanLine("is " + OptimizationLevelText(0) +
                               " and will be applied to each candidate row in the " + PlanTableName(driver) +
                               " as the result set is generated");
        statement_.AddPlanLine({});
        return;
    }
    TFilter* filter =
        cursor.AddFilter(&query, std::nullopt, true, false, true, false, nullptr, true, prepared.release());
    if (query.GeneratePlan()) {
        const TExpToken& tree = *filter->Expression();
        statement_.AddPlanLine("The expression:");
        statement_.AddPlanLine({});
        statement_.AddPlanLine(ExpressionToSQL(query.WhereCondition.get()));
        statement_.AddPlanLine({});
        statement_.AddPlanLine("is " + OptimizationLevelText(filter->OptimizeLevel()) + ", covers " +
                               std::to_string(tree.EstimatedCount) + " rows or index keys, costs " +
                               std::to_string(tree.EstimatedCost) + " bytes, and will be applied to the " +
                               PlanTableName(driver) + " before any joins");
        statement_.AddPlanLine({});
    }
    cursor.ActivateFilter(filter);
}

void TSelectExecutor::WriteWhereHeader(TDataQuery& query) {
    if (!query.GeneratePlan()) return;
    statement_.AddPlanLine("WHERE Clause Execution");
    statement_.AddPlanLine(TitleRule("WHERE Clause Execution"));
    statement_.AddPlanLine({});
    const TExpToken* where = query.WhereCondition.get();
    if (ContainsTextSearch(where)) {
        statement_.AddPlanLine(
            "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
            "I/O costs");
        statement_.AddPlanLine({});
    }
    if (ContainsNot(where)) {
        statement_.AddPlanLine(
            "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
            "the need for an additional record scan to remove deleted records");
        statement_.AddPlanLine({});
    }
}

// ---- Row generation ----

template <typename TUse>
bool TSelectExecutor::GenerateRows(TDataQuery& query, TUse use) {
    TSourceTable& driver = *query.DriverTable();
    TDataCursor& source = *driver.Cursor;
    uint8_t* record = SourceRecord(query, driver);
    TDataCursor& result = *query.ResultCursor;
    std::vector<uint8_t> row = result.CreateRecordBuffer();

    source.SwitchIndex(query.OrderBy && query.OrderByServed ? query.OrderByIndex : kRecordOrder);
    const int32_t total = source.GetRecordCount();
    const int32_t step = statement_.GetProgressPercentStep();
    int32_t counter = 1;
    int32_t lastReported = 0;
    int32_t count = 0;
    bool abort = false;
    int32_t lastRecord = 0;
    const bool keepRecordID = result.Options().KeepRecordID;

    for (bool more = FirstRow(query); more && !abort; more = NextRow(query)) {
        const int32_t physical = source.GetCurrentPhysicalRecord();
        if (physical != lastRecord) {
            lastRecord = physical;
            const int32_t percent =
                total > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(counter) / total * 100.0))
                          : 100;
            if (percent >= lastReported + step) {
                ReportProgress(percent, abort);
                lastReported = percent;
            }
            ++counter;
        }
        if (query.RowCondition && !EvaluateCondition(query, *query.RowCondition)) continue;
        result.InitNewRecord(row.data());
        BuildResultRow(query, row.data());
        if (query.ComputedColumns) EvaluateComputedColumns(query, row.data());
        if (RowLimitReached(query, count)) break;
        if (keepRecordID) TDataCursor::SetRecordBufferID(row.data(), TDataCursor::GetRecordBufferID(record));
        use(row.data());
        ++count;
    }
    if (!abort && lastReported != 100) ReportProgress(100, abort);
    return !abort;
}

bool TSelectExecutor::RowLimitReached(const TDataQuery& query, int32_t count) const {
    if (query.MaxRowCount >= 0 && count >= query.MaxRowCount) return true;
    return query.Top >= 0 && query.SetQueries.empty() && !query.HavingClause && !query.GroupBy &&
           !query.Distinct && (!query.OrderBy || query.OrderByServed) && count == query.Top;
}

bool TSelectExecutor::EvaluateCondition(TDataQuery& query, TExpToken& condition) {
    EvaluateToken(condition, nullptr, &query, &FetchSourceColumn, query.LocaleId);
    return IsTrueResult(condition);
}

void TSelectExecutor::BuildResultRow(TDataQuery& query, uint8_t* row) {
    TDataCursor& result = *query.ResultCursor;
    for (const auto& field : query.ResultFields) {
        if (field->Computed || field->SourceTable == nullptr) continue;
        TDataCursor& source = *field->SourceTable->Cursor;
        const TFieldDescriptorBlock& from = source.GetTableFieldDef(field->FieldNumber);
        value_.assign(from.PhysicalSize() + 2u, 0);
        bool isNull = false;
        source.ReadFieldValue(from, SourceRecord(query, *field->SourceTable), isNull, value_.data());
        result.WriteFieldValue(result.GetCursorFieldDef(field->Position), row, false, false,
                               isNull ? nullptr : value_.data());
    }
}

void TSelectExecutor::EvaluateComputedColumns(TDataQuery& query, uint8_t* row) {
    TDataCursor& result = *query.ResultCursor;
    for (const auto& field : query.ResultFields) {
        if (!field->Computed) continue;
        TExpToken& expression = *field->Expression;
        EvaluateToken(expression, nullptr, &query, &FetchSourceColumn, query.LocaleId);
        const TFieldDescriptorBlock& to = result.GetCursorFieldDef(field->Position);
        if (expression.IsNull) {
            result.WriteFieldValue(to, row, false, false, nullptr);
            continue;
        }
        // At most the field's bytes (a string with its terminator) are taken from the value.
        value_.assign(std::max<size_t>(to.PhysicalSize(), 8) + 2u, 0);
        std::memcpy(value_.data(), expression.Value(),
                    std::min<size_t>(value_.size() - 2, static_cast<size_t>(expression.BufferSize())));
        if (to.Type() == kFieldTypeString) value_[to.PhysicalSize() - 1u] = 0;
        result.WriteFieldValue(to, row, false, false, value_.data());
    }
}

void TSelectExecutor::InsertTopRow(TDataQuery& query, uint8_t* row, bool computeHash) {
    TDataCursor& result = *query.ResultCursor;
    const int32_t generationIndex = result.ActiveIndex();
    platform::TOnExit restore([&] { result.SwitchIndex(generationIndex); });
    result.SwitchIndex(0);
    if (result.GetRecordCount() < query.Top) {
        result.InsertRecord(row, true, false, true, true, computeHash);
        return;
    }
    // The first key after every key equal to the row's on the ORDER BY columns: equal rows keep the
    // order they came in.
    const uint32_t recordId = TDataCursor::GetRecordBufferID(row);
    TDataCursor::SetRecordBufferID(row, 0x7FFFFFFF);
    std::vector<uint8_t> key(result.GetKeyLength() + 1u, 0);
    result.BuildKey(row, key.data());
    TDataCursor::SetRecordBufferID(row, recordId);
    result.SeekKey(key.data(), true, false);
    if (result.AtEnd() || result.GetRecordNumber() > query.Top) return;
    result.InsertRecord(row, true, false, true, true, computeHash);
    std::vector<uint8_t> last = result.CreateRecordBuffer();
    result.SeekLastKey();
    if (result.GetCurrentRecord(last.data(), false) == 0) result.DeleteRecord(last.data(), true);
}

bool TSelectExecutor::ExecuteSelectRows(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    const bool top = query.Top >= 0 && query.SetQueries.empty() && (!query.OrderBy || !query.OrderByServed);
    TResultRowBatch batch(result);
    const bool completed = GenerateRows(query, [&](uint8_t* row) {
        if (top) {
            InsertTopRow(query, row, true);
        } else {
            batch.Add(row);
        }
    });
    batch.Flush();
    return completed;
}

bool TSelectExecutor::ExecuteDistinct(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    // The row limit does not count distinct rows, so TOP is kept by the result's order here, also when
    // an index of the driver gives that order.
    const bool top = query.Top >= 0 && query.SetQueries.empty();
    std::vector<uint8_t> key(result.GetKeyLength() + 1u, 0);
    return GenerateRows(query, [&](uint8_t* row) {
        TDataCursor::SetRecordBufferHash(row, CanonicalRowDigest(result, row));
        result.BuildKey(row, key.data());
        if (result.FindKeyForRecord(key.data())) return;
        if (top) {
            InsertTopRow(query, row, false);
        } else {
            result.InsertRecord(row, true, false, true, true, false);
        }
    });
}

void TSelectExecutor::ExecuteIdentity(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    result.InitNewRecord(row.data());
    uint8_t value[4];
    PutI32(value, query.GetSession().LastAutoIncValue());
    result.PutField(1, row.data(), false, false, value);
    result.InsertRecord(row.data(), false, false, true, true, true);
}

void TSelectExecutor::ReportProgress(int32_t percent, bool& abort) {
    statement_.DoAbortProgress(percent, abort);
}

}  // namespace korvel
