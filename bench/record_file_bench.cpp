// Records per second through the record file: reads and writes of a table of
// 100,000 records of 128 bytes on disk, with a cache that holds the whole
// table (cached) and with the smallest cache the engine allows, 16 records
// (uncached: reads go to the file, eight records at a time with read-ahead,
// and writes make room by writing back). Read orders: in file order with
// read-ahead, and at random; in file order also into an empty cache that
// then holds the whole table, whose read-ahead brings half the cache in with
// one read. The encrypted variants add one Blowfish pass per record. The
// operating-system read and write counts are per iteration.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/storage/formats/data_file.h"

namespace {

using namespace korvel;

constexpr uint32_t kRecords = 100'000;

class TBenchTable : public TTableFileOwner {
public:
    std::string TableName() const override { return "Items"; }
    std::string DatabaseName() const override { return "Bench"; }
    bool InTransaction() const override { return false; }
    void MarkWritten() override { written_ = true; }
    bool Written() const override { return written_; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return true; }
    TCipherKey* CipherKey() const override { return key; }

    TCipherKey* key = nullptr;

private:
    bool written_ = false;
};

class TReader : public TCacheClient, public TRecordReadAhead {
public:
    bool CheckTableChanged() override { return false; }
    uint32_t CountReadAheadRecords(uint32_t maximum, int) override { return maximum; }
    TRecordReadAhead* RecordReadAhead() override { return this; }
};

// Name string(40), Qty integer, Price float, Bought date, Notes string(40):
// 25 + 42 + 5 + 9 + 5 + 42 = 128 bytes.
std::vector<TFieldDescriptorBlock> Fields() {
    const struct {
        const char* name;
        uint8_t type;
        uint16_t size;
    } defs[] = {{"Name", kFieldTypeString, 40},
                {"Qty", kFieldTypeInteger, 0},
                {"Price", kFieldTypeFloat, 0},
                {"Bought", kFieldTypeDate, 0},
                {"Notes", kFieldTypeString, 40}};
    std::vector<TFieldDescriptorBlock> blocks;
    uint16_t offset = kRecordFixedPartSize;
    for (const auto& def : defs) {
        TFieldDescriptorBlock block;
        block.SetNumber(static_cast<int16_t>(blocks.size() + 1));
        block.SetName(def.name);
        block.SetType(def.type);
        block.SetSize(def.size);
        block.RecomputeSizes();
        block.SetOffset(offset);
        offset = static_cast<uint16_t>(offset + block.PhysicalSize() + 1);
        blocks.push_back(block);
    }
    return blocks;
}

// One table on disk in a folder of its own, opened with the cache size asked.
class TBenchFile {
public:
    TBenchFile(bool cached, bool encrypted) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        if (cached) {
            engine_.SetMaxTableDataBufferSize(64u << 20);
            engine_.SetMaxTableDataBufferCount(kRecords + 1024);
        } else {
            engine_.SetMaxTableDataBufferSize(kMinTableDataBufferSize);
            engine_.SetMaxTableDataBufferCount(kMinTableDataBufferCount);
        }
        engine_.Start("korvel.lck");
        if (encrypted) {
            key_ = engine_.InitCipherKey(Md5DigestString("bench"));
            table_.key = key_.get();
        }
        const std::string path = folder_ + "/items.dat";
        {
            TDataFile file(engine_, table_);
            file.SetFileName(path);
            file.CreateFile();
            file.InitHeaderInfo(0, 0, 0, encrypted, MakePasswordCheckValue(engine_, Md5DigestString("bench")),
                                "", 1024, 512, 0);
            file.InitFieldDescriptors(Fields());
            for (uint32_t n = 1; n <= kRecords; ++n) {
                TRecord* record = nullptr;
                file.GetRecord(nullptr, n, false, 0, record);
                record->SetRecordID(static_cast<uint32_t>(file.IncRecordIdCounter()));
                record->Data()[25] = 1;
                std::snprintf(reinterpret_cast<char*>(record->Data() + 26), 40, "item %u", n);
                record->SetModified(true);
                file.ReleaseRecord(record);
            }
            file.WriteDirtyBuffers(false);
            file.WriteHeader(true);
            file.WriteFieldDescriptors();
        }
        file_ = std::make_unique<TDataFile>(engine_, table_);
        file_->SetFileName(path);
        file_->SetPasswordVerifier([](const TMd5Digest&) {});
        file_->OpenFile();
    }
    ~TBenchFile() {
        file_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TDataFile& File() { return *file_; }
    TReader& Reader() { return reader_; }

private:
    std::string folder_;
    TDataEngine engine_;
    TBenchTable table_;
    std::unique_ptr<TCipherKey> key_;
    std::unique_ptr<TDataFile> file_;
    TReader reader_;
};

// The file's counters run from its open, warming included: a benchmark
// reports what its timed iterations added, per iteration.
benchmark::Counter PerIteration(uint32_t count) {
    return benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
}

uint32_t Touch(TDataFile& file, TReader& reader, uint32_t number, bool readAhead) {
    TRecord* record = nullptr;
    file.GetRecord(&reader, number, readAhead, 1, record);
    const uint32_t id = record->GetRecordID();
    file.ReleaseRecord(record);
    return id;
}

// range(0): 1 cached, 0 uncached; range(1): 1 encrypted.
void BM_ReadInFileOrder(benchmark::State& state) {
    TBenchFile bench(state.range(0) != 0, state.range(1) != 0);
    TDataFile& file = bench.File();
    uint64_t sum = 0;
    for (uint32_t n = 1; n <= kRecords; ++n) sum += Touch(file, bench.Reader(), n, true);  // warm
    const uint32_t readsBefore = file.OSReads();
    for (auto _ : state) {
        for (uint32_t n = 1; n <= kRecords; ++n) sum += Touch(file, bench.Reader(), n, true);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    state.counters["os_reads"] = PerIteration(file.OSReads() - readsBefore);
}
BENCHMARK(BM_ReadInFileOrder)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The first pass over the table with the whole of it cached: every
// iteration starts from an empty cache (the file stays in the system's page
// cache).
void BM_ReadInFileOrderIntoEmptyCache(benchmark::State& state) {
    TBenchFile bench(true, false);
    TDataFile& file = bench.File();
    uint64_t sum = 0;
    const uint32_t readsBefore = file.OSReads();
    for (auto _ : state) {
        state.PauseTiming();
        file.ClearBuffers();
        state.ResumeTiming();
        for (uint32_t n = 1; n <= kRecords; ++n) sum += Touch(file, bench.Reader(), n, true);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    state.counters["os_reads"] = PerIteration(file.OSReads() - readsBefore);
}
BENCHMARK(BM_ReadInFileOrderIntoEmptyCache)->Unit(benchmark::kMillisecond);

void BM_ReadAtRandom(benchmark::State& state) {
    TBenchFile bench(state.range(0) != 0, state.range(1) != 0);
    TDataFile& file = bench.File();
    std::mt19937 random(7);
    std::vector<uint32_t> order(kRecords);
    for (uint32_t& n : order) n = 1 + random() % kRecords;
    uint64_t sum = 0;
    for (uint32_t n : order) sum += Touch(file, bench.Reader(), n, false);  // warm
    for (auto _ : state) {
        for (uint32_t n : order) sum += Touch(file, bench.Reader(), n, false);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_ReadAtRandom)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// Changes every record at random and writes the changes back with one flush
// at the end (cached) or as the cache makes room (uncached).
void BM_WriteAtRandom(benchmark::State& state) {
    TBenchFile bench(state.range(0) != 0, state.range(1) != 0);
    TDataFile& file = bench.File();
    std::mt19937 random(11);
    std::vector<uint32_t> order(kRecords);
    for (uint32_t& n : order) n = 1 + random() % kRecords;
    uint32_t stamp = 0;
    for (uint32_t n = 1; n <= kRecords; ++n) Touch(file, bench.Reader(), n, true);  // warm
    const uint32_t writesBefore = file.OSWrites();
    for (auto _ : state) {
        for (uint32_t n : order) {
            TRecord* record = nullptr;
            file.GetRecord(&bench.Reader(), n, false, 0, record);
            record->Data()[70] = static_cast<uint8_t>(++stamp);
            record->SetModified(true);
            file.ReleaseRecord(record);
        }
        file.WriteDirtyBuffers(false);
        file.WriteHeader(true);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    state.counters["os_writes"] = PerIteration(file.OSWrites() - writesBefore);
}
BENCHMARK(BM_WriteAtRandom)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace
