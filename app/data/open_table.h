// A table component opened for the life of a scope: the program's commands
// and reads that walk one table once, without a window holding it.
#pragma once

#include <string>

#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"

namespace marketly {

class TOpenTable {
public:
    // The named table of the database component's database and session, open
    // on its primary index. Engine errors of the open pass.
    TOpenTable(korvel::components::TKORVELDatabase& database, const std::string& tableName);
    // The named table of the database of that name in the default session.
    TOpenTable(const std::string& databaseName, const std::string& tableName);
    // Closes the table.
    ~TOpenTable();
    TOpenTable(const TOpenTable&) = delete;
    TOpenTable& operator=(const TOpenTable&) = delete;

    korvel::components::TKORVELTable& operator*() { return table_; }
    korvel::components::TKORVELTable* operator->() { return &table_; }

private:
    korvel::components::TKORVELTable table_;
};

}  // namespace marketly
