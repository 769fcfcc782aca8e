// The data grid over many records, offscreen: the time to the first paint of
// a new grid, and the time per page when scrolling from the first row to the
// last with a paint of every page, beside the time the dataset alone takes
// to open and be read through once. Run with 2,000 and 20,000 records: for a
// sequenced dataset the first paint and the time per page must not grow
// with the record count.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include "app/widgets/data_grid.h"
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

BENCHMARK(BM_DataSetOpenAndReadAll)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridFirstPaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScrollPerPage)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
