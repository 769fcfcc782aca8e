// Canonical text conversion per value, as CAST, SQL rendering, descriptor texts and import and export
// do it once per value: floats, currency (the form of BCD values), dates and timestamps, each way. The
// C library's snprintf("%.15g") and strtod on the same floats run in the same binary as the yardstick.
// Each loop cycles through a small table of varied values so that branch prediction does not see one
// value only; items per second are values converted.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_text.h"

namespace {

using namespace korvel;

// Prices, quantities, weights and a few extremes.
constexpr std::array<double, 8> kFloats = {2.49, -0.75, 1234.5678, 0.1, 3.0, 1.5e-7, 123456789.125, 1e20};
constexpr std::array<TCurrency, 8> kAmounts = {24900, -7500, 12'345'678,        1000,
                                               30000, 1,     1'234'567'891'250, -5};

template <size_t N>
std::array<std::string, N> Texts(const std::array<double, N>& values) {
    std::array<std::string, N> texts;
    for (size_t i = 0; i < N; ++i) texts[i] = FloatToSQLText(values[i]);
    return texts;
}

std::array<int32_t, 8> Dates() {
    return {EncodeDate(2024, 3, 5),   EncodeDate(1999, 12, 31), EncodeDate(2031, 7, 14),
            EncodeDate(1850, 6, 1),   EncodeDate(2000, 2, 29),  EncodeDate(1, 1, 1),
            EncodeDate(9999, 12, 31), EncodeDate(2010, 10, 10)};
}

std::array<double, 8> Stamps() {
    const auto dates = Dates();
    std::array<double, 8> stamps{};
    for (size_t i = 0; i < stamps.size(); ++i) {
        stamps[i] =
            MakeTimestamp(dates[i], EncodeTime(static_cast<int>(i * 3), static_cast<int>(i * 7),
                                               static_cast<int>(i % 2 * 15), static_cast<int>(i * 50)));
    }
    return stamps;
}

void BM_FloatToSQLText(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(FloatToSQLText(kFloats[i++ % kFloats.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatToSQLText);

void BM_SnprintfG15(benchmark::State& state) {
    size_t i = 0;
    char text[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.15g", kFloats[i++ % kFloats.size()]));
        benchmark::DoNotOptimize(std::string(text));  // the same allocation as the string our writer returns
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfG15);

void BM_SQLTextToFloat(benchmark::State& state) {
    const auto texts = Texts(kFloats);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SQLTextToFloat(texts[i++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLTextToFloat);

void BM_Strtod(benchmark::State& state) {
    const auto texts = Texts(kFloats);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::strtod(texts[i++ % texts.size()].c_str(), nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Strtod);

void BM_CurrencyToSQLText(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(CurrencyToSQLText(kAmounts[i++ % kAmounts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurrencyToSQLText);

void BM_SQLTextToCurrency(benchmark::State& state) {
    std::array<std::string, kAmounts.size()> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = CurrencyToSQLText(kAmounts[i]);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SQLTextToCurrency(texts[i++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLTextToCurrency);

// A BCD value both ways: the bytes through the currency form to text, and back at scale 2.
void BM_BcdTextRoundTrip(benchmark::State& state) {
    std::array<TBcd, kAmounts.size()> values;
    for (size_t i = 0; i < values.size(); ++i) CurrencyToBcd(4, values[i], kAmounts[i]);
    size_t i = 0;
    TBcd result;
    for (auto _ : state) {
        const std::string text = CurrencyToSQLText(BcdToCurrency(values[i++ % values.size()]));
        CurrencyToBcd(2, result, SQLTextToCurrency(text));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BcdTextRoundTrip);

void BM_DateToSQLText(benchmark::State& state) {
    const auto dates = Dates();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DateToSQLText(dates[i++ % dates.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateToSQLText);

void BM_SQLTextToDate(benchmark::State& state) {
    std::array<std::string, 8> texts;
    const auto dates = Dates();
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = DateToSQLText(dates[i]);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SQLTextToDate(texts[i++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLTextToDate);

void BM_TimeStampToSQLText(benchmark::State& state) {
    const auto stamps = Stamps();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(TimeStampToSQLText(1, stamps[i++ % stamps.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeStampToSQLText);

void BM_SQLTextToTimeStamp(benchmark::State& state) {
    std::array<std::string, 8> texts;
    const auto stamps = Stamps();
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = TimeStampToSQLText(i % 2, stamps[i]);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SQLTextToTimeStamp(texts[i++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLTextToTimeStamp);

}  // namespace
