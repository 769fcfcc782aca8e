// Next over 100,000 records through the engine datasets, beside the same walk through the cursor
// directly and beside SQLite stepping the same rows: a table component on a table, and a dataset
// over the canned result of SELECT * on that table beside a walk of the result cursor. Each walk
// reads the integer ID of every record. The dataset's own cost is the ratio of its walk to the
// cursor's (counter "per_row" of each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_database.h"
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
    TWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dataset-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        InitializeComponents();
        pantry_ = std::make_unique<TKORVELDatabase>();
        pantry_->SetDatabaseName("Pantry");
        pantry_->SetDirectory(folder_);
        pantry_->Open();
        testing_support::CreateItems(*pantry_->CoreDirectory(), "Items", kRows);

        sqlite3_open(":memory:", &sqlite_);
        Execute("CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER)");
        Execute("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(sqlite_, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int k = 1; k <= kRows; ++k) {
            const std::string name = testing_support::ItemName(k);
            sqlite3_bind_int(insert, 1, k);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, k % 50);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Execute("COMMIT");
    }
    ~TWorld() {
        sqlite3_close(sqlite_);
        pantry_.reset();
        FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TDataDirectory& Directory() { return *pantry_->CoreDirectory(); }
    sqlite3* Sqlite() { return sqlite_; }

private:
    void Execute(const char* sql) {
        if (sqlite3_exec(sqlite_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(sqlite_));
    }
    std::string folder_;
    std::unique_ptr<TKORVELDatabase> pantry_;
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
    cursor.GotoFirst();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        bool isNull = true;
        int32_t id = 0;
        cursor.GetField(1, buffer.data(), isNull, &id);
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
    items.SetDatabaseName("Pantry");
    items.SetTableName("Items");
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
