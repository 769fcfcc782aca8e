// The canned result table of a SELECT that cannot hand back its driver's own cursor: a temporary
// table in the session's private folder, or for SELECT ... INTO a lasting table of the INTO name,
// created once at preparation and emptied and refilled by every execution. Its columns are the
// result columns; its primary index gives the result's order (the ORDER BY columns, else the
// driver's primary-index columns the result carries, else RecordID); a DISTINCT result has a second
// index "Distinct" on the row digests.
//
// The query owns the result cursor and holds a use of the result's database; both go with the query
// (TDataQuery::FreeResult). The table is exclusive. A temporary one takes no lock-file slot and its
// files are deleted when the cursor closes; files that a process ending without closing left behind
// are deleted by the first result table a later process makes in the same folder. An INTO table is
// written and stays.
#pragma once

#include <string>

namespace korvel {

class TDataQuery;

// Opens the private folder as a database of the statement's session, makes the result cursor on it
// and names it with a fresh temporary table name (display name "query (name)"); the table is not
// created yet. The first call for a folder in this process first deletes the leftover temporary
// result tables no process holds. With INTO: the database the INTO path names (the statement's own
// for a plain name) and the INTO name without its path and table-file extension.
void OpenResultDatabase(TDataQuery& query);

// Creates the result table from the query's result columns and ORDER BY and opens the result cursor
// on it exclusively, its plain columns naming their origins. Errors of the creation (engine errors of
// the folder or the definitions, an INTO table that exists) pass on.
void CreateResultTable(TDataQuery& query);

// Deletes the record, index and BLOB files of temporary result tables in the folder (names of digits
// only, as temporary table names are) that no process holds open. Returns the files deleted.
int DeleteStaleResultTables(TDataQuery& query, const std::string& folder);

}  // namespace korvel
