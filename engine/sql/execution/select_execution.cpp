#include "engine/sql/execution/select_execution.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/binding/query_binder.h"
#include "engine/sql/execution/change_execution.h"
#include "engine/sql/execution/function_tables.h"
#include "engine/sql/execution/result_blobs.h"
#include "engine/sql/execution/result_row_batch.h"
#include "engine/sql/execution/result_row_plan.h"
#include "engine/sql/execution/result_table.h"
#include "engine/sql/execution/row_image.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/execution/sub_query_execution.h"
#include "engine/sql/execution/table_statement_execution.h"
#include "engine/sql/join/join_building.h"
#include "engine/sql/join/join_ordering.h"
#include "engine/sql/join/where_distribution.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/inner_rows.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

bool IsTrueResult(const TExpToken& token) { return !token.IsNull && GetU16(token.Value()) != 0; }

// The statement's own query, not one of its sub-queries or set-operation branches.
bool IsStatementItself(const TDataQuery& query) { return query.Parent == nullptr; }

// The first lines of a query's plan: the statement's banner between equals rules, a sub-query's or a
// branch's between dash rules, then the query's text.
void WriteBanner(TStatementContext& statement, const TDataQuery& query) {
    static const char* const kSetOperationWords[] = {
        "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
    const bool itself = IsStatementItself(query);
    const std::string rule = itself ? EqualsRule() : DashRule();
    statement.AddPlanLine(rule);
    if (itself) {
        statement.AddPlanLine("SQL statement (Executed with 4.26 Build 2)");
    } else if (query.IsSetBranch() && query.SetOperation <= kSetExceptAll) {
        statement.AddPlanLine(std::string(kSetOperationWords[query.SetOperation]) + " query");
    } else {
        statement.AddPlanLine("Sub-query");
    }
    statement.AddPlanLine(rule);
    statement.AddPlanLine({});
    std::string text = query.StatementText;
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    statement.AddPlanLine(text);
    statement.AddPlanLine({});
}

// Whether the rows of a plain SELECT are sure to outgrow an in-memory result before one is made: with no
// condition on the rows, no limit and no grouping, and only LEFT joins below the driver, every record of
// the driver gives one row or more.
bool SureToOutgrowMemory(const TDataQuery& query, const TDataCursor& result) {
    if (query.Distinct || query.Grouping() || query.AggregateOnly || query.SelectIdentity || query.Top >= 0 ||
        query.MaxRowCount >= 0 || !query.SetQueries.empty() || query.WhereClause || query.RowCondition ||
        query.ScanCondition) {
        return false;
    }
    const TSourceTable& driver = *query.DriverTable();
    if (driver.OwnCondition || driver.Cursor->GetFilterCount() > 0 || driver.Cursor->RangeActive())
        return false;
    for (const auto& join : driver.Joins) {
        if (join->Kind != kJoinLeft) return false;
    }
    const uint64_t rows = static_cast<uint64_t>(std::max(driver.Cursor->Navigation().GetRecordCount(), 0));
    return 2 * rows * result.Table()->GetRecordLength() > ResultMemoryBound();
}

}  // namespace

TSelectExecutor::TSelectExecutor(TStatementContext& statement) : statement_(statement) {}

bool TSelectExecutor::ExecuteStatement(TDataQuery& query) {
    const auto started = std::chrono::steady_clock::now();
    const bool plan = query.GeneratePlan();
    if (plan) WriteBanner(statement_, query);
    // What the query reads from runs first, each with its own plan from banner to footer.
    for (const auto& subQuery : query.SubQueries) {
        if (!ExecuteStatement(*subQuery)) return false;
    }
    for (const auto& branch : query.SetQueries) {
        if (!ExecuteStatement(*branch)) return false;
    }
    query.ResultOutput = nullptr;
    bool completed = true;
    if (query.Kind == kStatementSelect) {
        completed = ExecuteSelect(query);
    } else if (query.Kind == kStatementInsert || query.Kind == kStatementUpdate ||
               query.Kind == kStatementDelete) {
        ReadySources(query);
        completed = TChangeExecutor(statement_, *this).Execute(query);
    } else {
        completed = TTableStatementExecutor(statement_).Execute(query);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    query.ExecutionTime = static_cast<double>(elapsed.count()) / 1000.0;
    if (plan && IsStatementItself(query)) {
        statement_.AddPlanLine(EqualsRule());
        statement_.AddPlanLine(">>>>> " + std::to_string(query.RowsAffected) + " rows affected in " +
                               PlanSecondsText(query.ExecutionTime) + " seconds");
        statement_.AddPlanLine(EqualsRule());
    } else if (plan) {
        statement_.AddPlanLine(DashRule());
        statement_.AddPlanLine({});
    }
    return completed;
}

bool TSelectExecutor::ExecuteSelect(TDataQuery& query) {
    ReadySources(query);
    DescribeResultGeneration(query);

    if (query.LiveResult) {
        TDataCursor& cursor = *query.DriverTable()->Cursor;
        if (query.WhereClause) {
            WriteWhereHeader(query);
            DistributeWhere(query, true);
        }
        query.RowsAffected = cursor.Navigation().GetRecordCount();
        query.ResultOutput = &cursor;
        query.Executed = true;
        return true;
    }

    TDataCursor& result = *query.ResultCursor;
    if (result.GetFilterCount() > 0) result.Filters().DropFilter(nullptr);
    result.EmptyTable();
    // "Distinct" and "GroupBy" are the result's first secondary index.
    result.Navigation().SwitchIndex(query.Distinct || query.GroupBy ? 1 : 0);
    PlaceWhereConditions(query, !query.OrderByServed);
    // Rows that would only be made to be made again go to the private folder at once.
    if (query.ResultInMemory && !query.GeneratePlan() && SureToOutgrowMemory(query, result)) {
        MoveResultToPrivateFolder(query);
        return ExecuteSelect(query);
    }

    bool completed = true;
    rowsOutgrewMemory_ = false;
    progressReported_ = 0;
    if (query.SelectIdentity) {
        ExecuteIdentity(query);
    } else if (query.AggregateOnly) {
        completed = ExecuteAggregateRow(query);
    } else if (query.GroupBy) {
        completed = ExecuteGroupBy(query);
    } else if (query.Distinct) {
        completed = ExecuteDistinct(query);
    } else {
        completed = ExecuteSelectRows(query);
    }
    const bool outgrew = std::exchange(rowsOutgrewMemory_, false);
    if (!outgrew) FinishResultSet(query);
    // An in-memory result that outgrew the bound is made again in the private folder. A plan is not
    // written twice: its execution keeps the result in memory.
    if (completed && !query.GeneratePlan() && (outgrew || ResultOutgrewMemory(query))) {
        MoveResultToPrivateFolder(query);
        // The handler has seen the in-memory pass's reports: the pass in the private folder reports
        // only past them.
        progressResumed_ = std::max(progressResumed_, progressReported_);
        return ExecuteSelect(query);
    }
    // The fill leaves its last records modified in the cache, where a read cannot take their buffers
    // for the records it reads ahead: each read would push out most of what it read. Written now, the
    // rows are read back through the whole cache. (A temporary result only: an INTO table is written
    // by its flush.)
    if (result.Options().TemporaryTable && result.Table() != nullptr)
        result.Table()->DataFile().WriteDirtyBuffers(true);
    // The rows are read from the first one on: neither the resync nor the switch back to the
    // primary index need find again the record the fill stood on.
    result.ChangeDetection().ResyncUnpositioned();
    result.Navigation().SwitchIndexToFirst(0);
    query.RowsAffected = result.Navigation().GetRecordCount();
    query.ResultOutput = &result;
    query.Executed = true;
    return completed;
}

void TSelectExecutor::ReadySources(TDataQuery& query) {
    // Every execution places its own filters, with the parameter values of the moment.
    query.RowCondition.reset();
    query.PreparedWhere.reset();
    query.SubQueryFilter = nullptr;
    query.WhereFilterPlaced = false;
    query.WhereFilterCosts = 0;
    query.WherePlacedEarly.clear();
    // The one table of a canned SELECT is generated in record order unless an index serves the ORDER BY
    // (or the aggregate shortcut reads an index's ends), and its WHERE filter goes on in record order
    // too: a cursor standing there unfiltered, as the open leaves it, stays, where a wait in the primary
    // index would only be left again at once.
    const bool generatedInRecordOrder = query.Kind == kStatementSelect && !query.LiveResult &&
                                        !query.AggregateShortcut && !query.SelectIdentity &&
                                        !(query.OrderBy && query.OrderByServed) &&
                                        query.SourceTables.size() == 1 && !query.Joins;
    for (const auto& table : query.SourceTables) {
        // In record order a cursor without filters finds its visible records by reading every record;
        // the source cursors of other canned results wait in their primary index instead, and the
        // generation chooses the driver's order again.
        // With filters left from the last execution the index is only selected: dropping them computes
        // the cursor's state once, for the index, where a switch would first evaluate them again.
        TDataCursor& cursor = *table->Cursor;
        const bool filtered = cursor.GetFilterCount() > 0;
        if (!query.LiveResult && cursor.ActiveIndex() == kRecordOrder) {
            if (filtered) {
                cursor.SelectIndexNumber(0);
            } else if (!generatedInRecordOrder) {
                // The filters placed next, or the scan, position the cursor: the record it stood on in
                // record order is not looked for in the index.
                cursor.Navigation().SwitchIndexToFirst(0);
            }
        }
        if (filtered) cursor.Filters().DropFilter(nullptr);
        for (const auto& join : table->Joins) {
            join->Filter = nullptr;
            join->Inner->InnerRows.reset();
            join->OwnConditionPlanWritten = false;
        }
    }
    if (statement_.ParamCount() > 0) {
        TStatementPreparer(statement_.Verifier()).VerifyWhere(query);
        if (!query.LiveResult && !query.SelectIdentity) TJoinBuilder(query).VerifyConditions();
        // Values of INSERT and UPDATE are checked against their columns with the parameters' new types;
        // a parameter left unbound is NULL, which every column takes.
        if (query.Kind == kStatementInsert || query.Kind == kStatementUpdate)
            TQueryBinder(statement_).VerifyUpdateValues(query, true);
    }
    if (!query.SelectIdentity) DescribeTables(query);
    RefreshFunctionTables(query);
}

void TSelectExecutor::PlaceWhereConditions(TDataQuery& query, bool optimizeJoins) {
    if (query.WhereClause) {
        WriteWhereHeader(query);
        DistributeWhere(query, false);
    }
    if (query.Joins && optimizeJoins) TJoinOrdering(query).OptimizeJoins();
    if (query.WhereClause) DistributeWhere(query, true);
    DescribeScanAndJoins(query);
}

// ---- Plan sections ----

void TSelectExecutor::DescribeTables(TDataQuery& query) {
    for (const auto& table : query.SourceTables) table->Cursor->ChangeDetection().RefreshCursor();
    if (!query.GeneratePlan()) return;
    // INSERT ... VALUES reads no table: its plan has no sections at all.
    const bool insertValues =
        query.Kind == kStatementInsert &&
        std::none_of(query.SubQueries.begin(), query.SubQueries.end(),
                     [](const auto& subQuery) { return subQuery->Role == kRoleInsertSelect; });
    if (insertValues) return;
    statement_.AddPlanLine("Tables Involved");
    statement_.AddPlanLine(TitleRule("Tables Involved"));
    statement_.AddPlanLine({});
    for (const auto& table : query.SourceTables) {
        statement_.AddPlanLine(table->Name + " (" + table->CorrelationName + ") table opened " +
                               (table->Exclusive ? "exclusive" : "shared") + ", has " +
                               std::to_string(table->Cursor->Table()->GetRecordCount()) + " rows");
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
                 driver.Cursor->Table()->IndexFile().GetIndexDescriptor(number).Name() + " for the table " +
                 driver.Name);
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
    if (query.AggregateOnly) {
        line("Result set will consist of one grouped row");
    } else if (query.GroupBy) {
        line("Result set will consist of one or more grouped rows");
        line("Result set will be grouped by the following column(s) using a temporary index:");
        for (const auto& item : query.GroupByFields) {
            const TResultField* field = query.VisibleField(item->ColumnNumber);
            statement_.AddPlanLine(field != nullptr ? field->ResultName : std::string());
        }
        statement_.AddPlanLine({});
        if (query.HavingClause) {
            line("The expression:");
            line(ExpressionToSQL(query.HavingCondition.get()));
            line("will be applied to each grouped row in the result set after the result set is generated");
        }
    } else if (query.Distinct) {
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
        const TIndexDescriptor& primary = query.ResultCursor->Table()->IndexFile().GetIndexDescriptor(0);
        for (uint32_t position = 1; position <= primary.KeyFieldCount(); ++position) {
            const int16_t number = primary.FieldNumber(position);
            if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) continue;
            const TResultField* field = query.VisibleField(number);
            statement_.AddPlanLine((field != nullptr ? field->ResultName : std::string()) +
                                   (primary.FieldDescending(position) ? " DESC" : " ASC"));
        }
        statement_.AddPlanLine({});
    } else if (query.GroupBy) {
        line("Result set will be ordered by the temporary index created for the grouping");
    }
    if (!query.SetQueries.empty()) {
        line(
            "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
            "operations, and any distinct merging will use a temporary index");
    }
}

void TSelectExecutor::DistributeWhere(TDataQuery& query, bool finalPass) {
    TWhereDistributor(query).DistributeWhereClause(finalPass);
}

void TSelectExecutor::DescribeScanAndJoins(TDataQuery& query) {
    if (!query.GeneratePlan()) return;
    if (query.ScanCondition) {
        statement_.AddPlanLine("Scan Expression Execution");
        statement_.AddPlanLine(TitleRule("Scan Expression Execution"));
        statement_.AddPlanLine({});
        statement_.AddPlanLine("The expression:");
        statement_.AddPlanLine({});
        statement_.AddPlanLine(ExpressionToSQL(query.ScanCondition.get()));
        statement_.AddPlanLine({});
        statement_.AddPlanLine(
            "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set "
            "is "
            "generated");
        statement_.AddPlanLine({});
    }
    if (!query.Joins) return;
    statement_.AddPlanLine("Join Execution");
    statement_.AddPlanLine(TitleRule("Join Execution"));
    statement_.AddPlanLine({});
    if (query.JoinOptimizeCosts) {
        statement_.AddPlanLine("Costs ARE being taken into account when executing this join");
        statement_.AddPlanLine(
            "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
            "stop "
            "considering costs when optimizing this join");
    } else {
        statement_.AddPlanLine("Costs ARE NOT being taken into account when executing this join");
        statement_.AddPlanLine(
            "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
            "consider costs when optimizing this join");
    }
    statement_.AddPlanLine({});
}

void TSelectExecutor::WriteWhereHeader(TDataQuery& query) {
    if (!query.GeneratePlan()) return;
    statement_.AddPlanLine("WHERE Clause Execution");
    statement_.AddPlanLine(TitleRule("WHERE Clause Execution"));
    statement_.AddPlanLine({});
    const TExpToken* where = query.WhereCondition.get();
    for (const std::string& note : ConditionNotes(ContainsTextSearch(where), ContainsNot(where))) {
        statement_.AddPlanLine(note);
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
    const TResultRowPlan plan(query, result);

    source.Navigation().SwitchIndex(query.OrderBy && query.OrderByServed ? query.OrderByIndex : kRecordOrder);
    TRowProgress progress(statement_, source.Navigation().GetRecordCount(),
                          std::exchange(progressResumed_, 0));
    int32_t count = 0;
    bool abort = false;
    const bool keepRecordID = result.Options().KeepRecordID;
    // The BLOBs a candidate row opened go after it, used or not, and on every way out.
    auto releaseBlobs = [&query, &result] {
        if (!query.HasBlobColumns) return;
        ReleaseSourceBlobs(query);
        result.Blobs().FreeAllBlobs(false);
    };
    platform::TOnExit release(releaseBlobs);
    // Parts of the row condition tested as the joins go; with a scan condition tested first, none.
    driver.PlaceRowChecks(query.ScanCondition ? nullptr : query.RowCondition.get());
    platform::TOnExit clearChecks([&driver] { driver.ClearRowChecks(); });

    for (bool more = FirstRow(query); more && !abort; more = NextRow(query)) {
        progress.Step(source.GetCurrentPhysicalRecord(), abort);
        if (query.ScanCondition && !EvaluateCondition(query, *query.ScanCondition)) continue;
        if (query.RowCondition && !EvaluateCondition(query, *query.RowCondition)) continue;
        result.InitNewRecord(row.data());
        plan.CopyColumns(query, row.data());
        for (const TResultField* field : plan.OtherColumns()) BuildResultColumn(query, *field, row.data());
        if (query.ComputedColumns) EvaluateComputedColumns(query, row.data());
        if (RowLimitReached(query, count)) break;
        if (keepRecordID) TDataCursor::SetRecordBufferID(row.data(), TDataCursor::GetRecordBufferID(record));
        use(row.data());
        ++count;
        releaseBlobs();
        if (rowsOutgrewMemory_) break;
    }
    if (!rowsOutgrewMemory_) progress.Finish(abort);
    progressReported_ = progress.LastReported();
    return !abort;
}

bool TSelectExecutor::GenerateCandidateRows(TDataQuery& query, const std::function<void(uint8_t*)>& use) {
    return GenerateRows(query, use);
}

bool TSelectExecutor::RowLimitReached(const TDataQuery& query, int32_t count) const {
    if (query.MaxRowCount >= 0 && count >= query.MaxRowCount) return true;
    return query.Top >= 0 && query.SetQueries.empty() && !query.HavingClause && !query.Grouping() &&
           !query.Distinct && (!query.OrderBy || query.OrderByServed) && count == query.Top;
}

bool TSelectExecutor::EvaluateCondition(TDataQuery& query, TExpToken& condition) {
    EvaluateToken(condition, nullptr, &query, &FetchSourceColumn, query.LocaleId);
    return IsTrueResult(condition);
}

void TSelectExecutor::BuildResultRow(TDataQuery& query, uint8_t* row) {
    for (const auto& field : query.ResultFields) {
        if (field->Computed || field->SourceTable == nullptr) continue;
        BuildResultColumn(query, *field, row);
    }
}

void TSelectExecutor::BuildResultColumn(TDataQuery& query, const TResultField& field, uint8_t* row) {
    if (field.CountStar) {
        // Every row counts.
        value_.assign(kAggregateValueSize, 0);
        WriteColumnValue(query, field, row, value_.data(), kFieldTypeInteger);
        return;
    }
    TDataCursor& source = *field.SourceTable->Cursor;
    const TFieldDescriptorBlock& from = source.Fields().GetTableFieldDef(field.FieldNumber);
    if (from.Type() == kFieldTypeBlob) {
        uint8_t* record = SourceRecord(query, *field.SourceTable);
        if (query.ResultCursor->Fields().GetCursorFieldDef(field.Position).Type() == kFieldTypeBlob) {
            CopySourceBlob(source, field.FieldNumber, record, *query.ResultCursor, field.Position, row);
            return;
        }
        // A column of another type over a BLOB (COUNT's integer) takes only whether the BLOB has a
        // value, never its content.
        bool isNull = false;
        source.Fields().ReadFieldValue(from, record, isNull, nullptr);
        value_.assign(kAggregateValueSize, 0);
        WriteColumnValue(query, field, row, isNull ? nullptr : value_.data(), from.Type());
        return;
    }
    value_.assign(std::max<size_t>(from.PhysicalSize() + 2u, kAggregateValueSize), 0);
    bool isNull = false;
    source.Fields().ReadFieldValue(from, SourceRecord(query, *field.SourceTable), isNull, value_.data());
    WriteColumnValue(query, field, row, isNull ? nullptr : value_.data(), from.Type());
}

void TSelectExecutor::EvaluateComputedColumns(TDataQuery& query, uint8_t* row) {
    TDataCursor& result = *query.ResultCursor;
    for (const auto& field : query.ResultFields) {
        // An expression over aggregates is computed from the finished group row.
        if (!field->Computed || field->AggregateExpression) continue;
        TExpToken& expression = *field->Expression;
        EvaluateToken(expression, nullptr, &query, &FetchSourceColumn, query.LocaleId);
        const TFieldDescriptorBlock& to = result.Fields().GetCursorFieldDef(field->Position);
        if (expression.IsNull) {
            result.Fields().WriteFieldValue(to, row, false, false, nullptr);
            continue;
        }
        if (to.Type() == kFieldTypeBlob) {
            WriteComputedBlob(result, field->Position, row, expression);
            continue;
        }
        // At most the field's bytes (a string with its terminator) are taken from the value. An
        // aggregate's node shows its argument's value: it is prepared from the argument's type as
        // binding found it, into the column's own type.
        value_.assign(std::max<size_t>(to.PhysicalSize(), kAggregateValueSize) + 2u, 0);
        std::memcpy(value_.data(), expression.Value(),
                    std::min<size_t>(value_.size() - 2, static_cast<size_t>(expression.BufferSize())));
        if (to.Type() == kFieldTypeString) value_[to.PhysicalSize() - 1u] = 0;
        WriteColumnValue(query, *field, row, value_.data(), field->SourceType);
    }
}

void TSelectExecutor::InsertTopRow(TDataQuery& query, uint8_t* row, bool computeHash) {
    TDataCursor& result = *query.ResultCursor;
    const int32_t generationIndex = result.ActiveIndex();
    platform::TOnExit restore([&] { result.Navigation().SwitchIndex(generationIndex); });
    result.Navigation().SwitchIndex(0);
    if (result.Navigation().GetRecordCount() < query.Top) {
        result.InsertRecord(
            row,
            {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = !computeHash});
        return;
    }
    // The first key after every key equal to the row's on the ORDER BY columns: equal rows keep the
    // order they came in.
    const uint32_t recordId = TDataCursor::GetRecordBufferID(row);
    TDataCursor::SetRecordBufferID(row, 0x7FFFFFFF);
    std::vector<uint8_t> key(result.GetKeyLength() + 1u, 0);
    result.BuildKey(row, key.data());
    TDataCursor::SetRecordBufferID(row, recordId);
    result.Navigation().SeekKey(key.data(), true, false);
    if (result.AtEnd() || result.Navigation().GetRecordNumber() > query.Top) return;
    result.InsertRecord(
        row, {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = !computeHash});
    std::vector<uint8_t> last = result.CreateRecordBuffer();
    result.Navigation().SeekLastKey();
    if (result.Navigation().GetCurrentRecord(last.data(), false) == 0) result.DeleteRecord(last.data(), true);
}

bool TSelectExecutor::ExecuteSelectRows(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    const bool top = query.Top >= 0 && query.SetQueries.empty() && (!query.OrderBy || !query.OrderByServed);
    // As many rows as the driver shows records under its filters and range are expected: each gives
    // one or more unless a condition the driver does not hold drops it. A trip's list takes the memory
    // of its own rows, not that of the whole table's.
    const int32_t driverRecords = query.DriverTable()->Cursor->Navigation().GetRecordCount();
    // A result outside the in-memory database holds one batch of rows whatever its size: the batches
    // before the last wait sorted in the private folder.
    TResultRowBatch batch(
        result, query.ResultInMemory ? TResultRowBatch::kDefaultBytes : TResultRowBatch::kRunBatchBytes,
        static_cast<size_t>(std::max(driverRecords, 0)),
        query.ResultInMemory ? std::string() : query.GetSession().GetPrivateDir());
    // A row with BLOB columns holds its BLOBs open through the row buffer: it goes in at once.
    const bool batched = result.Table()->GetBlobFieldCount() == 0;
    // Each row takes a record of its own, so the rows made tell before the last one whether the
    // in-memory result will outgrow its bound (ResultOutgrewMemory): the generation stops at the first
    // row past it, and the execution starts again in the private folder.
    const bool watchBound = !top && query.ResultInMemory && !query.GeneratePlan() && query.SetQueries.empty();
    const uint64_t recordLength = result.Table()->GetRecordLength();
    uint64_t rows = 0;
    const bool completed = GenerateRows(query, [&](uint8_t* row) {
        if (top) {
            InsertTopRow(query, row, true);
        } else if (batched) {
            batch.Add(row);
        } else {
            result.InsertRecord(row, {.KeepAutoInc = true, .SkipUniqueCheck = true});
        }
        if (watchBound && 2 * ++rows * recordLength > ResultMemoryBound()) rowsOutgrewMemory_ = true;
    });
    // The rows of a result that is made again need not go in.
    if (completed && rowsOutgrewMemory_) return true;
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
        if (result.Navigation().FindKeyForRecord(key.data())) return;
        if (top) {
            InsertTopRow(query, row, false);
        } else {
            result.InsertRecord(
                row, {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true, .KeepHash = true});
        }
    });
}

void TSelectExecutor::ExecuteIdentity(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    result.InitNewRecord(row.data());
    uint8_t value[4];
    PutI32(value, query.GetSession().LastAutoIncValue());
    result.Fields().PutField(1, row.data(), false, false, value);
    result.InsertRecord(row.data(), {.KeepAutoInc = true, .SkipUniqueCheck = true});
}

}  // namespace korvel
