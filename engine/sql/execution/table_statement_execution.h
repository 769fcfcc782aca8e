// Execution of the table-defining, maintenance and transaction statements: CREATE TABLE, ALTER TABLE,
// EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP TABLE, RENAME TABLE, CREATE INDEX,
// DROP INDEX, START TRANSACTION, ROLLBACK and COMMIT.
//
// Each table statement works through the cursor preparation made on its target table: it sets the
// cursor's open options, applies IF EXISTS (nothing when the table is missing) or IF NOT EXISTS
// (nothing when it exists), relays the cursor's progress, stepped-progress, log and data-lost calls
// to the statement's handlers, and hands the work to the cursor's table maintenance, whose engine
// errors pass on unchanged. A cursor opened here is closed again, also on failure. The transaction
// statements act on the statement's own database.
#pragma once

namespace korvel {

class TDataCursor;
class TDataQuery;
class TStatementContext;

class TTableStatementExecutor {
public:
    explicit TTableStatementExecutor(TStatementContext& statement) : statement_(statement) {}

    // Runs the prepared statement; EMPTY, OPTIMIZE, EXPORT and IMPORT set the query's rows affected
    // (the rows removed, rewritten, written or read). Always true: nothing here can be aborted.
    bool Execute(TDataQuery& query);

private:
    void ExecuteCreateTable(TDataQuery& query);
    void ExecuteAlterTable(TDataQuery& query);
    void ExecuteEmptyTable(TDataQuery& query);
    void ExecuteOptimizeTable(TDataQuery& query);
    // EXPORT and IMPORT.
    void ExecuteTransfer(TDataQuery& query);
    // VERIFY and REPAIR.
    void ExecuteVerifyTable(TDataQuery& query, bool verifyOnly);
    void ExecuteUpgradeTable(TDataQuery& query);
    void ExecuteDropTable(TDataQuery& query);
    void ExecuteRenameTable(TDataQuery& query);
    void ExecuteCreateIndex(TDataQuery& query);
    void ExecuteDropIndex(TDataQuery& query);
    // Raises 11950 when a transaction is already in progress on the statement's database.
    void ExecuteStartTransaction(TDataQuery& query);
    // ROLLBACK and COMMIT: 11950 when no transaction is in progress.
    void ExecuteEndTransaction(TDataQuery& query);

    // Installs the relays of the kinds on the target cursor. The data-lost relay only when the
    // statement has a handler: without one the cursor decides by itself which losses go ahead.
    void InstallRelays(TDataCursor& cursor, bool progress, bool dataLost, bool stepped);

    TStatementContext& statement_;
};

}  // namespace korvel
