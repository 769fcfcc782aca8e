// Time to the complete result of one-table SELECTs over one million grocery items (KORVEL_BENCH_ITEMS sets
// another count), executed through a
// statement prepared once, beside SQLite running the same statements over the same rows:
//   - SELECT * FROM <items> WHERE Store = ? ORDER BY Price, on a table with an index on Store and on one
//     without (the parameter cycles through the 50 stores, 20,000 rows each);
//   - SELECT * FROM <items> ORDER BY Price TOP 10 (LIMIT 10), Price indexed.
// Each iteration executes the statement and reads every result row.
//
// The engine applies WHERE through the driver cursor's filters (the index on Store answers the
// condition where there is one) and builds a canned result ordered by its primary index on Price.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

int32_t ItemCount() {
    static const int32_t count =
        static_cast<int32_t>(std::max<size_t>(bench_support::EnvCount("KORVEL_BENCH_ITEMS", 1000000), 100));
    return count;
}
constexpr int32_t kStores = 50;

std::string StoreName(int32_t store) { return "Store " + std::to_string(store); }

// Item i: store i mod 50 (shuffled by a multiplier), price in cents from a fixed generator, a name.
struct TItem {
    int32_t id;
    std::string store;
    double price;
    std::string name;
};

TItem MakeItem(int32_t i, std::mt19937& random) {
    return {i, StoreName((i * 7919) % kStores), static_cast<double>(random() % 100000) / 100.0,
            "Item " + std::to_string(i)};
}

class TKorvelItems {
public:
    TKorvelItems() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        engine_.Start("korvel.lck");
        session_.SetPrivateDir(folder_);
        database_ = &session_.OpenDatabase("Bench", folder_, true);
        Create("ItemsIndexed", true);
        Create("ItemsPlain", false);
    }
    ~TKorvelItems() {
        session_.FreeDatabases();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TDataDirectory& Database() { return *database_; }

private:
    void Create(const std::string& name, bool indexed) {
        TCreateTableParams params;
        auto field = [](int16_t number, const char* fieldName, uint8_t type, uint16_t size) {
            TFieldDescriptorBlock block;
            block.SetNumber(number);
            block.SetName(fieldName);
            block.SetType(type);
            block.SetSize(size);
            return block;
        };
        params.Fields = {field(1, "ItemID", kFieldTypeInteger, 0), field(2, "Store", kFieldTypeString, 20),
                         field(3, "Price", kFieldTypeFloat, 0), field(4, "Item", kFieldTypeString, 30)};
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
        TDataCursor cursor(*database_);
        cursor.SetTableName(name);
        cursor.Options().Exclusive = true;
        cursor.CreateTable(params);
        cursor.OpenCursor();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        std::mt19937 random(7);
        uint8_t value[8];
        for (int32_t i = 1; i <= ItemCount(); ++i) {
            const TItem item = MakeItem(i, random);
            cursor.InitNewRecord(record.data());
            PutI32(value, item.id);
            cursor.PutField(1, record.data(), false, false, value);
            cursor.PutField(2, record.data(), false, false, item.store.c_str());
            PutF64(value, item.price);
            cursor.PutField(3, record.data(), false, false, value);
            cursor.PutField(4, record.data(), false, false, item.name.c_str());
            cursor.InsertRecord(record.data(), false);
        }
        cursor.CloseCursor(false);
    }

    std::string folder_;
    TDataEngine engine_;
    TDataSession session_{engine_};
    TDataDirectory* database_ = nullptr;
};

TKorvelItems& KorvelItems() {
    static TKorvelItems items;
    return items;
}

class TSqliteItems {
public:
    TSqliteItems() {
        sqlite3_open(":memory:", &db_);
        Execute("CREATE TABLE ItemsIndexed (ItemID INTEGER PRIMARY KEY, Store TEXT, Price REAL, Item TEXT)");
        Execute("CREATE TABLE ItemsPlain (ItemID INTEGER PRIMARY KEY, Store TEXT, Price REAL, Item TEXT)");
        for (const char* table : {"ItemsIndexed", "ItemsPlain"}) {
            Execute("BEGIN");
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db_, (std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)").c_str(),
                               -1, &insert, nullptr);
            std::mt19937 random(7);
            for (int32_t i = 1; i <= ItemCount(); ++i) {
                const TItem item = MakeItem(i, random);
                sqlite3_bind_int(insert, 1, item.id);
                sqlite3_bind_text(insert, 2, item.store.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 3, item.price);
                sqlite3_bind_text(insert, 4, item.name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            Execute("COMMIT");
        }
        Execute("CREATE INDEX ByStore ON ItemsIndexed (Store)");
        Execute("CREATE INDEX ByPrice ON ItemsIndexed (Price)");
    }
    ~TSqliteItems() { sqlite3_close(db_); }
    sqlite3* Handle() { return db_; }

private:
    void Execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    }
    sqlite3* db_ = nullptr;
};

TSqliteItems& SqliteItems() {
    static TSqliteItems items;
    return items;
}

// One string parameter descriptor and buffer.
struct TStoreParameter {
    TFieldDescriptorBlock descriptor;
    std::vector<uint8_t> buffer;
    explicit TStoreParameter(const std::string& store) : buffer(store.size() + 2, 0) {
        descriptor.SetType(kFieldTypeString);
        descriptor.SetPhysicalSize(static_cast<uint16_t>(store.size() + 1));
        descriptor.SetOffset(0);
        buffer[0] = 1;
        std::copy(store.begin(), store.end(), buffer.begin() + 1);
    }
};

int64_t ReadAll(TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    int64_t rows = 0;
    cursor.GotoFirst();
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    return rows;
}

void KorvelStoreByPrice(benchmark::State& state, const char* table) {
    TKorvelItems& items = KorvelItems();
    TQueryStatement statement(items.Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(std::string("SELECT * FROM ") + table + " WHERE Store = ? ORDER BY Price");
    int32_t store = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        TStoreParameter parameter(StoreName(store++ % kStores));
        TDataCursor* result = statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        rows += ReadAll(*result);
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void SqliteStoreByPrice(benchmark::State& state, const char* table) {
    sqlite3* db = SqliteItems().Handle();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       (std::string("SELECT * FROM ") + table + " WHERE Store = ? ORDER BY Price").c_str(),
                       -1, &statement, nullptr);
    int32_t store = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const std::string name = StoreName(store++ % kStores);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_Korvel_StoreByPrice_Indexed(benchmark::State& state) { KorvelStoreByPrice(state, "ItemsIndexed"); }
void BM_Korvel_StoreByPrice_Unindexed(benchmark::State& state) { KorvelStoreByPrice(state, "ItemsPlain"); }
void BM_SQLite_StoreByPrice_Indexed(benchmark::State& state) { SqliteStoreByPrice(state, "ItemsIndexed"); }
void BM_SQLite_StoreByPrice_Unindexed(benchmark::State& state) { SqliteStoreByPrice(state, "ItemsPlain"); }

void BM_Korvel_Top10ByIndexedPrice(benchmark::State& state) {
    TQueryStatement statement(KorvelItems().Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare("SELECT * FROM ItemsIndexed ORDER BY Price TOP 10");
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(*statement.Execute(0, nullptr, nullptr, false)));
}

void BM_SQLite_Top10ByIndexedPrice(benchmark::State& state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(SqliteItems().Handle(), "SELECT * FROM ItemsIndexed ORDER BY Price LIMIT 10", -1,
                       &statement, nullptr);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(statement);
}

}  // namespace

BENCHMARK(BM_Korvel_StoreByPrice_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_StoreByPrice_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvel_StoreByPrice_Unindexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_StoreByPrice_Unindexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvel_Top10ByIndexedPrice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Top10ByIndexedPrice)->Unit(benchmark::kMicrosecond);
