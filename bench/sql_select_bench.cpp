// Time to the complete result of one-table SELECTs over one million grocery items (KORVEL_BENCH_ITEMS sets
// another count), executed through a
// statement prepared once, beside SQLite running the same statements over the same rows:
//   - SELECT * FROM <items> WHERE Store = ? ORDER BY Price, on a table with an index on Store and on one
//     without (the parameter cycles through the 50 stores, 20,000 rows each);
//   - SELECT * FROM <items> ORDER BY Price TOP 10 (LIMIT 10), Price indexed.
// Each iteration executes the statement and reads every result row.
//
// SQLite keeps its database in a file in the same folder as our tables (bench/sqlite_file.h).
//
// The engine applies WHERE through the driver cursor's filters (the index on Store answers the
// condition where there is one) and builds a canned result ordered by its primary index on Price.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/grocery_items.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;
using namespace bench_support;

int32_t ItemCount() {
    static const int32_t count =
        static_cast<int32_t>(std::max<size_t>(bench_support::EnvCount("KORVEL_BENCH_ITEMS", 1000000), 100));
    return count;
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
        CreateKorvelItems(*database_, "ItemsIndexed", ItemCount(), true);
        CreateKorvelItems(*database_, "ItemsPlain", ItemCount(), false);
    }
    ~TKorvelItems() {
        session_.FreeDatabases();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TDataDirectory& Database() { return *database_; }
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

private:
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
        db_ = OpenSqliteFile(KorvelItems().Path("items.db"));
        CreateSqliteItems(db_, "ItemsIndexed", ItemCount());
        CreateSqliteItems(db_, "ItemsPlain", ItemCount());
        ExecuteSqlite(db_, "CREATE INDEX ByStore ON ItemsIndexed (Store)");
        ExecuteSqlite(db_, "CREATE INDEX ByPrice ON ItemsIndexed (Price)");
    }
    ~TSqliteItems() { sqlite3_close(db_); }
    sqlite3* Handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

TSqliteItems& SqliteItems() {
    static TSqliteItems items;
    return items;
}

void KorvelStoreByPrice(benchmark::State& state, const char* table) {
    TKorvelItems& items = KorvelItems();
    TQueryStatement statement(items.Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(std::string("SELECT * FROM ") + table + " WHERE Store = ? ORDER BY Price");
    int32_t store = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        TParameterValue parameter = TParameterValue::Text(GroceryStoreName(store++ % kGroceryStores));
        TDataCursor* result = statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        rows += ReadAllRows(*result);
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
        const std::string name = GroceryStoreName(store++ % kGroceryStores);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        rows += StepAllRows(statement);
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
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadAllRows(*statement.Execute(0, nullptr, nullptr, false)));
}

void BM_SQLite_Top10ByIndexedPrice(benchmark::State& state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(SqliteItems().Handle(), "SELECT * FROM ItemsIndexed ORDER BY Price LIMIT 10", -1,
                       &statement, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(StepAllRows(statement));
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
