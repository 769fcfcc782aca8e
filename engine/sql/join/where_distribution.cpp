#include "engine/sql/join/where_distribution.h"

#include <algorithm>
#include <optional>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_optimizer.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/filter_preparation.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/plan/plan_text.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/sql/query/statement_context.h"

namespace korvel {

void TDataQuery::AddWhereCondition(std::unique_ptr<TExpToken> condition) {
    AddAndCondition(WhereCondition, std::move(condition));
    WhereClause = true;
}

void TDataQuery::AddScanCondition(std::unique_ptr<TExpToken> condition) {
    AddAndCondition(ScanCondition, std::move(condition));
}

void TDataQuery::AddRowCondition(std::unique_ptr<TExpToken> condition) {
    AddAndCondition(RowCondition, std::move(condition));
}

void TWhereDistributor::DistributeWhereClause(bool finalPass) {
    // What the first pass placed is the final pass's to pass by, in this execution only.
    if (!finalPass) query_.WherePlacedEarly.clear();
    if (query_.WhereCondition) Distribute(*query_.WhereCondition, finalPass);
    if (finalPass) query_.WherePlacedEarly.clear();
}

void TWhereDistributor::Distribute(TExpToken& node, bool finalPass) {
    // A condition the first pass placed is passed by (OptimizeWhereClause) without working out its
    // tables again: they are those that led it there.
    if (finalPass && std::find(query_.WherePlacedEarly.begin(), query_.WherePlacedEarly.end(), &node) !=
                         query_.WherePlacedEarly.end()) {
        return;
    }
    TTableSet tables;
    const bool apart = ConditionTables(&node, tables);
    switch (node.TokenClass) {
        case kTokenUnary:
            if (apart) {
                if (node.FirstOperand() != nullptr) Distribute(*node.FirstOperand(), finalPass);
                return;
            }
            break;
        case kTokenBinary:
        case kTokenCompare:
            if (apart) {
                if (node.FirstOperand() != nullptr) Distribute(*node.FirstOperand(), finalPass);
                if (node.SecondOperand() != nullptr) Distribute(*node.SecondOperand(), finalPass);
                return;
            }
            break;
        case kTokenExtended:
        case kTokenFunction:
        case kTokenColumn:
            // Two-table conditions went to the scan expression when the statement was prepared: one
            // here means the tree was split wrongly, and testing it as a filter of one table would
            // read another table's columns from this one's records.
            if (apart) query_.RaiseExecutionError("Internal error: table filter error");
            break;
        default:
            return;
    }
    TSourceTable* table = tables.empty() ? query_.DriverTable() : const_cast<TSourceTable*>(tables.front());
    OptimizeWhereClause(finalPass, node, *table);
}

void TWhereDistributor::OptimizeWhereClause(bool finalPass, TExpToken& condition, TSourceTable& table) {
    // Placed by the first pass: preparing it again would only find its level above zero.
    if (finalPass && std::find(query_.WherePlacedEarly.begin(), query_.WherePlacedEarly.end(), &condition) !=
                         query_.WherePlacedEarly.end()) {
        return;
    }
    TDataCursor& cursor = *table.Cursor;
    auto prepare = [&] {
        std::unique_ptr<TExpToken> prepared =
            PrepareFilter(condition, &query_, &FetchSourceColumn, true, false, query_.LocaleId);
        if (!prepared) query_.RaiseExecutionError("Internal error: table filter error");
        return prepared;
    };
    std::unique_ptr<TExpToken> prepared = &condition == query_.WhereCondition.get() && query_.PreparedWhere
                                              ? std::move(query_.PreparedWhere)
                                              : prepare();
    const bool plan = query_.GeneratePlan();
    TStatementContext& statement = query_.Statement;
    auto expressionLines = [&] {
        statement.AddPlanLine("The expression:");
        statement.AddPlanLine({});
        statement.AddPlanLine(ExpressionToSQL(&condition));
        statement.AddPlanLine({});
    };
    const bool belowOuterJoin = query_.HasJoinAbove(kJoinLeft, table);
    auto outerJoinRowCondition = [&] {
        query_.AddRowCondition(std::move(prepared));
        if (!plan) return;
        expressionLines();
        statement.AddPlanLine(
            "will be applied to each candidate row in the result set as the result set is generated due to "
            "the " +
            table.PlanName() + " being the target of an OUTER join");
        statement.AddPlanLine({});
    };
    auto tableRowCondition = [&](uint8_t level) {
        query_.AddRowCondition(std::move(prepared));
        if (!plan) return;
        expressionLines();
        statement.AddPlanLine("is " + OptimizationLevelText(level) +
                              " and will be applied to each candidate row in the " + table.PlanName() +
                              " as the result set is generated");
        statement.AddPlanLine({});
    };
    // Whether the prepared tree holds the levels the optimiser gave it on this cursor just now.
    bool leveled = false;
    auto filter = [&](bool mayFallBack) {
        // A canned result's driver is generated in record order unless an index serves the ORDER BY: its
        // filters go on there, where the cursor finds its place through the filter's bitmap. In its
        // waiting index it would walk the keys from where it stands to the first one the filter takes.
        if (!query_.LiveResult && !query_.AggregateShortcut && &table == query_.DriverTable() &&
            !(query_.OrderBy && query_.OrderByServed) && cursor.GetFilterCount() == 0) {
            cursor.SelectIndexNumber(kRecordOrder);
        }
        // Estimates weigh the filter in the plan and against the other tables' filters; inside its own
        // tree they rank the sides of an AND. Where none of these reads them, counting the keys of its
        // ranges would be work for nothing (the levels, and so the filter, are the same without).
        const bool weighed = plan || query_.Joins || query_.SourceTables.size() > 1 ||
                             TFilterOptimizer::EstimatesRankSides(*prepared);
        TFilter* added = cursor.Filters().AddFilter({.Expression = prepared.release(),
                                                     .OwnsExpression = true,
                                                     .EstimateCosts = weighed,
                                                     .Leveled = leveled});
        const TExpToken& tree = *added->Expression();
        if (mayFallBack && query_.WhereFilterPlaced && tree.EstimatedCost > query_.WhereFilterCosts) {
            // Scanning this table for it would cost more than every filter placed so far: it is tested
            // on the joined rows instead.
            const uint8_t level = added->OptimizeLevel();
            cursor.Filters().DropFilter(added);
            prepared = prepare();
            tableRowCondition(level);
            return;
        }
        query_.WhereFilterPlaced = true;
        query_.WhereFilterCosts += tree.EstimatedCost;
        if (plan) {
            expressionLines();
            statement.AddPlanLine("is " + OptimizationLevelText(added->OptimizeLevel()) + ", covers " +
                                  std::to_string(tree.EstimatedCount) + " rows or index keys, costs " +
                                  std::to_string(tree.EstimatedCost) + " bytes, and will be applied to the " +
                                  table.PlanName() + " before any joins");
            statement.AddPlanLine({});
        }
        cursor.Filters().ActivateFilter(added);
    };

    // A live result shows the table through its filters, whatever their level, and so does the
    // aggregate shortcut, which reads the driver's record count or index ends.
    if (query_.LiveResult || query_.AggregateShortcut) {
        // Leveled first, as on the other paths: EstimatesRankSides reads the levels (two bounds on one
        // column are one range only once both are leveled), and the filter takes the levels as given.
        TFilterOptimizer(cursor.Filters()).Optimize(*prepared, false);
        leveled = true;
        filter(false);
        return;
    }
    const uint8_t level = TFilterOptimizer(cursor.Filters()).Optimize(*prepared, false);
    leveled = true;
    if (!finalPass) {
        if (level == 0) return;
        if (belowOuterJoin) {
            outerJoinRowCondition();
        } else {
            filter(false);
        }
        query_.WherePlacedEarly.push_back(&condition);
        return;
    }
    if (level != 0) return;
    if (!query_.Joins) {
        tableRowCondition(level);
    } else if (belowOuterJoin) {
        outerJoinRowCondition();
    } else {
        filter(true);
    }
}

}  // namespace korvel
