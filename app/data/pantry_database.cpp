/*
 * Points one database component at the data folder given to Connect and makes its missing tables
 * there.
 */
#include "app/data/pantry_database.h"

#include "app/data/app_tables.h"
#include "engine/components/session/korvel_session.h"

namespace marketly {

TPantryDatabase::TPantryDatabase() {
    database_.SetDatabaseName("Pantry");
    database_.SetKeepTablesOpen(false);
}

void TPantryDatabase::Connect(const TAppPaths& paths) {
    korvel::components::TKORVELSession& session = *database_.Session();
    session.SetForceBufferFlush(true);
    session.SetStrictChangeDetection(true);
    session.SetPrivateDir(paths.AppDir);
    // The folder changes between Close and Open, so a second Connect moves the component to the
    // new folder.
    database_.Close();
    database_.SetDirectory(paths.DataDir);
    database_.Open();
    CreateMissingTables(database_);
}

}  // namespace marketly
