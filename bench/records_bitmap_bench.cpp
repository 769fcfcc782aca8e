// TRecordsBitmap over a million records, as a filtered cursor meets it:
// walking the set records one by one with FindNextSet, and CountSet. Each at
// 1%, 50% and 100% of the records set (range(0) is the percentage).

#include <benchmark/benchmark.h>

#include <random>

#include "engine/storage/values/records_bitmap.h"

namespace {

constexpr int32_t kRecords = 1'000'000;

korvel::TRecordsBitmap MakeBitmap(int percent) {
    korvel::TRecordsBitmap bitmap;
    bitmap.SetRecordCount(kRecords);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> draw(0, 99);
    for (int32_t r = 1; r <= kRecords; ++r) {
        if (draw(random) < percent) bitmap.SetRecord(r);
    }
    return bitmap;
}

void BM_FindNextSetScan(benchmark::State& state) {
    const korvel::TRecordsBitmap bitmap = MakeBitmap(static_cast<int>(state.range(0)));
    int64_t found = 0;
    for (auto _ : state) {
        int32_t r = 0;
        while (bitmap.FindNextSet(r)) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(found);
    state.counters["records"] = kRecords;
}
BENCHMARK(BM_FindNextSetScan)->Arg(1)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_CountSet(benchmark::State& state) {
    const korvel::TRecordsBitmap bitmap = MakeBitmap(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bitmap.CountSet());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_CountSet)->Arg(1)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
