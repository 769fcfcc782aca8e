// The trip list as the query component opens it: the component itself (parameter set, Open, every
// row walked through the dataset's fields, Close), and its script runner alone (the SQL text with its
// ":TripID" marker taken by the splitter, the parameter turned into the engine's record, a statement
// handle prepared, executed and every result row read, the handle freed again). Beside them the same
// work done straight on a statement handle (prepare, bind one string, execute, read, free), and SQLite
// doing the same (prepare, bind, step every row, finalize). The component's share is the difference of
// the first and the third; every side reads each row once without decoding its values.
//
// The prepared variants prepare once before the timing and then only bind, run and read: the query
// component after its Prepare (argument "prepared" 1: each Open runs the kept statement), the statement
// handle executed again, and SQLite's statement reset and bound again.
//
// Scale: SHOP of 20,000 entries, 200 trips of 100 entries, 2,000 products, lookups of 300 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_world.h"
#include "bench/pantry_sqlite.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/query/query_script.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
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

// The pantry through the dataset components: the database "Pantry" of the default session on a
// fresh folder, the tables made through its core directory. The statement handle and the script runner
// use the same directory, so all three KORVEL figures share one engine and one cache.
class TKorvelPantry {
public:
    TKorvelPantry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-query-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        components::InitializeComponents();
        components::EngineComponent()->DefaultSession()->SetPrivateDir(folder_);
        database_ = std::make_unique<components::TKORVELDatabase>();
        database_->SetDatabaseName("Pantry");
        database_->SetDirectory(folder_);
        database_->Open();
        testing_support::CreatePantryTables(Database(), Rows());
    }
    ~TKorvelPantry() {
        database_.reset();
        components::FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TDataDirectory& Database() { return *database_->CoreDirectory(); }

private:
    std::string folder_;
    std::unique_ptr<components::TKORVELDatabase> database_;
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

// The query component over the trip list; with the argument 1 it is prepared once before the loop and
// each open runs its kept statement, with 0 each open prepares anew.
void BM_Query_TripListOpen(benchmark::State& state) {
    KorvelPantry();
    components::TKORVELQuery query;
    query.SetDatabaseName("Pantry");
    query.SetSQL(NamedTripListQuery());
    components::TKORVELParam& tripId = query.Params().ByName("TripID");
    if (state.range(0) != 0) query.Prepare();
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        tripId.SetValue(platform::Variant(PantryKey('T', trip++ % Sizes().trips + 1)));
        query.Open();
        for (; !query.Eof(); query.Next()) ++rows;
        query.Close();
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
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

void BM_Statement_TripListOpenPrepared(benchmark::State& state) {
    TDataDirectory& database = KorvelPantry().Database();
    TQueryStatement statement(database);
    statement.SetMaxRowCount(-1);
    statement.Prepare(kTripListQuery);
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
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
        rows += bench_support::ReadSqliteRows(statement);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_SQLite_TripListOpenPrepared(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    bench_support::CreateSqlitePantryTables(db, Rows());
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kTripListQuery, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_reset(statement);
        const std::string key = PantryKey('T', trip++ % Sizes().trips + 1);
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        rows += bench_support::ReadSqliteRows(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Query_TripListOpen)->ArgName("prepared")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Script_TripListOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Statement_TripListOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_TripListOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query_TripListOpen)->ArgName("prepared")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Statement_TripListOpenPrepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_TripListOpenPrepared)->Unit(benchmark::kMicrosecond);
