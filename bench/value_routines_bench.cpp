// The value routines the evaluator calls once per row and function: LIKE on short texts (bytes and a
// locale), currency rounding and truncation, float rounding, and the date encode and decode with the
// ISO calendar values that EXTRACT asks for. Each loop works on a small table of varied inputs so that
// branch prediction does not see one value only.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/values/date_routines.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"

namespace {

struct TLikeCase {
    const char* text;
    const char* pattern;
};

// Product names and codes against the kinds of patterns a grocery list filter uses.
constexpr std::array<TLikeCase, 8> kLikeCases = {{
    {"Whole milk 1L", "%milk%"},
    {"Semi-skimmed milk 2L", "Semi%"},
    {"Granny Smith apples", "%apples"},
    {"Sourdough loaf", "%milk%"},
    {"SKU-004711", "SKU-____11"},
    {"SKU-004712", "SKU-____11"},
    {"Cr\xE8me fra\xEE"
     "che 200g",
     "Cr_me%"},
    {"Basmati rice 1kg", "%ice _kg"},
}};

void BM_MatchLikePattern(benchmark::State& state) {
    const auto locale = static_cast<uint32_t>(state.range(0));
    size_t i = 0;
    int64_t matches = 0;
    for (auto _ : state) {
        const TLikeCase& c = kLikeCases[i++ % kLikeCases.size()];
        matches += korvel::MatchLikePattern(locale, c.text, c.pattern, 0);
    }
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(state.iterations());
}
// Locale 0 compares bytes; 0x0409 (English, United States) goes to the collator for every pair of
// characters that differ.
BENCHMARK(BM_MatchLikePattern)->Arg(0)->Arg(0x0409);

constexpr std::array<korvel::TCurrency, 8> kAmounts = {
    12345, -23450, 9'999'995'000, 5000, -1, 123'456'789'012, 25000, -987'654'321,
};

void BM_RoundCurrency(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            korvel::RoundCurrency(static_cast<uint8_t>(i % 5), kAmounts[i % kAmounts.size()]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundCurrency);

void BM_TruncCurrency(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            korvel::TruncCurrency(static_cast<uint8_t>(i % 5), kAmounts[i % kAmounts.size()]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TruncCurrency);

constexpr std::array<double, 8> kFloats = {2.345, -2.5, 1.005, 123456.785, 0.125, -0.0001, 1e10, 3.14159};

void BM_RoundFloat(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            korvel::RoundFloat(static_cast<uint8_t>(i % 5), kFloats[i % kFloats.size()]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundFloat);

void BM_EncodeDate(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvel::EncodeDate(1990 + i % 50, 1 + i % 12, 1 + i % 28));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeDate);

void BM_DecodeDate(benchmark::State& state) {
    int32_t date = korvel::kDayNumber20000101;
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvel::DecodeDate(date));
        date = date < korvel::kDayNumber20000101 + 20000 ? date + 37 : korvel::kDayNumber20000101;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeDate);

void BM_IsoCalendar(benchmark::State& state) {
    int32_t date = korvel::kDayNumber20000101;
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvel::IsoDayOfWeek(date));
        benchmark::DoNotOptimize(korvel::DayInYear(date));
        benchmark::DoNotOptimize(korvel::WeekOfYear(date));
        date = date < korvel::kDayNumber20000101 + 20000 ? date + 37 : korvel::kDayNumber20000101;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsoCalendar);

}  // namespace
