/*
 * Names a table component's database and table, then opens it in the constructor and closes it in
 * the destructor, so the table stays open as long as the object lives.
 */
#include "app/data/open_table.h"

namespace marketly {

TOpenTable::TOpenTable(korvel::components::TKORVELDatabase& database, const std::string& tableName) {
    table_.SetSessionName(database.SessionName());
    table_.SetDatabaseName(database.DatabaseName());
    table_.SetTableName(tableName);
    table_.Open();
}

// No session name is set here, so the component keeps its own default.
TOpenTable::TOpenTable(const std::string& databaseName, const std::string& tableName) {
    table_.SetDatabaseName(databaseName);
    table_.SetTableName(tableName);
    table_.Open();
}

TOpenTable::~TOpenTable() { table_.Close(); }

}  // namespace marketly
