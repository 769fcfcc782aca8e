// The buffer cache: hot reads of buffers already cached, beside a memcpy of
// the same bytes; cold reads through a cache much smaller than the file,
// sequential and random, each beside a yardstick making the same system
// calls. The sequential read brings 64 buffers in with one 64 KB read; its
// yardstick reads the same 64 KB per pread and copies the buffers out of it,
// as the cache does. The random read takes one buffer per read; its yardstick
// is one pread of a buffer. The file is on disk and in the system's page
// cache for both sides, so the figures compare the engine's own work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "tests/tools/test_buffered_file.h"

namespace {

using testing_support::TTestBufferedFile;
using testing_support::TTestTable;

constexpr uint32_t kBufferSize = 1024;
constexpr uint32_t kBufferCount = 16384;  // a 16 MB file

class TBenchFile {
public:
    TBenchFile() {
        path_ = (std::filesystem::temp_directory_path() /
                 ("korvel-cache-bench-" + std::to_string(getpid()) + ".dat"))
                    .string();
        TTestBufferedFile file(engine_, table_, kBufferSize, 1024);
        file.SetFileName(path_);
        file.CreateNew();
        for (uint32_t n = 1; n <= kBufferCount; ++n) {
            korvel::TBuffer* buffer = nullptr;
            file.GetBuffer(nullptr, 0, n, false, 0, buffer);
            std::memset(buffer->Data(), static_cast<int>(n), kBufferSize);
            buffer->SetModified(true);
            file.ReleaseBuffer(buffer);
        }
        file.WriteDirtyBuffers(false);
        file.WriteHeader(true);
        file.CloseFile();
    }
    ~TBenchFile() { std::filesystem::remove(path_); }

    // A shared open of the file with a cache of the given size.
    std::unique_ptr<TTestBufferedFile> Open(uint32_t maxBuffers, uint32_t readAhead) {
        auto file = std::make_unique<TTestBufferedFile>(engine_, table_, kBufferSize, maxBuffers, readAhead);
        file->SetFileName(path_);
        file->OpenExisting();
        file->SetReadAheadCount(readAhead);
        return file;
    }
    const std::string& Path() const { return path_; }

private:
    korvel::TDataEngine engine_;
    TTestTable table_;
    std::string path_;
};

TBenchFile& File() {
    static TBenchFile file;
    return file;
}

void ReadThrough(TTestBufferedFile& file, uint32_t number, bool readAhead, uint8_t* out) {
    korvel::TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, number, readAhead, 1, buffer);
    std::memcpy(out, buffer->Data(), kBufferSize);
    file.ReleaseBuffer(buffer);
}

// 64 buffers cached; read them round and round.
void BM_HotCachedRead(benchmark::State& state) {
    auto file = File().Open(128, 1);
    std::vector<uint8_t> out(kBufferSize);
    for (uint32_t n = 1; n <= 64; ++n) ReadThrough(*file, n, false, out.data());
    uint32_t n = 0;
    for (auto _ : state) {
        ReadThrough(*file, 1 + (n++ % 64), false, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HotMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source(64 * kBufferSize, 7), out(kBufferSize);
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), source.data() + (n++ % 64) * kBufferSize, kBufferSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The whole file through a 256-buffer cache, in order, 64 buffers per read.
void BM_ColdSequentialRead(benchmark::State& state) {
    auto file = File().Open(256, 64);
    std::vector<uint8_t> out(kBufferSize);
    uint32_t n = 0;
    for (auto _ : state) {
        ReadThrough(*file, 1 + (n++ % kBufferCount), true, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ColdRandomRead(benchmark::State& state) {
    auto file = File().Open(256, 1);
    std::vector<uint8_t> out(kBufferSize);
    std::mt19937 random(1);
    for (auto _ : state) {
        ReadThrough(*file, 1 + random() % kBufferCount, false, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The sequential read's yardstick: one pread of the 64 buffers the cache's
// read-ahead brings in, each copied out of the read into a buffer of its own
// (the cache's ReadFromDisk), then the wanted one copied to the reader.
void BM_PreadSequential64K(benchmark::State& state) {
    constexpr uint32_t kRun = 64;
    static_assert(kBufferCount % kRun == 0);
    const int fd = open(File().Path().c_str(), O_RDONLY);
    std::vector<uint8_t> stage(kRun * kBufferSize), buffers(kRun * kBufferSize), out(kBufferSize);
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t number = n++ % kBufferCount;
        const uint32_t slot = number % kRun;
        if (slot == 0) {
            if (pread(fd, stage.data(), stage.size(),
                      TTestBufferedFile::kHeaderSize + int64_t{number} * kBufferSize) !=
                static_cast<ssize_t>(stage.size())) {
                state.SkipWithError("pread failed");
            }
            for (uint32_t k = 0; k < kRun; ++k) {
                std::memcpy(buffers.data() + k * kBufferSize, stage.data() + k * kBufferSize, kBufferSize);
            }
        }
        std::memcpy(out.data(), buffers.data() + slot * kBufferSize, kBufferSize);
        benchmark::DoNotOptimize(out.data());
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_PreadRandom(benchmark::State& state) {
    const int fd = open(File().Path().c_str(), O_RDONLY);
    std::vector<uint8_t> out(kBufferSize);
    std::mt19937 random(1);
    for (auto _ : state) {
        const uint32_t number = random() % kBufferCount;
        if (pread(fd, out.data(), kBufferSize,
                  TTestBufferedFile::kHeaderSize + int64_t{number} * kBufferSize) != kBufferSize) {
            state.SkipWithError("pread failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HotCachedRead);
BENCHMARK(BM_HotMemcpy);
BENCHMARK(BM_ColdSequentialRead);
BENCHMARK(BM_PreadSequential64K);
BENCHMARK(BM_ColdRandomRead);
BENCHMARK(BM_PreadRandom);
