// The canned result table of a SELECT that cannot hand back its driver's own cursor: a temporary
// table in the session's private folder, or for SELECT ... INTO a lasting table of the INTO name,
// created once at preparation and emptied and refilled by every execution. Its columns are the
// result columns, then the hidden columns AVG and STDDEV accumulate in; its primary index gives the
// result's order (the ORDER BY columns, else the GROUP BY columns, else the driver's primary-index
// columns the result carries, else RecordID); a DISTINCT result has a second index "Distinct" on the
// row digests, a grouped one "GroupBy" on its GROUP BY columns.
// A result with an INTERSECT branch ends with the branch's mark column (set_operations.h).
//
// A temporary result is a table of the in-memory database while its rows stay within the memory bound:
// making, emptying and filling it then costs no file operation. An execution whose rows outgrow the
// bound moves the statement's result to the session's private folder and fills it there again; later
// executions fill that table.
//
// The query owns the result cursor and holds a use of the result's database; both go with the query
// (TDataQuery::FreeResult). An in-memory result that its holder left as it was made (no filter, range,
// handler, open BLOB, calculated or changed field, no option changed) does not go then: it becomes the
// session's one spare result, and the next statement of the session whose result table would be made
// from the same definition (fields, indexes, sizes and table settings) takes it instead of making one;
// its execution empties it as every execution does. A result still held is never the spare, and the
// spare lives in this process's in-memory database only. The table is exclusive. A temporary one takes no
// lock-file slot and its files are deleted when the cursor closes (in memory, freed); files that a process
// ending without closing left behind are deleted by the first result table a later process makes in the same
// folder. An INTO table is written and stays.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

class TDataQuery;
struct TResultShape;

// Opens the in-memory database (or, once the statement's results outgrew it, the private folder) as a
// database of the statement's session, makes the result cursor on it and names it with a fresh
// temporary table name (display name "query (name)"); the table is not created yet. An in-memory
// result's cursor is left to CreateResultTable, which takes the spare result or makes and names one. The
// first call for a private folder in this process first deletes the leftover temporary result tables no
// process holds. With INTO: the database the INTO path names (the statement's own for a plain name) and the
// INTO name without its path and table-file extension.
void OpenResultDatabase(TDataQuery& query);

// Creates the result table from the query's result columns and ORDER BY and opens the result cursor
// on it exclusively, its plain columns naming their origins. Errors of the creation (engine errors of
// the folder or the definitions, an INTO table that exists) pass on.
void CreateResultTable(TDataQuery& query);

// Hands the query's result to its session as the spare result when it may be one (see above); false,
// leaving the result with the query, otherwise.
bool KeepSpareResult(TDataQuery& query);

// The most bytes of rows (records and their index keys, estimated as twice the records) a temporary
// result keeps in memory; 0 keeps every result in the private folder.
size_t ResultMemoryBound();
void SetResultMemoryBound(size_t bytes);
// Whether the in-memory result of the execution just made holds more than the bound.
bool ResultOutgrewMemory(TDataQuery& query);
// Frees the in-memory result and makes the statement's result table in the private folder, empty.
void MoveResultToPrivateFolder(TDataQuery& query);

// Deletes the record, index and BLOB files of temporary result tables in the folder (names of digits
// only, as temporary table names are) that no process holds open. Returns the files deleted.
int DeleteStaleResultTables(TDataQuery& query, const std::string& folder);

}  // namespace korvel
