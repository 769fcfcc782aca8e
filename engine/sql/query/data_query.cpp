// TDataQuery: lifecycle, structure and the lookups clause binding and the join tree use.
#include "engine/sql/query/data_query.h"

#include <algorithm>
#include <array>

#include "engine/cursor/core/cursor_types.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_session.h"

namespace korvel {

namespace {

// Ordered by the kStatement constants, which start at 1: kind 16, kStatementCreateIndex, is found
// in slot 15. A new kind needs its name at the matching place.
constexpr std::array<const char*, 20> kStatementNames = {
    "SELECT",        "INSERT",         "UPDATE",       "DELETE",       "CREATE TABLE", "ALTER TABLE",
    "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE", "REPAIR TABLE",
    "UPGRADE TABLE", "DROP TABLE",     "RENAME TABLE", "CREATE INDEX", "DROP INDEX",   "START TRANSACTION",
    "ROLLBACK",      "COMMIT"};

}  // namespace

// Only a reference to the statement is kept, and the destructor still calls it through FreeResult,
// so the statement must outlive the query.
TDataQuery::TDataQuery(TStatementContext& statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
    Columns.reset();
    TransactionTables.reset();
    StopWords.clear();
    // Join edges point at other tables of the list, so all edges go before the first table is
    // freed.
    for (const auto& table : SourceTables) table->Joins.clear();
    SourceTables.clear();
    FunctionTables.clear();
    JoinExpressions.clear();
    FreeResult();
    ResultFields.clear();
    HiddenFields.clear();
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderByFields.clear();
    GroupByFields.clear();
    WhereCondition.reset();
    HavingCondition.reset();
    SubQueries.clear();
    SetQueries.clear();
}

void TDataQuery::ParseStatement(TExpressionParser& parser) { Statement.ParseQuery(*this, parser); }

// The list holds pointers, so a query stays at its address when the list grows.
size_t TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
    SubQueries.push_back(std::move(query));
    return SubQueries.size() - 1;
}

size_t TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) {
    SetQueries.push_back(std::move(query));
    return SetQueries.size() - 1;
}

// Works from the outside in: the result is first offered to the session as a spare, then the
// cursor is closed, and the database it was opened on is given back last.
void TDataQuery::FreeResult() {
    // An in-memory result left as it was made stays with the session for the next statement's equal
    // result; nothing else of this query refers to it then.
    if (Statement.KeepSpareResult(*this)) return;
    ResultShape.reset();
    // A session freeing its databases frees the newest first: a result database opened after the
    // statement's own has gone already, and with it every cursor still registered on it, the result
    // cursor among them.
    if (ResultDatabase != nullptr) {
        const auto& open = GetSession().Databases();
        // Compares addresses only. ResultDatabase may point at a database already freed, so it
        // must not be dereferenced before this test.
        const bool gone = std::none_of(open.begin(), open.end(), [this](const auto& database) {
            return database.get() == ResultDatabase;
        });
        // The cursor object was freed with its database, so release() drops the pointer without
        // deleting it a second time. Clearing ResultDatabase then keeps the last step from closing
        // a database that no longer exists.
        if (gone) {
            (void)ResultCursor.release();
            ResultDatabase = nullptr;
        }
    }
    if (ResultCursor) {
        // A temporary result is thrown away unwritten; its files go with its last handle.
        ResultCursor->CloseCursor(ResultCursor->Options().TemporaryTable);
        ResultCursor.reset();
    }
    if (ResultDatabase != nullptr) {
        GetSession().CloseDatabase(*ResultDatabase);
        ResultDatabase = nullptr;
    }
}

std::string TDataQuery::GetStatementName(int kind) {
    // The parameter is an int, so values such as 0 or 21 can arrive; the check keeps the index
    // below inside the array.
    if (kind < 1 || kind > static_cast<int>(kStatementNames.size())) return "UNKNOWN";
    return kStatementNames[static_cast<size_t>(kind - 1)];
}

// Being declared [[noreturn]], this relies on the statement's call leaving by an exception; coming
// back from it would be undefined behaviour.
void TDataQuery::RaiseExecutionError(std::string_view message) const {
    Statement.RaiseExecutionError(message);
}

TDataSession& TDataQuery::GetSession() const { return Statement.GetSession(); }

TDataDirectory& TDataQuery::GetDirectory() const { return Statement.Directory(); }

int32_t TDataQuery::GetProgressPercentStep() const { return Statement.GetProgressPercentStep(); }

bool TDataQuery::GeneratePlan() const { return Statement.GeneratePlan(); }

TSourceTable* TDataQuery::DriverTable() const {
    return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

// ---- Lookups ----

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlationName) const {
    if (correlationName.empty()) return DriverTable();
    for (const auto& table : SourceTables) {
        if (SameNameIgnoringCase(table->CorrelationName, correlationName)) return table.get();
    }
    return nullptr;
}

TSourceTable* TDataQuery::FindColumnTable(std::string_view tableName, std::string_view columnName,
                                          int32_t& fieldNumber, bool emptyName) const {
    // Cleared first, so the answers for a whole table and for no match both leave 0 behind.
    fieldNumber = 0;
    const bool wholeTable = columnName == "*" || (columnName.empty() && emptyName);
    if (!tableName.empty()) {
        for (const auto& table : SourceTables) {
            // The first table with that correlation name decides: when it lacks the field the
            // answer is null, and later tables are not tried.
            if (!SameNameIgnoringCase(table->CorrelationName, tableName)) continue;
            if (wholeTable) return table.get();
            fieldNumber = table->GetFieldNumber(columnName);
            // Tested against 0 rather than for a positive number, because the record
            // pseudo-columns have negative field numbers.
            return fieldNumber != 0 ? table.get() : nullptr;
        }
        return nullptr;
    }
    if (wholeTable) return DriverTable();
    // If the first and the second table both have a field ID, an unqualified ID goes to the first.
    for (const auto& table : SourceTables) {
        const int32_t number = table->GetFieldNumber(columnName);
        if (number != 0) {
            fieldNumber = number;
            return table.get();
        }
    }
    return nullptr;
}

namespace {

// One name compared with many, ignoring case: by the names' equality keys where both have one.
class TNameMatch {
public:
    // Works out the key of the wanted name once, for use against many others. The comparer and the
    // characters of the name are only referred to, so both must outlive this object.
    TNameMatch(const TShortTextComparer& names, std::string_view name)
        : names_(names), name_(name), keyed_(names.EqualityKey(name, key_)) {}

    bool Matches(std::string_view other) const {
        // A negative answer means the keys cannot decide, and the full comparison does; 1 means
        // equal and 0 different.
        const int matches = keyed_ ? names_.MatchesKey(other, key_) : -1;
        return matches >= 0 ? matches == 1 : names_.Same(other, name_);
    }

private:
    const TShortTextComparer& names_;
    std::string_view name_;
    // Must stay declared before keyed_: members are initialised in declaration order, and the
    // initialiser of keyed_ fills this string.
    std::string key_;
    bool keyed_;
};

}  // namespace

TResultField* TDataQuery::FindResultField(bool aggregates, std::string_view columnName, uint16_t& position,
                                          std::string_view tableName) const {
    const TShortTextComparer names;
    const TNameMatch column(names, columnName);
    const TNameMatch table(names, tableName);
    for (const auto& field : ResultFields) {
        bool match = false;
        // Guards the column name only. For an aggregate field with ColumnName Amount and
        // ResultName Total, and aggregates false, an unqualified Amount does not match but Total
        // does.
        const bool byColumn = field->AggregateKind == kAggregateNone || aggregates;
        if (!tableName.empty()) {
            match = byColumn && table.Matches(field->TableName) && column.Matches(field->ColumnName);
        } else {
            match = (byColumn && column.Matches(field->ColumnName)) || column.Matches(field->ResultName);
        }
        if (match) {
            // Written only on a match; otherwise the caller's variable keeps its old value, so the
            // returned pointer has to be tested first.
            position = field->Position;
            return field.get();
        }
    }
    return nullptr;
}

TResultField* TDataQuery::FindResultFieldByExpression(const TExpToken& expression) const {
    for (const auto& field : ResultFields) {
        if (SameExpression(field->Expression.get(), &expression)) return field.get();
    }
    return nullptr;
}

TResultField* TDataQuery::VisibleField(int32_t number) const {
    int32_t seen = 0;
    for (const auto& field : ResultFields) {
        if (field->Hidden) continue;
        // With a hidden field between two visible ones, number 2 gives the third entry of the
        // list. Counting starts at 1, so zero and negative numbers end in null.
        if (++seen == number) return field.get();
    }
    return nullptr;
}

// ---- The join tree ----

TSourceTable* TDataQuery::FindJoinParent(uint8_t kind, const TSourceTable& table) const {
    for (const auto& source : SourceTables) {
        if (source->HasJoin(kind, table)) return source.get();
    }
    return nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable& table) const {
    return FindJoinParent(kJoinInner, table) != nullptr;
}

// Each table is tested for the wanted kind before the climb goes on, and only INNER edges are
// climbed. With A LEFT to B and B INNER to C, asking for LEFT from C finds nothing on C, climbs to
// B and answers true.
bool TDataQuery::HasJoinAbove(uint8_t kind, const TSourceTable& table) const {
    // A tree has no cycles, but a damaged one must not hang the climb: it takes at most one step per
    // source table.
    const TSourceTable* current = &table;
    for (size_t steps = 0; current != nullptr && steps <= SourceTables.size(); ++steps) {
        if (FindJoinParent(kind, *current) != nullptr) return true;
        current = FindJoinParent(kJoinInner, *current);
    }
    return false;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable& table) const {
    TSourceTable* current = &table;
    // Bounded like the climb in HasJoinAbove; on a cycle the loop runs out and the table reached
    // by then is returned.
    for (size_t steps = 0; steps <= SourceTables.size(); ++steps) {
        TSourceTable* parent = FindJoinParent(kJoinInner, *current);
        if (parent == nullptr) parent = FindJoinParent(kJoinLeft, *current);
        if (parent == nullptr) parent = FindJoinParent(kJoinRight, *current);
        if (parent == nullptr) return current;
        current = parent;
    }
    return current;
}

bool TDataQuery::IsJoinTarget(const TJoin* edge, const TSourceTable& table) const {
    for (const auto& source : SourceTables) {
        for (const auto& join : source->Joins) {
            // The edge is left out by identity, so a second edge to the same table still counts,
            // and a null edge leaves none out.
            if (join.get() != edge && join->Kind != kJoinNone && join->Inner == &table) return true;
        }
    }
    return false;
}

// Walks the tree from the driver with a stack of tables still to visit. It fails at the first
// table that is repeated or not in the list.
bool TDataQuery::JoinTreeMatchesTables() const {
    const size_t count = SourceTables.size();
    if (count == 0) return true;
    std::vector<const TSourceTable*> reached;
    std::vector<const TSourceTable*> pending{SourceTables.front().get()};
    while (!pending.empty()) {
        const TSourceTable* table = pending.back();
        pending.pop_back();
        // A table reached twice means a cycle or a second parent; stopping there also ends the walk.
        if (std::find(reached.begin(), reached.end(), table) != reached.end()) return false;
        // Comes before the table's Joins are read: until it is found in the list, the pointer from
        // an edge is only compared, never followed.
        const bool listed = std::any_of(SourceTables.begin(), SourceTables.end(),
                                        [table](const auto& source) { return source.get() == table; });
        if (!listed) return false;
        reached.push_back(table);
        for (const auto& join : table->Joins) pending.push_back(join->Inner);
    }
    // The tables reached are distinct and all listed, so equal counts mean none was missed. Three
    // tables with a single edge from the first to the second reach 2 of 3 and fail.
    return reached.size() == count;
}

}  // namespace korvel
