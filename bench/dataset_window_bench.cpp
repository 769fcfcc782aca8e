// The dataset's window of record buffers over rows held in memory (the test dataset over a vector of
// record images), with a data link of 20 rows as a grid keeps: Next over every row and MoveBy jumps
// of 1,000, each reading one integer field per row reached, beside a plain loop reading the same
// integer from the same vector. The per-row figure is the counter "per_row"; it stays flat from
// 10,000 to 100,000 rows because the window's work per step does not depend on the row count.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "vector_dataset.h"

namespace {

using platform::TDataLink;
using platform::TDataSource;
using platform::test::TVectorDataSet;

// A table of `rows` rows, open, with a 20-row link attached.
struct TFixture {
    explicit TFixture(int rows) : data({{"ID", platform::ftInteger}, {"Name", platform::ftString, 30}}) {
        for (int id = 1; id <= rows; ++id) data.AddRow({id, "Grocery item"});
        source.SetDataSet(&data);
        link.SetBufferCount(20);
        link.SetDataSource(&source);
        data.Open();
    }
    TVectorDataSet data;
    TDataSource source;
    TDataLink link;
};

void SetPerRow(benchmark::State& state, int64_t rowsPerIteration) {
    state.SetItemsProcessed(state.iterations() * rowsPerIteration);
    state.counters["per_row"] =
        benchmark::Counter(static_cast<double>(rowsPerIteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
    TFixture f(static_cast<int>(state.range(0)));
    const auto& rows = f.data.Rows();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& row : rows) {
            int32_t id;
            std::memcpy(&id, row.image.data() + 1, sizeof id);
            sum += id;
        }
        benchmark::DoNotOptimize(sum);
    }
    SetPerRow(state, state.range(0));
}

void BM_Next(benchmark::State& state) {
    TFixture f(static_cast<int>(state.range(0)));
    platform::TField& id = f.data.FieldByName("ID");
    for (auto _ : state) {
        int64_t sum = 0;
        for (f.data.First(); !f.data.Eof(); f.data.Next()) sum += id.AsInteger();
        benchmark::DoNotOptimize(sum);
    }
    SetPerRow(state, state.range(0));
}

void BM_MoveBy1000(benchmark::State& state) {
    TFixture f(static_cast<int>(state.range(0)));
    platform::TField& id = f.data.FieldByName("ID");
    for (auto _ : state) {
        int64_t sum = 0;
        f.data.First();
        while (f.data.MoveBy(1000) != 0) sum += id.AsInteger();
        benchmark::DoNotOptimize(sum);
    }
    // Every row is passed over, one jump reads one of each thousand.
    SetPerRow(state, state.range(0));
}

BENCHMARK(BM_PlainLoop)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_Next)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_MoveBy1000)->Arg(10'000)->Arg(100'000);

}  // namespace
