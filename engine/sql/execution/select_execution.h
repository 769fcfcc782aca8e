// Execution of a prepared statement: the plan banner and footer, the timing, and for a SELECT over one
// table either the driver's own cursor (a live result) or the canned result table filled row by row.
// The candidate-row loop reads the driver's records, tests the row condition, builds each result row
// from the source record and the computed columns, and keeps to MaxRowCount and TOP; ORDER BY comes
// from the result's primary index (or from a driver index that already gives the order), DISTINCT
// from the row digests in the result's "Distinct" index. Progress goes to the statement's
// abort-progress handler, which may stop the generation: the rows made so far stay.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel {

class TDataCursor;
class TDataQuery;
class TExpToken;
class TQueryStatement;

class TSelectExecutor {
public:
    explicit TSelectExecutor(TQueryStatement& statement);

    // Runs the query; false when a progress handler aborted the row generation. Sets the query's rows
    // affected, seconds, executed flag and result output. Raises 11950 for a statement kind this
    // engine does not execute.
    bool ExecuteStatement(TDataQuery& query);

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
    void BuildResultRow(TDataQuery& query, uint8_t* row);
    void EvaluateComputedColumns(TDataQuery& query, uint8_t* row);
    // Keeps the first TOP rows of the result's primary-index order.
    void InsertTopRow(TDataQuery& query, uint8_t* row, bool computeHash);
    bool ExecuteSelectRows(TDataQuery& query);
    bool ExecuteDistinct(TDataQuery& query);
    void ExecuteIdentity(TDataQuery& query);
    void ReportProgress(int32_t percent, bool& abort);

    TQueryStatement& statement_;
    std::vector<uint8_t> value_;
};

}  // namespace korvel
