// The data grid over many records, offscreen: the time to the first paint of
// a new grid, and the time per page when scrolling from the first row to the
// last with a paint of every page, beside the time the dataset alone takes
// to open and be read through once. Two datasets: rows in memory, and a query
// component over an engine table ("SELECT * FROM" it, a canned result). Run
// with 2,000 and 20,000 records: for a sequenced dataset the first paint and
// the time per page must not grow with the record count.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/widgets/data_grid.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "shop_rows.h"

namespace {

using namespace platform;
using marketly::TDataGrid;

void BM_DataSetOpenAndReadAll(benchmark::State& state) {
    auto data = marketly::test::MakeLongShopList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        data->Open();
        size_t bytes = 0;
        for (; !data->Eof(); data->Next()) {
            for (const auto& field : data->Fields()) bytes += field->DisplayText().size();
        }
        benchmark::DoNotOptimize(bytes);
        data->Close();
    }
}

void BM_GridFirstPaint(benchmark::State& state) {
    auto data = marketly::test::MakeLongShopList(static_cast<int>(state.range(0)));
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    for (auto _ : state) {
        TDataGrid grid(&source);
        grid.resize(800, 600);
        benchmark::DoNotOptimize(grid.grab());
    }
}

void BM_GridScrollPerPage(benchmark::State& state) {
    auto data = marketly::test::MakeLongShopList(static_cast<int>(state.range(0)));
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    int64_t pages = 0;
    for (auto _ : state) {
        // A new grid each time, so that every page is read from the dataset once.
        state.PauseTiming();
        auto grid = std::make_unique<TDataGrid>(&source);
        grid->resize(800, 600);
        grid->grab();
        state.ResumeTiming();
        QScrollBar* bar = grid->verticalScrollBar();
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            benchmark::DoNotOptimize(grid->grab());
            ++pages;
            if (value >= bar->maximum()) break;
        }
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(pages);
    state.counters["pages"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
}

// ---- The same over the engine: a table of entries per size in the database "Pantry"

class TEnginePantry {
public:
    TEnginePantry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-grid-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        korvel::components::InitializeComponents();
        database_ = std::make_unique<korvel::components::TKORVELDatabase>();
        database_->SetDatabaseName("Pantry");
        database_->SetDirectory(folder_);
        database_->Open();
    }
    ~TEnginePantry() {
        database_.reset();
        korvel::components::FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // The name of a table of count entries, made on first use.
    std::string Table(int count) {
        const std::string name = "SHOP" + std::to_string(count);
        if (made_.emplace(count, true).second) {
            database_->RunSQL("CREATE TABLE " + name +
                              " (ShopID VARCHAR(8), Store VARCHAR(30), Product VARCHAR(30), Price MONEY, "
                              "Quantity INTEGER, PRIMARY KEY (ShopID))");
            korvel::components::TKORVELTable table;
            table.SetDatabaseName("Pantry");
            table.SetTableName(name);
            table.Open();
            char key[16];
            for (int i = 1; i <= count; ++i) {
                std::snprintf(key, sizeof key, "K%07d", i);
                table.AppendRecord({key, "Store " + std::to_string(i % 17), "Item " + std::to_string(i),
                                    Variant(1.25 + i % 50), Variant(i % 9 + 1)});
            }
        }
        return name;
    }

private:
    std::string folder_;
    std::unique_ptr<korvel::components::TKORVELDatabase> database_;
    std::map<int, bool> made_;
};

// Made on first use and freed by main before the program's globals go.
std::unique_ptr<TEnginePantry> enginePantry;

TEnginePantry& EnginePantry() {
    if (!enginePantry) enginePantry = std::make_unique<TEnginePantry>();
    return *enginePantry;
}

std::unique_ptr<korvel::components::TKORVELQuery> EntryQuery(int count) {
    auto query = std::make_unique<korvel::components::TKORVELQuery>();
    query->SetDatabaseName("Pantry");
    query->SetSQL("SELECT * FROM " + EnginePantry().Table(count));
    return query;
}

void BM_QueryOpenAndReadAll(benchmark::State& state) {
    auto query = EntryQuery(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        query->Open();
        size_t bytes = 0;
        for (; !query->Eof(); query->Next()) {
            for (const auto& field : query->Fields()) bytes += field->DisplayText().size();
        }
        benchmark::DoNotOptimize(bytes);
        query->Close();
    }
}

void BM_QueryGridFirstPaint(benchmark::State& state) {
    auto query = EntryQuery(static_cast<int>(state.range(0)));
    TDataSource source;
    source.SetDataSet(query.get());
    query->Open();
    for (auto _ : state) {
        TDataGrid grid(&source);
        grid.resize(800, 600);
        benchmark::DoNotOptimize(grid.grab());
    }
}

void BM_QueryGridScrollPerPage(benchmark::State& state) {
    auto query = EntryQuery(static_cast<int>(state.range(0)));
    TDataSource source;
    source.SetDataSet(query.get());
    query->Open();
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto grid = std::make_unique<TDataGrid>(&source);
        grid->resize(800, 600);
        grid->grab();
        state.ResumeTiming();
        QScrollBar* bar = grid->verticalScrollBar();
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            benchmark::DoNotOptimize(grid->grab());
            ++pages;
            if (value >= bar->maximum()) break;
        }
        state.PauseTiming();
        grid.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(pages);
    state.counters["pages"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DataSetOpenAndReadAll)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridFirstPaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScrollPerPage)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QueryOpenAndReadAll)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryGridFirstPaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryGridScrollPerPage)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    enginePantry.reset();
    return 0;
}
