/*
 * Finds and names the table a statement works on. OpenTargetDatabase must run first, because it
 * fills ResultDatabase and ResultCursor, which the existence test dereferences; TTargetTableOpen
 * then brackets a use of the open table.
 */
#include "engine/sql/execution/target_database.h"

#include <memory>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/source_table.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

void OpenTargetDatabase(TDataQuery& query) {
    // The earlier result goes first, before its database and cursor pointers are replaced below.
    query.FreeResult();
    // A source table's naming rules split the written name into database and table.
    TSourceTable naming(query);
    naming.SetTableName(query.TargetTableName);
    TDataDirectory& own = query.GetDirectory();
    TDataSession& session = query.GetSession();
    if (IsMemoryDirectory(naming.DatabaseName)) {
        // The folder is passed on only when the statement's own database is itself in memory;
        // otherwise it is empty.
        query.ResultDatabase =
            &session.OpenDatabase(kMemoryDatabaseName, own.IsMemoryDatabase() ? own.Folder() : "", false);
    } else {
        query.ResultDatabase = &session.OpenDatabase(naming.DatabaseName, naming.DatabaseName, false);
    }
    query.ResultCursor = std::make_unique<TDataCursor>(*query.ResultDatabase);
    query.ResultCursor->SetTableName(naming.Name);
}

bool TargetTableExists(const TDataQuery& query) {
    return query.ResultDatabase->TableExists(query.ResultCursor->TableName(), false);
}

TTargetTableOpen::TTargetTableOpen(TDataCursor& cursor, bool exclusive) : cursor_(cursor) {
    // OpenCursor comes last so that it opens with these options.
    TCursorOptions& options = cursor.Options();
    options.Exclusive = exclusive;
    options.TemporaryTable = false;
    options.QueryResult = false;
    cursor.OpenCursor();
}

TTargetTableOpen::~TTargetTableOpen() { cursor_.CloseCursor(false); }

}  // namespace korvel
