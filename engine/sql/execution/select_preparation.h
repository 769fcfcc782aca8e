// Preparation of a bound statement for execution: for a SELECT over one table the choice between a
// live result (the driver table's own cursor) and a canned one (a result table of its own), the
// index that already gives the ORDER BY order, the check of the WHERE clause, and the result table.
// A SELECT with clauses this engine does not execute yet (joins, grouping, set operations,
// sub-queries) stays bound but unprepared, with the reason its execution raises.
#pragma once

#include <cstdint>

namespace korvel {

class TDataQuery;
class TExpressionVerifier;

class TStatementPreparer {
public:
    explicit TStatementPreparer(TExpressionVerifier& verifier) : verifier_(verifier) {}

    // Prepares the query by its kind after clause binding.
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

private:
    void PrepareLive(TDataQuery& query);
    void PrepareCanned(TDataQuery& query);

    TExpressionVerifier& verifier_;
};

}  // namespace korvel
