// What the frame reads and writes of the trips without a window: the trip the
// program opens with, the caption that names it, the default mark the close
// leaves on it, the trip totals with the trip's stored total, and the divisor
// of a per-unit price. Each works through table and query components of its
// own on the given database component (by its database and session names);
// engine errors pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/totals.h"
#include "engine/components/session/korvel_database.h"

namespace marketly {

struct TTripRow {
    std::string TripID;
    std::string Trip;
    std::optional<int32_t> TripDate;  // day number
};

// The first trip, in the table's order, whose TripDefault is True; else the
// first trip; nothing when the table is empty.
std::optional<TTripRow> FindStartTrip(korvel::components::TKORVELDatabase& database);

// "Marketly - " and the trip's name, then " on " and its date in the regional
// settings' short form when it has one. "Marketly" without a trip.
std::string TripCaption(const std::optional<TTripRow>& trip);

// TripDefault True on the trip `tripId` and False on every other, in one
// change of the table: a failure leaves every mark as it was.
void MarkDefaultTrip(korvel::components::TKORVELDatabase& database, const std::string& tripId);

// The totals over every entry of the trip (none without a trip), stored as
// the trip's TripTotal.
TTripTotals UpdateTripTotals(korvel::components::TKORVELDatabase& database,
                             const std::optional<std::string>& tripId);

// The totals over the records of a dataset with the fields Quantity, Price,
// Discount and TaxRate, from its first record, read without moving it
// (TDataSet::ReadRecords): it stays on its record. The dataset is in browse
// mode.
TTripTotals SumTripTotals(platform::TDataSet& entries);
// Writes the total to the trip's TripTotal when the trip holds another one;
// nothing when no trip has the key.
void StoreTripTotal(korvel::components::TKORVELDatabase& database, const std::string& tripId,
                    platform::Currency total);

// The Size of the size row `sizeId` as the divisor of a per-unit price: 1
// when no row has the key or its Size is 0 or null.
double SizeValue(korvel::components::TKORVELDatabase& database, std::string_view sizeId);

}  // namespace marketly
