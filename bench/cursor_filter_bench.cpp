// Cursor filters over a catalogue of grocery items (Store, Price, and the
// same two values again in fields no index covers): the filter
// Store = 'Corner Shop' AND Price > 5 activated and walked to its end, in
// visible records per second, with the time from activation to the first
// record as a counter; once through the indexes on Store and Price, once
// over the unindexed copies, record by record. Beside them SQLite runs the
// same SELECT over a table with the same indexes and steps every row.
//
// The argument is the item count: 1,000,000, or 50,000 for a quick run
// (--benchmark_filter=/50000).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

// MakeItems picks from these with random() % 5, so the divisor must follow the length of the list.
const char* const kStores[] = {"Corner Shop", "Deli", "Market Hall", "Farm Stand", "Bakery"};
// Picked by the first benchmark argument: 0 names the two indexed fields, 1 the copies in Shop and
// Cost. The copies hold the same values, so both texts let the same records through.
const char* const kFilters[] = {"Store = 'Corner Shop' AND Price > 5", "Shop = 'Corner Shop' AND Cost > 5"};

// One generated row, the common source of the engine's table and of SQLite's. Store and Price are
// each written twice, the second time into the unindexed fields.
struct TItem {
    int32_t Id;
    std::string Store;
    double Price;
};

// The seed is fixed, so a given count yields the same items in each run and on both sides. Prices
// run from 0.00 to 19.99 in cents. One store in five matches, and 1,499 of the 2,000 prices lie
// above 5 (5.01 to 19.99, as 5.00 itself fails the test), so about 15% of the items pass: roughly
// 7,500 of 50,000.
std::vector<TItem> MakeItems(int32_t count) {
    std::mt19937 random(7);
    std::vector<TItem> items;
    items.reserve(static_cast<size_t>(count));
    for (int32_t id = 1; id <= count; ++id) {
        items.push_back({id, kStores[random() % 5], static_cast<double>(random() % 2000) / 100.0});
    }
    return items;
}

// The size is passed for the string fields only; the integer and float fields leave it at 0.
TFieldDescriptorBlock Field(int16_t number, const char* name, uint8_t type, uint16_t size = 0) {
    TFieldDescriptorBlock field;
    field.SetNumber(number);
    field.SetName(name);
    field.SetType(type);
    field.SetSize(size);
    return field;
}

// An index over a single field: position 1 of its field list takes the field's number.
TIndexDescriptor Index(const char* name, int16_t field, bool unique) {
    TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(unique);
    index.SetFieldNumber(1, field);
    return index;
}

// A database in a fresh folder with the items table, removed at exit.
class TFilterWorld {
public:
    // Builds the engine, the session and the database in that order, since each is made from the
    // one before, then creates the table and fills it through the cursor the benchmark later reads
    // with.
    explicit TFilterWorld(int32_t count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-filter-XXXXXX").string();
        // mkdtemp replaces the X's within the string itself, so the name is only valid as the
        // folder after the call.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        engine_ = std::make_unique<TDataEngine>();
        engine_->Start("korvel.lck");
        session_ = std::make_unique<TDataSession>(*engine_);
        database_ = &session_->OpenDatabase("Bench", folder_, false);
        items_ = MakeItems(count);

        TCreateTableParams params;
        params.Fields = {Field(1, "ID", kFieldTypeInteger), Field(2, "Store", kFieldTypeString, 20),
                         Field(3, "Price", kFieldTypeFloat), Field(4, "Shop", kFieldTypeString, 20),
                         Field(5, "Cost", kFieldTypeFloat)};
        // Slot 0 holds the unnamed unique index on ID. SecondaryIndexCount below leaves it out and
        // counts only ByStore and ByPrice.
        params.Indexes[0] = Index("", 1, true);
        params.Indexes[1] = Index("ByStore", 2, false);
        params.Indexes[2] = Index("ByPrice", 3, false);
        params.SecondaryIndexCount = 2;
        TDataCursor creator(*database_);
        creator.SetTableName("Items");
        creator.Options().Exclusive = true;
        creator.CreateTable(params);

        cursor_ = std::make_unique<TDataCursor>(*database_);
        cursor_->SetTableName("Items");
        cursor_->Options().Exclusive = true;
        cursor_->OpenCursor();
        // One buffer serves all the inserts, so it is cleared before each item to keep values of
        // the previous one out.
        std::vector<uint8_t> record = cursor_->CreateRecordBuffer();
        for (const TItem& item : items_) {
            cursor_->ClearRecordBuffer(record.data());
            // Numbers are passed by address and strings as C strings, so the pointer must fit the
            // type the field was declared with.
            cursor_->PutTableField(1, record.data(), false, &item.Id);
            cursor_->PutTableField(2, record.data(), false, item.Store.c_str());
            cursor_->PutTableField(3, record.data(), false, &item.Price);
            cursor_->PutTableField(4, record.data(), false, item.Store.c_str());
            cursor_->PutTableField(5, record.data(), false, &item.Price);
            cursor_->InsertRecord(record.data(), false);
        }
        // Flushes once after the whole load, before any timing starts.
        cursor_->FlushTable(true, false, false, true, true);
    }
    // Takes things down in the reverse order of their creation: the cursor works on the session's
    // database, and the session on the engine. The folder goes last, once nothing uses its files,
    // and a failed removal is ignored so that the destructor does not throw.
    ~TFilterWorld() {
        cursor_.reset();
        session_.reset();
        engine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TDataCursor& Cursor() { return *cursor_; }
    const std::vector<TItem>& Items() const { return items_; }

private:
    std::string folder_;
    std::unique_ptr<TDataEngine> engine_;
    std::unique_ptr<TDataSession> session_;
    // Obtained from session_ and not deleted here; it must not be used once the session is gone.
    TDataDirectory* database_ = nullptr;
    std::unique_ptr<TDataCursor> cursor_;
    std::vector<TItem> items_;
};

// Builds the world of a count on its first request and keeps it until the process exits. The
// library may call a benchmark function several times while it settles on an iteration count, and
// the load is then not repeated; BM_SqliteFilter takes its items from the same world.
TFilterWorld& World(int32_t count) {
    static std::map<int32_t, std::unique_ptr<TFilterWorld>> worlds;
    auto& world = worlds[count];
    if (!world) world = std::make_unique<TFilterWorld>(count);
    return *world;
}

// The first argument selects the filter text, the second the item count. World is called before
// the loop, so the loading stays out of the time.
void BM_CursorFilter(benchmark::State& state) {
    TDataCursor& cursor = World(static_cast<int32_t>(state.range(1))).Cursor();
    const char* text = kFilters[state.range(0)];
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    int64_t visible = 0;
    double firstSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The filter is added anew in each iteration, so the cost of turning its text into a
        // filter counts both in the total and in first_ms.
        TFilter* filter = cursor.AddFilter(nullptr, std::string(text), false, false, true, false, nullptr, true,
                                           nullptr);
        cursor.ActivateFilter(filter);
        cursor.GotoFirst();
        int64_t met = 0;
        // The first record is read apart from the rest so that the clock can be stopped on it. A
        // result of 0 means a record was read; anything else ends the walk.
        if (cursor.GetNextRecord(record.data()) == 0) ++met;
        firstSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        while (cursor.GetNextRecord(record.data()) == 0) ++met;
        // Dropped within the timed loop, so that the next iteration starts on a cursor without
        // this filter.
        cursor.DropFilter(filter);
        visible = met;
    }
    state.counters["visible"] = static_cast<double>(visible);
    // firstSeconds adds up over the iterations, so this is their mean in milliseconds.
    state.counters["first_ms"] = firstSeconds * 1000.0 / static_cast<double>(state.iterations());
    // The rate counts the records that passed the filter, not the ones examined.
    state.SetItemsProcessed(state.iterations() * visible);
    state.SetLabel(state.range(0) == 0 ? "through indexes" : "record by record");
}
// Four runs, each filter with each count. The arguments become part of the run's name, which is
// what --benchmark_filter=/50000 matches.
BENCHMARK(BM_CursorFilter)
    ->ArgsProduct({{0, 1}, {50'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Loads the items into a new in-memory database on each call, ahead of the timed loop, then times
// preparing, stepping and finalizing the SELECT.
void BM_SqliteFilter(benchmark::State& state) {
    const std::vector<TItem>& items = World(static_cast<int32_t>(state.range(1))).Items();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, store TEXT, price REAL, shop TEXT, cost REAL)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TItem& item : items) {
        sqlite3_bind_int(insert, 1, item.Id);
        // SQLITE_STATIC makes SQLite use the string without copying it. The items belong to a
        // world that lives until the process exits, so the pointer stays valid.
        sqlite3_bind_text(insert, 2, item.Store.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, item.Price);
        sqlite3_bind_text(insert, 4, item.Store.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 5, item.Price);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Created after the rows, so each index is built once from the full table instead of being
    // updated by every insert.
    sqlite3_exec(db, "CREATE INDEX by_store ON items(store); CREATE INDEX by_price ON items(price)", nullptr,
                 nullptr, nullptr);
    // Gathers statistics on the finished indexes, from which the query planner chooses between
    // them.
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    const char* sql = state.range(0) == 0 ? "SELECT * FROM items WHERE store = 'Corner Shop' AND price > 5"
                                          : "SELECT * FROM items WHERE shop = 'Corner Shop' AND cost > 5";
    int64_t visible = 0;
    double firstSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* select = nullptr;
        // Prepared within the loop, as the counterpart of adding the filter on the engine's side.
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
        int64_t met = 0;
        if (sqlite3_step(select) == SQLITE_ROW) ++met;
        firstSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        while (sqlite3_step(select) == SQLITE_ROW) ++met;
        // Finalized in each iteration; sqlite3_close would refuse to close a connection that still
        // has open statements.
        sqlite3_finalize(select);
        visible = met;
    }
    sqlite3_close(db);
    state.counters["visible"] = static_cast<double>(visible);
    state.counters["first_ms"] = firstSeconds * 1000.0 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * visible);
    state.SetLabel(state.range(0) == 0 ? "with indexes" : "no usable index");
}
BENCHMARK(BM_SqliteFilter)
    ->ArgsProduct({{0, 1}, {50'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
