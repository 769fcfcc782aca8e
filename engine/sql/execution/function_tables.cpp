/*
 * Opens the tables behind the autoinc functions, then on later calls brings their cursors up to
 * date one by one, stopping with an error at the first unopened one.
 */
#include "engine/sql/execution/function_tables.h"

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

void OpenFunctionTables(TDataQuery& query) {
    for (const auto& table : query.FunctionTables) table->Open(true);
}

void RefreshFunctionTables(TDataQuery& query) {
    for (const auto& table : query.FunctionTables) {
        if (!table->IsOpen())
            query.RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table->Cursor->ChangeDetection().RefreshCursor();
    }
}

}  // namespace korvel
