/*
 * Changes the rows of a list table through a table component opened for the length of one call,
 * apart from the query on screen, which the caller reopens to see the result. Keys link the two:
 * KeysAt reads them from the query's bookmarked rows, and the functions that duplicate, delete and
 * step find their rows by them. Keys that are no longer in the table are passed over. Copying
 * items to a trip walks the bookmarks of the item query itself and inserts into the shopping list.
 */
#include "app/list/list_rows.h"

#include "app/data/scoped_transaction.h"
#include "app/data/table_keys.h"
#include "app/lookups/lookup_members.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/quiet_move.h"
#include "engine/components/session/korvel_database.h"

namespace marketly {

using korvel::components::TKORVELQuery;
using korvel::components::TKORVELTable;
using platform::Currency;
using platform::TField;
using platform::Variant;

namespace {

std::unique_ptr<TKORVELTable> OpenTable(const TListTable& table) {
    auto component = PantryTable(table.TableName);
    component->Open();
    return component;
}

// Besides answering, this moves the table to the row, and the Insert, Edit or Delete that follows
// depends on that position.
bool LocateKey(TKORVELTable& table, const char* keyColumn, const std::string& key) {
    return table.Locate(keyColumn, Variant(key), {});
}

Currency MoneyOrZero(const TField& field) { return field.IsNull() ? Currency() : field.AsCurrency(); }

}  // namespace

std::vector<std::string> KeysAt(TKORVELQuery& query, const char* keyColumn,
                                const std::vector<platform::TBookmark>& bookmarks) {
    std::vector<std::string> keys;
    if (!query.Active() || bookmarks.empty()) return keys;
    bool moving = false;
    TQuietMove move(query, moving);
    for (const platform::TBookmark& bookmark : bookmarks) {
        query.GotoBookmark(bookmark);
        // The field shows the row the query stands on, so the key is read out before moving to the
        // next bookmark. The keys come back in the order of the bookmarks.
        keys.push_back(query.FieldByName(keyColumn).AsString());
    }
    move.Restore();
    return keys;
}

std::vector<std::string> DuplicateRows(const TListTable& table, const std::vector<std::string>& keys) {
    std::vector<std::string> added;
    auto component = OpenTable(table);
    // A new record starts as a copy of the record the table stands on.
    component->SetCopyOnAppend(true);
    TTableKeySource newKeys(*component->Database(), table.TableName, table.KeyColumn);
    for (const std::string& key : keys) {
        // The record found here is the one Insert copies, so nothing may move the table between
        // the two. A missing row is skipped before a new key is drawn for it.
        if (!LocateKey(*component, table.KeyColumn, key)) continue;
        const std::string newKey = newKeys.Next();
        component->Insert();
        // Until this line the copy still carries its original's key, so it must be replaced before
        // Post.
        component->FieldByName(table.KeyColumn).SetAsString(newKey);
        component->Post();
        added.push_back(newKey);
    }
    return added;
}

int DeleteRows(const TListTable& table, const std::vector<std::string>& keys) {
    int deleted = 0;
    auto component = OpenTable(table);
    // One transaction spans the whole loop. An error on any row skips the Commit and leaves ending
    // the transaction to the scope object.
    TScopedTransaction transaction(*component->Database(), {table.TableName});
    for (const std::string& key : keys) {
        // A key given twice is not found the second time, so the count is of rows really deleted.
        if (!LocateKey(*component, table.KeyColumn, key)) continue;
        component->Delete();
        ++deleted;
    }
    transaction.Commit();
    return deleted;
}

// False means only that the row is missing. A null quantity and one already at its limit return
// true with nothing written.
bool StepQuantity(const TListTable& table, const std::string& key, int step) {
    auto component = OpenTable(table);
    if (!LocateKey(*component, table.KeyColumn, key)) return false;
    TField& quantity = component->FieldByName("Quantity");
    if (quantity.IsNull()) return true;
    const int32_t value = quantity.AsInteger();
    // Going up, 999 becomes 1000 and 1000 stays; going down, 2 becomes 1, and 1 or less stays.
    if ((step > 0 && value >= 1000) || (step < 0 && value <= 1)) return true;
    component->Edit();
    // Only the sign of the step counts: a step of 5 takes 10 to 11.
    quantity.SetAsInteger(value + (step > 0 ? 1 : -1));
    component->Post();
    return true;
}

std::vector<std::string> AddItemsToTrip(TKORVELQuery& items,
                                        const std::vector<platform::TBookmark>& bookmarks,
                                        const std::string& tripId) {
    std::vector<std::string> added;
    if (!items.Active() || bookmarks.empty()) return added;
    auto shop = OpenTable(kShopTable);
    TTableKeySource newKeys(*shop->Database(), kShopTable.TableName, kShopTable.KeyColumn);
    bool moving = false;
    TQuietMove move(items, moving);
    // Each bookmark gives one new row with its own key, even if the trip already has the same
    // product.
    for (const platform::TBookmark& bookmark : bookmarks) {
        items.GotoBookmark(bookmark);
        const std::string shopId = newKeys.Next();
        shop->Insert();
        shop->FieldByName("ShopID").SetAsString(shopId);
        shop->FieldByName("TripID").SetAsString(tripId);
        for (const TLookupMember& member : LookupMembers()) {
            const TField& key = items.FieldByName(member.KeyColumn);
            // A lookup that is null in the item is not written to the new row, while missing
            // amounts and quantities below are written as zero.
            if (!key.IsNull()) shop->FieldByName(member.KeyColumn).SetAsString(key.AsString());
        }
        for (const char* money : {"Price", "Per", "Discount"})
            shop->FieldByName(money).SetAsCurrency(MoneyOrZero(items.FieldByName(money)));
        const TField& quantity = items.FieldByName("Quantity");
        // With 0 in place of null the quantity can be stepped up later, as StepQuantity leaves a
        // null one alone.
        shop->FieldByName("Quantity").SetAsInteger(quantity.IsNull() ? 0 : quantity.AsInteger());
        shop->Post();
        added.push_back(shopId);
    }
    move.Restore();
    return added;
}

}  // namespace marketly
