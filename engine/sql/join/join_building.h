// TJoinBuilder: links the source tables of a SELECT, UPDATE or DELETE into a join tree and keeps the
// source-table list in join order. Tables listed with commas form a chain of untyped edges; each
// JOIN ... ON clause types the edge to its table and gives it its condition; comparisons of two
// tables' columns in WHERE become INNER edges; RIGHT OUTER JOINs are turned round into LEFT ones so
// that their right-hand table drives. The first source table is the driver, the root execution steps.
//
// Errors are the verifier's parsing errors (11949) at the offending condition or table, and 11950 when
// the tree and the table list disagree.
#pragma once

#include <cstdint>
#include <memory>

namespace korvel {

class TDataQuery;
class TExpToken;
class TExpressionVerifier;
struct TJoin;
class TSourceTable;

class TJoinBuilder {
public:
    explicit TJoinBuilder(TDataQuery& query);

    // The steps of preparation in their order: edges, JOIN clauses and RIGHT joins first; then, after
    // the WHERE clause was verified, its two-table comparisons; then the order of the list, with
    // redundant edges dropped; last, the join conditions checked and split and what the split gave
    // the WHERE clause extracted again.
    void BuildJoinTree();
    void ExtractJoinsFromWhere();
    void OrderTables();
    void VerifyAndSplitJoinConditions();
    // Type-checks the scan expression and every join condition again (with parameter values).
    void VerifyConditions();
    // Refuses a tree in which a table is reached twice or not at all from the driver (11950).
    void CheckTree();

    // An untyped edge from every source table to the next one.
    void BuildJoins();
    void ApplyJoinExpressions();
    // The table a JOIN condition relates the joined table to; null when none.
    TSourceTable* FindJoinOuterTable(TExpToken& condition, TSourceTable& joined);
    // Binds the columns of the tree; true when every one belongs to a table of at most that order.
    bool JoinColumnsResolvable(TExpToken* tree, uint16_t order);
    void ResolveRightJoins();
    void RemoveRedundantJoins();
    void SortTablesByJoinLevel();
    void RenumberTables();
    // Makes the table the root of its tree, turning the edges on the way round.
    void Reroot(uint8_t kind, TSourceTable& table);
    bool AllJoinConditionsResolvable();
    // Type-checks the condition as a boolean one (11949 at the offending node).
    void VerifyJoinCondition(TExpToken& condition);

private:
    bool Extract(std::unique_ptr<TExpToken>& slot);
    bool ExtractComparison(std::unique_ptr<TExpToken>& slot);
    bool ToScan(std::unique_ptr<TExpToken>& slot);
    [[noreturn]] void JoinOptimizationError();

    TDataQuery& query_;
    TExpressionVerifier& verifier_;
};

}  // namespace korvel
