// Execution of a prepared statement: the plan banner and footer, the timing, and for a SELECT over one
// table either the driver's own cursor (a live result) or the canned result table filled row by row.
// The candidate-row loop reads the driver's records, tests the row condition, builds each result row
// from the source record and the computed columns, and keeps to MaxRowCount and TOP; ORDER BY comes
// from the result's primary index (or from a driver index that already gives the order), DISTINCT
// from the row digests in the result's "Distinct" index; aggregates and GROUP BY merge the candidates
// into grouped rows (aggregation.cpp). Progress goes to the statement's abort-progress handler, which
// may stop the generation: the rows made so far stay. The sub-queries and set-operation branches of a
// query run before it; the branches are then merged into its result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace korvel {

class TDataCursor;
class TDataQuery;
class TExpToken;
class TStatementContext;
class TResultField;

class TSelectExecutor {
public:
    explicit TSelectExecutor(TStatementContext& statement);

    // Runs the query; false when a progress handler aborted the row generation. Sets the query's rows
    // affected, seconds, executed flag and result output. Raises 11950 for a statement kind this
    // engine does not execute.
    bool ExecuteStatement(TDataQuery& query);

    // ---- Shared with INSERT, UPDATE and DELETE ----
    // The start of every execution: the source cursors without the filters of the last one, the
    // conditions (and the INSERT and UPDATE values) checked again with the parameters' present types,
    // the "Tables Involved" plan section, the tables of LASTAUTOINC() and IDENT_CURRENT() read again.
    void ReadySources(TDataQuery& query);
    // The WHERE clause distributed over the source tables in its two passes, with the join ordering
    // between them when asked, and the plan sections of the scan expression and the joins.
    void PlaceWhereConditions(TDataQuery& query, bool optimizeJoins);

private:
    bool ExecuteSelect(TDataQuery& query);
    void DescribeTables(TDataQuery& query);
    void DescribeResultGeneration(TDataQuery& query);
    // One pass of the WHERE distribution over the source tables.
    void DistributeWhere(TDataQuery& query, bool finalPass);
    // The plan sections of the scan expression and of the joins.
    void DescribeScanAndJoins(TDataQuery& query);
    void WriteWhereHeader(TDataQuery& query);
    // The candidate-row loop; use is called with each candidate row that passes the conditions and
    // the limits. False when aborted.
    template <typename TUse>
    bool GenerateRows(TDataQuery& query, TUse use);
    bool RowLimitReached(const TDataQuery& query, int32_t count) const;
    bool EvaluateCondition(TDataQuery& query, TExpToken& condition);
    // Writes every column read from a source table into the row through the general path.
    void BuildResultRow(TDataQuery& query, uint8_t* row);
    // One such column: COUNT(*), a BLOB, or a source value prepared for the column's aggregate.
    void BuildResultColumn(TDataQuery& query, const TResultField& field, uint8_t* row);
    void EvaluateComputedColumns(TDataQuery& query, uint8_t* row);
    // Keeps the first TOP rows of the result's primary-index order.
    void InsertTopRow(TDataQuery& query, uint8_t* row, bool computeHash);
    bool ExecuteSelectRows(TDataQuery& query);
    bool ExecuteDistinct(TDataQuery& query);
    void ExecuteIdentity(TDataQuery& query);
    TStatementContext& statement_;
    std::vector<uint8_t> value_;
    // Set by the row loop of an in-memory result whose rows already outgrew the bound: the loop stops
    // and the execution is made again in the private folder.
    bool rowsOutgrewMemory_ = false;
    // The percentage the last row loop reported up to, and the one the next row loop continues from:
    // a result made again in the private folder goes on with the progress of its in-memory pass.
    int32_t progressReported_ = 0;
    int32_t progressResumed_ = 0;

    // ---- Aggregation ----
    // The bytes a value buffer holds at least when aggregates are prepared in it (a BCD fits).
    static constexpr size_t kAggregateValueSize = 40;
    // The candidate-row loop for the grouping routines, which live in a unit of their own.
    bool GenerateCandidateRows(TDataQuery& query, const std::function<void(uint8_t*)>& use);
    // The one grouped row of an aggregate-only SELECT; false when aborted (no row is inserted then).
    bool ExecuteAggregateRow(TDataQuery& query);
    // One row per group, found through the result's "GroupBy" index; then running sums, AVG and
    // STDDEV finished, aggregate expressions, HAVING and TOP, unless aborted. False when aborted.
    bool ExecuteGroupBy(TDataQuery& query);
    // Writes a source value into the result column the way the column accumulates it: kind SUM,
    // RUNSUM or AVG widens smallint and word to integer and integer to largeint; kind 7 converts a
    // number to float (BCD by its currency value); STDDEV gives the float square; COUNT the integer 1;
    // other kinds leave the value as it is. value must hold at least 8 bytes.
    static void PrepareAggregateValue(uint8_t kind, uint8_t sourceType, uint8_t* value);
    // The single MIN, MAX or COUNT(*) column read from the driver's shortcut index or record count.
    void ReadAggregateShortcut(TDataQuery& query, uint8_t* row);
    // The value of a column being built into the result row: NULL, or the source value prepared for
    // the column's aggregate, with the hidden columns of AVG and STDDEV.
    void WriteColumnValue(TDataQuery& query, const TResultField& field, uint8_t* row, const uint8_t* value,
                          uint8_t sourceType);
    // ---- Set operations and sub-queries ----
    // Merges the set-operation branches, executed before the query, into its canned result from left to
    // right, then keeps the first TOP rows of the result's primary index. Nothing without branches
    // (set_operations.cpp).
    void FinishResultSet(TDataQuery& query);
    // The "Merge" index on RecordHash for the branch's operation, made the active index: unique for UNION,
    // INTERSECT and EXCEPT (building it drops the later of two equal rows), not unique for the ALL forms.
    void AddMergeIndex(TDataQuery& query, uint8_t operation);
    // Deletes "Merge" when it exists and makes the primary index active.
    void DropMergeIndex(TDataQuery& query);
    // Gives every row of the result its digest as its RecordHash, writing again the rows whose
    // RecordHash differs from it.
    void DigestResultRows(TDataQuery& query);
    // Adds, marks or removes rows of the result for each row of the branch's result, by the branch's
    // operation; the values are converted to the result's column types (11950 when one does not
    // convert). With digests every added row carries its digest.
    void MergeBranch(TDataQuery& query, TDataQuery& branch, bool digests);
    // After an INTERSECT branch: deletes the rows it left unmarked and clears the others' marks.
    void RemoveUnmarkedRows(TDataQuery& query);
};

}  // namespace korvel
