// Preparation of the table-defining and maintenance statements: the new structure of CREATE TABLE,
// CREATE INDEX and ALTER TABLE, and the database and cursor of the table the others name.
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/execution/table_definition_builder.h"
#include "engine/sql/execution/target_database.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

namespace {

// The option's value from the table unless the statement gives it; a given option is a change.
template <typename TValue, typename TRead>
void TakeUnlessGiven(bool given, TValue& value, TRead readFromTable, bool& changed) {
    if (given) {
        changed = true;
    } else {
        value = readFromTable();
    }
}

// Takes each table option the statement does not give from the table; each one it gives is a change.
void CompleteTableOptions(TDataQuery& query, TDataCursor& table) {
    bool& changed = query.Definitions().StructureChanged;
    TakeUnlessGiven(
        query.EncryptedGiven, query.Encrypted, [&] { return table.IsTableEncrypted(); }, changed);
    if (!query.EncryptedGiven) query.Password = query.Encrypted ? table.GetTablePassword() : std::string();
    TakeUnlessGiven(
        query.LocaleGiven, query.LocaleId, [&] { return table.GetTableLocale(); }, changed);
    TakeUnlessGiven(
        query.IndexPageSizeGiven, query.IndexPageSize, [&] { return table.GetIndexPageSize(); }, changed);
    TakeUnlessGiven(
        query.BlobBlockSizeGiven, query.BlobBlockSize, [&] { return table.GetBlobBlockSize(); }, changed);
    TakeUnlessGiven(
        query.DescriptionGiven, query.Description, [&] { return table.GetTableDescription(); }, changed);
    TakeUnlessGiven(
        query.UserMajorVersionGiven, query.UserMajorVersion, [&] { return table.GetUserMajorVersion(); },
        changed);
    TakeUnlessGiven(
        query.UserMinorVersionGiven, query.UserMinorVersion, [&] { return table.GetUserMinorVersion(); },
        changed);
    if (query.LastAutoIncGiven || query.StopWordsGiven || query.SpaceCharsGiven || query.IncludeCharsGiven) {
        changed = true;
    }
}

}  // namespace

void TStatementPreparer::PrepareCreateTable(TDataQuery& query) {
    OpenTargetDatabase(query);
    TTableDefinitionBuilder(verifier_, *query.ResultCursor).BuildCreateTable(query, query.Definitions());
}

void TStatementPreparer::PrepareAlterTable(TDataQuery& query) {
    query.Definitions() = TTableDefinitions{};
    OpenTargetDatabase(query);
    // A missing table with IF EXISTS: execution does nothing.
    if (query.IfExists && !TargetTableExists(query)) return;
    TDataCursor& table = *query.ResultCursor;
    const TTargetTableOpen open(table, true);
    CompleteTableOptions(query, table);
    TTableDefinitionBuilder(verifier_, table).BuildAlterTable(query, query.Definitions());
}

void TStatementPreparer::PrepareCreateIndex(TDataQuery& query) {
    query.Definitions() = TTableDefinitions{};
    OpenTargetDatabase(query);
    TDataCursor& table = *query.ResultCursor;
    const TTargetTableOpen open(table, true);
    TTableDefinitionBuilder(verifier_, table).BuildCreateIndex(query, query.Definitions());
}

void TStatementPreparer::PrepareTableStatement(TDataQuery& query) { OpenTargetDatabase(query); }

}  // namespace korvel
