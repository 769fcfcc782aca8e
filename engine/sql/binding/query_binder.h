// TQueryBinder: the binding that needs the statement's tables open. It opens the source tables and
// ties the clauses to their fields and to each other: the select list (star expansion, types and
// limits, aggregate classification, hidden aggregate columns, result names), the ORDER BY, GROUP BY and
// DISTINCT checks, HAVING, and the target columns and values of INSERT and UPDATE.
//
// Every message is engine error 11949 raised by the statement's type checker at the offending item:
// the text, " in " and the statement context. Errors of opening tables pass on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

class TDataQuery;
class TExpToken;
class TExpressionVerifier;
class TStatementContext;
class TSourceTable;

class TQueryBinder {
public:
    explicit TQueryBinder(TStatementContext& statement);

    // Binds the sub-queries, then the set-operation branches, each the same way, then the query by its
    // kind: SELECT, INSERT, UPDATE and DELETE open their tables and bind; the other kinds have nothing
    // to bind.
    void BindStatement(TDataQuery& query);

    // Numbers the source tables in FROM order and opens each, for writing when the query changes data
    // or asks for a live result; the driver's locale becomes the query's unless LOCALE was written.
    void OpenSourceTables(TDataQuery& query);
    // The select list, in the order: hidden aggregates appended, stars expanded, the column limit,
    // types and sizes, binding and names, aggregate nodes of expressions replaced by their hidden
    // columns, the GROUP BY requirement, the IN sub-query and set-operation column checks.
    void VerifySelectColumns(TDataQuery& query);
    // Inserts one bound result field per field of the table at index counter (counter counts on).
    void ExpandStar(TDataQuery& query, TSourceTable& table, size_t& counter, int32_t line, int32_t column);
    // HAVING: checked with the columns inside aggregates bound to the source tables, each aggregate
    // replaced by the result column whose expression equals it, then checked against the result columns.
    void BindHaving(TDataQuery& query);
    // The aggregate replacement of BindHaving on a checked tree.
    void BindHavingClause(TDataQuery& query, TExpToken& having);
    // Each ORDER BY, GROUP BY item must name a result column that is not a BLOB; DISTINCT refuses BLOB
    // columns.
    void BindOrderBy(TDataQuery& query);
    void BindGroupBy(TDataQuery& query);
    void BindDistinct(TDataQuery& query);
    // INSERT and UPDATE targets: columns of the first table only; an INSERT "*" becomes every field.
    void BindUpdateColumns(TDataQuery& query, bool starAllowed);
    // The values of an INSERT ... SELECT: one per visible result column of the SELECT.
    void AddInsertSelectValues(TDataQuery& query);
    // Each value checked (VALUES without columns, UPDATE against the source tables), string constants
    // read as dates and times for such columns, and comparable with its column.
    void VerifyUpdateValues(TDataQuery& query, bool untypedAllowed);

private:
    void BindSelect(TDataQuery& query);
    void BindInsert(TDataQuery& query);
    void BindUpdate(TDataQuery& query);

    TStatementContext& statement_;
    TExpressionVerifier& verifier_;
};

}  // namespace korvel
