#include "engine/sql/execution/change_execution.h"

#include "engine/sql/query/data_query.h"

namespace korvel {

bool TChangeExecutor::Execute(TDataQuery& query) {
    (void)statement_;
    query.RaiseExecutionError(TDataQuery::GetStatementName(query.Kind) +
                              " statements are not executed by this engine yet");
}

}  // namespace korvel
