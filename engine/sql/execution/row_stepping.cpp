/*
 * Steps through the driver table's records and gives expressions the column values of the current
 * row. FirstRow rewinds, then reads through NextRow; FetchSourceColumn is the callback condition
 * evaluation uses, with the query as its untyped pointer.
 */
#include "engine/sql/execution/row_stepping.h"

#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace korvel {

bool FirstRow(TDataQuery& query) {
    TSourceTable& driver = *query.DriverTable();
    driver.Cursor->GotoFirst();
    return NextRow(query);
}

bool NextRow(TDataQuery& query) {
    TSourceTable& driver = *query.DriverTable();
    return driver.Cursor->GetNextRecord(SourceRecord(query, driver)) == 0;
}

uint8_t* SourceRecord(TDataQuery& query, const TSourceTable& table) {
    // The two lists run in parallel: record i is the buffer of table i.
    for (size_t i = 0; i < query.SourceTables.size() && i < query.SourceRecords.size(); ++i) {
        if (query.SourceTables[i].get() == &table) return query.SourceRecords[i].data();
    }
    return nullptr;
}

bool FetchSourceColumn(void* queryObject, const uint8_t* recordBuffer, TExpToken& column) {
    (void)recordBuffer;
    auto& query = *static_cast<TDataQuery*>(queryObject);
    auto* table = dynamic_cast<TSourceTable*>(column.Source);
    // A column whose source is not a source table is read from the driver.
    if (table == nullptr) table = query.DriverTable();
    TDataCursor::FetchFilterColumnValue(table->Cursor.get(), SourceRecord(query, *table), column);
    return true;
}

}  // namespace korvel
