// Preparation of INSERT, UPDATE and DELETE after clause binding.
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

void TStatementPreparer::PrepareInsert(TDataQuery& query) { (void)query; }

void TStatementPreparer::PrepareUpdate(TDataQuery& query) { (void)query; }

void TStatementPreparer::PrepareDelete(TDataQuery& query) { (void)query; }

}  // namespace korvel
