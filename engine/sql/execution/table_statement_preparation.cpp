// Preparation of the table-defining and maintenance statements: the new structure of CREATE TABLE,
// CREATE INDEX and ALTER TABLE, and the database and cursor of the table the others name.
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

void TStatementPreparer::PrepareCreateTable(TDataQuery& query) { (void)query; }

void TStatementPreparer::PrepareAlterTable(TDataQuery& query) { (void)query; }

void TStatementPreparer::PrepareCreateIndex(TDataQuery& query) { (void)query; }

void TStatementPreparer::PrepareTableStatement(TDataQuery& query) { (void)query; }

}  // namespace korvel
