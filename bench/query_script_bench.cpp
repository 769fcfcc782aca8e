// The trip list as the query component runs it on every open: the SQL text with its ":TripID" marker
// taken by the splitter, the parameter turned into the engine's record, a statement handle prepared,
// executed and every result row read, the handle freed again at close. Beside it the same work done
// straight on a statement handle (prepare, bind one string, execute, read, free), and SQLite doing the
// same (prepare, bind, step every row, finalize). The script runner's share is the difference of the
// first two.
//
// Scale: SHOP of 20,000 entries, 200 trips of 100 entries, 2,000 products, lookups of 300 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "bench/bench_world.h"
#include "bench/pantry_sqlite.h"
#include "bench/result_rows.h"
#include "engine/components/query/query_script.h"
#include "engine/sql/statement/query_statement.h"
#include "tests/sql/pantry_tables.h"
#include "tests/sql/string_parameter.h"

namespace {

using namespace korvel;
using korvel::components::TKORVELParams;
using korvel::components::TQueryScript;
using testing_support::kTripListQuery;
using testing_support::PantryKey;

testing_support::TPantrySizes Sizes() {
    testing_support::TPantrySizes sizes;
    sizes.trips = 200;
    sizes.entriesPerTrip = 100;
    sizes.products = 2000;
    sizes.lookupRows = 300;
    return sizes;
}

const std::map<std::string, std::vector<testing_support::TPantryRow>>& Rows() {
    static const auto rows = testing_support::MakePantryRows(Sizes(), 20261213);
    return rows;
}

class TKorvelPantry {
public:
    TKorvelPantry() : world_("korvel-query-script-bench") {
        world_.Session().SetPrivateDir(world_.Path(""));
        testing_support::CreatePantryTables(world_.Database(), Rows());
    }
    TDataDirectory& Database() { return world_.Database(); }

private:
    bench_support::TBenchWorld world_;
};

TKorvelPantry& KorvelPantry() {
    static TKorvelPantry pantry;
    return pantry;
}

// The query's text as the program writes it: a named marker where the statement has "?".
std::string NamedTripListQuery() {
    std::string text = kTripListQuery;
    text.replace(text.find("=?"), 2, "=:TripID");
    return text;
}

void BM_Script_TripListOpen(benchmark::State& state) {
    TDataDirectory& database = KorvelPantry().Database();
    TKORVELParams params;
    TQueryScript script(params);
    script.SetText(NamedTripListQuery(), true);
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        params.ByName("TripID").SetValue(platform::Variant(PantryKey('T', trip++ % Sizes().trips + 1)));
        rows += bench_support::ReadAllRows(*script.Run(database));
        script.Unprepare();
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_Statement_TripListOpen(benchmark::State& state) {
    TDataDirectory& database = KorvelPantry().Database();
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        TQueryStatement statement(database);
        statement.SetMaxRowCount(-1);
        statement.Prepare(kTripListQuery);
        testing_support::TStringParameter parameter(PantryKey('T', trip++ % Sizes().trips + 1));
        rows += bench_support::ReadAllRows(
            *statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false));
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_SQLite_TripListOpen(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    bench_support::CreateSqlitePantryTables(db, Rows());
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, kTripListQuery, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        const std::string key = PantryKey('T', trip++ % Sizes().trips + 1);
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
            ++rows;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Script_TripListOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Statement_TripListOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_TripListOpen)->Unit(benchmark::kMicrosecond);
