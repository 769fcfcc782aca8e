// Time of the change statements over one million grocery items (KORVEL_BENCH_ITEMS sets another count),
// beside SQLite running the same statements over the same rows:
//   - INSERT INTO Copy SELECT * FROM Items: every item copied into an empty table (emptied again
//     outside the timing);
//   - UPDATE Items SET Price = Price * 1.1 WHERE Store = ?: the 20,000 items of one store, the parameter
//     cycling through the stores, Store and Price indexed;
//   - DELETE FROM Items WHERE Price < ?: each run removes the next tenth of the price range.
// Both sides keep their tables in files in a temporary folder and write every statement's changes to
// the files without forcing them to disk: the engine commits its statement transaction at its default
// intervals without FLUSH, SQLite runs each statement in its own transaction with its rollback journal
// and synchronous=OFF.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_world.h"
#include "bench/grocery_items.h"
#include "engine/sql/statement/query_statement.h"

namespace {

using namespace korvel;
using namespace bench_support;

int32_t ItemCount() {
    static const int32_t count =
        static_cast<int32_t>(std::max<size_t>(EnvCount("KORVEL_BENCH_ITEMS", 1000000), 100));
    return count;
}

// The price range of the items, from the generator in grocery_items.h.
constexpr double kMaxPrice = 1000.0;
constexpr int32_t kDeleteSteps = 10;

// A fresh world per benchmark: the statements change the items.
struct TKorvelTables {
    TBenchWorld world{"korvel-change-bench"};
    TKorvelTables() {
        world.Session().SetPrivateDir(world.Path(""));
        CreateKorvelItems(world.Database(), "Items", ItemCount(), true);
        CreateKorvelItems(world.Database(), "Copy", 0, false);
    }
    int32_t Run(TQueryStatement& statement, const TParameterValue* parameter = nullptr) {
        statement.Execute(parameter != nullptr ? 1 : 0,
                          parameter != nullptr ? &parameter->descriptor : nullptr,
                          parameter != nullptr ? parameter->buffer.data() : nullptr, false);
        return statement.RowsAffected();
    }
};

struct TSqliteTables {
    std::string folder;
    sqlite3* db = nullptr;
    TSqliteTables() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sqlite-change-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        sqlite3_open((folder + "/items.db").c_str(), &db);
        ExecuteSqlite(db, "PRAGMA synchronous=OFF");
        CreateSqliteItems(db, "Items", ItemCount());
        ExecuteSqlite(db, "CREATE INDEX ByStore ON Items (Store)");
        ExecuteSqlite(db, "CREATE INDEX ByPrice ON Items (Price)");
        CreateSqliteItems(db, "Copy", 0);
    }
    ~TSqliteTables() {
        sqlite3_close(db);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
        return statement;
    }
    int32_t Run(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(statement);
        return sqlite3_changes(db);
    }
};

void SetRows(benchmark::State& state, int64_t rows) {
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_Korvel_InsertSelect(benchmark::State& state) {
    TKorvelTables tables;
    TQueryStatement insert(tables.world.Database());
    insert.Prepare("INSERT INTO Copy SELECT * FROM Items");
    TQueryStatement empty(tables.world.Database());
    empty.Prepare("DELETE FROM Copy");
    int64_t rows = 0;
    for (auto _ : state) {
        rows += tables.Run(insert);
        state.PauseTiming();
        tables.Run(empty);
        state.ResumeTiming();
    }
    SetRows(state, rows);
}

void BM_SQLite_InsertSelect(benchmark::State& state) {
    TSqliteTables tables;
    sqlite3_stmt* insert = tables.Prepare("INSERT INTO Copy SELECT * FROM Items");
    sqlite3_stmt* empty = tables.Prepare("DELETE FROM Copy");
    int64_t rows = 0;
    for (auto _ : state) {
        rows += tables.Run(insert);
        state.PauseTiming();
        tables.Run(empty);
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(empty);
    SetRows(state, rows);
}

// Executes the statement once per iteration with the parameter of the iteration's number.
template <typename TParameterOf>
void KorvelWithParameter(benchmark::State& state, const char* sql, TParameterOf parameterOf) {
    TKorvelTables tables;
    TQueryStatement statement(tables.world.Database());
    statement.Prepare(sql);
    int32_t step = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const TParameterValue parameter = parameterOf(step++);
        rows += tables.Run(statement, &parameter);
    }
    SetRows(state, rows);
}

// The same over SQLite, bind setting the parameter for the iteration's number.
template <typename TBind>
void SqliteWithParameter(benchmark::State& state, const char* sql, TBind bind) {
    TSqliteTables tables;
    sqlite3_stmt* statement = tables.Prepare(sql);
    int32_t step = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        bind(statement, step++);
        rows += tables.Run(statement);
    }
    sqlite3_finalize(statement);
    SetRows(state, rows);
}

constexpr const char* kUpdateSql = "UPDATE Items SET Price = Price * 1.1 WHERE Store = ?";
constexpr const char* kDeleteSql = "DELETE FROM Items WHERE Price < ?";

double DeleteThreshold(int32_t step) { return kMaxPrice * (step + 1) / kDeleteSteps; }

void BM_Korvel_UpdateStorePrices(benchmark::State& state) {
    KorvelWithParameter(state, kUpdateSql, [](int32_t step) {
        return TParameterValue::Text(GroceryStoreName(step % kGroceryStores));
    });
}

void BM_SQLite_UpdateStorePrices(benchmark::State& state) {
    SqliteWithParameter(state, kUpdateSql, [](sqlite3_stmt* statement, int32_t step) {
        const std::string name = GroceryStoreName(step % kGroceryStores);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    });
}

void BM_Korvel_DeleteCheapItems(benchmark::State& state) {
    KorvelWithParameter(state, kDeleteSql,
                        [](int32_t step) { return TParameterValue::Float(DeleteThreshold(step)); });
}

void BM_SQLite_DeleteCheapItems(benchmark::State& state) {
    SqliteWithParameter(state, kDeleteSql, [](sqlite3_stmt* statement, int32_t step) {
        sqlite3_bind_double(statement, 1, DeleteThreshold(step));
    });
}

}  // namespace

BENCHMARK(BM_Korvel_InsertSelect)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLite_InsertSelect)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Korvel_UpdateStorePrices)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SQLite_UpdateStorePrices)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Korvel_DeleteCheapItems)->Unit(benchmark::kMillisecond)->Iterations(kDeleteSteps);
BENCHMARK(BM_SQLite_DeleteCheapItems)->Unit(benchmark::kMillisecond)->Iterations(kDeleteSteps);
