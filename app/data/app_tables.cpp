#include "app/data/app_tables.h"

#include <cstdint>

#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "platform/base/scope_exit.h"

namespace marketly {

using korvel::components::TKORVELDatabase;
using korvel::components::TKORVELTable;
using platform::TFieldType;

namespace {

struct TColumn {
    const char* name;
    TFieldType type;
    uint16_t size;  // declared length of a string
};

struct TTable {
    std::string name;
    std::vector<TColumn> columns;
    // The secondary index, on the column of the same name; none when empty.
    std::string indexColumn;
};

TColumn Key(const char* name) { return {name, platform::ftString, 8}; }
TColumn Text(const char* name, uint16_t size) { return {name, platform::ftString, size}; }
TColumn Money(const char* name) { return {name, platform::ftCurrency, 0}; }
TColumn Float(const char* name) { return {name, platform::ftFloat, 0}; }

// The columns of an entry after its key (and, in shop, the trip's key).
std::vector<TColumn> EntryColumns() {
    return {Key("StoreID"),
            Key("AisleID"),
            Key("CategoryID"),
            Key("ProductID"),
            Key("BrandID"),
            Key("SizeID"),
            Key("UnitID"),
            Money("Price"),
            Money("Per"),
            Money("Discount"),
            {"Quantity", platform::ftInteger, 0}};
}

TTable Lookup(const char* table, const char* key, TColumn name) {
    return {table, {Key(key), name}, name.name};
}

const std::vector<TTable>& Tables() {
    static const std::vector<TTable> tables = [] {
        std::vector<TTable> list;
        list.push_back({"trip",
                        {Key("TripID"),
                         Text("Trip", 50),
                         {"TripDate", platform::ftDate, 0},
                         Money("TripTotal"),
                         {"TripDefault", platform::ftBoolean, 0}},
                        ""});
        TTable shop{"shop", {Key("ShopID"), Key("TripID")}, "TripID"};
        TTable items{"items", {Key("ItemID")}, ""};
        for (const TColumn& column : EntryColumns()) {
            shop.columns.push_back(column);
            items.columns.push_back(column);
        }
        list.push_back(shop);
        list.push_back(items);
        TTable store = Lookup("store", "StoreID", Text("Store", 30));
        store.columns.push_back(Float("TaxRate"));
        list.push_back(store);
        list.push_back(Lookup("aisle", "AisleID", Text("Aisle", 30)));
        list.push_back(Lookup("category", "CategoryID", Text("Category", 30)));
        list.push_back(Lookup("product", "ProductID", Text("Product", 100)));
        list.push_back(Lookup("brand", "BrandID", Text("Brand", 30)));
        list.push_back(Lookup("size", "SizeID", Float("Size")));
        list.push_back(Lookup("unit", "UnitID", Text("Unit", 20)));
        return list;
    }();
    return tables;
}

// A table component on the database's table, closed.
void BindTable(TKORVELTable& component, TKORVELDatabase& database, const std::string& table) {
    component.SetSessionName(database.SessionName());
    component.SetDatabaseName(database.DatabaseName());
    component.SetTableName(table);
}

void CreateTable(TKORVELDatabase& database, const TTable& table) {
    TKORVELTable creator;
    BindTable(creator, database, table.name);
    for (const TColumn& column : table.columns) {
        creator.KORVELFieldDefs().AddDefinition(0, column.name, column.type, column.size, false, "", "", "",
                                                "", korvel::components::fcNoChange, 0);
    }
    // The primary index on the key, unique and case-sensitive, and the
    // secondary one on the named column.
    creator.IndexDefs().AddDefinition("", table.columns.front().name,
                                      {platform::ixPrimary, platform::ixUnique}, "",
                                      korvel::components::icNone);
    if (!table.indexColumn.empty()) {
        creator.IndexDefs().AddDefinition(table.indexColumn, table.indexColumn, {}, "",
                                          korvel::components::icNone);
    }
    // A table that the engine began to write and could not finish goes again,
    // so that the next start makes it anew rather than meet it half made.
    // The creation's own error is the one reported; a removal that fails
    // too leaves the files for the next start, which then finds the table.
    platform::TOnExit removeOnFailure([&]() noexcept {
        try {
            TKORVELTable remover;
            BindTable(remover, database, table.name);
            if (remover.Exists()) remover.DeleteTable();
        } catch (const std::exception&) {
        }
    });
    creator.CreateTable();
    removeOnFailure.Dismiss();
}

}  // namespace

const std::vector<std::string>& ApplicationTableNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const TTable& table : Tables()) list.push_back(table.name);
        return list;
    }();
    return names;
}

std::vector<std::string> CreateMissingTables(TKORVELDatabase& database) {
    std::vector<std::string> made;
    for (const TTable& table : Tables()) {
        TKORVELTable existing;
        BindTable(existing, database, table.name);
        if (existing.Exists()) continue;
        CreateTable(database, table);
        made.push_back(table.name);
    }
    return made;
}

}  // namespace marketly
