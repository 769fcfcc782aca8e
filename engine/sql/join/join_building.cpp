/*
 * Builds a join tree in which each edge sits in the Joins list of its outer table and points at
 * the inner one, while the table vector and the JoinOrder numbers follow the tree. The FROM chain
 * and the JOIN clauses come first, then comparisons taken out of WHERE, then sorting and linking,
 * and last the checks. Edges of kind kJoinNone are only placeholders: they give way to typed edges
 * and are dropped or replaced when the tables are linked. A condition that no edge can take moves
 * to the scan condition of the query, so it is still tested. Later steps rely on the numbering
 * left by earlier ones, so their order matters.
 */
#include "engine/sql/join/join_building.h"

#include <algorithm>

#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/binding/column_resolvers.h"
#include "engine/sql/join/condition_tables.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

constexpr TTypeSet kBooleanCondition({kFieldTypeBoolean}, {0});

bool HasEdge(const TSourceTable& outer, uint8_t kind, const TSourceTable& inner) {
    return outer.HasJoin(kind, inner);
}

}  // namespace

// The changed table is remembered by pointer and not by position. The list is reordered later by
// moving unique_ptrs, which leaves the table objects where they are, so the pointer still names
// the same table.
TJoinBuilder::TJoinBuilder(TDataQuery& query) : query_(query), verifier_(query.Statement.Verifier()) {
    if (query.Kind == kStatementUpdate || query.Kind == kStatementDelete) changed_ = query.DriverTable();
}

void TJoinBuilder::JoinOptimizationError() const {
    query_.RaiseExecutionError("Internal error: join optimization error");
}

// ---- Preparation steps ----

void TJoinBuilder::BuildJoinTree() {
    BuildJoins();
    ApplyJoinExpressions();
    ResolveRightJoins();
}

// The numbers may hold gaps or duplicates after WHERE comparisons were turned into edges, so
// sorting is followed by fresh numbering from 1. RemoveRedundantJoins needs that, as it recognises
// the first table by JoinOrder 1. LinkTables comes last because it closes the tree to new edges.
void TJoinBuilder::OrderTables() {
    SortTablesByJoinLevel();
    RenumberTables();
    RemoveRedundantJoins();
    LinkTables();
}

void TJoinBuilder::VerifyAndSplitJoinConditions() {
    VerifyConditions();
    for (const auto& table : query_.SourceTables) {
        for (const auto& join : table->Joins) join->SplitCondition();
    }
    // The tables are linked by now, so a comparison that reaches WHERE through the split can only
    // join an INNER edge that already exists; otherwise it goes to the scan condition. The tree is
    // checked after this last change.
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

// Walks the edges depth first from the driver. A table met a second time raises the error before
// it is entered again, so a cycle cannot recurse without end. The final count finds tables never
// reached: three tables of which the walk sees two give 2 against 3, an error. Without a driver
// only an empty list passes.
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
    // The bound is written as i + 1 < size because size() - 1 would wrap round to a huge unsigned
    // value for an empty list.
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
        // The outer table must be listed before the joined one, and no column of the condition may
        // belong to a later table. With b at order 2 and c at 3, JOIN b ON b.x = c.x finds c as
        // the outer table, and 3 >= 2 raises the error. The second test also catches a later table
        // elsewhere in the condition. Both run before the condition is moved into the edge.
        if (outer->JoinOrder >= joined.JoinOrder || !JoinColumnsResolvable(&condition, joined.JoinOrder)) {
            verifier_.ErrorAtToken(condition, "Table correlation name " + outer->CorrelationName +
                                                  " in JOIN clause expression is invalid");
        }
        outer->AddJoin(expression->Kind, std::move(expression->Condition), joined);
    }
}

// Searches the condition recursively for a comparison that names a table other than the joined
// one. It may change the tree on the way, exchanging the operands of a comparison that starts with
// the joined table. A comparison with a constant, as in ON b.x = 5, yields null; if nothing else
// in the condition relates two tables, the caller reports the clause as invalid.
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
                    // When both branches name an outer table, the one later in join order wins.
                    // For ON c.x = a.x AND c.y = b.y with a at 1 and b at 2, the edge to c starts
                    // at b.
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
        // The first argument must read a column, and some further argument must read one too,
        // before a table is returned. A function over columns of the joined table alone therefore
        // relates it to nothing and gives null.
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

// The walk binds columns as it goes and stops at the first failure, so after a false result the
// rest of the tree keeps whatever binding it had. The limit is inclusive because the condition may
// read the joined table itself: with order 3, tables 1 to 3 pass and table 4 fails.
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
            // Reroot moves entries of the very vector being iterated, so the loop is left at once
            // and started again on the renumbered list. It ends when a full pass finds no table
            // with a RIGHT join above it.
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
    // Collects the path from the table, at index 0, up to its root at the back. An edge of the
    // requested kind is preferred; a RIGHT search also climbs INNER edges, and untyped ones are
    // the last resort. LEFT edges are not climbed unless LEFT is the kind asked for.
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
    // Places the entry directly before the one now at index to. Erasing an earlier entry shifts
    // the target down by one, hence the decrement: moving index 0 to 3 in A B C D gives B C A D.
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
        // Read before TurnEdge, which removes the edge from the parent's list and would change the
        // count.
        const bool several = parent.Joins.size() > 1;
        TurnEdge(parent, child);
        if (several) {
            // The child goes before its old parent, and the child's own inner tables follow it
            // there, so that they stay close behind it. For a parent p with edges to c and d,
            // where c has an edge to e, the list p c e d becomes c p e d and then c e p d. A
            // parent with a single edge just trades places with the child.
            moveTo(position(child), position(parent));
            for (const auto& join : child.Joins) {
                if (join->Inner != &parent) moveTo(position(*join->Inner), position(parent));
            }
        } else {
            std::swap(tables[position(child)], tables[position(parent)]);
        }
    }
}

// Reuses the edge object, so its condition goes with it, and swaps the condition's operands
// because the outer side must come first. A RIGHT edge from p to c keeps the rows of c, which is
// what a LEFT edge from c to p does. A LEFT edge would keep its kind and so change its meaning;
// TurnTo is therefore called only after CanTurnTo has found INNER edges alone.
void TJoinBuilder::TurnEdge(TSourceTable& parent, TSourceTable& child) {
    auto& list = parent.Joins;
    // The typed edge where an untyped one of the FROM list joins the same two tables as well.
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const auto& j) { return j->Inner == &child && j->Kind != kJoinNone; });
    if (found == list.end())
        found = std::find_if(list.begin(), list.end(), [&](const auto& j) { return j->Inner == &child; });
    if (found == list.end()) JoinOptimizationError();
    std::unique_ptr<TJoin> edge = std::move(*found);
    list.erase(found);
    edge->Inner = &parent;
    edge->Outer = &child;
    edge->SwapConditionOperands();
    if (edge->Kind == kJoinRight) edge->Kind = kJoinLeft;
    const size_t at = child.FindJoinPosition(*edge);
    child.Joins.insert(child.Joins.begin() + static_cast<std::ptrdiff_t>(at), std::move(edge));
}

// ---- Trees of typed edges ----

TSourceTable* TJoinBuilder::TypedParent(const TSourceTable& table) const {
    for (const auto& source : query_.SourceTables) {
        for (const auto& join : source->Joins) {
            if (join->Kind != kJoinNone && join->Inner == &table) return source.get();
        }
    }
    return nullptr;
}

TSourceTable* TJoinBuilder::TypedRoot(TSourceTable& table) const {
    TSourceTable* current = &table;
    // One step per table at most: a damaged tree must not hang the climb.
    for (size_t steps = 0; steps <= query_.SourceTables.size(); ++steps) {
        TSourceTable* parent = TypedParent(*current);
        if (parent == nullptr) return current;
        current = parent;
    }
    JoinOptimizationError();
}

bool TJoinBuilder::IsChangedTable(const TSourceTable& table) const { return &table == changed_; }

// Climbs the typed edges without changing anything, so a refusal leaves the tree intact. A table
// that is already a root passes unless it is the changed one. If the climb does not end within the
// number of tables, the answer is false and not an error, and the comparison is then tested on the
// scan.
bool TJoinBuilder::CanTurnTo(TSourceTable& table) const {
    TSourceTable* current = &table;
    for (size_t steps = 0; steps <= query_.SourceTables.size(); ++steps) {
        TSourceTable* parent = TypedParent(*current);
        if (parent == nullptr) return !IsChangedTable(*current);
        // Turning an outer join round would change which side keeps its rows.
        if (!parent->HasJoin(kJoinInner, *current)) return false;
        current = parent;
    }
    return false;
}

void TJoinBuilder::TurnTo(TSourceTable& table) {
    std::vector<TSourceTable*> path{&table};
    while (TSourceTable* parent = TypedParent(*path.back())) {
        if (path.size() > query_.SourceTables.size()) JoinOptimizationError();
        path.push_back(parent);
    }
    // From the root down, so that each edge turned leads from a root.
    for (size_t level = path.size() - 1; level > 0; --level) TurnEdge(*path[level], *path[level - 1]);
}

// On success b is the root of its own tree, so the new edge gives it its only typed parent. The
// cases are tried from cheapest to dearest: b is a root already, a is a root and the edge runs the
// other way, or one tree is turned round. The caller passes a with the lower join order, so the
// first case needs no renumbering.
bool TJoinBuilder::PrepareInnerEdge(TSourceTable*& a, TSourceTable*& b, TExpToken& comparison) {
    // Once the tables are linked, every table but the driver has its parent.
    if (linked_) return false;
    // A table on the optional side of an outer join has NULL rows that a WHERE comparison must see
    // as such; an INNER edge below that table would test the comparison before the outer join.
    if (query_.HasJoinAbove(kJoinLeft, *a) || query_.HasJoinAbove(kJoinLeft, *b)) return false;
    // Two tables of one tree: a further edge would make a cycle.
    if (TypedRoot(*a) == TypedRoot(*b)) return false;
    if (TypedParent(*b) == nullptr && !IsChangedTable(*b)) return true;
    const auto reverse = [&]() {
        SwapCompareOperands(comparison);
        std::swap(a, b);
    };
    // Gives b the number after a, for example 4 below 3, even if another table holds 4 already.
    // Such duplicates last until OrderTables sorts and numbers the list again. The lambda sees a
    // and b by reference, so it must run after reverse, when b is the table that hangs below.
    const auto renumberBelow = [&]() {
        b->JoinOrder = static_cast<uint16_t>(a->JoinOrder + 1);
        b->SetJoinLevels();
    };
    if (TypedParent(*a) == nullptr && !IsChangedTable(*a)) {
        reverse();
        renumberBelow();
        return true;
    }
    // Both tables have a parent: one of the two trees is turned round on its table, which then hangs
    // below the other. Either tree may be turned only through INNER edges. An UPDATE or DELETE keeps
    // its trees as written around the table it changes: such a comparison is tested on every row.
    if (changed_ != nullptr) return false;
    // Tested before any edge is turned, since ExtractComparison would send a comparison with a
    // constant in its second operand to the scan and the turning would have been for nothing. Both
    // sides are checked because a reversal may make either one the second.
    if (ContainsConstant(comparison.FirstOperand()) || ContainsConstant(comparison.SecondOperand()))
        return false;
    if (CanTurnTo(*b)) {
        TurnTo(*b);
    } else if (CanTurnTo(*a)) {
        TurnTo(*a);
        reverse();
    } else {
        return false;
    }
    renumberBelow();
    return true;
}

// Works in three stages: untyped edges are kept or dropped, remaining roots are hung below the
// driver, and the list is rebuilt in an order that follows the tree. From the first line on
// PrepareInnerEdge refuses new edges, even when the list is empty or has one table.
void TJoinBuilder::LinkTables() {
    linked_ = true;
    auto& tables = query_.SourceTables;
    const size_t count = tables.size();
    if (count == 0) return;
    // One table without joins is its own tree and list: nothing to link or order.
    if (count == 1 && tables.front()->Joins.empty()) {
        RenumberTables();
        return;
    }
    constexpr size_t kNone = static_cast<size_t>(-1);
    const auto indexOf = [&](const TSourceTable* table) -> size_t {
        for (size_t i = 0; i < count; ++i) {
            if (tables[i].get() == table) return i;
        }
        return kNone;
    };
    // The first listed table may itself hang below another one by now, so the driver is the root
    // above it.
    TSourceTable* driver = TypedRoot(*tables.front());

    // The untyped edges of the FROM list join neighbouring tables whatever the typed edges made of
    // them. One is kept where it leads into the root of another tree, from a table that always has a
    // row; every tree left without a parent is joined below the driver. Sets of trees already linked
    // are followed to their top, so that no edge closes a cycle.
    std::vector<size_t> top(count);
    std::vector<bool> hasParent(count);
    for (size_t i = 0; i < count; ++i) {
        top[i] = indexOf(TypedRoot(*tables[i]));
        hasParent[i] = TypedParent(*tables[i]) != nullptr;
    }
    // Union-find lookup: an index whose top is itself stands for its set. Each step also shortens
    // the chain, so with 3 leading to 2 and 2 to 1, find(3) sets top[3] to 1 and returns 1.
    const auto find = [&](size_t i) {
        while (top[i] != i) i = top[i] = top[top[i]];
        return i;
    };
    for (size_t from = 0; from < count; ++from) {
        TSourceTable& outer = *tables[from];
        auto& joins = outer.Joins;
        for (auto it = joins.begin(); it != joins.end();) {
            TJoin& join = **it;
            if (join.Kind != kJoinNone) {
                ++it;
                continue;
            }
            const size_t to = indexOf(join.Inner);
            if (to == kNone) JoinOptimizationError();
            // Each test guards one rule: the driver has no parent, no table gets a second one, two
            // tables of one set are never joined again, and the outer table is not on the optional
            // side of a LEFT join. For FROM a, b, c with a typed edge from a to c, the edge from a
            // to b stays, while one from b to c goes because c has its parent.
            const bool keep = join.Inner != driver && !hasParent[to] && find(from) != find(to) &&
                              !query_.HasJoinAbove(kJoinLeft, outer);
            if (keep) {
                top[find(to)] = find(from);
                hasParent[to] = true;
                ++it;
            } else {
                it = joins.erase(it);
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (tables[i].get() != driver && !hasParent[i]) driver->AddJoin(kJoinNone, nullptr, *tables[i]);
    }

    // The list order: each table after its parent and after every table its join condition reads,
    // the earlier join order first among the tables that may come next (so that a list already in
    // such an order keeps it).
    std::vector<size_t> parentOf(count, kNone);
    std::vector<std::vector<size_t>> reads(count);
    for (size_t i = 0; i < count; ++i) {
        for (const auto& join : tables[i]->Joins) {
            const size_t inner = indexOf(join->Inner);
            if (inner == kNone) JoinOptimizationError();
            parentOf[inner] = i;
            if (!join->Condition) continue;
            // The inner table itself is left out, as its condition normally reads it and it would
            // otherwise wait for its own placement.
            for (size_t t = 0; t < count; ++t) {
                if (t != inner && ReadsTable(join->Condition.get(), *tables[t])) reads[inner].push_back(t);
            }
        }
    }
    std::vector<bool> placed(count, false);
    std::vector<size_t> order;
    order.reserve(count);
    // Each round places one table whose parent is already placed; the driver is the only one
    // allowed without a parent, so it comes first. A table whose condition reads only placed
    // tables beats one that must wait. With b at order 2 reading c, and c at 3, both below a, the
    // result is a, c, b. If no candidate is ready, the lowest number is taken all the same; having
    // no candidate means the edges form a cycle.
    for (size_t step = 0; step < count; ++step) {
        size_t best = kNone;
        bool bestReady = false;
        for (size_t i = 0; i < count; ++i) {
            if (placed[i]) continue;
            if (parentOf[i] == kNone ? tables[i].get() != driver : !placed[parentOf[i]]) continue;
            const bool ready =
                std::all_of(reads[i].begin(), reads[i].end(), [&](size_t t) { return placed[t]; });
            const bool better = best == kNone || (ready && !bestReady) ||
                                (ready == bestReady && tables[i]->JoinOrder < tables[best]->JoinOrder);
            if (better) {
                best = i;
                bestReady = ready;
            }
        }
        if (best == kNone) JoinOptimizationError();
        placed[best] = true;
        order.push_back(best);
    }
    std::vector<std::unique_ptr<TSourceTable>> ordered;
    ordered.reserve(count);
    for (size_t i : order) ordered.push_back(std::move(tables[i]));
    tables = std::move(ordered);
    RenumberTables();
}

// ---- Comparisons of the WHERE clause ----

void TJoinBuilder::ExtractJoinsFromWhere() {
    if (!query_.WhereCondition) return;
    // True means the root condition itself was moved out, so no WHERE clause is left to test.
    if (Extract(query_.WhereCondition)) query_.WhereClause = false;
}

bool TJoinBuilder::ToScan(std::unique_ptr<TExpToken>& slot) {
    slot->Parent = nullptr;
    query_.AddScanCondition(std::move(slot));
    return true;
}

// Returns true when the slot's condition was moved away and false when it stays in WHERE. In a.x =
// b.x AND a.y = 5 AND (a.z = 1 OR b.z = 2), the first part becomes an INNER edge if one can be
// made, the second stays, and the third goes to the scan. NOT and OR over several tables move as a
// whole, since taking out one operand would change the result.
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
        // Two tables already linked by a LEFT edge keep it alone: the WHERE comparison has to see
        // the joined row, NULLs included, and must not become part of the outer join's condition.
        if (HasEdge(*a, kJoinLeft, *b) || HasEdge(*b, kJoinLeft, *a)) return ToScan(slot);
        if (HasEdge(*b, kJoinInner, *a)) {
            SwapCompareOperands(node);
            std::swap(a, b);
        } else if (!PrepareInnerEdge(a, b, node)) {
            return ToScan(slot);
        }
    }
    // Asked only after all swaps, when the second operand is finally the one of the inner table b.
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
        // Runs backwards so that an erase shifts only entries already visited; an empty list ends
        // the loop at once.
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
            // An untyped edge yields to another edge into the same table, and one into table
            // number 1 is dropped because the first table must not have a parent. Typed duplicates
            // have raised an error before this point.
            if (join.Kind == kJoinNone && (redundant || join.Inner->JoinOrder == 1)) {
                joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

// Stability matters because PrepareInnerEdge can leave two tables with the same number; they then
// keep their order in the list.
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
