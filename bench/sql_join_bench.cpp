// Time to the complete result of the application's trip list, beside SQLite on the same schema, rows and
// indexes: SHOP with its seven lookup tables LEFT OUTER JOINed, WHERE SHOP.TripID = ? and the ORDER BY
// of the main window, prepared once and executed for one trip per iteration (the trips taken in turn),
// every result row read.
//
// Scale: a thousand trips of fifty entries, ten thousand products and lookups of three hundred rows;
// KORVEL_BENCH_JOIN_SCALE=10 multiplies the trips, the products and the lookups by ten (the entries
// per trip stay fifty).
//
// SQLite keeps its database in a file in the same folder as our tables (bench/sqlite_file.h).
//
// Beside it, the join of two tables on a column neither has an index on, at 1,000 x 1,000 and at
// 8,000 x 8,000 rows (each row of one table meets one row of the other): the counter ns_per_row shows
// whether the cost grows with the rows (the same at both sizes) or with their product (eight times).
//
// The engine places the WHERE condition as a filter on SHOP through its TripID index, then steps the
// fifty entries, reaching each lookup row through a filter on the lookup's primary index refolded for
// every entry; the ORDER BY is the canned result's primary index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "bench/pantry_sqlite.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "tests/sql/pantry_tables.h"
#include "tests/sql/string_parameter.h"

namespace {

using namespace korvel;
using testing_support::kTripListQuery;
using testing_support::PantryKey;
using testing_support::PantryTables;
using testing_support::TPantryRow;

int32_t Scale() {
    static const int32_t scale = [] {
        const char* text = std::getenv("KORVEL_BENCH_JOIN_SCALE");
        const int32_t value = text != nullptr && *text != '\0' ? std::atoi(text) : 1;
        return value > 0 ? value : 1;
    }();
    return scale;
}

testing_support::TPantrySizes Sizes() {
    testing_support::TPantrySizes sizes;
    sizes.trips = 1000 * Scale();
    sizes.entriesPerTrip = 50;
    sizes.products = 10000 * Scale();
    sizes.lookupRows = 300 * Scale();
    return sizes;
}

const std::map<std::string, std::vector<TPantryRow>>& Rows() {
    static const auto rows = testing_support::MakePantryRows(Sizes(), 20260101);
    return rows;
}

class TKorvelPantry {
public:
    TKorvelPantry() : world_("korvel-join-bench") {
        world_.Session().SetPrivateDir(world_.Path(""));
        testing_support::CreatePantryTables(world_.Database(), Rows());
    }
    TDataDirectory& Database() { return world_.Database(); }
    std::string Path(const std::string& file) const { return world_.Path(file); }

private:
    bench_support::TBenchWorld world_;
};

TKorvelPantry& KorvelPantry() {
    static TKorvelPantry pantry;
    return pantry;
}

class TSqlitePantry {
public:
    TSqlitePantry() {
        db_ = bench_support::OpenSqliteFile(KorvelPantry().Path("pantry.db"));
        Execute("BEGIN");
        for (const testing_support::TPantryTable& table : PantryTables()) {
            std::string columns;
            std::string marks;
            for (size_t i = 0; i < table.columns.size(); ++i) {
                const uint8_t type = table.columns[i].type;
                columns += std::string(i > 0 ? ", " : "") + table.columns[i].name +
                           (type == kFieldTypeString  ? " TEXT"
                            : type == kFieldTypeFloat ? " REAL"
                                                      : " INTEGER") +
                           (i == 0 ? " PRIMARY KEY" : "");
                marks += i > 0 ? ", ?" : "?";
            }
            Execute("CREATE TABLE " + std::string(table.name) + " (" + columns + ")");
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db_,
                               ("INSERT INTO " + std::string(table.name) + " VALUES (" + marks + ")").c_str(),
                               -1, &insert, nullptr);
            const auto found = Rows().find(table.name);
            for (const TPantryRow& row : found != Rows().end() ? found->second : std::vector<TPantryRow>{}) {
                for (size_t i = 0; i < row.size(); ++i) {
                    const int position = static_cast<int>(i + 1);
                    if (!row[i]) {
                        sqlite3_bind_null(insert, position);
                    } else if (table.columns[i].type == kFieldTypeString) {
                        sqlite3_bind_text(insert, position, row[i]->c_str(), -1, SQLITE_TRANSIENT);
                    } else if (table.columns[i].type == kFieldTypeFloat) {
                        sqlite3_bind_double(insert, position, std::stod(*row[i]));
                    } else {
                        sqlite3_bind_int(insert, position, std::stoi(*row[i]));
                    }
                }
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            if (table.indexField != 0) {
                Execute("CREATE INDEX " + std::string(table.name) + "_" + table.indexName + " ON " +
                        table.name + " (" + table.columns[static_cast<size_t>(table.indexField - 1)].name +
                        ")");
            }
        }
        Execute("COMMIT");
        Execute("ANALYZE");
    }
    ~TSqlitePantry() { sqlite3_close(db_); }
    sqlite3* Handle() { return db_; }

private:
    void Execute(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_) + (" in " + sql));
    }
    sqlite3* db_ = nullptr;
};

TSqlitePantry& SqlitePantry() {
    static TSqlitePantry pantry;
    return pantry;
}

void BM_Korvel_TripList(benchmark::State& state) {
    TQueryStatement statement(KorvelPantry().Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(kTripListQuery);
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        testing_support::TStringParameter parameter(PantryKey('T', trip++ % Sizes().trips + 1));
        TDataCursor* result = statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        rows += bench_support::ReadAllRows(*result);
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_SQLite_TripList(benchmark::State& state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(SqlitePantry().Handle(), kTripListQuery, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(SqlitePantry().Handle()));
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const std::string key = PantryKey('T', trip++ % Sizes().trips + 1);
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        rows += bench_support::ReadSqliteRows(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

// ---- The join on a column without an index ----

// Tables A<n> and B<n> of n rows (ID, K, Name), K a permutation of 1..n without an index, on both sides.
class TUnindexedPair {
public:
    TUnindexedPair() : world_("korvel-unindexed-join-bench") {
        world_.Session().SetPrivateDir(world_.Path(""));
        sqlite_ = bench_support::OpenSqliteFile(world_.Path("pairs.db"));
    }
    ~TUnindexedPair() { sqlite3_close(sqlite_); }

    // Makes the two tables of n rows on both sides once.
    void Ensure(int32_t n) {
        if (!made_.insert(n).second) return;
        bench_support::ExecutePantrySqlite(sqlite_, "BEGIN");
        for (const char side : {'A', 'B'}) {
            const std::string name = side + std::to_string(n);
            TCreateTableParams params;
            params.Fields = {bench_support::Field(1, "ID", kFieldTypeInteger, 0),
                             bench_support::Field(2, "K", kFieldTypeInteger, 0),
                             bench_support::Field(3, "Name", kFieldTypeString, 20)};
            TDataCursor cursor(world_.Database());
            cursor.SetTableName(name);
            cursor.Options().Exclusive = true;
            cursor.CreateTable(params);
            cursor.OpenCursor();
            bench_support::ExecutePantrySqlite(
                sqlite_, "CREATE TABLE " + name + " (ID INTEGER, K INTEGER, Name TEXT)");
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(sqlite_, ("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str(), -1, &insert,
                               nullptr);
            std::vector<uint8_t> record = cursor.CreateRecordBuffer();
            for (int32_t id = 1; id <= n; ++id) {
                // A permutation of 1..n that differs between the two sides.
                const int32_t key =
                    static_cast<int32_t>((int64_t{id} * (side == 'A' ? 7919 : 104729)) % n) + 1;
                const std::string text = std::string(1, side) + std::to_string(id);
                uint8_t value[4];
                cursor.InitNewRecord(record.data());
                PutI32(value, id);
                cursor.Fields().PutField(1, record.data(), false, false, value);
                PutI32(value, key);
                cursor.Fields().PutField(2, record.data(), false, false, value);
                cursor.Fields().PutField(3, record.data(), false, false, text.c_str());
                cursor.InsertRecord(record.data());
                sqlite3_bind_int(insert, 1, id);
                sqlite3_bind_int(insert, 2, key);
                sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite_));
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        bench_support::ExecutePantrySqlite(sqlite_, "COMMIT");
        world_.Database().CloseIdleTables();
    }
    TDataDirectory& Database() { return world_.Database(); }
    sqlite3* Sqlite() { return sqlite_; }

private:
    bench_support::TBenchWorld world_;
    sqlite3* sqlite_ = nullptr;
    std::set<int32_t> made_;
};

TUnindexedPair& UnindexedPair() {
    static TUnindexedPair pair;
    return pair;
}

std::string UnindexedJoinText(int32_t n) {
    const std::string a = "A" + std::to_string(n);
    const std::string b = "B" + std::to_string(n);
    return "SELECT " + a + ".ID, " + b + ".Name FROM " + a + " JOIN " + b + " ON " + a + ".K = " + b + ".K";
}

void SetRowCounters(benchmark::State& state, int64_t rows, int32_t n) {
    if (rows != static_cast<int64_t>(state.iterations()) * n) state.SkipWithError("wrong row count");
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_row"] = benchmark::Counter(
        static_cast<double>(rows) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Korvel_UnindexedJoin(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    UnindexedPair().Ensure(n);
    int64_t rows = 0;
    for (auto _ : state) {
        // Prepared and executed as a statement of the program is, every row read.
        TQueryStatement statement(UnindexedPair().Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(UnindexedJoinText(n));
        rows += bench_support::ReadAllRows(*statement.Execute(0, nullptr, nullptr, false));
    }
    SetRowCounters(state, rows, n);
}

void BM_SQLite_UnindexedJoin(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    UnindexedPair().Ensure(n);
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(UnindexedPair().Sqlite(), UnindexedJoinText(n).c_str(), -1, &statement,
                               nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(UnindexedPair().Sqlite()));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
            ++rows;
        }
        sqlite3_finalize(statement);
    }
    SetRowCounters(state, rows, n);
}

}  // namespace

BENCHMARK(BM_Korvel_UnindexedJoin)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_UnindexedJoin)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvel_TripList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_TripList)->Unit(benchmark::kMicrosecond);
