// Next over 100,000 records through the engine datasets, beside the same walk through the cursor
// directly and beside SQLite stepping the same rows: a table component on a table, and a dataset
// over the canned result of SELECT * on that table beside a walk of the result cursor. Each walk
// reads the integer ID of every record. The dataset's own cost is the ratio of its walk to the
// cursor's (counter "per_row" of each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/component_world.h"
#include "bench/sqlite_file.h"
#include "engine/components/table/korvel_table.h"
#include "engine/sql/statement/query_statement.h"
#include "tests/tools/items_table.h"

namespace {

using namespace korvel;
using namespace korvel::components;

constexpr int kRows = 100000;

// A dataset over the canned result of one SELECT; the statement goes with the dataset's last use flag.
class TResultDataSet : public TKORVELDBDataSet {
public:
    explicit TResultDataSet(std::string sql) : sql_(std::move(sql)) {}
    ~TResultDataSet() override { Close(); }
    bool SetDatabaseUseFlag(int flag, bool value) override {
        if (!value && UseFlags() == (1u << flag)) statement_.reset();
        return TKORVELDBDataSet::SetDatabaseUseFlag(flag, value);
    }

protected:
    TDataCursor* CreateCursor() override {
        statement_ = std::make_unique<TQueryStatement>(*Database()->CoreDirectory());
        statement_->SetMaxRowCount(1 << 30);
        statement_->Prepare(sql_);
        return statement_->Execute(0, nullptr, nullptr, false);
    }

private:
    std::string sql_;
    std::unique_ptr<TQueryStatement> statement_;
};

// The components, the database "Pantry" on a fresh folder with the items table, and the same rows in
// an in-memory SQLite database.
class TWorld {
public:
    TWorld() : components_("dataset-bench") {
        testing_support::CreateItems(components_.Directory(), "Items", kRows);

        sqlite3_open(":memory:", &sqlite_);
        bench_support::ExecuteSqlite(sqlite_,
                                     "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER)");
        bench_support::ExecuteSqlite(sqlite_, "BEGIN");
        bench_support::InsertSqliteRows(sqlite_, "INSERT INTO Items VALUES (?, ?, ?)", kRows,
                                        [](sqlite3_stmt* insert, int k) {
                                            const std::string name = testing_support::ItemName(k);
                                            sqlite3_bind_int(insert, 1, k);
                                            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                                            sqlite3_bind_int(insert, 3, k % 50);
                                        });
        bench_support::ExecuteSqlite(sqlite_, "COMMIT");
    }
    ~TWorld() { sqlite3_close(sqlite_); }
    TDataDirectory& Directory() { return components_.Directory(); }
    sqlite3* Sqlite() { return sqlite_; }

private:
    bench_support::TComponentWorld components_;
    sqlite3* sqlite_ = nullptr;
};

TWorld& World() {
    static TWorld world;
    return world;
}

void SetPerRow(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["per_row"] = benchmark::Counter(
        kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every record through GetNextRecord, reading ID from the record image.
int64_t WalkCursor(TDataCursor& cursor) {
    std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
    int64_t sum = 0;
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
        bool isNull = true;
        int32_t id = 0;
        cursor.Fields().GetField(1, buffer.data(), isNull, &id);
        sum += id;
    }
    return sum;
}

int64_t WalkDataSet(platform::TDataSet& dataSet) {
    platform::TField& id = dataSet.FieldByName("ID");
    int64_t sum = 0;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) sum += id.AsInteger();
    return sum;
}

void BM_TableCursorWalk(benchmark::State& state) {
    TDataCursor cursor(World().Directory());
    cursor.SetTableName("Items");
    cursor.OpenCursor();
    for (auto _ : state) benchmark::DoNotOptimize(WalkCursor(cursor));
    cursor.CloseCursor(false);
    SetPerRow(state);
}

void BM_TableDataSetNext(benchmark::State& state) {
    World();
    TKORVELTable items;
    bench_support::TComponentWorld::Bind(items, "Items");
    items.Open();
    for (auto _ : state) benchmark::DoNotOptimize(WalkDataSet(items));
    SetPerRow(state);
}

void BM_ResultCursorWalk(benchmark::State& state) {
    TQueryStatement statement(World().Directory());
    statement.SetMaxRowCount(1 << 30);
    statement.Prepare("SELECT * FROM Items");
    TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
    for (auto _ : state) benchmark::DoNotOptimize(WalkCursor(*result));
    SetPerRow(state);
}

void BM_ResultDataSetNext(benchmark::State& state) {
    World();
    TResultDataSet result("SELECT * FROM Items");
    result.SetDatabaseName("Pantry");
    result.Open();
    for (auto _ : state) benchmark::DoNotOptimize(WalkDataSet(result));
    SetPerRow(state);
}

void BM_SqliteStep(benchmark::State& state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(World().Sqlite(), "SELECT ID FROM Items", -1, &select, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    SetPerRow(state);
}

BENCHMARK(BM_TableCursorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableDataSetNext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultCursorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultDataSetNext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteStep)->Unit(benchmark::kMillisecond);

}  // namespace
