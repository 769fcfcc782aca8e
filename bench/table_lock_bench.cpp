// What every cursor operation pays on a shared table with strict change
// detection: take the table read lock, compare the record file's change
// counter, release. Beside it, in the same binary, an uncontended mutex
// lock and unlock, and a bare open-file-description lock and unlock of one
// byte: the floor the table read lock is built on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/table_fixture.h"

namespace {

using korvel::TDataDirectory;

void BM_TableReadLockCheckRelease(benchmark::State& state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("korvel-lock-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        korvel::TDataEngine engine;
        engine.Start("korvel.lck");
        korvel::TDataSession session(engine);
        TDataDirectory& database = session.OpenDatabase("Pantry", folder.string(), false);
        korvel::TDataTable& created =
            database.CreateTable("Items", testing_support::GroceryTable(false), false);
        database.CloseTable(created, false, TDataDirectory::TTableOptions{});
        korvel::TDataTable& table = database.OpenTable("Items", "Items", TDataDirectory::TTableOptions{});
        for (auto _ : state) {
            benchmark::DoNotOptimize(table.ReadLockTable());
            table.ReadUnlockTable();
        }
        database.CloseTable(table, false, TDataDirectory::TTableOptions{});
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
}

void BM_MutexLockUnlock(benchmark::State& state) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&mutex);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OfdLockUnlock(benchmark::State& state) {
    const auto path =
        std::filesystem::temp_directory_path() / ("korvel-ofd-bench-" + std::to_string(getpid()));
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_start = 4294901760;
    lock.l_len = 1;
    for (auto _ : state) {
        lock.l_type = F_WRLCK;
        fcntl(fd, F_OFD_SETLK, &lock);
        lock.l_type = F_UNLCK;
        fcntl(fd, F_OFD_SETLK, &lock);
    }
    close(fd);
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TableReadLockCheckRelease);
BENCHMARK(BM_MutexLockUnlock);
BENCHMARK(BM_OfdLockUnlock);
