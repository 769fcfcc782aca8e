// Time to prepare and answer a chain join of many small tables, beside SQLite on the same rows: tables
// C1 .. C64 of ten rows (X, Y), each joined to the next by Ci.Y = C(i+1).X, with no index. Every row of
// one table meets exactly one row of the next, so the answer is ten rows however many tables take part.
//
// Arguments: the number of tables (8, 16, 32, 64) and the order the statement lists them in: 0 as the
// chain goes (C1, C2, ... and the comparisons in the same order), 1 and 2 a comma list and comparisons
// shuffled (operands too), 3 INNER JOINs that grow the chain outwards from a table in its middle. The
// order must not decide the cost: the plan follows the comparisons, whatever order the text gives.
//
// Each iteration prepares the statement and reads every row of its answer, as the program runs a
// statement typed into it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "bench/pantry_sqlite.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

constexpr int32_t kMaxTables = 64;
constexpr int32_t kRows = 10;

std::string TableName(int32_t i) { return "C" + std::to_string(i); }

class TChainTables {
public:
    TChainTables() : world_("korvel-wide-join-bench") {
        world_.Session().SetPrivateDir(world_.Path(""));
        sqlite_ = bench_support::OpenSqliteFile(world_.Path("chain.db"));
        bench_support::ExecutePantrySqlite(sqlite_, "BEGIN");
        std::mt19937 random(20261215);
        for (int32_t t = 1; t <= kMaxTables; ++t) {
            const std::string name = TableName(t);
            TCreateTableParams params;
            params.Fields = {bench_support::Field(1, "X", kFieldTypeInteger, 0),
                             bench_support::Field(2, "Y", kFieldTypeInteger, 0)};
            TDataCursor cursor(world_.Database());
            cursor.SetTableName(name);
            cursor.Options().Exclusive = true;
            cursor.CreateTable(params);
            cursor.OpenCursor();
            bench_support::ExecutePantrySqlite(sqlite_, "CREATE TABLE " + name + " (X INTEGER, Y INTEGER)");
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(sqlite_, ("INSERT INTO " + name + " VALUES (?, ?)").c_str(), -1, &insert,
                               nullptr);
            // X is 1 .. 10; Y a permutation of 1 .. 10, so each row meets one row of the next table.
            std::vector<int32_t> next(kRows);
            std::iota(next.begin(), next.end(), 1);
            std::shuffle(next.begin(), next.end(), random);
            std::vector<uint8_t> record = cursor.CreateRecordBuffer();
            for (int32_t x = 1; x <= kRows; ++x) {
                const int32_t y = next[static_cast<size_t>(x - 1)];
                uint8_t value[4];
                cursor.InitNewRecord(record.data());
                PutI32(value, x);
                cursor.Fields().PutField(1, record.data(), false, false, value);
                PutI32(value, y);
                cursor.Fields().PutField(2, record.data(), false, false, value);
                cursor.InsertRecord(record.data());
                sqlite3_bind_int(insert, 1, x);
                sqlite3_bind_int(insert, 2, y);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite_));
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        bench_support::ExecutePantrySqlite(sqlite_, "COMMIT");
        world_.Database().CloseIdleTables();
    }
    ~TChainTables() { sqlite3_close(sqlite_); }
    TChainTables(const TChainTables&) = delete;
    TChainTables& operator=(const TChainTables&) = delete;

    TDataDirectory& Database() { return world_.Database(); }
    sqlite3* Sqlite() { return sqlite_; }

private:
    bench_support::TBenchWorld world_;
    sqlite3* sqlite_ = nullptr;
};

TChainTables& Chain() {
    static TChainTables chain;
    return chain;
}

// The chain join of n tables in the order the variant names (see the head of the file).
std::string ChainJoinText(int32_t n, int64_t variant) {
    std::string select = "SELECT ";
    for (int32_t i = 1; i <= n; ++i) select += (i > 1 ? ", " : "") + TableName(i) + ".X";
    select += " FROM ";
    auto link = [](int32_t i, bool mirrored) {
        const std::string up = TableName(i) + ".Y";
        const std::string down = TableName(i + 1) + ".X";
        return mirrored ? down + " = " + up : up + " = " + down;
    };
    if (variant == 3) {
        // From the middle outwards, a side at a time.
        std::mt19937 random(static_cast<uint32_t>(n));
        int32_t low = n / 2;
        int32_t high = low;
        std::string from = TableName(low);
        while (low > 1 || high < n) {
            const bool down = low > 1 && (high == n || random() % 2 == 0);
            if (down) {
                --low;
                from += " JOIN " + TableName(low) + " ON (" + link(low, random() % 2 == 0) + ")";
            } else {
                ++high;
                from += " JOIN " + TableName(high) + " ON (" + link(high - 1, random() % 2 == 0) + ")";
            }
        }
        return select + from;
    }
    std::vector<int32_t> tables(static_cast<size_t>(n));
    std::iota(tables.begin(), tables.end(), 1);
    std::vector<int32_t> links(static_cast<size_t>(n - 1));
    std::iota(links.begin(), links.end(), 1);
    std::mt19937 random(static_cast<uint32_t>(n * 31 + variant));
    if (variant != 0) {
        std::shuffle(tables.begin(), tables.end(), random);
        std::shuffle(links.begin(), links.end(), random);
    }
    std::string from;
    for (size_t i = 0; i < tables.size(); ++i) from += (i > 0 ? ", " : "") + TableName(tables[i]);
    std::string where;
    for (size_t i = 0; i < links.size(); ++i)
        where += (i > 0 ? " AND " : " WHERE ") + link(links[i], variant != 0 && random() % 2 == 0);
    return select + from + where;
}

void SetCounters(benchmark::State& state, int64_t rows) {
    if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("wrong row count");
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_Korvel_ChainJoin(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const std::string text = ChainJoinText(n, state.range(1));
    TDataDirectory& database = Chain().Database();
    int64_t rows = 0;
    for (auto _ : state) {
        TQueryStatement statement(database);
        statement.SetMaxRowCount(-1);
        try {
            statement.Prepare(text);
            rows += bench_support::ReadAllRows(*statement.Execute(0, nullptr, nullptr, false));
        } catch (const EKORVELEngineError& error) {
            state.SkipWithError(error.MessageText().c_str());
            return;
        }
    }
    SetCounters(state, rows);
}

void BM_SQLite_ChainJoin(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const std::string text = ChainJoinText(n, state.range(1));
    sqlite3* database = Chain().Sqlite();
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(database));
        rows += bench_support::StepAllRows(statement);
        sqlite3_finalize(statement);
    }
    SetCounters(state, rows);
}

void ChainArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"tables", "order"});
    for (int64_t n : {8, 16, 32, 64}) {
        for (int64_t variant = 0; variant <= 3; ++variant) benchmark->Args({n, variant});
    }
}

}  // namespace

BENCHMARK(BM_Korvel_ChainJoin)->Apply(ChainArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ChainJoin)->Apply(ChainArguments)->Unit(benchmark::kMillisecond);
