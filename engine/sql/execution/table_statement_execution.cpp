/*
 * Runs a prepared table or transaction statement. Execute picks a handler by the statement's kind,
 * and the handler sets up the query's result cursor and leaves the file work to the cursor or to a
 * maintenance routine. Some handlers hold the table open through TTargetTableOpen, others set the
 * cursor options and let the operation work on the closed table by name. Preparation has to come
 * first, since it creates the cursor and the definitions read here. Progress and data-loss calls
 * travel back from the cursor through plain functions to the statement context.
 */
#include "engine/sql/execution/table_statement_execution.h"

#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/cursor/repair/table_upgrade.h"
#include "engine/cursor/restructure/alter_table.h"
#include "engine/cursor/restructure/index_maintenance.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/cursor/transfer/delimited_text.h"
#include "engine/sql/execution/target_database.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/values/locale_string_list.h"

namespace korvel {

namespace {

// The cursor calls that pass on to the statement's handlers unchanged.
void RelayProgress(void* statement, int32_t percent) {
    // The untyped pointer must be the TStatementContext address that InstallRelays registers; the
    // cast back is valid for no other type, and the same holds for the relays below.
    static_cast<TStatementContext*>(statement)->DoProgress(percent);
}

void RelaySteppedProgress(void* statement, std::string_view stepText, int32_t percent) {
    static_cast<TStatementContext*>(statement)->DoSteppedProgress(stepText, percent);
}

void RelayLog(void* statement, std::string_view line) {
    static_cast<TStatementContext*>(statement)->DoLog(line);
}

void RelayDataLost(void* statement, int32_t cause, std::string_view context, bool& stopAsking,
                   bool& continueOperation) {
    // Both flags are references, so the handler's answers land directly in the caller's variables
    // and need no return value.
    static_cast<TStatementContext*>(statement)->DoDataLost(cause, context, stopAsking, continueOperation);
}

// The STOP WORDS of the statement, blank entries left out.
TLocaleStringList StopWordList(const TDataQuery& query) {
    TLocaleStringList list;
    list.SetLocaleId(query.LocaleId);
    for (const std::string& word : query.StopWords) {
        if (!word.empty()) list.Add(word);
    }
    return list;
}

// The prepared definitions and the table options of the statement, as a create or an alter takes
// them. A text-index setting the statement does not give is not passed: a new table starts from the
// engine's defaults, an altered one keeps its own. (Stop words given alone therefore leave the
// character sets alone, and character sets given alone leave the stop words.)
template <typename TParams>
void SetNewStructure(const TDataQuery& query, const TLocaleStringList& stopWords, TParams& params) {
    const TTableDefinitions& definitions = query.Definitions();
    params.Fields = definitions.Fields;
    params.Indexes = definitions.Indexes;
    params.SecondaryIndexCount = definitions.SecondaryIndexCount;
    params.LocaleId = query.LocaleId;
    params.UserMajorVersion = query.UserMajorVersion;
    params.UserMinorVersion = query.UserMinorVersion;
    params.Encrypted = query.Encrypted;
    params.Password = query.Password;
    params.Description = query.Description;
    params.IndexPageSize = query.IndexPageSize;
    params.BlobBlockSize = query.BlobBlockSize;
    params.LastAutoIncValue = query.LastAutoInc;
    // Only the address is stored, so the list has to live until the create or alter has finished;
    // both callers keep it in a local that outlasts the call.
    if (query.StopWordsGiven) params.StopWords = &stopWords;
    if (query.SpaceCharsGiven) params.SpaceChars = query.SpaceChars;
    if (query.IncludeCharsGiven) params.IncludeChars = query.IncludeChars;
}

// Every table operation here works on the table by name for itself alone: exclusive, not a
// temporary table, not a query result.
void SetMaintenanceOptions(TDataCursor& cursor) {
    TCursorOptions& options = cursor.Options();
    options.Exclusive = true;
    options.TemporaryTable = false;
    options.QueryResult = false;
}

// Whether a statement working on the closed table by name goes on: a missing table ends it quietly
// under IF EXISTS and is refused otherwise, naming the table as a SELECT from it does. The cursor's
// operations by name would meet the missing table in its files: a drop or rename would name the record
// file, a verify would report the missing files as findings.
bool TargetTablePresent(const TDataQuery& query) {
    if (TargetTableExists(query)) return true;
    if (!query.IfExists) query.ResultCursor->RaiseEngineError(kErrFileNotFound);
    return false;
}

}  // namespace

bool TTableStatementExecutor::Execute(TDataQuery& query) {
    switch (query.Kind) {
        case kStatementCreateTable:
            ExecuteCreateTable(query);
            break;
        case kStatementAlterTable:
            ExecuteAlterTable(query);
            break;
        case kStatementEmptyTable:
            ExecuteEmptyTable(query);
            break;
        case kStatementOptimizeTable:
            ExecuteOptimizeTable(query);
            break;
        case kStatementExportTable:
        case kStatementImportTable:
            ExecuteTransfer(query);
            break;
        case kStatementVerifyTable:
            ExecuteVerifyTable(query, true);
            break;
        case kStatementRepairTable:
            ExecuteVerifyTable(query, false);
            break;
        case kStatementUpgradeTable:
            ExecuteUpgradeTable(query);
            break;
        case kStatementDropTable:
            ExecuteDropTable(query);
            break;
        case kStatementRenameTable:
            ExecuteRenameTable(query);
            break;
        case kStatementCreateIndex:
            ExecuteCreateIndex(query);
            break;
        case kStatementDropIndex:
            ExecuteDropIndex(query);
            break;
        case kStatementStartTransaction:
            ExecuteStartTransaction(query);
            break;
        case kStatementRollback:
        case kStatementCommit:
            ExecuteEndTransaction(query);
            break;
        default:
            query.RaiseExecutionError(TDataQuery::GetStatementName(query.Kind) +
                                      " statements are not executed by this engine");
    }
    // Reached only when the handler returns normally. A handler that stops early under IF EXISTS
    // or IF NOT EXISTS also counts as executed, while an exception leaves the flag as it was.
    query.Executed = true;
    return true;
}

// The cursor gets the address of statement_, so the statement context must exist for as long as
// the cursor may call back. Verify, repair and upgrade ask for the stepped form, which brings the
// log with it; the other callers ask for plain progress.
void TTableStatementExecutor::InstallRelays(TDataCursor& cursor, bool progress, bool dataLost, bool stepped) {
    if (progress) cursor.SetProgressHandler(&statement_, RelayProgress);
    if (dataLost && statement_.HasDataLostHandler()) cursor.SetDataLostHandler(&statement_, RelayDataLost);
    if (stepped) {
        cursor.SetSteppedProgressHandler(&statement_, RelaySteppedProgress);
        cursor.SetLogHandler(&statement_, RelayLog);
    }
}

void TTableStatementExecutor::ExecuteCreateTable(TDataQuery& query) {
    if (query.IfNotExists && TargetTableExists(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    TCreateTableParams params;
    const TLocaleStringList stopWords = StopWordList(query);
    SetNewStructure(query, stopWords, params);
    cursor.CreateTable(params);
}

void TTableStatementExecutor::ExecuteAlterTable(TDataQuery& query) {
    // Preparation resets this flag and sets it for a given table option or an item that changes
    // something, so an ALTER TABLE without effect ends here and the table is not restructured. A
    // table already missing at preparation under IF EXISTS leaves the flag unset too; the next
    // test catches one that has disappeared since.
    if (!query.Definitions().StructureChanged) return;
    if (query.IfExists && !TargetTableExists(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    // Preparation closed the table when its TTargetTableOpen went out of scope, so the cursor is
    // handed over closed, with the options for an exclusive open.
    SetMaintenanceOptions(cursor);
    InstallRelays(cursor, true, true, false);
    TAlterTableParams params;
    const TLocaleStringList stopWords = StopWordList(query);
    SetNewStructure(query, stopWords, params);
    params.NoBackup = query.NoBackup;
    AlterTableStructure(cursor, params);
}

void TTableStatementExecutor::ExecuteEmptyTable(TDataQuery& query) {
    if (query.IfExists && !TargetTableExists(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    const TTargetTableOpen open(cursor, true);
    // The count is taken before the rows go, as it could not be had afterwards, and it reaches
    // RowsAffected only once EmptyTable has succeeded.
    const int32_t count = cursor.Navigation().GetRecordCount();
    cursor.EmptyTable();
    query.RowsAffected = count;
}

void TTableStatementExecutor::ExecuteOptimizeTable(TDataQuery& query) {
    if (!TargetTablePresent(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    InstallRelays(cursor, true, false, false);
    query.RowsAffected = OptimizeTableFiles(cursor, query.IndexName, query.NoBackup);
}

void TTableStatementExecutor::ExecuteTransfer(TDataQuery& query) {
    if (query.IfExists && !TargetTableExists(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    // ExportExclusive sets the open mode for IMPORT as well as EXPORT. A missing table without IF
    // EXISTS is met by this open, as no separate test refuses it.
    const TTargetTableOpen open(cursor, query.ExportExclusive);
    InstallRelays(cursor, true, false, false);
    std::vector<TFieldDescriptorBlock> columns;
    // The statement's column list fixes both the choice and the order of the fields. Without one,
    // all fields are taken in table order; positions start at 1, so a table of three fields gives
    // 1, 2 and 3.
    if (query.Columns) {
        for (const std::string& name : *query.Columns)
            columns.push_back(cursor.Fields().FindFieldByName(name));
    } else {
        for (int32_t position = 1; position <= cursor.GetFieldCount(); ++position) {
            columns.push_back(cursor.Fields().GetTableFieldDef(position));
        }
    }
    TTextFormat format;
    format.Delimiter = query.Delimiter;
    format.Headers = query.WithHeaders;
    format.DecimalSeparator = query.DecimalSeparator;
    format.DateFormat = query.DateFormat;
    format.TimeFormat = query.TimeFormat;
    query.RowsAffected = query.Kind == kStatementExportTable
                             ? ExportDelimitedText(cursor, query.FileName, format, columns)
                             : ImportDelimitedText(cursor, query.FileName, format, columns);
}

void TTableStatementExecutor::ExecuteVerifyTable(TDataQuery& query, bool verifyOnly) {
    if (!TargetTablePresent(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    InstallRelays(cursor, false, false, true);
    // The rebuild flag is masked for VERIFY: with ForceIndexRebuild set, VERIFY passes !true &&
    // true, which is false, and REPAIR passes !false && true, which is true.
    VerifyAndRepairTable(
        cursor, {.VerifyOnly = verifyOnly, .ForceIndexRebuild = !verifyOnly && query.ForceIndexRebuild});
}

void TTableStatementExecutor::ExecuteUpgradeTable(TDataQuery& query) {
    if (!TargetTablePresent(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    InstallRelays(cursor, false, false, true);
    UpgradeOlderTable(cursor);
}

void TTableStatementExecutor::ExecuteDropTable(TDataQuery& query) {
    if (!TargetTablePresent(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    cursor.DeleteTable();
}

void TTableStatementExecutor::ExecuteRenameTable(TDataQuery& query) {
    if (!TargetTablePresent(query)) return;
    TDataCursor& cursor = *query.ResultCursor;
    SetMaintenanceOptions(cursor);
    // The new name goes on as written; it is not split into database and table as the target name
    // was in OpenTargetDatabase.
    cursor.RenameTable(query.NewTableName);
}

void TTableStatementExecutor::ExecuteCreateIndex(TDataQuery& query) {
    TDataCursor& cursor = *query.ResultCursor;
    // Preparation put the one definition in slot 1. This is a reference into the query, so the
    // definitions must stay unchanged until AddIndex returns.
    const TIndexDescriptor& definition = query.Definitions().Indexes[1];
    if (query.IfNotExists) {
        // This shared open lasts just for the block: its destructor closes the cursor at the
        // brace, or on the early return, before the exclusive open below uses the same cursor.
        const TTargetTableOpen open(cursor, false);
        if (cursor.Navigation().IndexExists(definition.Name())) return;
    }
    const TTargetTableOpen open(cursor, true);
    InstallRelays(cursor, true, true, false);
    AddIndex(cursor, definition, false);
}

void TTableStatementExecutor::ExecuteDropIndex(TDataQuery& query) {
    TDataCursor& cursor = *query.ResultCursor;
    // IF EXISTS speaks of the index here, not of the table, so the table is opened without a test
    // for it and a failing open raises even with IF EXISTS.
    const TTargetTableOpen open(cursor, true);
    if (SameNameIgnoringCase(query.IndexName, "PRIMARY")) {
        // The built-in primary index stands in a table that declares no primary key, so IF EXISTS
        // treats it as no primary index to drop.
        if (query.IfExists &&
            cursor.Table()->IndexFile().GetIndexDescriptor(kPrimaryIndexNumber).IsBuiltInPrimary())
            return;
        DeleteIndex(cursor, {});
        return;
    }
    // DROP INDEX t without an index name names no index; the cursor would take the empty name for
    // the primary index.
    const bool exists = !query.IndexName.empty() && cursor.Navigation().IndexExists(query.IndexName);
    // The order matters: under IF EXISTS both an empty name and an unknown one end quietly.
    // Without it, an empty name raises on the next line, and an unknown name goes on to
    // DeleteIndex.
    if (query.IfExists && !exists) return;
    if (query.IndexName.empty()) cursor.RaiseFieldError(kErrInvalidIndexName, {}, query.IndexName);
    DeleteIndex(cursor, query.IndexName);
}

void TTableStatementExecutor::ExecuteStartTransaction(TDataQuery& query) {
    // Transactions belong to the statement's own database, so the query's result database and
    // cursor play no part.
    TDataDirectory& database = statement_.Directory();
    if (database.InTransaction()) {
        query.RaiseExecutionError("Transaction already in progress for " + database.GetDisplayName() +
                                  " database");
    }
    database.StartTransaction(query.TransactionTables ? *query.TransactionTables
                                                      : std::vector<std::string>{});
}

void TTableStatementExecutor::ExecuteEndTransaction(TDataQuery& query) {
    TDataDirectory& database = statement_.Directory();
    if (!database.InTransaction()) {
        query.RaiseExecutionError("No transaction in progress for " + database.GetDisplayName() +
                                  " database");
    }
    if (query.Kind == kStatementRollback) {
        database.Rollback();
    } else {
        database.Commit(query.Flush, true);
    }
}

}  // namespace korvel
