// Time to the complete grouped result of
//   SELECT Store, COUNT(*), SUM(Price), AVG(Price) FROM Items GROUP BY Store
// over a table of grocery items (KORVEL_BENCH_ITEMS items, 200,000 when it is not set; one million
// for the full figure) in 50 stores, executed through a statement prepared once, beside SQLite running
// the same statement over the same rows in a file of the same folder (bench/sqlite_file.h). Each iteration
// executes the statement and reads every result row.
//
// The engine builds each item's candidate row and merges it into its store's row of the result
// table, found through the result's "GroupBy" index; AVG is finished from its hidden count column
// once every item is merged.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "bench/grocery_items.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

constexpr const char* kGroupedQuery =
    "SELECT Store, COUNT(*), SUM(Price), AVG(Price) FROM Items GROUP BY Store";

int32_t ItemCount() {
    const char* text = std::getenv("KORVEL_BENCH_ITEMS");
    const long count = text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : 200'000;
    return static_cast<int32_t>(std::max(count, 100L));
}

class TKorvelItems {
public:
    TKorvelItems() : world_("korvel-aggregate-bench") {
        world_.Session().SetPrivateDir(world_.Path(""));
        bench_support::CreateKorvelItems(world_.Database(), "Items", ItemCount(), false);
    }

    TDataDirectory& Database() { return world_.Database(); }
    std::string Path(const std::string& file) const { return world_.Path(file); }

private:
    bench_support::TBenchWorld world_;
};

TKorvelItems& KorvelItems() {
    static TKorvelItems items;
    return items;
}

// The same items in SQLite, in a file beside our tables.
sqlite3* SqliteItems() {
    static sqlite3* db = [] {
        sqlite3* opened = bench_support::OpenSqliteFile(KorvelItems().Path("items.db"));
        bench_support::CreateSqliteItems(opened, "Items", ItemCount());
        return opened;
    }();
    return db;
}

void BM_Korvel_GroupByStore(benchmark::State& state) {
    TQueryStatement statement(KorvelItems().Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(kGroupedQuery);
    int64_t groups = 0;
    for (auto _ : state) {
        groups += bench_support::ReadAllRows(*statement.Execute(0, nullptr, nullptr, false));
    }
    state.counters["groups"] =
        benchmark::Counter(static_cast<double>(groups), benchmark::Counter::kAvgIterations);
    state.counters["items"] = ItemCount();
}

void BM_SQLite_GroupByStore(benchmark::State& state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(SqliteItems(), kGroupedQuery, -1, &statement, nullptr);
    int64_t groups = 0;
    for (auto _ : state) groups += bench_support::StepAllRows(statement);
    sqlite3_finalize(statement);
    state.counters["groups"] =
        benchmark::Counter(static_cast<double>(groups), benchmark::Counter::kAvgIterations);
    state.counters["items"] = ItemCount();
}

}  // namespace

BENCHMARK(BM_Korvel_GroupByStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_GroupByStore)->Unit(benchmark::kMillisecond);
