// The grocery items the SQL benchmarks query: item i of a fixed generator (seed 7), in one of 50
// stores, written into an engine table or an SQLite table of the columns (ItemID, Store, Price, Item),
// so that both sides of a comparison hold the same rows.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/values/byte_codec.h"

namespace bench_support {

constexpr int32_t kGroceryStores = 50;

inline std::string StoreName(int32_t store) { return "Store " + std::to_string(store); }

// Item i: a store spread by a multiplier, a price in cents from the generator, a name.
struct TGroceryItem {
    int32_t id;
    std::string store;
    double price;
    std::string name;
};

inline TGroceryItem MakeGroceryItem(int32_t i, std::mt19937& random) {
    return {i, StoreName((i * 7919) % kGroceryStores), static_cast<double>(random() % 100000) / 100.0,
            "Item " + std::to_string(i)};
}

// Items 1 to count through the open cursor of a table whose fields 1 to 4 are the item's columns.
inline void InsertGroceryItems(korvel::TDataCursor& cursor, int32_t count) {
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    std::mt19937 random(7);
    uint8_t value[8];
    for (int32_t i = 1; i <= count; ++i) {
        const TGroceryItem item = MakeGroceryItem(i, random);
        cursor.InitNewRecord(record.data());
        korvel::PutI32(value, item.id);
        cursor.PutField(1, record.data(), false, false, value);
        cursor.PutField(2, record.data(), false, false, item.store.c_str());
        korvel::PutF64(value, item.price);
        cursor.PutField(3, record.data(), false, false, value);
        cursor.PutField(4, record.data(), false, false, item.name.c_str());
        cursor.InsertRecord(record.data(), false);
    }
}

// Items 1 to count into the SQLite table, in one transaction.
inline void InsertGroceryItems(sqlite3* db, const std::string& table, int32_t count) {
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?, ?, ?)").c_str(), -1, &insert, nullptr);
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
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("COMMIT");
}

// An SQLite database in memory, the yardstick side of a benchmark.
class TSqliteMemory {
public:
    TSqliteMemory() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    }
    ~TSqliteMemory() { sqlite3_close(db_); }
    TSqliteMemory(const TSqliteMemory&) = delete;
    TSqliteMemory& operator=(const TSqliteMemory&) = delete;

    void Execute(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql);
    }
    sqlite3* Handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The table of items 1 to count, with the item's columns and ItemID as its key.
inline void CreateGroceryTable(TSqliteMemory& db, const std::string& table, int32_t count) {
    db.Execute("CREATE TABLE " + table + " (ItemID INTEGER PRIMARY KEY, Store TEXT, Price REAL, Item TEXT)");
    InsertGroceryItems(db.Handle(), table, count);
}

}  // namespace bench_support
