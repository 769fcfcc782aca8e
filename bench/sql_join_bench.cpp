// Time to the complete result of the application's trip list, beside SQLite on the same schema, rows and
// indexes: SHOP with its seven lookup tables LEFT OUTER JOINed, WHERE SHOP.TripID = ? and the ORDER BY
// of the main window, prepared once and executed for one trip per iteration (the trips taken in turn),
// every result row read.
//
// Scale: a thousand trips of fifty entries, ten thousand products and lookups of three hundred rows;
// KORVEL_BENCH_JOIN_SCALE=10 multiplies the trips, the products and the lookups by ten (the entries
// per trip stay fifty).
//
// The engine places the WHERE condition as a filter on SHOP through its TripID index, then steps the
// fifty entries, reaching each lookup row through a filter on the lookup's primary index refolded for
// every entry; the ORDER BY is the canned result's primary index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "bench/result_rows.h"
#include "engine/cursor/core/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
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
        sqlite3_open(":memory:", &db_);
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
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
            ++rows;
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Korvel_TripList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_TripList)->Unit(benchmark::kMicrosecond);
