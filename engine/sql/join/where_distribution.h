// TWhereDistributor: applies the WHERE clause of a SELECT, UPDATE or DELETE table by table, as early
// as possible. Each condition that reads one table becomes a filter on that table's cursor before any
// join, so that the joins and the choice of the driver work on reduced tables; a condition that cannot
// usefully be a filter is tested on every candidate row instead (the query's row condition).
//
// A canned result runs two passes around the join ordering: the first places what the indexes answer,
// the final one what they do not. A live result runs the final pass alone and makes every condition a
// filter, since its rows are the driver cursor's own.
#pragma once

namespace korvel {

class TDataQuery;
class TExpToken;
class TSourceTable;

class TWhereDistributor {
public:
    explicit TWhereDistributor(TDataQuery& query) : query_(query) {}

    // Raises 11950 "Internal error: table filter error" for a LIKE, IN or BETWEEN that reads more than
    // one table; errors of filter creation pass on.
    void DistributeWhereClause(bool finalPass);

private:
    void Distribute(TExpToken& node, bool finalPass);
    void OptimizeWhereClause(bool finalPass, TExpToken& condition, TSourceTable& table);

    TDataQuery& query_;
};

}  // namespace korvel
