// The canned result table of a SELECT that cannot hand back its driver's own cursor: a temporary
// table in the session's private folder, created once at preparation and emptied and refilled by
// every execution. Its columns are the result columns; its primary index gives the result's order
// (the ORDER BY columns, else the driver's primary-index columns the result carries, else RecordID);
// a DISTINCT result has a second index "Distinct" on the row digests. A result with an INTERSECT branch
// ends with the branch's mark column (set_operations.h).
//
// The query owns the result cursor and holds a use of the private folder's database; both go with
// the query (TDataQuery::FreeResult). The table is exclusive, takes no lock-file slot, and its files
// are deleted when the cursor closes. Files that a process ending without closing left behind are
// deleted by the first result table a later process makes in the same folder.
#pragma once

#include <string>

namespace korvel {

class TDataQuery;

// Opens the private folder as a database of the statement's session, makes the result cursor on it
// and names it with a fresh temporary table name (display name "query (name)"); the table is not
// created yet. The first call for a folder in this process first deletes the leftover temporary
// result tables no process holds.
void OpenResultDatabase(TDataQuery& query);

// Creates the result table from the query's result columns and ORDER BY and opens the result cursor
// on it exclusively. Errors of the creation (engine errors of the folder or the definitions) pass on.
void CreateResultTable(TDataQuery& query);

// Deletes the record, index and BLOB files of temporary result tables in the folder (names of digits
// only, as temporary table names are) that no process holds open. Returns the files deleted.
int DeleteStaleResultTables(TDataQuery& query, const std::string& folder);

}  // namespace korvel
