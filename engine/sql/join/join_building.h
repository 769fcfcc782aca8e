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
    // The table whose typed (INNER, LEFT or RIGHT) edge leads to the table; null for the root of a tree
    // of typed edges.
    TSourceTable* TypedParent(const TSourceTable& table) const;
    TSourceTable* TypedRoot(TSourceTable& table) const;
    // Whether the table is the one an UPDATE or DELETE changes, which must stay the driver.
    bool IsChangedTable(const TSourceTable& table) const;
    // Whether the tree of typed edges can be turned round so that the table becomes its root: only
    // INNER edges lead to it, and the root is not the changed table.
    bool CanTurnTo(TSourceTable& table) const;
    // Turns the typed edges between the table and its root round; the table list stays as it is.
    void TurnTo(TSourceTable& table);
    // Turns the edge from parent to child round into one from child to parent.
    void TurnEdge(TSourceTable& parent, TSourceTable& child);
    // Makes room for an INNER edge from a to b between two tables of different trees; a and b are
    // exchanged (and the comparison's operands with them) when the edge must run the other way.
    // False when no edge can join them.
    bool PrepareInnerEdge(TSourceTable*& a, TSourceTable*& b, TExpToken& comparison);
    // Links the trees of typed edges into one below the driver and puts the table list in an order
    // in which every table follows the tables its join reads.
    void LinkTables();
    bool Extract(std::unique_ptr<TExpToken>& slot);
    bool ExtractComparison(std::unique_ptr<TExpToken>& slot);
    bool ToScan(std::unique_ptr<TExpToken>& slot);
    [[noreturn]] void JoinOptimizationError() const;

    TDataQuery& query_;
    TExpressionVerifier& verifier_;
    // The table an UPDATE or DELETE changes; null for a SELECT.
    TSourceTable* changed_ = nullptr;
    // Set once the tables are linked: the tree is final, and a later comparison that would need a
    // new edge is tested on every joined row instead.
    bool linked_ = false;
};

}  // namespace korvel
