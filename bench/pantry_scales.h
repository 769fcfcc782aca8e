// The sizes of the application's tables (tests/sql/pantry_tables.h) at the scales the benchmarks of
// its own workload run at, the scale their benchmark argument:
//   1:  10,000 products, lookup tables of 20 to 500 rows, 200 trips of 100 entries (20,000 SHOP rows);
//   10: ten times every count but the entries per trip (200,000 SHOP rows).
#pragma once

#include <cstdint>

#include "tests/sql/pantry_tables.h"

namespace bench_support {

constexpr int32_t kPantryEntriesPerTrip = 100;

inline testing_support::TPantrySizes PantrySizesAt(int32_t scale) {
    testing_support::TPantrySizes sizes;
    sizes.trips = 200 * scale;
    sizes.entriesPerTrip = kPantryEntriesPerTrip;
    sizes.products = 10000 * scale;
    sizes.lookupRows = 100 * scale;
    sizes.lookupRowsOf = {{"STORE", 20 * scale},
                          {"AISLE", 60 * scale},
                          {"BRAND", 500 * scale},
                          {"SIZE", 50 * scale},
                          {"UNIT", 20 * scale}};
    return sizes;
}

}  // namespace bench_support
