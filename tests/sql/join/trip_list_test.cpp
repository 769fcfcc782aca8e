// The application's trip list: SHOP with its seven lookup tables LEFT OUTER JOINed, WHERE on the trip
// and ORDER BY the lookup names, prepared once and executed for several trips. Each execution gives
// exactly one row per entry of the trip; a lookup key that is NULL or names no lookup row gives NULL
// columns for that lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/statement/query_statement.h"
#include "tests/sql/pantry_tables.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/string_parameter.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace {

using namespace korvel;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

TEST(TripListTest, OneRowPerEntryOfTheTripWithNullsWhereALookupIsMissing) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    TPantrySizes sizes;
    sizes.trips = 6;
    sizes.entriesPerTrip = 50;
    sizes.products = 300;
    sizes.lookupRows = 30;
    const auto rows = MakePantryRows(sizes, seed);
    TSqlDatabase db;
    CreatePantryTables(db.Database(), rows);

    // The names of each lookup table by key.
    std::vector<std::map<std::string, std::string>> names(PantryLookups().size());
    for (size_t l = 0; l < PantryLookups().size(); ++l) {
        for (const TPantryRow& row : rows.at(PantryLookups()[l].table)) names[l][*row[0]] = *row[1];
    }
    // Result columns: SHOP's 13, then each lookup's key and name (STORE also its tax rate).
    const size_t lookupKeyColumn[] = {13, 16, 18, 20, 22, 24, 26};

    TPrepared prepared = db.Prepare(kTripListQuery);
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    TQueryStatement& statement = *prepared.statement;
    for (const int32_t trip : {3, 1, 6, 3, 99}) {
        const std::string tripKey = PantryKey('T', trip);
        SCOPED_TRACE(tripKey);
        TStringParameter parameter(tripKey);
        TDataCursor* result = statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        ASSERT_NE(result, nullptr);
        const std::vector<std::string> lines = ResultLines(*result);

        std::map<std::string, const TPantryRow*> entries;
        for (const TPantryRow& row : rows.at("SHOP")) {
            if (*row[1] == tripKey) entries[*row[0]] = &row;
        }
        ASSERT_EQ(lines.size(), entries.size());
        std::string previousStore;
        for (const std::string& line : lines) {
            const std::vector<std::string> fields = Fields(line);
            ASSERT_EQ(fields.size(), 28u) << line;
            const auto entry = entries.find(fields[0]);
            ASSERT_NE(entry, entries.end()) << line;
            const TPantryRow& shop = *entry->second;
            entries.erase(entry);
            for (size_t column = 2; column < 9; ++column) {
                const size_t l = PantryLookupOfShopColumn(column);
                const std::optional<std::string>& key = shop[column];
                const bool found = key && names[l].count(*key) != 0;
                EXPECT_EQ(fields[lookupKeyColumn[l]], found ? *key : "\\N")
                    << PantryLookups()[l].table << ": " << line;
                if (l != 5) {
                    EXPECT_EQ(fields[lookupKeyColumn[l] + 1], found ? names[l].at(*key) : "\\N")
                        << PantryLookups()[l].table << ": " << line;
                }
            }
            // Ordered by the store's name first, rows without a store ahead.
            const std::string store = fields[14] == "\\N" ? "" : fields[14];
            EXPECT_LE(previousStore, store) << line;
            previousStore = store;
        }
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(statement.RowsAffected(), static_cast<int32_t>(lines.size()));
    }
}

}  // namespace
}  // namespace testing_support
