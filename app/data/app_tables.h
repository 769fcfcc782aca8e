// The program's ten tables in its data folder:
//   trip      TripID s8, Trip s50, TripDate date, TripTotal currency, TripDefault boolean
//   shop      ShopID s8, TripID s8, StoreID .. UnitID s8 (seven lookup keys),
//             Price, Per, Discount currency, Quantity integer; index "TripID"
//   items     ItemID s8 and the columns of shop after TripID
//   store     StoreID s8, Store s30, TaxRate float; index "Store"
//   aisle, category, brand (s30), product (s100), size (Size float), unit (s20):
//             the key X + "ID" s8 and the name X; index "X" on the name
// Each table's primary index is its key column, unique and case-sensitive
// (keys differing only in case are different keys), so a key is never stored
// twice. The engine does not check the references between the tables.
#pragma once

#include <string>
#include <vector>

namespace korvel::components {
class TKORVELDatabase;
}

namespace marketly {

// The table names, trip first.
const std::vector<std::string>& ApplicationTableNames();

// Creates each of the ten tables that the database lacks, empty; a table
// that exists is left as it is. Returns the names of the tables made. A table
// whose creation fails is removed again and the engine's error passes; the
// tables made before it stay.
std::vector<std::string> CreateMissingTables(korvel::components::TKORVELDatabase& database);

}  // namespace marketly
