// TSourceTable: names, opening and the join edges of one source table.
#include "engine/sql/query/source_table.h"

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/inner_rows.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

TSourceTable::TSourceTable(TDataQuery& query) : Query(query) {}

// The conditions and join edges go first, while the cursor still lives, because each edge's Filter
// points to an object the cursor owns. The cursor in turn must be closed before its database is
// given back.
TSourceTable::~TSourceTable() {
    OwnCondition.reset();
    Joins.clear();
    if (Cursor) {
        Cursor->CloseCursor(false);
        Cursor.reset();
    }
    // Only a database that Open took a use of is given back.
    if (databaseOpened_ && Directory != nullptr) Query.GetSession().CloseDatabase(*Directory);
}

void TSourceTable::SetTableName(std::string_view name) {
    if (IsOpen()) return;
    // Delimiters are normalised before the cut, since the table name and the database name are
    // both derived from this text.
    const std::string path = ForcePathDelimiters(name).substr(0, kShortStringLength);
    if (path == Name) return;
    Name = TableNameFromFile(path, Query.GetDirectory().Engine().Settings().TableDataExtension);
    DatabaseName = TableDatabaseName(Query, path);
    if (CorrelationName.empty()) CorrelationName = Name;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
    if (IsOpen() || name == CorrelationName) return;
    CorrelationName = std::string(name.substr(0, kShortStringLength));
}

bool TSourceTable::IsOpen() const { return Cursor && Cursor->Active(); }

void TSourceTable::Open(bool readOnly) {
    if (IsOpen()) return;
    // Directory and the flag are set before the cursor is opened. If opening the cursor throws, a
    // second Open reuses the database instead of taking another use, and the destructor still
    // gives back the one taken.
    if (Directory == nullptr) {
        Directory = &OpenTableDatabase(Query, DatabaseName);
        databaseOpened_ = true;
    }
    if (!Cursor) Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName(Name);
    Cursor->Options().ReadOnly = readOnly;
    Cursor->Options().Exclusive = Exclusive;
    Cursor->Options().QuerySource = true;
    Cursor->OpenCursor();
}

// Zero also stands for a closed table, so the caller can tell a missing field from it only by
// IsOpen.
int32_t TSourceTable::GetFieldNumber(std::string_view name) const {
    if (!IsOpen()) return 0;
    return Cursor->Fields().GetTableFieldNumber(name);
}

void TSourceTable::AddJoin(uint8_t kind, std::unique_ptr<TExpToken> condition, TSourceTable& inner) {
    for (const auto& join : Joins) {
        // An untyped edge to the same inner table matches any kind, so an INNER condition turns it
        // into an INNER edge. A LEFT edge does not match an INNER request, which then gets an edge
        // of its own.
        if (join->Inner != &inner || (join->Kind != kind && join->Kind != kJoinNone)) continue;
        if (condition) {
            join->Kind = kind;
            AddAndCondition(join->Condition, std::move(condition));
        }
        // Returning even without a condition keeps a second edge to the same table from being
        // added.
        return;
    }
    auto join = std::make_unique<TJoin>();
    join->Outer = this;
    join->Kind = kind;
    join->Inner = &inner;
    join->Condition = std::move(condition);
    Joins.push_back(std::move(join));
}

// Unlike AddJoin, this wants the exact kind, so an untyped edge does not count as an INNER one.
// Only edges leaving this table are looked at.
bool TSourceTable::HasJoin(uint8_t kind, const TSourceTable& inner) const {
    for (const auto& join : Joins) {
        if (join->Kind == kind && join->Inner == &inner) return true;
    }
    return false;
}

bool TSourceTable::TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                              std::string_view searchText) {
    return Cursor && Cursor->ExpressionSource().TextSearch(fieldNumber, columnName, value, searchText);
}

int32_t TSourceTable::TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                                 std::string_view searchText) {
    return Cursor ? Cursor->ExpressionSource().TextOccurs(fieldNumber, columnName, value, searchText) : 0;
}

int32_t TSourceTable::GetAutoIncCounter() { return Cursor ? Cursor->GetAutoIncCounter() : 0; }

// ---- Table paths ----

std::string TableDatabaseName(TDataQuery& query, std::string_view path) {
    if (IsQualifiedPath(path)) {
        // The folder ends before the last delimiter of either sort: data/sub/orders gives
        // data/sub.
        const size_t delimiter = path.find_last_of("/:");
        const std::string folder = StripTrailingDelimiters(path.substr(0, delimiter));
        return IsMemoryDirectory(folder) ? std::string(kMemoryDatabaseName) : folder;
    }
    const TDataDirectory& own = query.GetDirectory();
    return own.IsMemoryDatabase() ? std::string(kMemoryDatabaseName) : own.GetDisplayName();
}

// Each call takes one more use of the database, so it must be paired with one CloseDatabase, as
// Open and the destructor do.
TDataDirectory& OpenTableDatabase(TDataQuery& query, std::string_view databaseName) {
    TDataSession& session = query.GetSession();
    if (IsMemoryDirectory(databaseName)) {
        const TDataDirectory& own = query.GetDirectory();
        return session.OpenDatabase(kMemoryDatabaseName, own.IsMemoryDatabase() ? own.Folder() : "", false);
    }
    // One text serves as both name and folder, as TableDatabaseName returns a single string for
    // either.
    return session.OpenDatabase(databaseName, databaseName, false);
}

}  // namespace korvel
