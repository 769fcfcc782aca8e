// Preparation of a bound statement for execution: for a SELECT the choice between a live result (the
// driver table's own cursor) and a canned one (a result table of its own), the index that already
// gives the ORDER BY order, the join tree and the split of the WHERE clause (engine/sql/join), the
// aggregate shortcut, and the result table; the sub-queries and set-operation branches first.
#pragma once

#include <cstdint>

namespace korvel {

class TDataQuery;
class TExpressionVerifier;

class TStatementPreparer {
public:
    explicit TStatementPreparer(TExpressionVerifier& verifier) : verifier_(verifier) {}

    // Prepares the query's sub-queries, then its set-operation branches, each the same way, then the
    // query by its kind after clause binding.
    void PrepareStatement(TDataQuery& query);
    void PrepareSelect(TDataQuery& query);
    // INSERT, UPDATE and DELETE (change_preparation.cpp).
    void PrepareInsert(TDataQuery& query);
    void PrepareUpdate(TDataQuery& query);
    void PrepareDelete(TDataQuery& query);
    // CREATE TABLE, ALTER TABLE and CREATE INDEX, and the maintenance statements that name one table
    // (table_statement_preparation.cpp).
    void PrepareCreateTable(TDataQuery& query);
    void PrepareAlterTable(TDataQuery& query);
    void PrepareCreateIndex(TDataQuery& query);
    void PrepareTableStatement(TDataQuery& query);

    // Sets the query's ORDER BY served flag, index number and computed-column flag: the first index of
    // the driver table, the primary index first, whose leading fields are the ORDER BY columns in
    // order with the same descending flags (not asked of an IN sub-query's implicit ORDER BY) and, for
    // string columns, the case-insensitive flag of NOCASE.
    static void FindOrderIndex(TDataQuery& query);
    // Whether the SELECT can hand back its driver's own cursor: a live result was asked for, and there
    // is one table, no INTO, DISTINCT, grouping, HAVING, TOP, set operation, sub-query or computed
    // BLOB column, and no ORDER BY or one an index serves without computed columns.
    static bool CanBeLive(const TDataQuery& query);
    // Type-checks the WHERE clause against the source tables; also at every execution with
    // parameters, so that parameter values of the wrong type are refused (11949).
    void VerifyWhere(TDataQuery& query);

    // ---- Aggregation ----
    // Whether the one grouped row can be read from the driver without walking its rows: one table, no
    // sub-query, no row limit and one result column that is COUNT(*) (the record count), or MIN or MAX
    // of a column that leads an index of the driver (that index's first or last value; for a string
    // column a case-sensitive index on the query's locale). Sets the query's shortcut index.
    static bool CanUseAggregateShortcut(TDataQuery& query);

private:
    void PrepareLive(TDataQuery& query);
    void PrepareCanned(TDataQuery& query);

    TExpressionVerifier& verifier_;
};

}  // namespace korvel
