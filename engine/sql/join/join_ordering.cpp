/*
 * Looks for a smaller table to drive the joins of a query and keeps the turned join tree only if
 * the trial bears it out. OptimizeJoins runs the trial: it measures how well the join conditions
 * optimise in the declared order, re-roots the tree on the smallest untried candidate, measures
 * again, and either keeps the new tree or turns it back. The join tree itself is changed in place,
 * and the query's TriedDrivers list carries what was tried from one attempt to the next. When a
 * plan is wanted, the tree is described before the trial and again after a change that was kept.
 */
#include "engine/sql/join/join_ordering.h"

#include <algorithm>
#include <cassert>

#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/join/join_building.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace korvel {

namespace {

const char* JoinTypeText(uint8_t kind) {
    switch (kind) {
        case kJoinInner:
            return "INNER JOIN";
        case kJoinLeft:
            return "LEFT OUTER JOIN";
        default:
            return "CARTESIAN JOIN";
    }
}

}  // namespace

std::string TJoinOrdering::DescribeJoins() const {
    const TSourceTable& driver = *query_.DriverTable();
    std::string text = "The driver table is the " + driver.PlanName();
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) {
            text += "\r\n\r\n";
            const TExpToken* own = join->Inner->OwnCondition.get();
            const std::string joined =
                "The " + table->PlanName() + " is joined to the " + join->Inner->PlanName() + " with ";
            if (!join->Condition && !own) {
                if (join->Kind == kJoinNone) text += joined + "a " + JoinTypeText(join->Kind);
                continue;
            }
            text += joined + "the " + JoinTypeText(join->Kind) + " expression:\r\n\r\n";
            // SplitCondition may have moved part of this join's condition to the inner table's own
            // condition, so the two are shown together again here.
            if (join->Condition && own) {
                text += ExpressionToSQL(join->Condition.get()) + " AND " + ExpressionToSQL(own);
            } else {
                text += ExpressionToSQL(join->Condition ? join->Condition.get() : own);
            }
        }
    }
    return text;
}

uint8_t TJoinOrdering::JoinOptimizationLevel() {
    uint8_t level = 2;
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) {
            if (!join->Condition) continue;
            // The rewritten tree serves only to be measured and is freed at the end of each pass.
            // No filter is added to the cursor, and ApplyJoinFilter builds its own tree at
            // execution.
            std::unique_ptr<TExpToken> rewritten = join->RewriteCondition(*join->Condition);
            join->OptimizationLevel =
                TFilterOptimizer(join->Inner->Cursor->Filters()).Optimize(*rewritten, false);
            level = TFilterOptimizer::CombineAnd(level, join->OptimizationLevel);
        }
    }
    // Levels 0 and 1 both come out as 1, so callers see only 1 or 2.
    return level == 2 ? 2 : 1;
}

TSourceTable* TJoinOrdering::BestCandidate() {
    // An UPDATE or DELETE changes its driver's rows, so its driver stays. Re-rooting on any other table
    // would take the driver's place: Reroot climbs untyped (comma) edges as well as typed ones, so every
    // table's path leads to the driver, also from a tree whose typed root is another table.
    if (query_.Kind == kStatementUpdate || query_.Kind == kStatementDelete) return nullptr;
    TSourceTable* best = nullptr;
    int32_t bestCount = 0;
    for (const auto& entry : query_.SourceTables) {
        TSourceTable& table = *entry;
        if (!query_.IsInnerJoinTarget(table)) continue;
        // A table on the optional side of an outer join cannot drive: its missing rows would vanish.
        TSourceTable* parent = query_.FindJoinParent(kJoinInner, table);
        if (parent != nullptr && query_.HasJoinAbove(kJoinLeft, *parent)) continue;
        const auto& tried = query_.TriedDrivers;
        if (std::find(tried.begin(), tried.end(), &table) != tried.end()) continue;
        const int32_t count = table.Cursor->Navigation().GetRecordCount();
        // Since bestCount starts at 0, the null test is what lets the first candidate in. With
        // counts 40, 12 and 12 the first 12 is taken, as an equal count does not replace it.
        if (best == nullptr || count < bestCount) {
            best = &table;
            bestCount = count;
        }
    }
    return best;
}

TSourceTable* TJoinOrdering::BetterDriver() {
    TSourceTable* best = BestCandidate();
    TSourceTable* driver = query_.DriverTable();
    if (best == nullptr || best == driver) return nullptr;
    // A tie keeps the present driver: against a driver of 500 records a candidate of 500 gives
    // null, one of 499 is returned.
    return best->Cursor->Navigation().GetRecordCount() < driver->Cursor->Navigation().GetRecordCount()
               ? best
               : nullptr;
}

bool TJoinOrdering::CanImproveDriver() {
    if (query_.NoJoinOptimize) return false;
    for (const auto& table : query_.SourceTables) {
        // An own condition is tested while its table is scanned, against the rows the other tables
        // hold at that moment, so a single one keeps the whole tree in its present order.
        if (table->OwnCondition) return false;
    }
    return BetterDriver() != nullptr;
}

TSourceTable* TJoinOrdering::PromoteBestDriver() {
    // Read before Reroot, which puts another table in this place; RevertDriver needs the old one.
    TSourceTable* previous = query_.DriverTable();
    if (TSourceTable* better = BetterDriver()) {
        TJoinBuilder builder(query_);
        builder.Reroot(kJoinInner, *better);
        builder.RenumberTables();
        // The entry outlives a revert, so BestCandidate passes over this table and the next
        // attempt takes another. Without it the same table would be chosen again each time.
        query_.TriedDrivers.push_back(better);
    }
    // Turning the tree round on another driver keeps each table reached once.
    assert(query_.JoinTreeMatchesTables());
    return previous;
}

void TJoinOrdering::RevertDriver(TSourceTable& previous) {
    TJoinBuilder builder(query_);
    builder.Reroot(kJoinInner, previous);
    builder.RenumberTables();
    assert(query_.JoinTreeMatchesTables());
}

void TJoinOrdering::OptimizeJoins() {
    TStatementContext& statement = query_.Statement;
    const bool plan = query_.GeneratePlan();
    // The list outlasts a run, so it is emptied for every table to be a candidate again.
    query_.TriedDrivers.clear();
    if (plan) {
        statement.AddPlanLine("Join Ordering");
        statement.AddPlanLine(TitleRule("Join Ordering"));
        statement.AddPlanLine({});
        statement.AddPlanLine(DescribeJoins());
        statement.AddPlanLine({});
        if (!query_.NoJoinOptimize) {
            statement.AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
            statement.AddPlanLine(
                "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to "
                "leave "
                "the joins in their declared order");
            statement.AddPlanLine({});
        }
    }
    bool attempted = false;
    bool kept = false;
    TJoinBuilder builder(query_);
    // The level of the declared order matters only when another order is tried: a query whose joins
    // are all outer ones, as the application's lists are, never computes it.
    uint8_t before = 0;
    // The first order that passes ends the search. With a driver of 1000 records and candidates of
    // 10 and 50, the 10 is tried first, and the 50 only if the 10 was turned back.
    for (size_t attempt = 0; attempt < query_.SourceTables.size() && !kept; ++attempt) {
        if (!CanImproveDriver()) break;
        // Measured once, before the first re-rooting; it stays valid for later attempts because
        // each failed one restores the tree.
        if (!attempted) before = JoinOptimizationLevel();
        attempted = true;
        TSourceTable* previous = PromoteBestDriver();
        const uint8_t after = JoinOptimizationLevel();
        // From a level of 2 only another 2 passes; from 1 either result does.
        const bool notWorse = before == 2 ? after == 2 : after > 0;
        if (notWorse && builder.AllJoinConditionsResolvable()) {
            kept = true;
        } else {
            RevertDriver(*previous);
        }
    }
    if (!plan) return;
    if (kept) {
        statement.AddPlanLine("Optimized Join Ordering");
        statement.AddPlanLine(TitleRule("Optimized Join Ordering"));
        statement.AddPlanLine({});
        statement.AddPlanLine(DescribeJoins());
        statement.AddPlanLine({});
    } else if (!attempted && query_.NoJoinOptimize) {
        statement.AddPlanLine(
            "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
            "clause");
        statement.AddPlanLine({});
    } else {
        // Also reached when every attempt was turned back, or when an own condition ruled out any
        // attempt.
        statement.AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
        statement.AddPlanLine({});
    }
}

}  // namespace korvel
