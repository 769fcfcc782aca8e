// Time to the complete result of a UNION of the two halves of a table of grocery items (KORVEL_BENCH_ITEMS
// items, 200,000 by default), executed through a statement prepared once, beside SQLite running the same
// statement over the same rows. The halves overlap in one item in ten, so the UNION removes duplicates:
//   SELECT Store, Price, Item FROM Items WHERE ItemID <= n/2 UNION SELECT ... WHERE ItemID > n/2 - n/10
// The engine merges the second branch's rows into the first's result through the "Merge" index on the
// rows' digests; UNION ALL, which compares no rows, shows what the merge itself costs. Each iteration
// executes the statement and reads every result row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;
using bench_support::Field;

int32_t ItemCount() {
    const char* text = std::getenv("KORVEL_BENCH_ITEMS");
    return text != nullptr ? std::max(10, std::atoi(text)) : 200000;
}

struct TItem {
    int32_t id;
    std::string store;
    double price;
    std::string name;
};

// Item i: one of 50 stores, a price in cents from a fixed generator, a name that repeats every 1,000.
TItem MakeItem(int32_t i, std::mt19937& random) {
    return {i, "Store " + std::to_string((i * 7919) % 50), static_cast<double>(random() % 100000) / 100.0,
            "Item " + std::to_string(i % 1000)};
}

// operation: "UNION", or "UNION ALL" for the same work without the duplicates removed.
std::string UnionText(const std::string& operation) {
    const int32_t half = ItemCount() / 2;
    const int32_t overlap = half - ItemCount() / 10;
    return "SELECT Store, Price, Item FROM Items WHERE ItemID <= " + std::to_string(half) + " " + operation +
           " SELECT Store, Price, Item FROM Items WHERE ItemID > " + std::to_string(overlap);
}

class TKorvelItems {
public:
    TKorvelItems() : world_("korvel-setop-bench") {
        // Result tables go to a folder of their own in the temporary folder.
        std::filesystem::create_directory(world_.Path("private"));
        world_.Session().SetPrivateDir(world_.Path("private"));
        TCreateTableParams params;
        params.Fields = {Field(1, "ItemID", kFieldTypeInteger, 0), Field(2, "Store", kFieldTypeString, 20),
                         Field(3, "Price", kFieldTypeFloat, 0), Field(4, "Item", kFieldTypeString, 30)};
        params.Indexes[0].SetFieldNumber(1, 1);
        params.Indexes[0].SetKeyFieldCount(1);
        params.Indexes[0].SetUnique(true);
        TDataCursor cursor(world_.Database());
        cursor.SetTableName("Items");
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

    TDataDirectory& Database() { return world_.Database(); }

private:
    bench_support::TBenchWorld world_;
};

class TSqliteItems {
public:
    TSqliteItems() {
        sqlite3_open(":memory:", &db_);
        Execute("CREATE TABLE Items (ItemID INTEGER PRIMARY KEY, Store TEXT, Price REAL, Item TEXT)");
        Execute("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO Items VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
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
    ~TSqliteItems() { sqlite3_close(db_); }
    sqlite3* Handle() { return db_; }

private:
    void Execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    }
    sqlite3* db_ = nullptr;
};

void KorvelUnion(benchmark::State& state, const std::string& operation) {
    static TKorvelItems items;
    TQueryStatement statement(items.Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(UnionText(operation));
    int64_t rows = 0;
    std::vector<uint8_t> record;
    for (auto _ : state) {
        TDataCursor& result = *statement.Execute(0, nullptr, nullptr, false);
        record = result.CreateRecordBuffer();
        result.GotoFirst();
        while (result.GetNextRecord(record.data()) == 0) ++rows;
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void SqliteUnion(benchmark::State& state, const std::string& operation) {
    static TSqliteItems items;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(items.Handle(), UnionText(operation).c_str(), -1, &statement, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_Korvel_UnionOfTwoHalves(benchmark::State& state) { KorvelUnion(state, "UNION"); }
void BM_SQLite_UnionOfTwoHalves(benchmark::State& state) { SqliteUnion(state, "UNION"); }
void BM_Korvel_UnionAllOfTwoHalves(benchmark::State& state) { KorvelUnion(state, "UNION ALL"); }
void BM_SQLite_UnionAllOfTwoHalves(benchmark::State& state) { SqliteUnion(state, "UNION ALL"); }

}  // namespace

BENCHMARK(BM_Korvel_UnionOfTwoHalves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_UnionOfTwoHalves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvel_UnionAllOfTwoHalves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_UnionAllOfTwoHalves)->Unit(benchmark::kMillisecond);
