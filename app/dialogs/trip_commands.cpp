/*
 * Copies, deletes and adds trips through table components and SQL on the database passed in.
 * CopyTrip and DeleteTrip each open a transaction over the entries and the trips and commit as
 * their last database step, so an exception on the way skips the commit. New rows get their keys
 * from TTableKeySource. DeleteTrip makes no backup itself; a caller that wants one must call
 * BackUpBeforeDelete first.
 */
#include "app/dialogs/trip_commands.h"

#include <ctime>
#include <memory>
#include <vector>

#include "app/core/string_helpers.h"
#include "app/data/scoped_transaction.h"
#include "app/data/table_keys.h"
#include "app/transfer/backup_archive.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/table/korvel_table.h"
#include "platform/base/exceptions.h"
#include "platform/data/date_time.h"

namespace marketly {

using korvel::components::TKORVELDatabase;
using korvel::components::TKORVELTable;

const char* const kCopyTripPrefix = "Copy of ";
const char* const kDeleteTripQuestion = "Are you sure you want to permanently delete this Trip?";
const char* const kUntitledTrip = "Untitled";

namespace {

// A copy and a delete of a trip change the trips and their entries together.
const std::vector<std::string> kTripTables = {"shop", "trip"};

// The columns of an entry that a copy takes over as they are.
const char* const kCopiedEntryColumns[] = {"StoreID", "AisleID",  "CategoryID", "ProductID",
                                           "BrandID", "SizeID",   "UnitID",     "Price",
                                           "Per",     "Discount", "Quantity"};

// A table component of the database, open on the table.
std::unique_ptr<TKORVELTable> OpenTable(TKORVELDatabase& database, const std::string& tableName,
                                        const std::string& filter = {}) {
    // The session, database, table name and filter are all set before Open. An empty filter text
    // leaves the table unfiltered.
    auto table = std::make_unique<TKORVELTable>();
    table->SetSessionName(database.SessionName());
    table->SetDatabaseName(database.DatabaseName());
    table->SetTableName(tableName);
    if (!filter.empty()) {
        table->SetFilterText(filter);
        table->SetFiltered(true);
    }
    table->Open();
    return table;
}

// TDateTime counts days from 30 December 1899, so that day's number is subtracted. A day number
// two higher gives 2.0, which is 1 January 1900 at midnight.
platform::TDateTime DateValue(int32_t dayNumber) {
    return static_cast<platform::TDateTime>(dayNumber - platform::kDayNumber18991230);
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
int32_t CurrentDayNumber() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return platform::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string CopyTrip(TKORVELDatabase& database, const std::string& tripId, int32_t today) {
    database.CheckOpen();
    TScopedTransaction transaction(database, kTripTables);
    std::string newTripId;
    {
        // This block ends before the commit, so the table components and key sources are destroyed
        // first.
        std::unique_ptr<TKORVELTable> trips = OpenTable(database, "trip");
        if (!trips->Locate("TripID", platform::Variant(tripId), {})) {
            platform::DatabaseError("Trip '" + tripId + "' not found");
        }
        // Name and total are read while the cursor is still on the source trip; the Insert below
        // moves the same component to a new row.
        const std::string name = trips->FieldByName("Trip").AsString();
        const platform::Variant total = trips->FieldByName("TripTotal").Value();

        TTableKeySource tripKeys(database, "trip", "TripID");
        TTableKeySource entryKeys(database, "shop", "ShopID");
        // Taken before the loop because each copied entry must carry the new trip's key.
        newTripId = tripKeys.Next();
        {
            // The filter admits only the old trip's entries. The copies go into the same table
            // under the new TripID, so the loop never meets its own output.
            std::unique_ptr<TKORVELTable> source =
                OpenTable(database, "shop", "TripID = " + QuotedSql(tripId));
            std::unique_ptr<TKORVELTable> target = OpenTable(database, "shop");
            for (source->First(); !source->Eof(); source->Next()) {
                target->Insert();
                target->FieldByName("ShopID").SetAsString(entryKeys.Next());
                target->FieldByName("TripID").SetAsString(newTripId);
                for (const char* column : kCopiedEntryColumns) {
                    // Assigning field to field, not through text, lets a null stay null.
                    target->FieldByName(column).Assign(source->FieldByName(column));
                }
                target->Post();
            }
        }
        trips->Insert();
        trips->FieldByName("TripID").SetAsString(newTripId);
        trips->FieldByName("TripDate").SetAsDateTime(DateValue(today));
        trips->FieldByName("TripTotal").SetValue(total);
        trips->FieldByName("TripDefault").SetAsBoolean(false);
        // The name field keeps the first 50 characters.
        trips->FieldByName("Trip").SetAsString(kCopyTripPrefix + name);
        trips->Post();
    }
    transaction.Commit();
    return newTripId;
}

// Does not check that the trip exists: a key that matches no row deletes nothing and still
// commits, where CopyTrip would raise an error.
void DeleteTrip(TKORVELDatabase& database, const std::string& tripId) {
    database.CheckOpen();
    TScopedTransaction transaction(database, kTripTables);
    // Entries go before the trip they refer to.
    database.RunSQL("DELETE FROM SHOP\nWHERE SHOP.TripID = " + QuotedSql(tripId));
    database.RunSQL("DELETE FROM TRIP\nWHERE TRIP.TripID = " + QuotedSql(tripId));
    transaction.Commit();
}

// The database passed in is only checked to be open; the backup works on the data folder through
// the shared engine component.
std::string BackUpBeforeDelete(TKORVELDatabase& database, const TAppPaths& paths) {
    database.CheckOpen();
    const std::string archiveName = NextBackupArchiveName(paths.AppDir);
    BackUpDatabase(*korvel::components::EngineComponent(), paths.DataDir, archiveName, false);
    return archiveName;
}

std::string FirstTripID(TKORVELDatabase& database) {
    std::unique_ptr<TKORVELTable> trips = OpenTable(database, "trip");
    trips->First();
    // Being at the end right after First means the table has no rows.
    return trips->Eof() ? std::string() : trips->FieldByName("TripID").AsString();
}

// Sets only the key, name and date, leaving TripTotal and TripDefault unassigned. It opens no
// transaction of its own, as it posts a single row.
std::string AddUntitledTrip(TKORVELDatabase& database, int32_t today) {
    TTableKeySource tripKeys(database, "trip", "TripID");
    std::unique_ptr<TKORVELTable> trips = OpenTable(database, "trip");
    const std::string tripId = tripKeys.Next();
    trips->Insert();
    trips->FieldByName("TripID").SetAsString(tripId);
    trips->FieldByName("Trip").SetAsString(kUntitledTrip);
    trips->FieldByName("TripDate").SetAsDateTime(DateValue(today));
    trips->Post();
    return tripId;
}

}  // namespace marketly
