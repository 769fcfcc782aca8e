// Preparation of the table-defining and maintenance statements: the new structure of CREATE TABLE,
// CREATE INDEX and ALTER TABLE, and the database and cursor of the table the others name.
#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/execution/table_definition_builder.h"
#include "engine/sql/execution/target_database.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

namespace {

// Takes each table option the statement does not give from the table; each one it gives is a change.
void CompleteTableOptions(TDataQuery& query, TDataCursor& table) {
    bool& changed = query.Definitions.StructureChanged;
    if (query.EncryptedGiven) {
        changed = true;
    } else {
        query.Encrypted = table.IsTableEncrypted();
        query.Password = query.Encrypted ? table.GetTablePassword() : std::string();
    }
    if (query.LocaleGiven) {
        changed = true;
    } else {
        query.LocaleId = table.GetTableLocale();
    }
    if (query.IndexPageSizeGiven) {
        changed = true;
    } else {
        query.IndexPageSize = table.GetIndexPageSize();
    }
    if (query.BlobBlockSizeGiven) {
        changed = true;
    } else {
        query.BlobBlockSize = table.GetBlobBlockSize();
    }
    if (query.DescriptionGiven) {
        changed = true;
    } else {
        query.Description = table.GetTableDescription();
    }
    if (query.UserMajorVersionGiven) {
        changed = true;
    } else {
        query.UserMajorVersion = table.GetUserMajorVersion();
    }
    if (query.UserMinorVersionGiven) {
        changed = true;
    } else {
        query.UserMinorVersion = table.GetUserMinorVersion();
    }
    if (query.LastAutoIncGiven || query.StopWordsGiven || query.SpaceCharsGiven || query.IncludeCharsGiven) {
        changed = true;
    }
}

}  // namespace

void TStatementPreparer::PrepareCreateTable(TDataQuery& query) {
    OpenTargetDatabase(query);
    TTableDefinitionBuilder(verifier_, *query.ResultCursor).BuildCreateTable(query, query.Definitions);
}

void TStatementPreparer::PrepareAlterTable(TDataQuery& query) {
    query.Definitions = TTableDefinitions{};
    OpenTargetDatabase(query);
    // A missing table with IF EXISTS: execution does nothing.
    if (query.IfExists && !TargetTableExists(query)) return;
    TDataCursor& table = *query.ResultCursor;
    const TTargetTableOpen open(table, true);
    CompleteTableOptions(query, table);
    TTableDefinitionBuilder(verifier_, table).BuildAlterTable(query, query.Definitions);
}

void TStatementPreparer::PrepareCreateIndex(TDataQuery& query) {
    query.Definitions = TTableDefinitions{};
    OpenTargetDatabase(query);
    TDataCursor& table = *query.ResultCursor;
    const TTargetTableOpen open(table, true);
    TTableDefinitionBuilder(verifier_, table).BuildCreateIndex(query, query.Definitions);
}

void TStatementPreparer::PrepareTableStatement(TDataQuery& query) { OpenTargetDatabase(query); }

}  // namespace korvel
