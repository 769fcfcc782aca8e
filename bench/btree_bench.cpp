// Index B-trees through a cursor: random keys inserted into an empty index of
// a table with 4096-byte pages (keys per second, the final flush included),
// then every key sought exactly (KeyExists) in another random order (seeks
// per second, from a cursor opened afresh), with the index file's bytes per
// key. Three keys, each in the four key compression modes:
//
//   Integer  one integer field, unique
//   Text40   one 40-character string field on English (United States),
//            unique: string segments compare by the locale's collation
//   Pair     an integer of 0 to 999 and a 12-character name of 500, not
//            unique: the RecordID suffix tells equal pairs apart
//
// Beside them SQLite does the same work on one B-tree: the values go into a
// table WITHOUT ROWID whose primary key is the key (for Pair with the number
// our keys end with, the RecordID), in one transaction, with synchronous=OFF
// as our index file is written without waiting for the device; each is then
// looked up through a prepared statement. On our side the timing includes
// building each key from its values, as SQLite's includes binding them; its
// bytes per key count the one B-tree's file. SQLite compares texts by bytes.
// Both engines get a page cache of 2 MB, SQLite's default.
//
// The last argument is the key count: 1,000,000, or 20,000 for a quick run
// (--benchmark_filter=/20000).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"

namespace {

using namespace korvel;
using bench_support::Field;
using bench_support::TBenchWorld;

constexpr uint32_t kEnglishUs = 0x0409;
constexpr uint32_t kCacheBytes = 2'048'000;
constexpr int32_t kIndex = 1;

enum TKeyKind : int64_t { kInteger, kText40, kPair };
const char* const kKindNames[] = {"Integer", "Text40", "Pair"};

// One record's values; the fields a kind does not use stay empty.
struct TValues {
    int32_t number = 0;
    std::string text;
};

// The values of a kind in insert order, the same for every run.
const std::vector<TValues>& ValuesOf(TKeyKind kind, size_t count) {
    static std::map<std::pair<int64_t, size_t>, std::vector<TValues>> cache;
    std::vector<TValues>& values = cache[{kind, count}];
    if (!values.empty()) return values;
    std::mt19937_64 random(20250116 + kind);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
        std::string name(12, ' ');
        for (char& c : name) c = kLetters[random() % 52];
        names.push_back(name);
    }
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        TValues v;
        if (kind == kInteger) {
            // An odd multiplier is a bijection of 32 bits: distinct values in random order.
            v.number = static_cast<int32_t>(static_cast<uint32_t>(i + 1) * 2654435761u);
        } else if (kind == kText40) {
            v.text.resize(40);
            for (char& c : v.text) c = kLetters[random() % 52];
        } else {
            v.number = static_cast<int32_t>(random() % 1000);
            v.text = names[random() % names.size()];
        }
        values.push_back(std::move(v));
    }
    return values;
}

TBenchWorld& World() {
    static TBenchWorld world("korvel-btree",
                             [](TDataEngine& engine) { engine.SetMaxTableIndexBufferSize(kCacheBytes); });
    return world;
}

void CreateTable(const std::string& name, TKeyKind kind, uint8_t mode) {
    TCreateTableParams params;
    params.IndexPageSize = 4096;
    params.Fields = {Field(1, "Number", kFieldTypeInteger, 0), Field(2, "Text", kFieldTypeString, 40)};
    TIndexDescriptor& index = params.Indexes[kIndex];
    index.SetName("Keys");
    index.SetUnique(kind != kPair);
    index.SetCompression(mode);
    if (kind == kInteger) index.SetFieldNumber(1, 1);
    if (kind == kText40) {
        params.LocaleId = kEnglishUs;
        index.SetFieldNumber(1, 2);
    }
    if (kind == kPair) {
        index.SetFieldNumber(1, 1);
        index.SetFieldNumber(2, 2);
    }
    params.SecondaryIndexCount = 1;
    params.Overwrite = true;
    TDataCursor cursor(World().Database());
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    cursor.CreateTable(params);
}

std::unique_ptr<TDataCursor> OpenIndex(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(World().Database());
    cursor->SetTableName(name);
    cursor->Options().Exclusive = true;
    cursor->OpenCursor();
    cursor->SelectIndexNumber(kIndex);
    return cursor;
}

// The keys of the values for the table's index, RecordID i + 1 for value i.
std::vector<std::vector<uint8_t>> KeysOf(TDataCursor& cursor, const std::vector<TValues>& values) {
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(values.size());
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    uint8_t number[4];
    for (size_t i = 0; i < values.size(); ++i) {
        PutI32(number, values[i].number);
        cursor.Fields().PutTableField(1, record.data(), false, number);
        cursor.Fields().PutTableField(2, record.data(), false, values[i].text.c_str());
        TDataCursor::SetRecordBufferID(record.data(), static_cast<uint32_t>(i + 1));
        std::vector<uint8_t> key(cursor.GetKeyLength());
        cursor.BuildKey(record.data(), key.data());
        keys.push_back(std::move(key));
    }
    return keys;
}

std::string TableName(TKeyKind kind, uint8_t mode, size_t count) {
    return std::string(kKindNames[kind]) + "M" + std::to_string(mode) + "N" + std::to_string(count);
}

// Tables whose index holds the keys of their name.
std::set<std::string>& BuiltTables() {
    static std::set<std::string> built;
    return built;
}

// Builds the table's index when no insert run has (a filtered run).
void EnsureIndex(const std::string& name, TKeyKind kind, uint8_t mode, size_t count) {
    if (BuiltTables().contains(name)) return;
    CreateTable(name, kind, mode);
    auto cursor = OpenIndex(name);
    const std::vector<std::vector<uint8_t>> keys = KeysOf(*cursor, ValuesOf(kind, count));
    for (size_t i = 0; i < keys.size(); ++i)
        cursor->Tree().InsertKey(keys[i].data(), static_cast<int32_t>(i + 1));
    cursor->CloseCursor(false);
    BuiltTables().insert(name);
}

void BM_KorvelInsert(benchmark::State& state) {
    const auto kind = static_cast<TKeyKind>(state.range(0));
    const auto mode = static_cast<uint8_t>(state.range(1));
    const auto count = static_cast<size_t>(state.range(2));
    const std::string name = TableName(kind, mode, count);
    BuiltTables().erase(name);
    CreateTable(name, kind, mode);
    std::unique_ptr<TDataCursor> cursor = OpenIndex(name);
    for (auto _ : state) {
        if (!cursor) {
            state.PauseTiming();
            CreateTable(name, kind, mode);
            cursor = OpenIndex(name);
            state.ResumeTiming();
        }
        const std::vector<std::vector<uint8_t>> keys = KeysOf(*cursor, ValuesOf(kind, count));
        for (size_t i = 0; i < keys.size(); ++i)
            cursor->Tree().InsertKey(keys[i].data(), static_cast<int32_t>(i + 1));
        // The close writes every page the cache still holds.
        cursor->CloseCursor(false);
        state.PauseTiming();
        cursor.reset();
        state.ResumeTiming();
    }
    BuiltTables().insert(name);
    const auto bytes = std::filesystem::file_size(World().Path(name + ".idx"));
    state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.SetLabel(std::string(kKindNames[kind]) + " mode " + std::to_string(mode));
}

void BM_KorvelSeek(benchmark::State& state) {
    const auto kind = static_cast<TKeyKind>(state.range(0));
    const auto mode = static_cast<uint8_t>(state.range(1));
    const auto count = static_cast<size_t>(state.range(2));
    const std::string name = TableName(kind, mode, count);
    EnsureIndex(name, kind, mode, count);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    std::unique_ptr<TDataCursor> cursor = OpenIndex(name);
    size_t found = 0;
    for (auto _ : state) {
        if (!cursor) {
            state.PauseTiming();
            cursor = OpenIndex(name);
            state.ResumeTiming();
        }
        const std::vector<std::vector<uint8_t>> keys = KeysOf(*cursor, ValuesOf(kind, count));
        found = 0;
        for (size_t i : order) found += cursor->Tree().KeyExists(keys[i].data()) ? 1 : 0;
        state.PauseTiming();
        cursor.reset();
        state.ResumeTiming();
    }
    if (found != count) {
        state.SkipWithError(("found " + std::to_string(found) + " of " + std::to_string(count)).c_str());
        return;
    }
    const auto bytes = std::filesystem::file_size(World().Path(name + ".idx"));
    state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.SetLabel(std::string(kKindNames[kind]) + " mode " + std::to_string(mode));
}

// ---- SQLite ----------------------------------------------------------------------

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// Binds value i to the statement's parameters from 1 on, as the kind keeps it.
void BindValues(sqlite3_stmt* statement, TKeyKind kind, const TValues& v) {
    if (kind == kInteger) {
        sqlite3_bind_int(statement, 1, v.number);
    } else if (kind == kText40) {
        sqlite3_bind_text(statement, 1, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
    } else {
        sqlite3_bind_int(statement, 1, v.number);
        sqlite3_bind_text(statement, 2, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
    }
}

std::string SqliteFile(TKeyKind kind, size_t count) {
    return World().Path(std::string(kKindNames[kind]) + "N" + std::to_string(count) + ".sqlite");
}

// A fresh database whose table t has the columns and index of the kind.
sqlite3* CreateSqlite(TKeyKind kind, size_t count) {
    const std::string file = SqliteFile(kind, count);
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    Exec(db, "PRAGMA page_size = 4096");
    Exec(db, "PRAGMA synchronous = OFF");
    if (kind == kInteger) Exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY) WITHOUT ROWID");
    if (kind == kText40) Exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY) WITHOUT ROWID");
    if (kind == kPair)
        Exec(db, "CREATE TABLE t(a INTEGER, b TEXT, id INTEGER, PRIMARY KEY(a, b, id)) WITHOUT ROWID");
    return db;
}

void BM_SqliteInsert(benchmark::State& state) {
    const auto kind = static_cast<TKeyKind>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    const std::vector<TValues>& values = ValuesOf(kind, count);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = CreateSqlite(kind, count);
        sqlite3_stmt* insert = nullptr;
        const char* sql =
            kind == kPair ? "INSERT INTO t(a, b, id) VALUES (?1, ?2, ?3)" : "INSERT INTO t(k) VALUES (?1)";
        Check(sqlite3_prepare_v2(db, sql, -1, &insert, nullptr), db);
        state.ResumeTiming();
        Exec(db, "BEGIN");
        for (size_t i = 0; i < values.size(); ++i) {
            BindValues(insert, kind, values[i]);
            if (kind == kPair) sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(i + 1));
            Check(sqlite3_step(insert), db, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    const auto bytes = std::filesystem::file_size(SqliteFile(kind, count));
    state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.SetLabel(std::string("SQLite ") + kKindNames[kind]);
}

void BM_SqliteSeek(benchmark::State& state) {
    const auto kind = static_cast<TKeyKind>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    const std::vector<TValues>& values = ValuesOf(kind, count);
    if (!std::filesystem::exists(SqliteFile(kind, count))) {
        state.SkipWithError("run the insert benchmark of the same key count first");
        return;
    }
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        Check(sqlite3_open(SqliteFile(kind, count).c_str(), &db), db);
        sqlite3_stmt* query = nullptr;
        const char* sql = kind == kPair ? "SELECT 1 FROM t WHERE a = ?1 AND b = ?2 AND id = ?3"
                                        : "SELECT 1 FROM t WHERE k = ?1";
        Check(sqlite3_prepare_v2(db, sql, -1, &query, nullptr), db);
        found = 0;
        state.ResumeTiming();
        for (size_t i : order) {
            BindValues(query, kind, values[i]);
            if (kind == kPair) sqlite3_bind_int64(query, 3, static_cast<sqlite3_int64>(i + 1));
            found += sqlite3_step(query) == SQLITE_ROW ? 1 : 0;
            sqlite3_reset(query);
        }
        state.PauseTiming();
        sqlite3_finalize(query);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    if (found != count) {
        state.SkipWithError(("found " + std::to_string(found) + " of " + std::to_string(count)).c_str());
        return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.SetLabel(std::string("SQLite ") + kKindNames[kind]);
}

void KorvelArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {20'000, 1'000'000}) {
        for (int64_t kind : {kInteger, kText40, kPair}) {
            for (int64_t mode = 0; mode <= 3; ++mode) b->Args({kind, mode, count});
        }
    }
}

void SqliteArgs(benchmark::internal::Benchmark* b) {
    for (int64_t count : {20'000, 1'000'000}) {
        for (int64_t kind : {kInteger, kText40, kPair}) b->Args({kind, count});
    }
}

BENCHMARK(BM_KorvelInsert)->Apply(KorvelArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KorvelSeek)->Apply(KorvelArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Apply(SqliteArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSeek)->Apply(SqliteArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
