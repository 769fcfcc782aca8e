// Stored sort orders of the list and catalogue queries, and the ORDER BY line
// made from them. A sort order ("SortString") is a list of entries joined by
// ";", each a field name, "= " and ASC or DESC, usually in double quotes:
//   "Store= ASC";"Aisle= DESC"
#pragma once

#include <string>
#include <string_view>

namespace marketly {

// The sort order the list and the catalogue start with: Store, Aisle,
// Category, Product, Brand, Size, Unit, Price, Per, Discount and Quantity, all
// ascending.
std::string DefaultSortString();

// The ORDER BY line of a sort order, entries in their order: field, a blank,
// the direction, joined by ", ". Names and directions are taken as they stand
// (the SQL engine refuses what the query does not know). Empty for an empty
// sort order, which leaves a query as it is.
std::string SortOrderByLine(std::string_view sortString);

}  // namespace marketly
