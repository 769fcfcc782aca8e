#include "app/data/trip_data.h"

#include <limits>

#include "app/core/totals.h"
#include "app/data/open_table.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/date_time.h"

namespace marketly {

using korvel::components::TKORVELDatabase;
using korvel::components::TKORVELDBDataSet;
using korvel::components::TKORVELQuery;
using korvel::components::TKORVELReadHold;

namespace {

template <typename D>
void Bind(D& data, TKORVELDatabase& database) {
    data.SetSessionName(database.SessionName());
    data.SetDatabaseName(database.DatabaseName());
}

}  // namespace

std::optional<TTripRow> FindStartTrip(TKORVELDatabase& database) {
    TOpenTable trips(database, "trip");
    std::optional<TTripRow> first;
    for (trips->First(); !trips->Eof(); trips->Next()) {
        TTripRow trip{trips->FieldByName("TripID").AsString(), trips->FieldByName("Trip").AsString(),
                      std::nullopt};
        const platform::TField& date = trips->FieldByName("TripDate");
        if (!date.IsNull()) trip.TripDate = platform::DateTimeToTimeStamp(date.AsDateTime()).date;
        if (trips->FieldByName("TripDefault").AsBoolean()) return trip;
        if (!first) first = std::move(trip);
    }
    return first;
}

std::string TripCaption(const std::optional<TTripRow>& trip) {
    // Without a trip the caption is the program's name alone, with no dangling " - ".
    if (!trip) return "Marketly";
    std::string caption = "Marketly - ";
    caption += trip->Trip;
    if (trip->TripDate) caption += " on " + platform::DateToStr(*trip->TripDate);
    return caption;
}

void MarkDefaultTrip(TKORVELDatabase& database, const std::string& tripId) {
    // One statement: every mark changes or none does.
    TKORVELQuery marks;
    Bind(marks, database);
    marks.SetSQL("UPDATE trip SET TripDefault = CASE WHEN TripID = :TripID THEN TRUE ELSE FALSE END");
    marks.Params().ByName("TripID").SetValue(platform::Variant(tripId));
    marks.ExecuteSQL();
}

TTripTotals SumTripTotals(platform::TDataSet& entries) {
    TTripTotals totals;
    // The fields are found once; each reads the record the dataset stands on.
    const platform::TField& quantity = entries.FieldByName("Quantity");
    const platform::TField& price = entries.FieldByName("Price");
    const platform::TField& discount = entries.FieldByName("Discount");
    const platform::TField& rate = entries.FieldByName("TaxRate");
    // Read where they lie, as a view reads rows away from the current one: the dataset keeps its
    // record and window, and nothing is told of the read.
    entries.ReadRecords({}, true, std::numeric_limits<int>::max(), [&](const platform::TBookmark&) {
        totals.AddEntry(quantity.AsInteger(), AmountOf(price), AmountOf(discount),
                        rate.IsNull() ? std::nullopt : std::optional<double>(rate.AsFloat()));
        return true;
    });
    return totals;
}

void StoreTripTotal(TKORVELDatabase& database, const std::string& tripId, platform::Currency total) {
    // The table's open, the locate and the read of the stored total look at the trip table under one
    // read lock: one check for other processes' changes instead of one per step.
    TKORVELReadHold hold(database);
    {
        TOpenTable trips(database, "trip");
        if (trips->Locate("TripID", platform::Variant(tripId), {})) {
            // A total the trip already holds is not written again: nothing to flush.
            const platform::TField& stored = trips->FieldByName("TripTotal");
            if (stored.IsNull() || stored.AsCurrency() != total) {
                trips->Edit();
                trips->FieldByName("TripTotal").SetAsCurrency(total);
                trips->Post();
            }
        }
    }
    hold.Finish();
}

TTripTotals UpdateTripTotals(TKORVELDatabase& database, const std::optional<std::string>& tripId) {
    if (!tripId) return {};
    TTripTotals totals;
    {
        TKORVELQuery entries;
        Bind(entries, database);
        entries.SetSQL(
            "SELECT SHOP.Quantity, SHOP.Price, SHOP.Discount, STORE.TaxRate\n"
            "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
            "WHERE SHOP.TripID =:TripID");
        entries.Params().ByName("TripID").SetValue(platform::Variant(*tripId));
        entries.Open();
        totals = SumTripTotals(entries);
        entries.Close();
    }
    StoreTripTotal(database, *tripId, totals.Total());
    return totals;
}

double SizeValue(TKORVELDatabase& database, std::string_view sizeId) {
    TOpenTable sizes(database, "size");
    if (!sizes->Locate("SizeID", platform::Variant(sizeId), {})) return 1;
    const double value = sizes->FieldByName("Size").AsFloat();  // null reads as 0
    return value == 0 ? 1 : value;
}

}  // namespace marketly
