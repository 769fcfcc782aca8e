// The tables LASTAUTOINC() and IDENT_CURRENT() name: the column resolver of clause binding makes one
// source table per call (TDataQuery::FunctionTables); preparation opens them, and every execution
// refreshes them, so that each call reads the table's autoinc counter as it stands then, whoever
// inserted in the meantime.
#pragma once

namespace korvel {

class TDataQuery;

// Opens each function table of the query read-only. Errors of opening the table pass on.
void OpenFunctionTables(TDataQuery& query);

// Refreshes each function table's cursor, which reads the table's header again when another writer
// changed it. 11950 "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions" for a table that has
// no open cursor.
void RefreshFunctionTables(TDataQuery& query);

}  // namespace korvel
