#include "app/data/trip_data.h"

#include "app/data/sql_statement.h"
#include "platform/data/date_time.h"

namespace marketly {

using namespace korvel;

std::optional<TTripRow> FindStartTrip(TDataDirectory& database) {
    TTableReader table(database, "trip");
    TRowReader& rows = table.Rows();
    std::optional<TTripRow> first;
    while (rows.Next()) {
        TTripRow trip{rows.String("TripID").value_or(""), rows.String("Trip").value_or(""),
                      rows.Date("TripDate")};
        if (rows.Boolean("TripDefault").value_or(false)) return trip;
        if (!first) first = std::move(trip);
    }
    return first;
}

std::string TripCaption(const std::optional<TTripRow>& trip) {
    std::string caption = "Marketly - ";
    if (!trip) return caption;
    caption += trip->Trip;
    if (trip->TripDate) caption += " on " + platform::DateToStr(*trip->TripDate);
    return caption;
}

void MarkDefaultTrip(TDataDirectory& database, const std::string& tripId) {
    TSqlStatement update(database,
                         "UPDATE trip SET TripDefault = CASE WHEN TripID = ? THEN TRUE ELSE FALSE END");
    update.Execute({tripId});
}

TTripTotals UpdateTripTotals(TDataDirectory& database, const std::optional<std::string>& tripId) {
    TTripTotals totals;
    if (!tripId) return totals;
    {
        TSqlStatement entries(database,
                              "SELECT SHOP.Quantity, SHOP.Price, SHOP.Discount, STORE.TaxRate\n"
                              "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
                              "WHERE SHOP.TripID = ?");
        TRowReader rows(*entries.Execute({*tripId}));
        while (rows.Next()) {
            totals.AddEntry(rows.Integer("Quantity").value_or(0), rows.Money("Price"), rows.Money("Discount"),
                            rows.Float("TaxRate"));
        }
    }
    // The amount as SQL reads a number: '.' before the decimals, whatever the
    // regional settings say.
    platform::TFormatSettings sqlNumbers = platform::FormatSettings();
    sqlNumbers.DecimalSeparator = '.';
    TSqlStatement store(
        database, "UPDATE trip SET TripTotal = " + totals.Total().ToString(sqlNumbers) + " WHERE TripID = ?");
    store.Execute({*tripId});
    return totals;
}

double SizeValue(TDataDirectory& database, std::string_view sizeId) {
    TSqlStatement size(database, "SELECT Size FROM size WHERE SizeID = ?");
    TRowReader rows(*size.Execute({std::string(sizeId)}));
    if (!rows.Next()) return 1;
    const double value = rows.Float("Size").value_or(0);
    return value == 0 ? 1 : value;
}

std::string NewTableKey(TDataDirectory& database, std::string_view table, std::string_view keyColumn,
                        TRecordKeyGenerator& generator) {
    TSqlStatement lookup(database, "SELECT " + std::string(keyColumn) + " FROM " + std::string(table) +
                                       " WHERE " + std::string(keyColumn) + " = ?");
    return generator.NewRecordID(
        [&](const std::string& key) { return TRowReader(*lookup.Execute({key})).Next(); });
}

}  // namespace marketly
