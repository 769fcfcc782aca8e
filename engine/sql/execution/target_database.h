// The database and cursor of the one table a table-defining or maintenance statement names. The
// table itself is not opened here: each statement opens it as its operation needs, or works on the
// closed table by name.
#pragma once

namespace korvel {

class TDataCursor;
class TDataQuery;

// Opens the database of the query's target table in the statement's session (a path names its
// folder, "Memory" the in-memory database, a plain name the statement's own database) as the query's
// result database, and makes the result cursor naming the table: not exclusive, not temporary, not
// a query result. Errors of opening the database pass on.
void OpenTargetDatabase(TDataQuery& query);

// Whether the target table exists in the result database.
bool TargetTableExists(const TDataQuery& query);

// Holds the target table open for one operation, not temporary and not a query result, exclusive as
// asked; closes it when it goes, also when an exception passes. Errors of the open pass on.
class TTargetTableOpen {
public:
    TTargetTableOpen(TDataCursor& cursor, bool exclusive);
    ~TTargetTableOpen();
    TTargetTableOpen(const TTargetTableOpen&) = delete;
    TTargetTableOpen& operator=(const TTargetTableOpen&) = delete;

private:
    TDataCursor& cursor_;
};

}  // namespace korvel
