// The value routines the evaluator calls once per row and function: LIKE on short texts (bytes and a
// locale), locale text comparison of pairs that seldom meet twice (as sorts and index keys compare),
// currency rounding and truncation, float rounding, and the date encode and decode with the
// ISO calendar values that EXTRACT asks for. Each loop works on a small table of varied inputs so that
// branch prediction does not see one value only.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/values/date_routines.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/string_routines.h"
#include "platform/locale/windows_locale.h"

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

// Pairs of distinct texts of the given length on English (United States), case ignored, each pair met
// once in a thousand: the comparison sorts and index keys make, and (second argument 1) the one kept
// for names met again, whose look among the last answers misses here.
void BM_CompareLocaleText(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    const bool recurring = state.range(1) != 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 1024; ++i) {
        std::string text(length, 'a');
        for (size_t at = 0, n = static_cast<size_t>(i) * 2654435761u; at < length; ++at, n /= 7)
            text[length - 1 - at] = static_cast<char>('a' + (n + at) % 26);
        texts.push_back(std::move(text));
    }
    size_t i = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        const std::string& a = texts[i % texts.size()];
        const std::string& b = texts[(i * 7 + 3) % texts.size()];
        sum += recurring ? platform::CompareRecurringStringOnLocale(0x0409, a, b, true)
                         : platform::CompareStringOnLocale(0x0409, a, b, true);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareLocaleText)->Args({20, 0})->Args({20, 1})->Args({60, 0})->Args({60, 1});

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
