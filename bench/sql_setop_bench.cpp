// Time to the complete result of a UNION of the two halves of a table of grocery items (KORVEL_BENCH_ITEMS
// items, 200,000 by default), executed through a statement prepared once, beside SQLite running the same
// statement over the same rows. The halves overlap in one item in ten, so the UNION removes duplicates:
//   SELECT Store, Price, Item FROM Items WHERE ItemID <= n/2 UNION SELECT ... WHERE ItemID > n/2 - n/10
// The engine merges the second branch's rows into the first's result through the "Merge" index on the
// rows' digests; UNION ALL, which compares no rows, shows what the merge itself costs. Each iteration
// executes the statement and reads every result row.
//
// Our result is a table the program can move about in and read again; SQLite streams a UNION ALL
// without keeping its rows. So that both sides keep the result they hand back, SQLite's side of each
// iteration fills a temporary table with the statement's rows and reads them from there (its temporary
// tables in files, as our larger results are), and drops it. SQLite keeps its database in a file in
// the same folder as our tables (bench/sqlite_file.h).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_world.h"
#include "bench/grocery_items.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/sql/statement/query_statement.h"

namespace {

using namespace korvel;
using namespace bench_support;

int32_t ItemCount() {
    const char* text = std::getenv("KORVEL_BENCH_ITEMS");
    return text != nullptr ? std::max(10, std::atoi(text)) : 200000;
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
        CreateKorvelItems(world_.Database(), "Items", ItemCount(), false);
    }

    TDataDirectory& Database() { return world_.Database(); }
    std::string Path(const std::string& file) const { return world_.Path(file); }

private:
    TBenchWorld world_;
};

TKorvelItems& KorvelItems() {
    static TKorvelItems items;
    return items;
}

class TSqliteItems {
public:
    TSqliteItems() {
        db_ = OpenSqliteFile(KorvelItems().Path("items.db"));
        ExecuteSqlite(db_, "PRAGMA temp_store=FILE");
        CreateSqliteItems(db_, "Items", ItemCount());
    }
    ~TSqliteItems() { sqlite3_close(db_); }
    sqlite3* Handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

void KorvelUnion(benchmark::State& state, const std::string& operation) {
    TQueryStatement statement(KorvelItems().Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(UnionText(operation));
    int64_t rows = 0;
    for (auto _ : state) rows += ReadAllRows(*statement.Execute(0, nullptr, nullptr, false));
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void SqliteUnion(benchmark::State& state, const std::string& operation) {
    static TSqliteItems items;
    sqlite3_stmt* fill = nullptr;
    sqlite3_stmt* read = nullptr;
    ExecuteSqlite(items.Handle(), "CREATE TEMP TABLE Result (Store TEXT, Price REAL, Item TEXT)");
    sqlite3_prepare_v2(items.Handle(), ("INSERT INTO Result " + UnionText(operation)).c_str(), -1, &fill,
                       nullptr);
    sqlite3_prepare_v2(items.Handle(), "SELECT * FROM Result", -1, &read, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        ExecuteSqlite(items.Handle(), "DELETE FROM Result");
        StepAllRows(fill);
        rows += StepAllRows(read);
    }
    sqlite3_finalize(fill);
    sqlite3_finalize(read);
    ExecuteSqlite(items.Handle(), "DROP TABLE Result");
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
