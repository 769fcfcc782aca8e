// What the trip windows do to the tables, without a window: copying a trip
// with its entries, deleting one with its entries after an automatic backup
// of the data folder, and the trips the main window falls back on. Each
// works through the connected database component "Pantry" (or whichever is
// passed) and changes its tables all or nothing.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/app_paths.h"
#include "engine/components/session/korvel_database.h"

namespace marketly {

extern const char* const kCopyTripPrefix;      // "Copy of "
extern const char* const kDeleteTripQuestion;  // the confirmation before a delete
extern const char* const kUntitledTrip;        // "Untitled"

// Today's local date as a day number.
int32_t CurrentDayNumber();

// Copies the trip `tripId`: each of its entries, in the table's order, under
// a new key and the new trip's key with every other column as it is (null
// stays null); then the trip row "Copy of " and the source's name (cut to the
// column's 50 characters), dated `today`, with the source's TripTotal and
// TripDefault False. Returns the new trip's key. One transaction over the
// entries and the trips: a failure on the way leaves neither, and its error
// passes. Raises EDatabaseError "Trip '%s' not found" for a key no trip has.
std::string CopyTrip(korvel::components::TKORVELDatabase& database, const std::string& tripId, int32_t today);

// Deletes the trip's entries and the trip in one transaction: both go, or
// (on an error, which passes) neither.
void DeleteTrip(korvel::components::TKORVELDatabase& database, const std::string& tripId);

// The backup a delete makes first: the table files of the data folder itself
// (not of its sub-folders) into AppDir + "yyyymmdd_N.zip" of today, N the
// first number from 1 whose archive does not exist. Returns the archive's
// name. Raises what the backup raises; no archive is left then.
std::string BackUpBeforeDelete(korvel::components::TKORVELDatabase& database, const TAppPaths& paths);

// The key of the first trip in the trip table's order; empty without trips.
std::string FirstTripID(korvel::components::TKORVELDatabase& database);

// A trip "Untitled" dated `today` under a new key, which it returns.
std::string AddUntitledTrip(korvel::components::TKORVELDatabase& database, int32_t today);

}  // namespace marketly
