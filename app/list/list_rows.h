// The changes the list windows make to the rows behind their grids. A grid
// shows a query's copy of the rows, which is never edited: each command
// finds its rows by key in a table component of its own ("shop" or
// "items"), changes them there and leaves reading the list again to the
// window.
#pragma once

#include <string>
#include <vector>

#include "engine/components/query/korvel_query.h"
#include "platform/data/field_types.h"

namespace marketly {

// The key column of a list table: ShopID for "shop", ItemID for "items".
struct TListTable {
    const char* TableName;
    const char* KeyColumn;
};
inline constexpr TListTable kShopTable{"shop", "ShopID"};
inline constexpr TListTable kItemsTable{"items", "ItemID"};

// The keys of the query's rows at the bookmarks, in their order. The query's
// controls do not see the moves; it is back on its record afterwards.
std::vector<std::string> KeysAt(korvel::components::TKORVELQuery& query, const char* keyColumn,
                                const std::vector<platform::TBookmark>& bookmarks);

// A copy of each row (every column but the key, which is new). Returns the
// new keys in the order of `keys`; a key no row has is passed over.
std::vector<std::string> DuplicateRows(const TListTable& table, const std::vector<std::string>& keys);

// Deletes the rows of the keys in one transaction: all go, or (on an error,
// which passes) none. Returns how many went.
int DeleteRows(const TListTable& table, const std::vector<std::string>& keys);

// Moves the Quantity of the row one up (below 1000 only) or one down (above
// 1 only); a null quantity stays null. False when no row has the key.
bool StepQuantity(const TListTable& table, const std::string& key, int step);

// New "shop" rows of the trip from catalogue rows of the query at the
// bookmarks, in their order: the seven lookup keys copied, Price, Per and
// Discount (null as 0) and Quantity (null as 0). Returns the new ShopIDs.
std::vector<std::string> AddItemsToTrip(korvel::components::TKORVELQuery& items,
                                        const std::vector<platform::TBookmark>& bookmarks,
                                        const std::string& tripId);

}  // namespace marketly
