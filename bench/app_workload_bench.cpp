// The shopping application's own workload, ours beside SQLite in one run, over the application's tables
// (TRIP, SHOP and the seven lookup tables) at two scales, the benchmark argument:
//   1:  10,000 products, lookup tables of 20 to 500 rows, 200 trips of 100 entries (20,000 SHOP rows);
//   10: ten times every count but the entries per trip (200,000 SHOP rows).
// Workloads, each iteration one statement executed with its parameters (the iteration counts are the
// workload sizes; KORVEL_BENCH_REPEAT multiplies them, which the system-call script uses):
//   TripList     the main window's list query for one trip (7 LEFT OUTER JOINs, 10-column ORDER BY), 200;
//   KeyedLookup  SELECT * FROM SHOP WHERE ShopID = ?, 2,000;
//   RangeScan    SELECT * FROM SHOP WHERE ShopID >= ? AND ShopID < ?, 500 rows each, 200;
//   TripByPrice  SELECT * FROM SHOP WHERE TripID = ? ORDER BY Price, 200;
//   InsertSelect INSERT INTO SHOP2 SELECT * FROM SHOP (SHOP2 emptied again outside the timing), 3;
//   UpdateFlush  UPDATE SHOP SET Price = ? WHERE ShopID = ? COMMIT FLUSH, beside synchronous=FULL, 1,000;
//   Update       the same without FLUSH, beside synchronous=OFF, 1,000.
// Every result row is read on both sides. SQLite keeps its database in a file in the same folder as our
// tables, with its rollback journal; our database is opened with tables not kept open between
// statements, as the program opens it. Each pair of benchmarks checks that both sides saw the same
// number of rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_world.h"
#include "bench/pantry_scales.h"
#include "bench/pantry_sqlite.h"
#include "bench/result_rows.h"
#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/pantry_tables.h"

namespace {

using namespace korvel;
using testing_support::PantryKey;

constexpr int32_t kRangeRows = 500;

int64_t Repeat() { return static_cast<int64_t>(bench_support::EnvCount("KORVEL_BENCH_REPEAT", 1)); }

// Both sides' tables at one scale, with the same rows; SHOP2 is an empty copy of SHOP's definition.
class TPantryPair {
public:
    explicit TPantryPair(int32_t scale)
        : world_("korvel-app-bench"), sizes_(bench_support::PantrySizesAt(scale)) {
        world_.Session().SetPrivateDir(world_.Path(""));
        {
            const auto rows = testing_support::MakePantryRows(sizes_, 20260101);
            testing_support::CreatePantryTables(world_.Database(), rows);
            if (sqlite3_open(world_.Path("pantry.db").c_str(), &sqlite_) != SQLITE_OK)
                throw std::runtime_error("sqlite3_open failed");
            bench_support::CreateSqlitePantryTables(sqlite_, rows);
        }
        const testing_support::TPantryTable& shop = testing_support::PantryTables()[1];
        testing_support::CreatePantryTable(world_.Database(), shop, "SHOP2", {});
        bench_support::CreateSqlitePantryTable(sqlite_, shop, "SHOP2", {});
    }
    ~TPantryPair() { sqlite3_close(sqlite_); }
    TPantryPair(const TPantryPair&) = delete;
    TPantryPair& operator=(const TPantryPair&) = delete;

    TDataDirectory& Database() { return world_.Database(); }
    sqlite3* Sqlite() { return sqlite_; }
    int32_t Trips() const { return sizes_.trips; }
    int32_t Entries() const { return sizes_.trips * sizes_.entriesPerTrip; }

private:
    bench_support::TBenchWorld world_;
    testing_support::TPantrySizes sizes_;
    sqlite3* sqlite_ = nullptr;
};

TPantryPair& PairAt(int32_t scale) {
    static std::map<int32_t, std::unique_ptr<TPantryPair>> pairs;
    std::unique_ptr<TPantryPair>& pair = pairs[scale];
    if (pair == nullptr) pair = std::make_unique<TPantryPair>(scale);
    return *pair;
}

// One parameter of a statement: a text or a float.
struct TValue {
    bool text;
    std::string string;
    double number = 0;
};
TValue Text(std::string value) { return {true, std::move(value)}; }
TValue Number(double value) { return {false, {}, value}; }

// The parameters as the statement handle takes them: one descriptor per value with its offset in one
// buffer, where a present byte precedes the value.
class TKorvelParams {
public:
    explicit TKorvelParams(const std::vector<TValue>& values) {
        for (const TValue& value : values) {
            TFieldDescriptorBlock descriptor;
            const size_t offset = buffer_.size();
            descriptor.SetOffset(static_cast<uint16_t>(offset));
            if (value.text) {
                descriptor.SetType(kFieldTypeString);
                descriptor.SetPhysicalSize(static_cast<uint16_t>(value.string.size() + 1));
                buffer_.resize(offset + value.string.size() + 2, 0);
                std::copy(value.string.begin(), value.string.end(), buffer_.begin() + offset + 1);
            } else {
                descriptor.SetType(kFieldTypeFloat);
                descriptor.SetPhysicalSize(8);
                buffer_.resize(offset + 9, 0);
                PutF64(buffer_.data() + offset + 1, value.number);
            }
            buffer_[offset] = 1;
            descriptors_.push_back(descriptor);
        }
    }
    uint16_t Count() const { return static_cast<uint16_t>(descriptors_.size()); }
    const TFieldDescriptorBlock* Descriptors() const { return descriptors_.data(); }
    const uint8_t* Buffer() const { return buffer_.data(); }

private:
    std::vector<TFieldDescriptorBlock> descriptors_;
    std::vector<uint8_t> buffer_;
};

void BindSqlite(sqlite3_stmt* statement, const std::vector<TValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        const int position = static_cast<int>(i + 1);
        if (values[i].text) {
            sqlite3_bind_text(statement, position, values[i].string.c_str(), -1, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_double(statement, position, values[i].number);
        }
    }
}

// The parameters of a workload's n-th statement at a scale.
using TParametersOf = std::vector<TValue> (*)(TPantryPair& pair, int64_t n);

struct TWorkload {
    const char* sql;        // ours
    const char* sqliteSql;  // SQLite's text where it differs, else nullptr
    const char* sqlitePragma;
    int64_t iterations;
    TParametersOf parameters;
    bool emptiesShop2;
};

// Rows seen per workload and scale by the side that ran first, for the other side to compare.
std::map<std::pair<std::string, int64_t>, int64_t>& RowsSeen() {
    static std::map<std::pair<std::string, int64_t>, int64_t> rows;
    return rows;
}

void Report(benchmark::State& state, const std::string& workload, int64_t rows) {
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    const auto key = std::make_pair(workload, state.range(0));
    const auto found = RowsSeen().find(key);
    if (found == RowsSeen().end()) {
        RowsSeen()[key] = rows;
    } else if (found->second != rows) {
        state.SkipWithError("the two sides saw different numbers of rows");
    }
}

// The number of the next statement of a benchmark, carried on from one repetition to the next: a
// repetition that set the same values again would change nothing, and SQLite then writes and syncs
// nothing at all.
int64_t& NextStatement(const benchmark::State& state, const std::string& name) {
    static std::map<std::pair<std::string, int64_t>, int64_t> next;
    return next[{name, state.range(0)}];
}

void RunKorvel(benchmark::State& state, const std::string& name, const TWorkload& workload) {
    TPantryPair& pair = PairAt(static_cast<int32_t>(state.range(0)));
    TQueryStatement statement(pair.Database());
    statement.SetMaxRowCount(-1);
    statement.Prepare(workload.sql);
    TQueryStatement empty(pair.Database());
    empty.Prepare("DELETE FROM SHOP2");
    int64_t& n = NextStatement(state, "Korvel_" + name);
    int64_t rows = 0;
    for (auto _ : state) {
        const TKorvelParams params(workload.parameters(pair, n++));
        TDataCursor* result = statement.Execute(params.Count(), params.Descriptors(), params.Buffer(), false);
        rows += result != nullptr ? bench_support::ReadAllRows(*result) : statement.RowsAffected();
        if (workload.emptiesShop2) {
            state.PauseTiming();
            empty.Execute(0, nullptr, nullptr, false);
            state.ResumeTiming();
        }
    }
    Report(state, name, rows);
}

void RunSqlite(benchmark::State& state, const std::string& name, const TWorkload& workload) {
    TPantryPair& pair = PairAt(static_cast<int32_t>(state.range(0)));
    sqlite3* db = pair.Sqlite();
    bench_support::ExecutePantrySqlite(
        db, workload.sqlitePragma != nullptr ? workload.sqlitePragma : "PRAGMA synchronous=FULL");
    sqlite3_stmt* statement = nullptr;
    const char* sql = workload.sqliteSql != nullptr ? workload.sqliteSql : workload.sql;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    int64_t& n = NextStatement(state, "SQLite_" + name);
    int64_t rows = 0;
    for (auto _ : state) {
        BindSqlite(statement, workload.parameters(pair, n++));
        rows += bench_support::ReadSqliteRows(statement);
        sqlite3_reset(statement);
        if (sqlite3_column_count(statement) == 0) rows += sqlite3_changes(db);
        if (workload.emptiesShop2) {
            state.PauseTiming();
            bench_support::ExecutePantrySqlite(db, "DELETE FROM SHOP2");
            state.ResumeTiming();
        }
    }
    sqlite3_finalize(statement);
    Report(state, name, rows);
}

// The n-th of count items spread evenly over total, from 1.
int32_t Spread(int64_t n, int64_t count, int64_t total) {
    return static_cast<int32_t>((n % count) * total / count + 1);
}

std::vector<TValue> TripOf(TPantryPair& pair, int64_t n) {
    return {Text(PantryKey('T', Spread(n, 200, pair.Trips())))};
}

std::vector<TValue> EntryOf(TPantryPair& pair, int64_t n) {
    // A stride prime to the entry count visits the entries in a scattered order.
    return {Text(PantryKey('E', static_cast<int32_t>(n * 7919 % pair.Entries() + 1)))};
}

std::vector<TValue> RangeOf(TPantryPair& pair, int64_t n) {
    const int32_t first = Spread(n, 200, pair.Entries() - kRangeRows);
    return {Text(PantryKey('E', first)), Text(PantryKey('E', first + kRangeRows))};
}

std::vector<TValue> NoParameters(TPantryPair&, int64_t) { return {}; }

std::vector<TValue> PriceOfEntry(TPantryPair& pair, int64_t n) {
    return {Number(static_cast<double>(n % 2000) * 0.01 + 0.01), EntryOf(pair, n)[0]};
}

const std::vector<std::pair<std::string, TWorkload>>& Workloads() {
    static const std::vector<std::pair<std::string, TWorkload>> workloads = {
        {"TripList", {testing_support::kTripListQuery, nullptr, nullptr, 200, TripOf, false}},
        {"KeyedLookup", {"SELECT * FROM SHOP WHERE ShopID = ?", nullptr, nullptr, 2000, EntryOf, false}},
        {"RangeScan",
         {"SELECT * FROM SHOP WHERE ShopID >= ? AND ShopID < ?", nullptr, nullptr, 200, RangeOf, false}},
        {"TripByPrice",
         {"SELECT * FROM SHOP WHERE TripID = ? ORDER BY Price", nullptr, nullptr, 200, TripOf, false}},
        {"InsertSelect",
         {"INSERT INTO SHOP2 SELECT * FROM SHOP", nullptr, "PRAGMA synchronous=OFF", 3, NoParameters, true}},
        {"UpdateFlush",
         {"UPDATE SHOP SET Price = ? WHERE ShopID = ? COMMIT FLUSH",
          "UPDATE SHOP SET Price = ? WHERE ShopID = ?", "PRAGMA synchronous=FULL", 1000, PriceOfEntry,
          false}},
        {"Update",
         {"UPDATE SHOP SET Price = ? WHERE ShopID = ?", nullptr, "PRAGMA synchronous=OFF", 1000, PriceOfEntry,
          false}},
    };
    return workloads;
}

// Registers each workload ours then SQLite's, each at both scales, in the workloads' order.
const bool kRegistered = [] {
    for (const auto& [name, workload] : Workloads()) {
        for (const bool korvel : {true, false}) {
            const std::string title = std::string(korvel ? "Korvel_" : "SQLite_") + name;
            auto* bench = benchmark::RegisterBenchmark(
                title.c_str(), [korvel, name = name, workload = workload](benchmark::State& state) {
                    if (korvel) {
                        RunKorvel(state, name, workload);
                    } else {
                        RunSqlite(state, name, workload);
                    }
                });
            bench->Arg(1)->Arg(10)->Iterations(workload.iterations * Repeat())->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
