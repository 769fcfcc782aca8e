// Preparation of INSERT, UPDATE and DELETE after clause binding. Binding has opened the source tables
// (the target first, for writing), bound the target columns and checked the values against them.
#include "engine/sql/execution/function_tables.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/join/join_building.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

namespace {

void AllocRecordBuffers(TDataQuery& query) {
    for (const auto& table : query.SourceTables) {
        if (table->RecordBuffer.empty()) table->AllocRecordBuffer();
    }
}

}  // namespace

void TStatementPreparer::PrepareInsert(TDataQuery& query) {
    AllocRecordBuffers(query);
    OpenFunctionTables(query);
}

void TStatementPreparer::PrepareUpdate(TDataQuery& query) {
    // The target is the driver: the join tree is built around it and the rows it gives are the rows
    // changed; a RIGHT OUTER JOIN that would move it from there is refused by the builder.
    AllocRecordBuffers(query);
    TJoinBuilder joins(query);
    joins.BuildJoinTree();
    VerifyWhere(query);
    joins.ExtractJoinsFromWhere();
    joins.OrderTables();
    joins.VerifyAndSplitJoinConditions();
    OpenFunctionTables(query);
}

void TStatementPreparer::PrepareDelete(TDataQuery& query) { PrepareUpdate(query); }

}  // namespace korvel
