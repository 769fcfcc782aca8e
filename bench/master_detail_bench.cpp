// Master and detail through the table components: a trip table of 1,000 trips scrolled one trip at a
// time, with an entry table of 20,000 entries (20 per trip, written interleaved, so that a trip's
// entries lie scattered through the record file) linked to it by TripID over its index ByTrip. Each
// scroll re-applies the detail's range; the time per scroll is measured with and without reading the
// trip's entries, beside SQLite running the equivalent prepared SELECT ... WHERE TripID = ? over an
// index on TripID in a file of the same folder and reading the same columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/sqlite_file.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/data_source.h"

namespace {

using namespace korvel;
using namespace korvel::components;

constexpr int kTrips = 1000;
constexpr int kEntriesPerTrip = 20;
constexpr int kEntries = kTrips * kEntriesPerTrip;

std::string ItemText(int entry) { return "Item " + std::to_string(entry % 997); }

// The components and the database "Pantry" on a fresh folder with the two tables, and the same rows
// in a SQLite file in that folder.
class TWorld {
public:
    TWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "master-detail-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        InitializeComponents();
        pantry_ = std::make_unique<TKORVELDatabase>();
        pantry_->SetDatabaseName("Pantry");
        pantry_->SetDirectory(folder_);
        pantry_->Open();
        pantry_->RunSQL("CREATE TABLE Trips (TripID INTEGER, Store VARCHAR(20), PRIMARY KEY (TripID))");
        pantry_->RunSQL(
            "CREATE TABLE Entries (EntryID INTEGER, TripID INTEGER, Item VARCHAR(30), Qty INTEGER, "
            "PRIMARY KEY (EntryID))");
        pantry_->RunSQL("CREATE INDEX ByTrip ON Entries (TripID)");
        {
            TKORVELTable trips, entries;
            Bind(trips, "Trips");
            Bind(entries, "Entries");
            trips.Open();
            entries.Open();
            pantry_->StartTransaction();
            for (int t = 1; t <= kTrips; ++t)
                trips.AppendRecord(
                    {platform::Variant(t), platform::Variant("Store " + std::to_string(t % 7))});
            for (int e = 1; e <= kEntries; ++e) {
                entries.AppendRecord({platform::Variant(e), platform::Variant((e - 1) % kTrips + 1),
                                      platform::Variant(ItemText(e)), platform::Variant(e % 5 + 1)});
            }
            pantry_->Commit();
        }

        sqlite_ = bench_support::OpenSqliteFile(folder_ + "/pantry.sqlite");
        Execute("CREATE TABLE Trips (TripID INTEGER PRIMARY KEY, Store TEXT)");
        Execute("CREATE TABLE Entries (EntryID INTEGER PRIMARY KEY, TripID INTEGER, Item TEXT, Qty INTEGER)");
        Execute("CREATE INDEX ByTrip ON Entries (TripID)");
        Execute("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(sqlite_, "INSERT INTO Trips VALUES (?, ?)", -1, &insert, nullptr);
        for (int t = 1; t <= kTrips; ++t) {
            const std::string store = "Store " + std::to_string(t % 7);
            sqlite3_bind_int(insert, 1, t);
            sqlite3_bind_text(insert, 2, store.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(sqlite_, "INSERT INTO Entries VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int e = 1; e <= kEntries; ++e) {
            const std::string item = ItemText(e);
            sqlite3_bind_int(insert, 1, e);
            sqlite3_bind_int(insert, 2, (e - 1) % kTrips + 1);
            sqlite3_bind_text(insert, 3, item.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, e % 5 + 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Execute("COMMIT");
    }
    ~TWorld() {
        sqlite3_close(sqlite_);
        pantry_.reset();
        FinalizeComponents();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    sqlite3* Sqlite() { return sqlite_; }

    static void Bind(TKORVELTable& table, const std::string& name, const std::string& index = "") {
        table.SetDatabaseName("Pantry");
        table.SetTableName(name);
        table.SetIndexName(index);
    }

private:
    void Execute(const char* sql) {
        if (sqlite3_exec(sqlite_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(sqlite_));
    }
    std::string folder_;
    std::unique_ptr<TKORVELDatabase> pantry_;
    sqlite3* sqlite_ = nullptr;
};

TWorld& World() {
    static TWorld world;
    return world;
}

// The trip table as master of the entry table, both open.
struct TMasterDetail {
    TMasterDetail() {
        World();
        TWorld::Bind(trips, "Trips");
        TWorld::Bind(entries, "Entries", "ByTrip");
        source.SetDataSet(&trips);
        entries.SetMasterSource(&source);
        entries.SetMasterFields("TripID");
        trips.Open();
        entries.Open();
    }
    // The next trip, round to the first after the last.
    void Scroll() {
        trips.Next();
        if (trips.Eof()) trips.First();
    }
    TKORVELTable trips, entries;
    platform::TDataSource source;
};

void BM_TableMasterScroll(benchmark::State& state) {
    TMasterDetail link;
    platform::TField& entryId = link.entries.FieldByName("EntryID");
    for (auto _ : state) {
        link.Scroll();
        benchmark::DoNotOptimize(entryId.AsInteger());
    }
}

void BM_TableMasterScrollReadingEntries(benchmark::State& state) {
    TMasterDetail link;
    platform::TField& entryId = link.entries.FieldByName("EntryID");
    platform::TField& item = link.entries.FieldByName("Item");
    platform::TField& qty = link.entries.FieldByName("Qty");
    int64_t rows = 0;
    for (auto _ : state) {
        link.Scroll();
        int64_t sum = 0;
        for (link.entries.First(); !link.entries.Eof(); link.entries.Next()) {
            sum += entryId.AsInteger() + qty.AsInteger() + static_cast<int64_t>(item.AsString().size());
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    if (rows != static_cast<int64_t>(state.iterations()) * kEntriesPerTrip)
        state.SkipWithError("a scroll did not show its trip's 20 entries");
}

void BM_SqliteWhereTripId(benchmark::State& state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(World().Sqlite(), "SELECT EntryID, TripID, Item, Qty FROM Entries WHERE TripID = ?",
                       -1, &select, nullptr);
    int trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        trip = trip % kTrips + 1;
        sqlite3_bind_int(select, 1, trip);
        int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 3) +
                   static_cast<int64_t>(
                       std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 2))).size());
            ++rows;
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    if (rows != static_cast<int64_t>(state.iterations()) * kEntriesPerTrip)
        state.SkipWithError("a query did not return its trip's 20 entries");
}

BENCHMARK(BM_TableMasterScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableMasterScrollReadingEntries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteWhereTripId)->Unit(benchmark::kMicrosecond);

}  // namespace
