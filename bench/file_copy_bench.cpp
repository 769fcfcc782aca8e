// Table-file copies of a 64 MB file: the engine's plain copy and its
// compressed copies at levels 1 and 6, each beside the system tool doing the
// same work on the same file in the same run (cp for the plain copy, gzip at
// the same level for the compressed ones) as the yardstick. The tools run as
// child processes, so their figures include a process start (a millisecond
// or so against copies of tens of milliseconds).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
}

void RunTool(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_Cp(benchmark::State& state) {
    RunTool(state, "cp " + Files().Source() + " " + Files().Target("items.cp"));
}

void BM_Gzip(benchmark::State& state) {
    RunTool(state, "gzip -" + std::to_string(state.range(0)) + " -c " + Files().Source() + " > " +
                       Files().Target("items.gz"));
}

}  // namespace

BENCHMARK(BM_EngineCopy)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gzip)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
