#include "app/data/app_tables.h"

#include <cstdint>

#include "engine/components/types/core_cursor.h"
#include "engine/components/types/field_values.h"
#include "platform/base/scope_exit.h"

namespace marketly {

using namespace korvel;

namespace {

struct TColumn {
    const char* name;
    uint8_t type;
    uint8_t subtype;
    uint16_t size;  // declared length of a string
};

struct TTable {
    std::string name;
    std::vector<TColumn> columns;
    // The secondary index, on the column of the same name; none when empty.
    std::string indexColumn;
};

TColumn Key(const char* name) { return {name, kFieldTypeString, 0, 8}; }
TColumn Text(const char* name, uint16_t size) { return {name, kFieldTypeString, 0, size}; }
TColumn Money(const char* name) { return {name, kFieldTypeFloat, kSubtypeMoney, 0}; }
TColumn Float(const char* name) { return {name, kFieldTypeFloat, 0, 0}; }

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
            {"Quantity", kFieldTypeInteger, 0, 0}};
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
                         {"TripDate", kFieldTypeDate, 0, 0},
                         Money("TripTotal"),
                         {"TripDefault", kFieldTypeBoolean, 0, 0}},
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

void CreateTable(TDataDirectory& database, const TTable& table) {
    TCreateTableParams params;
    int16_t number = 1;
    int16_t indexField = 0;
    for (const TColumn& column : table.columns) {
        TFieldDescriptorBlock field;
        field.SetNumber(number);
        field.SetName(column.name);
        field.SetType(column.type);
        field.SetSubtype(column.subtype);
        if (column.size != 0) field.SetSize(column.size);
        params.Fields.push_back(field);
        if (table.indexColumn == column.name) indexField = number;
        ++number;
    }
    TIndexDescriptor& primary = params.Indexes[0];
    primary.SetName("");
    primary.SetUnique(true);
    primary.SetFieldNumber(1, 1);
    primary.SetKeyFieldCount(1);
    if (indexField != 0) {
        TIndexDescriptor& secondary = params.Indexes[1];
        secondary.SetName(table.indexColumn);
        secondary.SetFieldNumber(1, indexField);
        secondary.SetKeyFieldCount(1);
        params.SecondaryIndexCount = 1;
    }

    TDataCursor creator(database);
    creator.SetTableName(table.name);
    creator.Options().Exclusive = true;
    // A table that the engine began to write and could not finish goes again,
    // so that the next start makes it anew rather than meet it half made.
    // The creation's own error is the one reported; a removal that fails
    // too leaves the files for the next start, which then finds the table.
    platform::TOnExit removeOnFailure([&]() noexcept {
        try {
            if (!database.TableExists(table.name, false)) return;
            TDataCursor remover(database);
            remover.SetTableName(table.name);
            remover.DeleteTable();
        } catch (const std::exception&) {
        }
    });
    creator.CreateTable(params);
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

std::vector<std::string> CreateMissingTables(TDataDirectory& database) {
    std::vector<std::string> made;
    for (const TTable& table : Tables()) {
        if (database.TableExists(table.name, false)) continue;
        CreateTable(database, table);
        made.push_back(table.name);
    }
    return made;
}

}  // namespace marketly
