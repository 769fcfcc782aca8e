// Filters answered through indexes, on one million grocery items (ID, Item,
// Store, Price; a fifth of them in the Corner Shop, prices 0.03 to 49.93):
//
//   PriceBand      the items priced 10 to 12 (a range of the Price index),
//                  each record read; PriceBandKeys the record numbers alone
//                  (SQLite: the IDs its Price index holds)
//   StoreAndPrice  the filter Store = 'Corner Shop' AND Price > 5 activated
//                  on a cursor in record order and walked to its end
//   NoIndex        the same filter on a copy of the table without the Store
//                  and Price indexes: every record is read and tested
//   EvaluatorOnly  the same prepared filter evaluated over the records held
//                  in memory: the expression layer's share of NoIndex
//
// in records per second (items_per_second: the records delivered), with the
// time to the first record as a counter (first_ms). Beside them SQLite, in
// the same binary, answers the same questions on a database file with the
// same indexes (SELECT ID, Item ... WHERE ...), the first record after the
// first sqlite3_step. Both engines get a page cache of 64 MB. Every run
// checks that both engines deliver the count computed from the data.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"

namespace {

using namespace korvel;
using TClock = std::chrono::steady_clock;

// Sets the row count of both tables in both engines, and the IDs run from 1 to this number. The
// evaluator benchmark also holds this many records in one buffer, so raising it raises memory use
// as well as build time.
constexpr int32_t kItemCount = 1'000'000;
constexpr uint32_t kCacheBytes = 64u << 20;
// The same condition is written out again in InFilter and in two SQL statements. All of them must
// change together, or the count check fails.
constexpr const char* kFilter = "Store = 'Corner Shop' AND Price > 5";
// "Corner Shop" must stay at index 0 or another single place to keep its fifth of the items.
// "Corner Shop Two" begins with the filter's value, so a comparison that matched prefixes would
// deliver too many records and fail the count.
constexpr std::array<std::string_view, 5> kStores = {"Corner Shop", "Market Hall", "Corner Shop Two",
                                                     "Farm Stand", "Superstore"};

struct TItem {
    std::string item;
    std::string store;
    double price;
};

// Built on the first call and kept until exit. The fixed start value makes every run generate the
// same items, so both engines and the expected counts work from identical data.
const std::vector<TItem>& Items() {
    static const std::vector<TItem> items = [] {
        std::vector<TItem> result;
        result.reserve(kItemCount);
        // The xorshift state must start at a nonzero value, because zero would stay zero through
        // all three shifts.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int32_t i = 0; i < kItemCount; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The remainder is 0 to 4989, so cents run from 3 to 4992: remainder 997 gives 1000
            // cents, a price of exactly 10.0. Higher bits are used here than for the name and
            // store, which come from the low end of the number.
            const int64_t cents = static_cast<int64_t>((state >> 20) % 4990) + 3;
            // Because 100000 is a multiple of 5, the item's number also decides its store: "Item
            // 12347" leaves 2 when divided by 5 and so belongs to "Corner Shop Two". Items that
            // share a name therefore share a store.
            result.push_back({"Item " + std::to_string(state % 100000), std::string(kStores[state % 5]),
                              static_cast<double>(cents) / 100.0});
        }
        return result;
    }();
    return items;
}

// Gets the expected count by testing all items in memory, independently of either engine. It runs
// outside the timed loops.
int32_t CountWhere(bool (*pass)(const TItem&)) {
    int32_t count = 0;
    for (const TItem& item : Items()) count += pass(item) ? 1 : 0;
    return count;
}

// Both ends count, matching the engine's greater-or-equal and less-or-equal bounds and SQL's
// BETWEEN. That is 1000 to 1200 cents, 201 of the 4990 possible prices, or roughly 40,000 of a
// million items.
bool InBand(const TItem& item) { return item.price >= 10 && item.price <= 12; }
// The price test is strict, so an item at exactly 5.00 is left out. A fifth of the items with 501
// cents or more comes to roughly 180,000.
bool InFilter(const TItem& item) { return item.store == "Corner Shop" && item.price > 5; }

using bench_support::Field;

// Builds a descriptor with a single key field. The field argument is the number given to Field()
// in MakeTable, for instance 4 for Price.
TIndexDescriptor Index(const char* name, int16_t field, bool unique) {
    TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(unique);
    index.SetFieldNumber(1, field);
    return index;
}

// An engine, a session and a database in a fresh folder holding both
// tables and the SQLite file; removed at exit.
class TBenchWorld {
public:
    // The buffer sizes are set before the engine starts, and the session needs the engine just as
    // the database needs the session. mkdtemp replaces the X characters in place, so the folder's
    // name is read from pattern only after the call.
    TBenchWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-filter-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        engine_ = std::make_unique<TDataEngine>();
        engine_->SetMaxTableDataBufferSize(kCacheBytes);
        engine_->SetMaxTableIndexBufferSize(kCacheBytes);
        engine_->Start("korvel.lck");
        session_ = std::make_unique<TDataSession>(*engine_);
        database_ = &session_->OpenDatabase("Bench", folder_, false);
        MakeTable("Grocery", true);
        MakeTable("Plain", false);
        MakeSqlite();
    }
    // Tears down in reverse: SQLite's file is closed and the session goes before the engine it was
    // built on, and only then is the folder deleted. The error_code overload keeps a failed delete
    // from throwing out of the destructor.
    ~TBenchWorld() {
        sqlite3_close(sqlite_);
        session_.reset();
        engine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TDataDirectory& Database() { return *database_; }
    sqlite3* Sqlite() { return sqlite_; }

private:
    void MakeTable(const char* name, bool indexed) {
        TCreateTableParams params;
        params.Fields = {Field(1, "ID", kFieldTypeInteger, 0), Field(2, "Item", kFieldTypeString, 30),
                         Field(3, "Store", kFieldTypeString, 20), Field(4, "Price", kFieldTypeFloat, 0)};
        // Slot 0 is the unique index on ID, which both tables get. ByPrice in slot 1 is the index
        // PriceBand selects by number, so reordering these slots would make it scan the wrong key.
        params.Indexes[0] = Index("", 1, true);
        if (indexed) {
            params.Indexes[1] = Index("ByPrice", 4, false);
            params.Indexes[2] = Index("ByStore", 3, false);
            params.SecondaryIndexCount = 2;
        }
        TDataCursor creator(*database_);
        creator.SetTableName(name);
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
        TDataCursor cursor(*database_);
        cursor.SetTableName(name);
        cursor.Options().Exclusive = true;
        cursor.OpenCursor();
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        // IDs start at 1 while Items() starts at 0, hence the id - 1. The one record buffer is
        // cleared before each row so that nothing of the previous row, such as the tail of a
        // longer name, is carried over.
        for (int32_t id = 1; id <= kItemCount; ++id) {
            const TItem& item = Items()[id - 1];
            cursor.ClearRecordBuffer(record.data());
            cursor.Fields().PutTableField(1, record.data(), false, &id);
            cursor.Fields().PutTableField(2, record.data(), false, item.item.c_str());
            cursor.Fields().PutTableField(3, record.data(), false, item.store.c_str());
            cursor.Fields().PutTableField(4, record.data(), false, &item.price);
            cursor.InsertRecord(record.data());
        }
        cursor.RecordChange().FlushTable({.Force = true, .DataChanged = true, .IndexChanged = true});
        cursor.CloseCursor(false);
    }

    void Exec(const char* sql) {
        if (sqlite3_exec(sqlite_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(sqlite_));
    }

    void MakeSqlite() {
        if (sqlite3_open((folder_ + "/grocery.db").c_str(), &sqlite_) != SQLITE_OK)
            throw std::runtime_error("sqlite open failed");
        // A negative cache_size is counted in KiB rather than pages, so -65536 means 64 MB
        // whatever the page size.
        Exec("PRAGMA cache_size = -65536");
        Exec("CREATE TABLE Grocery (ID INTEGER PRIMARY KEY, Item TEXT, Store TEXT, Price REAL)");
        Exec("CREATE TABLE Plain (ID INTEGER PRIMARY KEY, Item TEXT, Store TEXT, Price REAL)");
        // One transaction covers both tables' inserts; otherwise each of the two million rows
        // would be committed on its own.
        Exec("BEGIN");
        for (const char* table : {"Grocery", "Plain"}) {
            sqlite3_stmt* insert = nullptr;
            const std::string sql = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)";
            sqlite3_prepare_v2(sqlite_, sql.c_str(), -1, &insert, nullptr);
            for (int32_t id = 1; id <= kItemCount; ++id) {
                const TItem& item = Items()[id - 1];
                sqlite3_bind_int(insert, 1, id);
                // SQLITE_STATIC tells SQLite not to copy the text. That holds because the strings
                // live in the static Items() vector, which is not changed and outlives the
                // statement.
                sqlite3_bind_text(insert, 2, item.item.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, item.store.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_double(insert, 4, item.price);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        Exec("COMMIT");
        // The indexes are created after the load, so they are built in one go instead of being
        // updated row by row. Plain gets none, which forces its query to scan the table.
        Exec("CREATE INDEX ByPrice ON Grocery (Price)");
        Exec("CREATE INDEX ByStore ON Grocery (Store)");
        // Gathers statistics that let the planner weigh ByStore against ByPrice for the combined
        // filter.
        Exec("ANALYZE");
    }

    std::string folder_;
    std::unique_ptr<TDataEngine> engine_;
    std::unique_ptr<TDataSession> session_;
    TDataDirectory* database_ = nullptr;
    sqlite3* sqlite_ = nullptr;
};

// Builds everything on the first call. The benchmarks make that call before their timed loop, so
// the cost of the build stays out of the results.
TBenchWorld& World() {
    static TBenchWorld world;
    return world;
}

double Milliseconds(TClock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// got is the count of the last iteration alone, while delivered and firstMs are sums over all
// iterations. kAvgIterations divides the sum: three iterations of 2 ms each add up to 6 and are
// reported as 2.
void Report(benchmark::State& state, int64_t delivered, double firstMs, int32_t expected, int32_t got) {
    if (got != expected)
        state.SkipWithError(
            ("count " + std::to_string(got) + ", expected " + std::to_string(expected)).c_str());
    state.SetItemsProcessed(delivered);
    state.counters["first_ms"] = benchmark::Counter(firstMs, benchmark::Counter::kAvgIterations);
}

// ---- Korvel -------------------------------------------------------------------------------------------

// The price band's records from the Price index: the range scanned into a
// bitmap, then, unless keysOnly, each record read in file order.
void PriceBand(benchmark::State& state, bool keysOnly) {
    TDataCursor cursor(World().Database());
    cursor.SetTableName("Grocery");
    cursor.OpenCursor();
    cursor.Navigation().SwitchIndex(1);
    TExpToken low, high;
    // Makes the two bounds as 8-byte float constants, the form in which EncodeConditionValue takes
    // them below.
    for (auto [token, value] : {std::pair{&low, 10.0}, std::pair{&high, 12.0}}) {
        token->TokenClass = kTokenConstant;
        token->Type = kFieldTypeFloat;
        token->Size = 8;
        PutF64(token->Value(), value);
    }
    int64_t delivered = 0;
    double firstMs = 0;
    int32_t got = 0;
    for (auto _ : state) {
        const TClock::time_point start = TClock::now();
        cursor.ChangeDetection().BeginOperation();
        std::array<uint8_t, kMaxKeyLength> lower{}, upper{};
        // Encoding the bounds and scanning the range are repeated in each iteration, so they count
        // as part of answering the query.
        korvel::TKeyForms(cursor).EncodeConditionValue(kOpGreaterEqual, low, lower.data());
        korvel::TKeyForms(cursor).EncodeConditionValue(kOpLessEqual, high, upper.data());
        cursor.Filters().KeyRanges().BuildConditionRange(kOpBetween, kFieldTypeFloat, 8, 0, false, false,
                                                         lower.data(), upper.data());
        TRecordsBitmap bitmap;
        // The bitmap is sized by the table's allocated records, not by the expected matches, since
        // its bits stand for record numbers.
        bitmap.SetRecordCount(static_cast<int32_t>(cursor.Table()->GetAllocatedRecords()));
        cursor.Filters().KeyRanges().ScanRangeIntoBitmap(lower.data(), upper.data(), bitmap);
        got = 0;
        int32_t number = 0;
        int64_t sum = 0;
        cursor.ChangeDetection().BeginOperation();
        while (bitmap.FindNextSet(number)) {
            if (!keysOnly) {
                TRecord* record = nullptr;
                if (!cursor.Slots().ReadRecord(number, true, false, record, 1))
                    throw std::runtime_error("table changed");
                bool isNull = false;
                int32_t id = 0;
                cursor.Fields().GetTableField(1, record->Data(), isNull, &id);
                // The ID has been copied out by now, and record must not be used after this
                // release.
                cursor.Slots().ReleaseRecord(record);
                sum += id;
            }
            // The clock is read after the first record, by which time the whole range is already
            // in the bitmap. first_ms therefore includes the full index scan.
            if (got++ == 0) firstMs += Milliseconds(TClock::now() - start);
        }
        cursor.ChangeDetection().EndOperation();
        benchmark::DoNotOptimize(sum);
        delivered += got;
    }
    Report(state, delivered, firstMs, CountWhere(InBand), got);
}

void BM_KorvelPriceBand(benchmark::State& state) { PriceBand(state, false); }
BENCHMARK(BM_KorvelPriceBand)->Unit(benchmark::kMillisecond);

// The record numbers alone, as the bitmap builder of a filter takes them.
void BM_KorvelPriceBandKeys(benchmark::State& state) { PriceBand(state, true); }
BENCHMARK(BM_KorvelPriceBandKeys)->Unit(benchmark::kMillisecond);

// The filter activated on a cursor in record order and walked to its end.
void WalkFilter(benchmark::State& state, const char* table) {
    TDataCursor cursor(World().Database());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    cursor.Navigation().SwitchIndex(kRecordOrder);
    TFilter* filter = cursor.Filters().AddFilter({.Text = std::string_view(kFilter), .EstimateCosts = true});
    // Reports the filter's optimization level beside the times, so runs on the indexed and the
    // plain table can be told apart.
    state.counters["level"] = filter->OptimizeLevel();
    std::vector<uint8_t> buffer = cursor.CreateRecordBuffer();
    int64_t delivered = 0;
    double firstMs = 0;
    int32_t got = 0;
    for (auto _ : state) {
        const TClock::time_point start = TClock::now();
        // Activation is inside the timed part, so its work counts towards both the total and
        // first_ms. Each iteration deactivates the filter again, so the next one starts afresh.
        cursor.Filters().ActivateFilter(filter);
        cursor.Navigation().GotoFirst();
        got = 0;
        // Any nonzero result ends the walk, an error as well as the end of the table. A walk cut
        // short shows up as a wrong count in Report.
        while (cursor.Navigation().GetNextRecord(buffer.data()) == 0) {
            if (got++ == 0) firstMs += Milliseconds(TClock::now() - start);
        }
        cursor.Filters().DeactivateFilter(filter);
        delivered += got;
    }
    cursor.Filters().DropFilter(filter);
    Report(state, delivered, firstMs, CountWhere(InFilter), got);
}

void BM_KorvelStoreAndPrice(benchmark::State& state) { WalkFilter(state, "Grocery"); }
BENCHMARK(BM_KorvelStoreAndPrice)->Unit(benchmark::kMillisecond);

void BM_KorvelNoIndex(benchmark::State& state) { WalkFilter(state, "Plain"); }
BENCHMARK(BM_KorvelNoIndex)->Unit(benchmark::kMillisecond);

// The prepared filter alone over the records in memory.
void BM_KorvelEvaluatorOnly(benchmark::State& state) {
    TDataCursor cursor(World().Database());
    cursor.SetTableName("Plain");
    cursor.OpenCursor();
    TFilter* filter = cursor.Filters().AddFilter({.Text = std::string_view(kFilter)});
    TExpToken& expression = *filter->Expression();
    const size_t length = cursor.GetRecordBufferLength();
    // Records lie one after another at a fixed stride, record number n at length * (n - 1). They
    // are copied before timing starts, so the loop below does no table reads.
    std::vector<uint8_t> records(length * kItemCount);
    cursor.ChangeDetection().BeginOperation();
    for (int32_t number = 1; number <= kItemCount; ++number) {
        TRecord* record = nullptr;
        if (!cursor.Slots().ReadRecord(number, true, false, record, 1))
            throw std::runtime_error("table changed");
        std::memcpy(&records[length * (number - 1)], record->Data(), record->DataSize());
        cursor.Slots().ReleaseRecord(record);
    }
    cursor.ChangeDetection().EndOperation();
    const uint32_t locale = cursor.GetTableLocale();
    int32_t got = 0;
    for (auto _ : state) {
        got = 0;
        for (size_t i = 0; i < static_cast<size_t>(kItemCount); ++i) {
            // The filter is never activated here. Its expression is evaluated directly, with
            // FetchColumnValue called on the cursor's filters to fetch column values from the
            // copied record.
            EvaluateToken(expression, &records[length * i], &cursor.Filters(),
                          &TCursorFilters::FetchColumnValue, locale);
            // The result is left in the expression token as a 16-bit value, nonzero for a match,
            // and must be read before the next evaluation replaces it.
            got += GetU16(expression.Value()) != 0 ? 1 : 0;
        }
    }
    cursor.Filters().DropFilter(filter);
    // Counts the records evaluated, a million per iteration, and not the matches. The rate is thus
    // not directly comparable with those of the benchmarks that use Report.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItemCount);
    if (got != CountWhere(InFilter)) state.SkipWithError("wrong count");
}
BENCHMARK(BM_KorvelEvaluatorOnly)->Unit(benchmark::kMillisecond);

// ---- SQLite -------------------------------------------------------------------------------------------

void SqliteSelect(benchmark::State& state, const char* sql, int32_t expected) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(World().Sqlite(), sql, -1, &select, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(World().Sqlite()));
    int64_t delivered = 0;
    double firstMs = 0;
    int32_t got = 0;
    for (auto _ : state) {
        const TClock::time_point start = TClock::now();
        got = 0;
        int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Reading both columns makes SQLite produce the ID and the Item text for each row; the
            // sum keeps these reads from being optimized away.
            sum += sqlite3_column_int(select, 0) + sqlite3_column_bytes(select, 1);
            if (got++ == 0) firstMs += Milliseconds(TClock::now() - start);
        }
        // Rewinds the statement so that the next iteration runs the query again without preparing
        // it anew.
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        delivered += got;
    }
    sqlite3_finalize(select);
    Report(state, delivered, firstMs, expected, got);
}

void BM_SqlitePriceBand(benchmark::State& state) {
    SqliteSelect(state, "SELECT ID, Item FROM Grocery WHERE Price BETWEEN 10 AND 12", CountWhere(InBand));
}
BENCHMARK(BM_SqlitePriceBand)->Unit(benchmark::kMillisecond);

void BM_SqlitePriceBandKeys(benchmark::State& state) {
    // ByPrice entries carry the ID, which is the table's rowid, so the index alone can answer
    // this. The constant 0 stands in for Item to keep the second column that SqliteSelect reads.
    SqliteSelect(state, "SELECT ID, 0 FROM Grocery WHERE Price BETWEEN 10 AND 12", CountWhere(InBand));
}
BENCHMARK(BM_SqlitePriceBandKeys)->Unit(benchmark::kMillisecond);

void BM_SqliteStoreAndPrice(benchmark::State& state) {
    SqliteSelect(state, "SELECT ID, Item FROM Grocery WHERE Store = 'Corner Shop' AND Price > 5",
                 CountWhere(InFilter));
}
BENCHMARK(BM_SqliteStoreAndPrice)->Unit(benchmark::kMillisecond);

void BM_SqliteNoIndex(benchmark::State& state) {
    SqliteSelect(state, "SELECT ID, Item FROM Plain WHERE Store = 'Corner Shop' AND Price > 5",
                 CountWhere(InFilter));
}
BENCHMARK(BM_SqliteNoIndex)->Unit(benchmark::kMillisecond);

}  // namespace
