// The database "Pantry" of the session "Default", through which the program
// reaches its tables in DataDir. Connecting it sets the session as the
// program works: every change flushed to disk when it is made, a change by
// another process seen before a read, canned query results in AppDir. A new
// data folder gets the program's ten tables on the first connection.
#pragma once

#include "app/core/app_paths.h"
#include "engine/components/session/korvel_database.h"

namespace marketly {

class TPantryDatabase {
public:
    // The database component, not yet connected.
    TPantryDatabase();
    TPantryDatabase(const TPantryDatabase&) = delete;
    TPantryDatabase& operator=(const TPantryDatabase&) = delete;

    // Sets the session's flags, connects the database to paths.DataDir (after
    // a disconnect when it was connected) and creates the tables that folder
    // lacks. Engine errors pass.
    void Connect(const TAppPaths& paths);

    korvel::components::TKORVELDatabase& Database() { return database_; }

private:
    korvel::components::TKORVELDatabase database_;
};

}  // namespace marketly
