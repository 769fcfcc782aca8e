// Execution of the table-defining, maintenance and transaction statements: CREATE TABLE, ALTER TABLE,
// EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP TABLE, RENAME TABLE, CREATE INDEX,
// DROP INDEX, START TRANSACTION, ROLLBACK and COMMIT.
#pragma once

namespace korvel {

class TDataQuery;
class TQueryStatement;

class TTableStatementExecutor {
public:
    explicit TTableStatementExecutor(TQueryStatement& statement) : statement_(statement) {}

    // Runs the prepared statement; sets the query's rows affected. False when a progress handler
    // aborted it.
    bool Execute(TDataQuery& query);

private:
    TQueryStatement& statement_;
};

}  // namespace korvel
