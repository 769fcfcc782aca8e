// The shopping application's tables (trips, the entries of their lists and the seven lookup tables) with
// generated rows, for the tests and the benchmark of the trip-list query. Every table has a primary
// index on its key; SHOP has the secondary index "TripID", each lookup table one on its name column.
//
// Keys are 8-character texts. An entry's lookup key is NULL now and then, and now and then names a
// lookup row that does not exist, so that the list shows empty names for both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace testing_support {

struct TPantryColumn {
    const char* name;
    uint8_t type;
    uint16_t size = 0;
    uint8_t subtype = korvel::kSubtypeNone;
};

struct TPantryTable {
    const char* name;
    std::vector<TPantryColumn> columns;
    // The secondary index: its name and the number of its one field (0 for none).
    const char* indexName = nullptr;
    int16_t indexField = 0;
};

// The seven lookup tables in the order the trip-list query joins them, with their SHOP key column.
struct TPantryLookup {
    const char* table;
    const char* keyColumn;
    const char* nameColumn;
};
inline const std::vector<TPantryLookup>& PantryLookups() {
    static const std::vector<TPantryLookup> lookups = {
        {"STORE", "StoreID", "Store"},       {"AISLE", "AisleID", "Aisle"},
        {"PRODUCT", "ProductID", "Product"}, {"CATEGORY", "CategoryID", "Category"},
        {"BRAND", "BrandID", "Brand"},       {"SIZE", "SizeID", "Size"},
        {"UNIT", "UnitID", "Unit"}};
    return lookups;
}

inline const std::vector<TPantryTable>& PantryTables() {
    using namespace korvel;
    static const std::vector<TPantryTable> tables = [] {
        std::vector<TPantryTable> list;
        list.push_back({"TRIP",
                        {{"TripID", kFieldTypeString, 8},
                         {"Trip", kFieldTypeString, 50},
                         {"TripDate", kFieldTypeDate},
                         {"TripTotal", kFieldTypeFloat, 0, kSubtypeMoney},
                         {"TripDefault", kFieldTypeBoolean}}});
        list.push_back({"SHOP",
                        {{"ShopID", kFieldTypeString, 8},
                         {"TripID", kFieldTypeString, 8},
                         {"StoreID", kFieldTypeString, 8},
                         {"AisleID", kFieldTypeString, 8},
                         {"CategoryID", kFieldTypeString, 8},
                         {"ProductID", kFieldTypeString, 8},
                         {"BrandID", kFieldTypeString, 8},
                         {"SizeID", kFieldTypeString, 8},
                         {"UnitID", kFieldTypeString, 8},
                         {"Price", kFieldTypeFloat, 0, kSubtypeMoney},
                         {"Per", kFieldTypeFloat, 0, kSubtypeMoney},
                         {"Discount", kFieldTypeFloat, 0, kSubtypeMoney},
                         {"Quantity", kFieldTypeInteger}},
                        "TripID",
                        2});
        list.push_back({"STORE",
                        {{"StoreID", kFieldTypeString, 8},
                         {"Store", kFieldTypeString, 30},
                         {"TaxRate", kFieldTypeFloat}},
                        "Store",
                        2});
        list.push_back(
            {"AISLE", {{"AisleID", kFieldTypeString, 8}, {"Aisle", kFieldTypeString, 30}}, "Aisle", 2});
        list.push_back({"CATEGORY",
                        {{"CategoryID", kFieldTypeString, 8}, {"Category", kFieldTypeString, 30}},
                        "Category",
                        2});
        list.push_back({"PRODUCT",
                        {{"ProductID", kFieldTypeString, 8}, {"Product", kFieldTypeString, 100}},
                        "Product",
                        2});
        list.push_back(
            {"BRAND", {{"BrandID", kFieldTypeString, 8}, {"Brand", kFieldTypeString, 30}}, "Brand", 2});
        list.push_back({"SIZE", {{"SizeID", kFieldTypeString, 8}, {"Size", kFieldTypeFloat}}, "Size", 2});
        list.push_back(
            {"UNIT", {{"UnitID", kFieldTypeString, 8}, {"Unit", kFieldTypeString, 20}}, "Unit", 2});
        return list;
    }();
    return tables;
}

// The trip-list query of the application's main window, its parameter the trip's key.
inline const char* const kTripListQuery =
    "SELECT *\n"
    "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
    "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID)\n"
    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID)\n"
    "LEFT OUTER JOIN CATEGORY ON (SHOP.CategoryID = CATEGORY.CategoryID)\n"
    "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID)\n"
    "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID)\n"
    "LEFT OUTER JOIN UNIT ON (SHOP.UnitID = UNIT.UnitID)\n"
    "WHERE SHOP.TripID =?\n"
    "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price ASC, "
    "Per ASC, Discount ASC";

// The lookup (its place in PantryLookups) whose key a SHOP column (2 to 8) holds.
inline size_t PantryLookupOfShopColumn(size_t column) {
    const std::string name = PantryTables()[1].columns[column].name;
    for (size_t l = 0; l < PantryLookups().size(); ++l) {
        if (name == PantryLookups()[l].keyColumn) return l;
    }
    return 0;
}

// A row: one text per column, nullopt for NULL; numbers and booleans ("1"/"0") as decimal texts.
using TPantryRow = std::vector<std::optional<std::string>>;

inline std::string PantryKey(char kind, int32_t number) {
    char key[16];
    std::snprintf(key, sizeof key, "%c%07d", kind, number);
    return key;
}

struct TPantrySizes {
    int32_t trips = 20;
    int32_t entriesPerTrip = 50;
    int32_t products = 400;
    int32_t lookupRows = 40;
    // Row counts of single lookup tables other than PRODUCT; the others have lookupRows.
    std::map<std::string, int32_t> lookupRowsOf;

    int32_t RowsOf(const std::string& table) const {
        if (table == "PRODUCT") return products;
        const auto found = lookupRowsOf.find(table);
        return found != lookupRowsOf.end() ? found->second : lookupRows;
    }
};

// Four trips of twelve entries over 60 products and lookups of 10 rows: the trip list's joins and
// ordering with every table small enough to check row by row.
inline TPantrySizes SmallPantrySizes() {
    TPantrySizes sizes;
    sizes.trips = 4;
    sizes.entriesPerTrip = 12;
    sizes.products = 60;
    sizes.lookupRows = 10;
    return sizes;
}

// Rows of every table by name. Lookup key n of table kind k is PantryKey(k, n), n from 1.
inline std::map<std::string, std::vector<TPantryRow>> MakePantryRows(const TPantrySizes& sizes,
                                                                     uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    std::map<std::string, std::vector<TPantryRow>> rows;
    const char kinds[] = {'S', 'A', 'P', 'C', 'B', 'Z', 'U'};
    for (size_t l = 0; l < PantryLookups().size(); ++l) {
        const std::string table = PantryLookups()[l].table;
        const int32_t count = sizes.RowsOf(table);
        for (int32_t n = 1; n <= count; ++n) {
            TPantryRow row{PantryKey(kinds[l], n)};
            if (table == "SIZE") {
                row.push_back(std::to_string(pick(1, 50) * 0.5));
            } else {
                row.push_back(std::string(PantryLookups()[l].nameColumn) + " " +
                              std::to_string(pick(1, count)));
            }
            if (table == "STORE") row.push_back(std::to_string(pick(0, 20) * 0.5));
            rows[table].push_back(row);
        }
    }
    for (int32_t t = 1; t <= sizes.trips; ++t) {
        rows["TRIP"].push_back(
            {PantryKey('T', t), "Trip " + std::to_string(t), std::nullopt, "0", t == 1 ? "1" : "0"});
        for (int32_t e = 1; e <= sizes.entriesPerTrip; ++e) {
            TPantryRow row{PantryKey('E', (t - 1) * sizes.entriesPerTrip + e), PantryKey('T', t)};
            for (size_t column = 2; column < 9; ++column) {
                const size_t l = PantryLookupOfShopColumn(column);
                const int32_t count = sizes.RowsOf(PantryLookups()[l].table);
                const int32_t roll = pick(1, 100);
                if (roll <= 8) {
                    row.push_back(std::nullopt);
                } else if (roll <= 12) {
                    row.push_back(PantryKey(kinds[l], count + pick(1, 1000)));  // no such lookup row
                } else {
                    row.push_back(PantryKey(kinds[l], pick(1, count)));
                }
            }
            row.push_back(std::to_string(pick(1, 2000) * 0.01));
            row.push_back(std::to_string(pick(1, 2000) * 0.01));
            row.push_back(pick(1, 4) == 1 ? std::to_string(pick(1, 100) * 0.01) : "0");
            row.push_back(std::to_string(pick(1, 6)));
            rows["SHOP"].push_back(row);
        }
    }
    return rows;
}

// Creates one table of the definition under the name (another name makes an empty copy of its
// columns and indexes) and writes the rows through a cursor.
inline void CreatePantryTable(korvel::TDataDirectory& database, const TPantryTable& table,
                              const std::string& name, const std::vector<TPantryRow>& rows) {
    using namespace korvel;
    TCreateTableParams params;
    int16_t number = 1;
    for (const TPantryColumn& column : table.columns) {
        TFieldDescriptorBlock field;
        field.SetNumber(number++);
        field.SetName(column.name);
        field.SetType(column.type);
        field.SetSubtype(column.subtype);
        if (column.size != 0) field.SetSize(column.size);
        params.Fields.push_back(field);
    }
    params.Indexes[0].SetName("");
    params.Indexes[0].SetUnique(true);
    params.Indexes[0].SetFieldNumber(1, 1);
    params.Indexes[0].SetKeyFieldCount(1);
    if (table.indexField != 0) {
        params.Indexes[1].SetName(table.indexName);
        params.Indexes[1].SetFieldNumber(1, table.indexField);
        params.Indexes[1].SetKeyFieldCount(1);
        params.SecondaryIndexCount = 1;
    }
    TDataCursor creator(database);
    creator.SetTableName(name);
    creator.Options().Exclusive = true;
    creator.CreateTable(params);

    TDataCursor cursor(database);
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    for (const TPantryRow& row : rows) {
        cursor.InitNewRecord(record.data());
        for (size_t i = 0; i < row.size(); ++i) {
            if (!row[i]) continue;
            const int16_t field = static_cast<int16_t>(i + 1);
            uint8_t value[8] = {};
            switch (table.columns[i].type) {
                case kFieldTypeString:
                    cursor.Fields().PutField(field, record.data(), false, false, row[i]->c_str());
                    continue;
                case kFieldTypeFloat:
                    PutF64(value, std::stod(*row[i]));
                    break;
                case kFieldTypeBoolean:
                    PutU16(value, *row[i] == "1" ? 1 : 0);
                    break;
                default:
                    PutI32(value, std::stoi(*row[i]));
                    break;
            }
            cursor.Fields().PutField(field, record.data(), false, false, value);
        }
        cursor.InsertRecord(record.data());
    }
    cursor.CloseCursor(false);
}

// Creates the tables in the database and writes the rows through cursors.
inline void CreatePantryTables(korvel::TDataDirectory& database,
                               const std::map<std::string, std::vector<TPantryRow>>& rows) {
    for (const TPantryTable& table : PantryTables()) {
        const auto found = rows.find(table.name);
        CreatePantryTable(database, table, table.name,
                          found != rows.end() ? found->second : std::vector<TPantryRow>{});
    }
}

}  // namespace testing_support
