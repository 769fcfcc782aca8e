// The grocery items the SQL benchmarks query: item i (from 1) belongs to one of 50 stores, has a price in
// cents from a fixed generator and the name "Item i". The same rows go into a table of the engine and
// into a table of SQLite, so that both answer the same statements over the same data.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace bench_support {

constexpr int32_t kGroceryStores = 50;

inline std::string GroceryStoreName(int32_t store) { return "Store " + std::to_string(store); }

struct TGroceryItem {
    int32_t id;
    std::string store;
    double price;
    std::string name;
};

// The stores are spread over the items by a multiplier; the generator gives the prices in item order.
inline TGroceryItem MakeGroceryItem(int32_t i, std::mt19937& random) {
    return {i, GroceryStoreName((i * 7919) % kGroceryStores), static_cast<double>(random() % 100000) / 100.0,
            "Item " + std::to_string(i)};
}

// Creates the engine table ItemID (primary index), Store, Price, Item with count items; indexed adds the
// secondary indexes ByStore and ByPrice.
inline void CreateKorvelItems(korvel::TDataDirectory& database, const std::string& name, int32_t count,
                              bool indexed) {
    using namespace korvel;
    TCreateTableParams params;
    params.Fields = {Field(1, "ItemID", kFieldTypeInteger, 0), Field(2, "Store", kFieldTypeString, 20),
                     Field(3, "Price", kFieldTypeFloat, 0), Field(4, "Item", kFieldTypeString, 30)};
    params.Indexes[0].SetFieldNumber(1, 1);
    params.Indexes[0].SetKeyFieldCount(1);
    params.Indexes[0].SetUnique(true);
    if (indexed) {
        params.Indexes[1].SetName("ByStore");
        params.Indexes[1].SetFieldNumber(1, 2);
        params.Indexes[1].SetKeyFieldCount(1);
        params.Indexes[2].SetName("ByPrice");
        params.Indexes[2].SetFieldNumber(1, 3);
        params.Indexes[2].SetKeyFieldCount(1);
        params.SecondaryIndexCount = 2;
    }
    TDataCursor cursor(database);
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    cursor.CreateTable(params);
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    std::mt19937 random(7);
    uint8_t value[8];
    // The rows go in through transactions of a batch each: one write of the changed buffers per batch
    // instead of one per row keeps the setup of a million rows short.
    constexpr int32_t kRowsPerTransaction = 50000;
    for (int32_t i = 1; i <= count; ++i) {
        if (i % kRowsPerTransaction == 1) database.StartTransaction({name});
        const TGroceryItem item = MakeGroceryItem(i, random);
        cursor.InitNewRecord(record.data());
        PutI32(value, item.id);
        cursor.Fields().PutField(1, record.data(), false, false, value);
        cursor.Fields().PutField(2, record.data(), false, false, item.store.c_str());
        PutF64(value, item.price);
        cursor.Fields().PutField(3, record.data(), false, false, value);
        cursor.Fields().PutField(4, record.data(), false, false, item.name.c_str());
        cursor.InsertRecord(record.data());
        if (i % kRowsPerTransaction == 0 || i == count) database.Commit(false, true);
    }
    cursor.CloseCursor(false);
}

// One positional parameter value as the statement handle takes it: its descriptor, and a buffer with
// the present byte and the value.
struct TParameterValue {
    korvel::TFieldDescriptorBlock descriptor;
    std::vector<uint8_t> buffer;

    static TParameterValue Text(const std::string& text) {
        TParameterValue value;
        value.descriptor.SetType(korvel::kFieldTypeString);
        value.descriptor.SetPhysicalSize(static_cast<uint16_t>(text.size() + 1));
        value.buffer.assign(text.size() + 2, 0);
        std::copy(text.begin(), text.end(), value.buffer.begin() + 1);
        value.buffer[0] = 1;
        return value;
    }
    static TParameterValue Float(double number) {
        TParameterValue value;
        value.descriptor.SetType(korvel::kFieldTypeFloat);
        value.descriptor.SetPhysicalSize(8);
        value.buffer.assign(9, 0);
        value.buffer[0] = 1;
        korvel::PutF64(value.buffer.data() + 1, number);
        return value;
    }
};

// The same items in an SQLite table of the name (ItemID the INTEGER PRIMARY KEY), no other index.
inline void CreateSqliteItems(sqlite3* db, const std::string& name, int32_t count) {
    ExecuteSqlite(
        db, "CREATE TABLE " + name + " (ItemID INTEGER PRIMARY KEY, Store TEXT, Price REAL, Item TEXT)");
    ExecuteSqlite(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
    std::mt19937 random(7);
    for (int32_t i = 1; i <= count; ++i) {
        const TGroceryItem item = MakeGroceryItem(i, random);
        sqlite3_bind_int(insert, 1, item.id);
        sqlite3_bind_text(insert, 2, item.store.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, item.price);
        sqlite3_bind_text(insert, 4, item.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ExecuteSqlite(db, "COMMIT");
}

}  // namespace bench_support
