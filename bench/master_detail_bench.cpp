// Master and detail through the table components: a trip table of 1,000 trips scrolled one trip at a
// time, with an entry table of 20,000 entries (20 per trip, written interleaved, so that a trip's
// entries lie scattered through the record file) linked to it by TripID over its index ByTrip. Each
// scroll re-applies the detail's range; the time per scroll is measured with and without reading the
// trip's entries, beside SQLite running the equivalent prepared SELECT ... WHERE TripID = ? over an
// index on TripID in a file of the same folder and reading the same columns, and beside the same
// ranges set and read through a cursor on the entry table directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/component_world.h"
#include "bench/sqlite_file.h"
#include "engine/components/table/korvel_table.h"
#include "engine/cursor/handle/data_cursor.h"
#include "platform/data/data_source.h"

namespace {

using namespace korvel;
using namespace korvel::components;
using bench_support::TComponentWorld;

constexpr int kTrips = 1000;
constexpr int kEntriesPerTrip = 20;
constexpr int kEntries = kTrips * kEntriesPerTrip;

std::string ItemText(int entry) { return "Item " + std::to_string(entry % 997); }

// The components and the database "Pantry" on a fresh folder with the two tables, and the same rows
// in a SQLite file in that folder.
class TWorld {
public:
    TWorld() : components_("master-detail") {
        TKORVELDatabase& pantry = components_.Pantry();
        pantry.RunSQL("CREATE TABLE Trips (TripID INTEGER, Store VARCHAR(20), PRIMARY KEY (TripID))");
        pantry.RunSQL(
            "CREATE TABLE Entries (EntryID INTEGER, TripID INTEGER, Item VARCHAR(30), Qty INTEGER, "
            "PRIMARY KEY (EntryID))");
        pantry.RunSQL("CREATE INDEX ByTrip ON Entries (TripID)");
        {
            TKORVELTable trips, entries;
            TComponentWorld::Bind(trips, "Trips");
            TComponentWorld::Bind(entries, "Entries");
            trips.Open();
            entries.Open();
            pantry.StartTransaction();
            for (int t = 1; t <= kTrips; ++t)
                trips.AppendRecord(
                    {platform::Variant(t), platform::Variant("Store " + std::to_string(t % 7))});
            for (int e = 1; e <= kEntries; ++e) {
                entries.AppendRecord({platform::Variant(e), platform::Variant((e - 1) % kTrips + 1),
                                      platform::Variant(ItemText(e)), platform::Variant(e % 5 + 1)});
            }
            pantry.Commit();
        }

        sqlite_ = bench_support::OpenSqliteFile(components_.Path("pantry.sqlite"));
        bench_support::ExecuteSqlite(sqlite_, "CREATE TABLE Trips (TripID INTEGER PRIMARY KEY, Store TEXT)");
        bench_support::ExecuteSqlite(
            sqlite_,
            "CREATE TABLE Entries (EntryID INTEGER PRIMARY KEY, TripID INTEGER, Item TEXT, Qty INTEGER)");
        bench_support::ExecuteSqlite(sqlite_, "CREATE INDEX ByTrip ON Entries (TripID)");
        bench_support::ExecuteSqlite(sqlite_, "BEGIN");
        bench_support::InsertSqliteRows(sqlite_, "INSERT INTO Trips VALUES (?, ?)", kTrips,
                                        [](sqlite3_stmt* insert, int t) {
                                            const std::string store = "Store " + std::to_string(t % 7);
                                            sqlite3_bind_int(insert, 1, t);
                                            sqlite3_bind_text(insert, 2, store.c_str(), -1, SQLITE_TRANSIENT);
                                        });
        bench_support::InsertSqliteRows(sqlite_, "INSERT INTO Entries VALUES (?, ?, ?, ?)", kEntries,
                                        [](sqlite3_stmt* insert, int e) {
                                            const std::string item = ItemText(e);
                                            sqlite3_bind_int(insert, 1, e);
                                            sqlite3_bind_int(insert, 2, (e - 1) % kTrips + 1);
                                            sqlite3_bind_text(insert, 3, item.c_str(), -1, SQLITE_TRANSIENT);
                                            sqlite3_bind_int(insert, 4, e % 5 + 1);
                                        });
        bench_support::ExecuteSqlite(sqlite_, "COMMIT");
    }
    ~TWorld() { sqlite3_close(sqlite_); }
    TDataDirectory& Directory() { return components_.Directory(); }
    sqlite3* Sqlite() { return sqlite_; }

private:
    TComponentWorld components_;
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
        TComponentWorld::Bind(trips, "Trips");
        TComponentWorld::Bind(entries, "Entries", "ByTrip");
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

// The same entries straight through a cursor on the entry table: the range of each trip set from a
// key record, then its records fetched and their columns read. What the table components add to a
// scroll is the difference to BM_TableMasterScrollReadingEntries.
void BM_CursorRangeReadingEntries(benchmark::State& state) {
    TDataCursor cursor(World().Directory());
    cursor.SetTableName("Entries");
    cursor.OpenCursor();
    cursor.Navigation().SetIndexByName("ByTrip");
    std::vector<uint8_t> key = cursor.CreateRecordBuffer();
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    const int32_t entryIdField = cursor.Fields().FindFieldByName("EntryID").Number();
    const int32_t tripIdField = cursor.Fields().FindFieldByName("TripID").Number();
    const int32_t itemField = cursor.Fields().FindFieldByName("Item").Number();
    const int32_t qtyField = cursor.Fields().FindFieldByName("Qty").Number();
    int32_t trip = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        trip = trip % kTrips + 1;
        cursor.ClearRecordBuffer(key.data());
        cursor.Fields().PutField(tripIdField, key.data(), false, false, &trip);
        cursor.Navigation().SetRange(false, key.data(), 1, key.data(), 1);
        cursor.Navigation().GotoFirst();
        int64_t sum = 0;
        while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
            bool isNull = true;
            int32_t entryId = 0;
            int32_t qty = 0;
            char item[256] = {};
            cursor.Fields().GetField(entryIdField, record.data(), isNull, &entryId);
            cursor.Fields().GetField(qtyField, record.data(), isNull, &qty);
            cursor.Fields().GetField(itemField, record.data(), isNull, item);
            sum += entryId + qty + static_cast<int64_t>(std::strlen(item));
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    cursor.CloseCursor(false);
    if (rows != static_cast<int64_t>(state.iterations()) * kEntriesPerTrip)
        state.SkipWithError("a range did not hold its trip's 20 entries");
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
BENCHMARK(BM_CursorRangeReadingEntries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteWhereTripId)->Unit(benchmark::kMicrosecond);

}  // namespace
