// TJoinOrdering: the choice of the driver at each execution of a canned SELECT (and of UPDATE and
// DELETE) with joins. A smaller INNER-joined table becomes the driver, the join tree turned round on
// it, when that does not make the join conditions less optimisable; the record counts compared are the
// tables' counts under the WHERE filters of the first pass. UPDATE and DELETE keep their target, the
// table they change, as the driver. Writes the "Join Ordering" plan section.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

class TDataQuery;
class TSourceTable;

class TJoinOrdering {
public:
    explicit TJoinOrdering(TDataQuery& query) : query_(query) {}

    void OptimizeJoins();
    // The driver and every join, as the plan describes them.
    std::string DescribeJoins() const;
    // 2 when every join condition is fully optimised (or there is none), else 1.
    uint8_t JoinOptimizationLevel();
    bool CanImproveDriver();
    // Re-roots on the best driver when it has fewer records; returns the previous driver.
    TSourceTable* PromoteBestDriver();
    void RevertDriver(TSourceTable& previous);

private:
    // The candidate with the fewest visible records, the earlier on a tie; null when none.
    TSourceTable* BestCandidate();
    // The best candidate when it is not the driver and has fewer records than it; else null.
    TSourceTable* BetterDriver();

    TDataQuery& query_;
};

}  // namespace korvel
