// EncodeKeyValue, called once per key field of every key built: integer, float, BCD and a
// 40-character string key (case-sensitive and case-insensitive on locale 0x0409). Each run cycles
// through 1,024 record values so that no value is encoded from a warm constant.

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/key_encoding.h"

namespace {

// Times the encoding of single field values into index key bytes. Each benchmark describes a field
// with Field and hands it to EncodeLoop, which has MakeValues prepare the record values before
// timing starts and then encodes them in turn into one reused buffer.
constexpr size_t kValues = 1024;

// Type and size must be set before ComputeFieldPhysicalSize, which works from them.
korvel::TFieldDescriptor Field(uint8_t type, uint16_t size = 0) {
    korvel::TFieldDescriptor field;
    field.type = type;
    field.size = size;
    korvel::ComputeFieldPhysicalSize(field);
    return field;
}

// Writes the low width bytes, lowest first, whatever the byte order of the machine: 0x01020304
// with width 4 gives 04 03 02 01.
std::vector<uint8_t> LittleEndian(uint64_t bits, size_t width) {
    std::vector<uint8_t> bytes(width);
    for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

// kValues record values of the field's type.
std::vector<std::vector<uint8_t>> MakeValues(uint8_t type) {
    // The fixed seed gives both string benchmarks the same texts, so their difference comes from
    // the case flag alone.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> real(-1e9, 1e9);
    std::vector<std::vector<uint8_t>> values;
    for (size_t i = 0; i < kValues; ++i) {
        switch (type) {
            case korvel::kFieldTypeInteger:
                // Keeping the low 32 of 64 random bits covers negative integers as well.
                values.push_back(LittleEndian(random(), 4));
                break;
            case korvel::kFieldTypeFloat:
                values.push_back(LittleEndian(std::bit_cast<uint64_t>(real(random)), 8));
                break;
            case korvel::kFieldTypeBcd: {
                korvel::TBcd bcd;
                // The amounts run from 0 to 9,999,999,999,999, so negative BCD values are not
                // measured.
                korvel::CurrencyToBcd(2, bcd, static_cast<korvel::TCurrency>(random() % 10'000'000'000'000));
                values.emplace_back(bcd.bytes.begin(), bcd.bytes.end());
                break;
            }
            default: {  // 40 mixed-case letters and their terminator
                std::vector<uint8_t> text(41, 0);
                for (size_t c = 0; c < 40; ++c)
                    text[c] = static_cast<uint8_t>((random() % 2 ? 'a' : 'A') + random() % 26);
                values.push_back(text);
                break;
            }
        }
    }
    return values;
}

void EncodeLoop(benchmark::State& state, const korvel::TFieldDescriptor& field, bool caseInsensitive) {
    const auto values = MakeValues(field.type);
    // Must hold the longest key encoded here, that of the 40-character string; a longer string
    // field needs a larger buffer.
    std::array<uint8_t, 64> segment{};
    size_t next = 0;
    for (auto _ : state) {
        korvel::EncodeKeyValue(field, values[next], segment, 0x0409, caseInsensitive);
        benchmark::DoNotOptimize(segment.data());
        // Together with DoNotOptimize this makes the compiler treat the buffer as read, so the
        // writes of an iteration are not dropped when the next one overwrites them.
        benchmark::ClobberMemory();
        next = (next + 1) % kValues;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeIntegerKey(benchmark::State& state) {
    EncodeLoop(state, Field(korvel::kFieldTypeInteger), false);
}
BENCHMARK(BM_EncodeIntegerKey);

void BM_EncodeFloatKey(benchmark::State& state) { EncodeLoop(state, Field(korvel::kFieldTypeFloat), false); }
BENCHMARK(BM_EncodeFloatKey);

void BM_EncodeBcdKey(benchmark::State& state) { EncodeLoop(state, Field(korvel::kFieldTypeBcd), false); }
BENCHMARK(BM_EncodeBcdKey);

// The size 40 has to agree with the 40 letters MakeValues puts into each text.
void BM_EncodeString40Key(benchmark::State& state) {
    EncodeLoop(state, Field(korvel::kFieldTypeString, 40), false);
}
BENCHMARK(BM_EncodeString40Key);

void BM_EncodeString40CaseInsensitiveKey(benchmark::State& state) {
    EncodeLoop(state, Field(korvel::kFieldTypeString, 40), true);
}
BENCHMARK(BM_EncodeString40CaseInsensitiveKey);

}  // namespace
