#include "engine/sql/join/join_building.h"

#include <algorithm>

#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/binding/column_resolvers.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

constexpr TTypeSet kBooleanCondition({kFieldTypeBoolean}, {0});

// Whether table lies below root through typed edges.
bool IsBelow(const TSourceTable& root, const TSourceTable& table, size_t depth) {
    if (depth == 0) return false;
    for (const auto& join : root.Joins) {
        if (join->Kind == kJoinNone) continue;
        if (join->Inner == &table || IsBelow(*join->Inner, table, depth - 1)) return true;
    }
    return false;
}

bool HasEdge(const TSourceTable& outer, uint8_t kind, const TSourceTable& inner) {
    return outer.HasJoin(kind, inner);
}

}  // namespace

TJoinBuilder::TJoinBuilder(TDataQuery& query) : query_(query), verifier_(query.Statement.Verifier()) {}

void TJoinBuilder::JoinOptimizationError() {
    query_.RaiseExecutionError("Internal error: join optimization error");
}

// ---- Preparation steps ----

void TJoinBuilder::BuildJoinTree() {
    BuildJoins();
    ApplyJoinExpressions();
    ResolveRightJoins();
}

void TJoinBuilder::OrderTables() {
    SortTablesByJoinLevel();
    RenumberTables();
    RemoveRedundantJoins();
}

void TJoinBuilder::VerifyAndSplitJoinConditions() {
    VerifyConditions();
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) join->SplitCondition();
    }
    ExtractJoinsFromWhere();
    CheckTree();
}

void TJoinBuilder::VerifyConditions() {
    if (query_.ScanCondition) {
        TSourceColumnResolver resolver(query_);
        TResolverScope scope(verifier_, &resolver);
        verifier_.VerifyExpression(*query_.ScanCondition, true, true);
    }
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) {
            if (join->Condition) VerifyJoinCondition(*join->Condition);
        }
    }
}

void TJoinBuilder::CheckTree() {
    std::vector<const TSourceTable*> seen;
    const size_t limit = query_.SourceTables.size();
    auto visit = [&](auto& self, const TSourceTable& table) -> void {
        if (std::find(seen.begin(), seen.end(), &table) != seen.end() || seen.size() > limit)
            JoinOptimizationError();
        seen.push_back(&table);
        for (const auto& join : table.Joins) self(self, *join->Inner);
    };
    if (query_.DriverTable() != nullptr) visit(visit, *query_.DriverTable());
    if (seen.size() != limit) JoinOptimizationError();
}

void TJoinBuilder::VerifyJoinCondition(TExpToken& condition) {
    TSourceColumnResolver resolver(query_);
    TResolverScope scope(verifier_, &resolver);
    verifier_.VerifyExpression(condition, true, true);
    verifier_.CheckOperandTypes(condition, kBooleanCondition, false);
}

// ---- The tree from the FROM list and the JOIN clauses ----

void TJoinBuilder::BuildJoins() {
    auto& tables = query_.SourceTables;
    for (size_t i = 0; i + 1 < tables.size(); ++i) tables[i]->AddJoin(kJoinNone, nullptr, *tables[i + 1]);
}

void TJoinBuilder::ApplyJoinExpressions() {
    for (const auto& expression : query_.JoinExpressions) {
        TSourceTable& joined = *expression->Table;
        TExpToken& condition = *expression->Condition;
        TSourceTable* outer = FindJoinOuterTable(condition, joined);
        if (outer == nullptr) {
            verifier_.ErrorAtToken(
                condition, "JOIN clause expression for table " + joined.CorrelationName + " is invalid");
        }
        if (outer->JoinOrder >= joined.JoinOrder || !JoinColumnsResolvable(&condition, joined.JoinOrder)) {
            verifier_.ErrorAtToken(condition, "Table correlation name " + outer->CorrelationName +
                                                  " in JOIN clause expression is invalid");
        }
        outer->AddJoin(expression->Kind, std::move(expression->Condition), joined);
    }
}

TSourceTable* TJoinBuilder::FindJoinOuterTable(TExpToken& condition, TSourceTable& joined) {
    auto tableOf = [this](TExpToken* tree) -> TSourceTable* {
        TExpToken* column = FirstColumnToken(tree);
        if (column == nullptr) return nullptr;
        int32_t fieldNumber = 0;
        return query_.FindColumnTable(column->TableName, column->ColumnName, fieldNumber, false);
    };
    switch (condition.TokenClass) {
        case kTokenUnary:
            return condition.FirstOperand() != nullptr ? FindJoinOuterTable(*condition.FirstOperand(), joined)
                                                       : nullptr;
        case kTokenBinary:
        case kTokenCompare: {
            if (IsAndOrNode(condition)) {
                TSourceTable* first = FindJoinOuterTable(*condition.FirstOperand(), joined);
                TSourceTable* second = FindJoinOuterTable(*condition.SecondOperand(), joined);
                if (first != nullptr && second != nullptr) {
                    return first->JoinOrder > second->JoinOrder ? first : second;
                }
                return first != nullptr ? first : second;
            }
            if (!IsComparisonNode(condition) || !ReferencesColumn(condition.FirstOperand()) ||
                !ReferencesColumn(condition.SecondOperand())) {
                return nullptr;
            }
            TSourceTable* first = tableOf(condition.FirstOperand());
            TSourceTable* second = tableOf(condition.SecondOperand());
            if (first != nullptr && first != &joined) return first;
            if (second != nullptr && second != &joined) {
                // The outer table's column comes first, as the join's filter expects it.
                if (first == &joined) SwapCompareOperands(condition);
                return second;
            }
            return nullptr;
        }
        case kTokenExtended:
        case kTokenFunction: {
            TExpToken* subject = condition.GetArgument(0);
            if (subject == nullptr || !ReferencesColumn(subject)) return nullptr;
            TSourceTable* first = tableOf(subject);
            for (int32_t i = 1; i < condition.ArgumentCount(); ++i) {
                TExpToken* argument = condition.GetArgument(i);
                if (argument == nullptr || !ReferencesColumn(argument)) continue;
                if (first != nullptr && first != &joined) return first;
                TSourceTable* other = tableOf(argument);
                if (other != nullptr && other != &joined) return other;
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

bool TJoinBuilder::JoinColumnsResolvable(TExpToken* tree, uint16_t order) {
    if (tree == nullptr) return true;
    if (tree->TokenClass == kTokenColumn) {
        // Bound afresh: a re-rooted tree asks again whether the table now comes early enough.
        tree->Source = nullptr;
        tree->FieldNumber = 0;
        if (!TSourceColumnResolver(query_).ResolveColumn(*tree)) return false;
        return ColumnTable(*tree)->JoinOrder <= order;
    }
    if (!JoinColumnsResolvable(tree->FirstOperand(), order) ||
        !JoinColumnsResolvable(tree->SecondOperand(), order))
        return false;
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        if (!JoinColumnsResolvable(tree->GetArgument(i), order)) return false;
    }
    return true;
}

void TJoinBuilder::ResolveRightJoins() {
    for (bool again = true; again;) {
        again = false;
        for (const auto& entry : query_.SourceTables) {
            TSourceTable& table = *entry;
            if (!query_.HasJoinAbove(kJoinRight, table)) continue;
            const bool changes = query_.Kind == kStatementUpdate || query_.Kind == kStatementDelete;
            if (changes && query_.FindJoinRoot(table) == query_.DriverTable()) {
                // The table being changed must stay the driver.
                verifier_.ErrorAtPosition(table.Line, table.Column,
                                          table.Name + " table cannot be the target of a RIGHT OUTER JOIN");
            }
            Reroot(kJoinRight, table);
            RenumberTables();
            again = true;
            break;
        }
    }
}

void TJoinBuilder::Reroot(uint8_t kind, TSourceTable& table) {
    // Each level climbs one edge towards the root; more levels than tables means a cycle.
    std::vector<TSourceTable*> path{&table};
    for (;;) {
        TSourceTable& child = *path.back();
        TSourceTable* parent = query_.FindJoinParent(kind, child);
        if (parent == nullptr && kind == kJoinRight) parent = query_.FindJoinParent(kJoinInner, child);
        if (parent == nullptr) parent = query_.FindJoinParent(kJoinNone, child);
        if (parent == nullptr) break;
        if (path.size() > query_.SourceTables.size()) JoinOptimizationError();
        path.push_back(parent);
    }
    auto& tables = query_.SourceTables;
    auto position = [&](const TSourceTable& t) -> size_t {
        for (size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].get() == &t) return i;
        }
        JoinOptimizationError();
    };
    auto moveTo = [&](size_t from, size_t to) {
        std::unique_ptr<TSourceTable> moved = std::move(tables[from]);
        tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(from));
        if (from < to) --to;
        tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    };
    // From the root down: each edge on the path turns round, so that its lower table becomes the root.
    for (size_t level = path.size() - 1; level > 0; --level) {
        TSourceTable& parent = *path[level];
        TSourceTable& child = *path[level - 1];
        auto& list = parent.Joins;
        const bool several = list.size() > 1;
        auto found =
            std::find_if(list.begin(), list.end(), [&](const auto& j) { return j->Inner == &child; });
        if (found == list.end()) JoinOptimizationError();
        std::unique_ptr<TJoin> edge = std::move(*found);
        list.erase(found);
        edge->Inner = &parent;
        edge->Outer = &child;
        edge->SwapConditionOperands();
        if (edge->Kind == kJoinRight) edge->Kind = kJoinLeft;
        const size_t at = child.FindJoinPosition(*edge);
        child.Joins.insert(child.Joins.begin() + static_cast<std::ptrdiff_t>(at), std::move(edge));
        if (several) {
            moveTo(position(child), position(parent));
            for (const auto& join : child.Joins) {
                if (join->Inner != &parent) moveTo(position(*join->Inner), position(parent));
            }
        } else {
            std::swap(tables[position(child)], tables[position(parent)]);
        }
    }
}

// ---- Comparisons of the WHERE clause ----

void TJoinBuilder::ExtractJoinsFromWhere() {
    if (!query_.WhereCondition) return;
    if (Extract(query_.WhereCondition)) query_.WhereClause = false;
}

bool TJoinBuilder::ToScan(std::unique_ptr<TExpToken>& slot) {
    slot->Parent = nullptr;
    query_.AddScanCondition(std::move(slot));
    return true;
}

bool TJoinBuilder::Extract(std::unique_ptr<TExpToken>& slot) {
    TExpToken& node = *slot;
    if (node.TokenClass == kTokenUnary && node.Code == kOpNot) {
        if (!CanAttributeToOneTable(node.FirstOperand()) || IsJoinCondition(node.FirstOperand()))
            return ToScan(slot);
        return false;
    }
    if (IsAndOrNode(node)) {
        if (node.Code == kOpOr && (!CanAttributeToOneTable(&node) || IsJoinCondition(&node)))
            return ToScan(slot);
        return SplitOperands(slot, [this](std::unique_ptr<TExpToken>& operand) { return Extract(operand); });
    }
    if (IsComparisonNode(node)) {
        const bool firstColumns = ReferencesColumn(node.FirstOperand());
        const bool secondColumns = ReferencesColumn(node.SecondOperand());
        if (firstColumns && secondColumns) return ExtractComparison(slot);
        if (!firstColumns && secondColumns) SwapCompareOperands(node);
    } else if (node.TokenClass != kTokenExtended && node.TokenClass != kTokenFunction) {
        return false;
    }
    return CanAttributeToOneTable(&node) ? false : ToScan(slot);
}

bool TJoinBuilder::ExtractComparison(std::unique_ptr<TExpToken>& slot) {
    TExpToken& node = *slot;
    TTableSet set;
    if (ConditionTables(&node, set)) return ToScan(slot);
    if (set.size() <= 1) return false;
    TSourceTable* a = FirstColumnTable(node.FirstOperand());
    TSourceTable* b = FirstColumnTable(node.SecondOperand());
    if (a == nullptr || b == nullptr) {
        verifier_.ErrorAtToken(node,
                               "Internal error: cannot validate table correlation names involved in join");
    }
    if (b->JoinOrder < a->JoinOrder) {
        SwapCompareOperands(node);
        std::swap(a, b);
    }
    if (!HasEdge(*a, kJoinInner, *b)) {
        if (HasEdge(*a, kJoinLeft, *b) || HasEdge(*b, kJoinLeft, *a)) return ToScan(slot);
        if (HasEdge(*b, kJoinInner, *a)) {
            SwapCompareOperands(node);
            std::swap(a, b);
        } else if (query_.IsInnerJoinTarget(*b)) {
            if (IsBelow(*a, *b, query_.SourceTables.size()) || query_.IsInnerJoinTarget(*a))
                return ToScan(slot);
            // An UPDATE or DELETE changes its driver's rows: turning the tree round here could move
            // that table out of the driver's place, so such a comparison is tested on every row.
            if (query_.Kind == kStatementUpdate || query_.Kind == kStatementDelete) return ToScan(slot);
            SwapCompareOperands(node);
            std::swap(a, b);
            b->JoinOrder = static_cast<uint16_t>(a->JoinOrder + 1);
            b->SetJoinLevels();
        }
    }
    if (ContainsConstant(node.SecondOperand())) return ToScan(slot);
    slot->Parent = nullptr;
    a->AddJoin(kJoinInner, std::move(slot), *b);
    query_.Joins = true;
    return true;
}

// ---- Order of the list ----

void TJoinBuilder::RemoveRedundantJoins() {
    for (const auto& table : query_.SourceTables) {
        auto& joins = table->Joins;
        for (size_t i = joins.size(); i-- > 0;) {
            TJoin& join = *joins[i];
            const bool redundant = query_.IsJoinTarget(&join, *join.Inner);
            if (redundant && join.Kind != kJoinNone) {
                const std::string message = "Table correlation name " + join.Inner->CorrelationName +
                                            " is the target of multiple join conditions in the WHERE or JOIN "
                                            "clause";
                if (join.Condition) verifier_.ErrorAtToken(*join.Condition, message);
                verifier_.ErrorAtPosition(join.Inner->Line, join.Inner->Column, message);
            }
            if (join.Kind == kJoinNone && (redundant || join.Inner->JoinOrder == 1)) {
                joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

void TJoinBuilder::SortTablesByJoinLevel() {
    std::stable_sort(query_.SourceTables.begin(), query_.SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->JoinOrder < b->JoinOrder; });
}

void TJoinBuilder::RenumberTables() {
    for (size_t i = 0; i < query_.SourceTables.size(); ++i) {
        query_.SourceTables[i]->JoinOrder = static_cast<uint16_t>(i + 1);
    }
}

bool TJoinBuilder::AllJoinConditionsResolvable() {
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) {
            if (join->Condition && !JoinColumnsResolvable(join->Condition.get(), join->Inner->JoinOrder))
                return false;
        }
    }
    return true;
}

}  // namespace korvel
