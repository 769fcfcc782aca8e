// Table-file copies of a 64 MB file: the engine's plain copy and its
// compressed copies at levels 1 and 6, each beside a yardstick doing the same
// work on the same file in the same run. The plain copy is measured beside
// the same copy made in this binary with plain system calls (the file read
// and written 64 KB at a time into a new file), and beside the system's own
// copy (std::filesystem::copy_file, which lets the kernel move the bytes),
// both without a process start. The compressed copies are measured beside zlib called
// directly in this binary on the same chunks: the file read 64 KB at a time,
// each chunk one zlib stream at the same level, written with its length
// after the same 17-byte head. Both report the size of what they wrote
// (output_bytes), so a difference in time can be told from a difference in
// work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"

namespace {

constexpr size_t kFileSize = 64u << 20;

// A scratch folder holding a 64 MB file shaped like table data: records of
// short texts, small numbers and zero padding, so compression has real work.
class TBenchFiles {
public:
    TBenchFiles() {
        folder_ = std::filesystem::temp_directory_path() / ("korvel-copy-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        std::mt19937 random(42);
        const char* words[] = {"Milk", "Bread", "Apples", "Cheddar", "Rice", "Tomatoes", "Coffee", "Eggs"};
        std::string data;
        data.reserve(kFileSize);
        while (data.size() < kFileSize) {
            std::string record(128, '\0');
            const std::string name = words[random() % 8] + std::to_string(random() % 1000);
            record.replace(1, name.size(), name);
            for (int i = 0; i < 6; ++i) record[64 + i * 8] = static_cast<char>(random());
            data += record;
        }
        data.resize(kFileSize);
        std::ofstream(Source(), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ~TBenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Source() const { return (folder_ / "items.dat").string(); }
    std::string Target(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

TBenchFiles& Files() {
    static TBenchFiles files;
    return files;
}

void BM_EngineCopy(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    korvel::TDataEngine engine;
    korvel::TBaseFile* file = nullptr;
    bool readOnly = true, attribute = false;
    const int32_t handle =
        engine.OpenFile(Files().Source(), false, false, false, false, readOnly, attribute, file);
    if (handle <= 0) {
        state.SkipWithError("cannot open the source file");
        return;
    }
    const std::string copy = Files().Target("items.copy");
    for (auto _ : state) {
        if (engine.CopyFileCompressed(*file, handle, false, copy, level) != 0)
            state.SkipWithError("copy failed");
    }
    engine.CloseFile(file, false, handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
    state.counters["output_bytes"] = static_cast<double>(std::filesystem::file_size(copy));
}

// What the engine's compressed copy does, with zlib and plain system calls:
// read 64 KB, deflate it as one zlib stream at the level (the stream reset,
// not set up again, between chunks), write its length and its bytes.
void BM_ZlibChunks(benchmark::State& state) {
    constexpr size_t kChunk = 64u << 10;
    const int level = static_cast<int>(state.range(0));
    const int source = open(Files().Source().c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        state.SkipWithError("cannot open the source file");
        return;
    }
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) {
        close(source);
        state.SkipWithError("deflateInit failed");
        return;
    }
    const std::string target = Files().Target("items.zlib");
    std::vector<uint8_t> input(kChunk);
    std::vector<uint8_t> output(4 + deflateBound(&stream, kChunk));
    int64_t written = 0;
    for (auto _ : state) {
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const uint8_t head[17] = {};  // the copy marker and level byte of the engine's copy
        bool ok = out >= 0 && write(out, head, sizeof head) == sizeof head;
        written = sizeof head;
        for (off_t at = 0; ok;) {
            const ssize_t got = pread(source, input.data(), kChunk, at);
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            at += got;
            deflateReset(&stream);
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
            stream.next_out = output.data() + 4;
            stream.avail_out = static_cast<uInt>(output.size() - 4);
            ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
            const uint32_t length = static_cast<uint32_t>(stream.total_out);
            for (int i = 0; i < 4; ++i)
                output[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
            const ssize_t size = static_cast<ssize_t>(4 + length);
            ok = ok && write(out, output.data(), static_cast<size_t>(size)) == size;
            written += size;
        }
        if (out >= 0) close(out);
        if (!ok) state.SkipWithError("zlib chunk copy failed");
    }
    deflateEnd(&stream);
    close(source);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
    state.counters["output_bytes"] = static_cast<double>(written);
}

// What the engine's plain copy does, with plain system calls: a new file, the
// source read and written 64 KB at a time.
void BM_ReadWriteCopy(benchmark::State& state) {
    constexpr size_t kChunk = 64u << 10;
    const int source = open(Files().Source().c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        state.SkipWithError("cannot open the source file");
        return;
    }
    std::vector<char> buffer(kChunk);
    const std::string copy = Files().Target("items.rw");
    for (auto _ : state) {
        const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = out >= 0;
        for (off_t at = 0; ok && at < static_cast<off_t>(kFileSize);) {
            const ssize_t got = pread(source, buffer.data(), kChunk, at);
            ok = got > 0 && write(out, buffer.data(), static_cast<size_t>(got)) == got;
            at += got;
        }
        if (out >= 0) close(out);
        if (!ok) state.SkipWithError("read and write copy failed");
    }
    close(source);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_SystemCopy(benchmark::State& state) {
    const std::string copy = Files().Target("items.sys");
    for (auto _ : state) {
        std::error_code error;
        std::filesystem::copy_file(Files().Source(), copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) state.SkipWithError(("copy_file failed: " + error.message()).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

}  // namespace

BENCHMARK(BM_EngineCopy)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWriteCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SystemCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibChunks)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
