// The item catalogue over 50,000 items (KORVEL_BENCH_ITEMS changes the count, KORVEL_BENCH_FOLDER keeps
// the rows in a folder for later runs) beside SQLite running
// the same SQL texts over the same rows:
//   FirstOpen  the catalogue's first open in the process, as after the program starts: one open of
//           Open's query on each side with nothing of the tables cached yet (the rows, when loaded by
//           this run, are loaded through an engine that is stopped again, and SQLite's connection is
//           opened anew). Registered first, so that it is the first open of any run; for a process
//           that has run nothing else, run each side alone on a kept folder
//           (--benchmark_filter=FirstOpen_Korvel, then FirstOpen_Sqlite), once per measurement;
//   Open    the catalogue's query (ITEMS with its 7 LEFT OUTER JOINs and the 10-column ORDER BY),
//           every row read, the later opens of a process;
//   Filter  the same with the filter dialog's condition on one store of 20 (UPPER(Store) LIKE ...),
//           every row read;
//   Find    the first row whose Product begins with a value, without regard to case: ours as the
//           Find dialog does it (a partial, case-insensitive Locate on the open catalogue, which
//           stays open between iterations), and both sides through SQL (the condition on Product
//           and the first row read).
// Ours runs through the query component on the database "Pantry", as the window opens it; SQLite
// keeps its database in a file in the same folder. Each pair checks that both sides saw the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/app_paths.h"
#include "app/data/app_tables.h"
#include "app/data/pantry_database.h"
#include "app/list/list_query.h"
#include "app/lookups/pantry_components.h"
#include "bench/bench_world.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_session.h"

namespace {

using namespace marketly;

constexpr int kStores = 20;
constexpr int kProducts = 5000;
constexpr int kBrands = 200;
constexpr int kSizes = 12;
const char* const kStoreFilter = "UPPER(Store) LIKE 'STORE 07%'";
const char* const kFindValue = "product 4321";

std::string Key(char table, int number) {
    char key[16];
    std::snprintf(key, sizeof key, "%c%07d", table, number);
    return key;
}

int ItemCount() { return static_cast<int>(bench_support::EnvCount("KORVEL_BENCH_ITEMS", 50000)); }

void RunSqlite(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db) + (" in " + sql));
}

// The rows of both sides: stores, products, brands and sizes, and the items naming them (every 50th
// item without a price).
std::vector<std::string> Statements() {
    std::vector<std::string> statements;
    for (int i = 1; i <= kStores; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Store %02d", i);
        statements.push_back("INSERT INTO STORE VALUES ('" + Key('S', i) + "', '" + name + "', " +
                             std::to_string(i % 9) + ")");
    }
    for (int i = 1; i <= kProducts; ++i)
        statements.push_back("INSERT INTO PRODUCT VALUES ('" + Key('P', i) + "', 'Product " +
                             std::to_string(i) + "')");
    for (int i = 1; i <= kBrands; ++i)
        statements.push_back("INSERT INTO BRAND VALUES ('" + Key('B', i) + "', 'Brand " + std::to_string(i) +
                             "')");
    for (int i = 1; i <= kSizes; ++i)
        statements.push_back("INSERT INTO SIZE VALUES ('" + Key('Z', i) + "', " + std::to_string(i * 4) +
                             ")");
    return statements;
}

std::string ItemInsert(int i) {
    const std::string price = i % 50 == 0 ? "NULL" : std::to_string((i % 997) / 100.0 + 0.5);
    return "INSERT INTO ITEMS (ItemID, StoreID, ProductID, BrandID, SizeID, Price, Per, Discount, Quantity) "
           "VALUES ('" +
           Key('I', i) + "', '" + Key('S', i % kStores + 1) + "', '" + Key('P', i % kProducts + 1) + "', '" +
           Key('B', i % kBrands + 1) + "', '" + Key('Z', i % kSizes + 1) + "', " + price + ", " + price +
           ", 0, " + std::to_string(i % 9 + 1) + ")";
}

class TCatalogueWorld {
public:
    TCatalogueWorld() : world_("marketly-catalogue-bench") {
        korvel::components::InitializeComponents();
        // KORVEL_BENCH_FOLDER keeps the program's folder and its rows for later runs, which take them as
        // they are: a run then measures the statements alone, its peak memory included.
        const char* kept = std::getenv("KORVEL_BENCH_FOLDER");
        const std::string appDir =
            kept != nullptr && *kept != '\0' ? std::string(kept) + "/" : world_.Path("");
        const std::string loadedMark = appDir + "loaded-" + std::to_string(ItemCount());
        std::filesystem::create_directories(appDir);
        paths_ = InitPaths(appDir);
        pantry_ = std::make_unique<TPantryDatabase>();
        pantry_->Connect(paths_);
        if (std::filesystem::exists(loadedMark)) {
            if (sqlite3_open((paths_.DataDir + "catalogue.db").c_str(), &sqlite_) != SQLITE_OK)
                throw std::runtime_error("sqlite3_open failed");
            return;
        }
        // The rows go in without a flush after each change; the program's own setting comes back after.
        pantry_->Database().Session()->SetForceBufferFlush(false);
        if (sqlite3_open((paths_.DataDir + "catalogue.db").c_str(), &sqlite_) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open failed");
        RunSqlite(
            sqlite_,
            "CREATE TABLE ITEMS (ItemID TEXT PRIMARY KEY, StoreID TEXT, AisleID TEXT, CategoryID TEXT, "
            "ProductID TEXT, BrandID TEXT, SizeID TEXT, UnitID TEXT, Price REAL, Per REAL, Discount REAL, "
            "Quantity INTEGER)");
        RunSqlite(sqlite_, "CREATE TABLE STORE (StoreID TEXT PRIMARY KEY, Store TEXT, TaxRate REAL)");
        for (const char* table : {"AISLE", "CATEGORY", "PRODUCT", "BRAND", "UNIT"}) {
            const std::string name = table[0] + QString::fromLatin1(table + 1).toLower().toStdString();
            RunSqlite(sqlite_, std::string("CREATE TABLE ") + table + " (" + name + "ID TEXT PRIMARY KEY, " +
                                   name + " TEXT)");
            RunSqlite(sqlite_,
                      std::string("CREATE INDEX ") + table + "_" + name + " ON " + table + " (" + name + ")");
        }
        RunSqlite(sqlite_, "CREATE TABLE SIZE (SizeID TEXT PRIMARY KEY, Size REAL)");
        RunSqlite(sqlite_, "CREATE INDEX STORE_Store ON STORE (Store)");
        RunSqlite(sqlite_, "CREATE INDEX SIZE_Size ON SIZE (Size)");
        RunSqlite(sqlite_, "BEGIN");
        std::vector<std::string> statements = Statements();
        for (int i = 1; i <= ItemCount(); ++i) statements.push_back(ItemInsert(i));
        for (const std::string& statement : statements) {
            pantry_->Database().RunSQL(statement);
            RunSqlite(sqlite_, statement);
        }
        RunSqlite(sqlite_, "COMMIT");
        pantry_->Database().Session()->SetForceBufferFlush(true);
        if (kept != nullptr && *kept != '\0') std::ofstream(loadedMark) << ItemCount() << "\n";
        // The loading engine and connection hold the rows in their caches: both sides start again, as a
        // later run on the kept folder would, so that the first open reads the tables afresh.
        sqlite3_close(sqlite_);
        sqlite_ = nullptr;
        pantry_.reset();
        korvel::components::FinalizeComponents();
        korvel::components::InitializeComponents();
        pantry_ = std::make_unique<TPantryDatabase>();
        pantry_->Connect(paths_);
        if (sqlite3_open((paths_.DataDir + "catalogue.db").c_str(), &sqlite_) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open failed");
    }
    ~TCatalogueWorld() {
        sqlite3_close(sqlite_);
        pantry_.reset();
        korvel::components::FinalizeComponents();
    }

    sqlite3* Sqlite() { return sqlite_; }

private:
    bench_support::TBenchWorld world_;
    TAppPaths paths_;
    std::unique_ptr<TPantryDatabase> pantry_;
    sqlite3* sqlite_ = nullptr;
};

TCatalogueWorld& World() {
    static TCatalogueWorld world;
    return world;
}

// Opens the query component on the text and reads every row; the rows read.
int64_t OpenAndRead(const std::string& sql, int64_t limit = -1) {
    auto query = PantryQuery(sql);
    query->Open();
    int64_t rows = 0;
    for (; !query->Eof() && rows != limit; query->Next()) {
        benchmark::DoNotOptimize(query->FieldByName("Product").AsString());
        ++rows;
    }
    return rows;
}

int64_t SqliteRead(const std::string& sql, int64_t limit = -1) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(World().Sqlite(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(World().Sqlite()));
    int64_t rows = 0;
    while (rows != limit && sqlite3_step(statement) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 15));
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string FilterSQL() { return WithConditions(CatalogueSQL(), {kStoreFilter}); }
std::string FindSQL() {
    return WithConditions(CatalogueSQL(), {"UPPER(Product) LIKE '" +
                                           QString::fromLatin1(kFindValue).toUpper().toStdString() + "%'"});
}

void Report(benchmark::State& state, int64_t rows) { state.counters["rows"] = static_cast<double>(rows); }

// Times one side's read of the statement's rows (at most limit); the program's side then checks that
// SQLite sees as many rows, outside the time.
enum class TSide { kKorvel, kKorvelUnchecked, kSqlite };
void TimeRead(benchmark::State& state, TSide side, const std::string& sql, int64_t limit = -1) {
    World();
    int64_t rows = 0;
    for (auto _ : state) rows = side == TSide::kSqlite ? SqliteRead(sql, limit) : OpenAndRead(sql, limit);
    if (side == TSide::kKorvel && rows != SqliteRead(sql, limit))
        state.SkipWithError("the sides saw different rows");
    Report(state, rows);
}

// One iteration: only the first open of the process is the first; nothing of SQLite is loaded beside it.
void BM_FirstOpen_Korvel(benchmark::State& state) {
    TimeRead(state, TSide::kKorvelUnchecked, CatalogueSQL());
}
void BM_FirstOpen_Sqlite(benchmark::State& state) { TimeRead(state, TSide::kSqlite, CatalogueSQL()); }
void BM_Open_Korvel(benchmark::State& state) { TimeRead(state, TSide::kKorvel, CatalogueSQL()); }
void BM_Open_Sqlite(benchmark::State& state) { TimeRead(state, TSide::kSqlite, CatalogueSQL()); }
void BM_Filter_Korvel(benchmark::State& state) { TimeRead(state, TSide::kKorvel, FilterSQL()); }
void BM_Filter_Sqlite(benchmark::State& state) { TimeRead(state, TSide::kSqlite, FilterSQL()); }
void BM_Find_KorvelLocate(benchmark::State& state) {
    World();
    auto query = PantryQuery(CatalogueSQL());
    query->Open();
    for (auto _ : state) {
        query->First();
        if (!query->Locate("Product", platform::Variant(std::string(kFindValue)),
                           {platform::loCaseInsensitive, platform::loPartialKey}))
            state.SkipWithError("not found");
    }
    state.counters["row"] = query->RecNo();
}
void BM_Find_KorvelSQL(benchmark::State& state) { TimeRead(state, TSide::kKorvel, FindSQL(), 1); }
void BM_Find_SqliteSQL(benchmark::State& state) { TimeRead(state, TSide::kSqlite, FindSQL(), 1); }

BENCHMARK(BM_FirstOpen_Korvel)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FirstOpen_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Open_Korvel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Open_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Filter_Korvel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Filter_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Find_KorvelLocate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Find_KorvelSQL)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Find_SqliteSQL)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
