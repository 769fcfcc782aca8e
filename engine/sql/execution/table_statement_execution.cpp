#include "engine/sql/execution/table_statement_execution.h"

#include "engine/sql/query/data_query.h"

namespace korvel {

bool TTableStatementExecutor::Execute(TDataQuery& query) {
    (void)statement_;
    query.RaiseExecutionError(TDataQuery::GetStatementName(query.Kind) +
                              " statements are not executed by this engine yet");
}

}  // namespace korvel
