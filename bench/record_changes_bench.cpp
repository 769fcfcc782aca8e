// Whole records through a cursor, beside SQLite doing the same work in the
// same binary: a catalogue of grocery items
//
//   Id     integer, the primary index
//   Name   40-character string, an index on English (United States)
//   Store  20-character string, an index on Store and Price together
//   Price  money (a float)
//   Notes  a memo of 60 to 180 characters
//
// and, in this order, on one table per side:
//
//   Insert      every item inserted in one transaction, then one commit
//               that writes it all (items per second, the commit included)
//   Post        single records inserted one by one, each written through
//               at once, with the data-flush calls per post and the write
//               calls per post
//   Modify      the price of items picked at random changed, each found by
//               its id, in transactions of 1,000 modifies each, each ended
//               by a commit (a shared cursor holds the lock of every record
//               it changed until the commit, and the kernel keeps a list of
//               them that every further lock walks)
//   LookupId    items found by id in random order, the record read
//   LookupName  items found by name in random order, the record read
//
// Sides, in pairs that do the same locking:
//   SQLite shared     its default locking mode: the file locked and unlocked
//                     for every transaction and every lookup;
//   shared cursor     ours opened shared (table write lock, record lock and
//                     change checks on every change, read lock on every
//                     lookup);
//   SQLite exclusive  locking_mode=EXCLUSIVE: the file locked once and kept;
//   exclusive cursor  ours opened exclusively (no table or record locks).
//
// Each repetition of Post inserts items of ids and names no earlier one used,
// so that --benchmark_repetitions runs it again and again.
//
// Durability, the same on both sides (KORVEL_BENCH_DURABILITY):
//   fsync (default)  every flush reaches the device: our session forces
//                    buffer flushes (fdatasync of each written file) and
//                    SQLite runs with synchronous=FULL and its default
//                    rollback journal;
//   os               writes are handed to the operating system only: no
//                    buffer flushes, synchronous=OFF.
// Our flush calls are counted by a file put under the engine's disk-file
// registry; SQLite's by a VFS shim over the default one that counts xSync
// calls and the directory syncs of journal deletes.
//
// Caches: SQLite 8 MB of pages; ours 2 MB of records, 4 MB of index pages
// and 2 MB of BLOB blocks. SQLite compares names by bytes, we by the
// locale's collation. SQLite keeps the notes inside the row; we keep them in
// the BLOB file, one block each.
//
// KORVEL_BENCH_ITEMS sets the item count: 20,000 by default for a quick
// run, 1000000 for the report run. Posts are 500 (fewer for small counts),
// modifies a tenth of the items, lookups every item up to 200,000.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/physical_file.h"

namespace {

using namespace korvel;
using bench_support::EnvCount;

constexpr uint32_t kEnglishUs = 0x0409;
constexpr int32_t kId = 1;
constexpr int32_t kName = 2;
constexpr int32_t kStore = 3;
constexpr int32_t kPrice = 4;
constexpr int32_t kNotes = 5;
constexpr int32_t kByName = 1;

enum TSide : int64_t { kSqlite, kExclusive, kShared, kSqliteExclusive };
const char* const kSideNames[] = {"SQLite shared", "exclusive cursor", "shared cursor", "SQLite exclusive"};

bool IsSqlite(int64_t side) { return side == kSqlite || side == kSqliteExclusive; }

// ---- Settings from the environment ------------------------------------------------------

size_t ItemCount() {
    static const size_t count = std::max<size_t>(EnvCount("KORVEL_BENCH_ITEMS", 20'000), 100);
    return count;
}
size_t PostCount() { return std::min<size_t>(500, ItemCount() / 20); }
size_t ModifyCount() { return ItemCount() / 10; }
// Modifies per transaction.
constexpr size_t kModifyBatch = 1000;
size_t LookupCount() { return std::min<size_t>(ItemCount(), 200'000); }

bool Durable() {
    static const bool durable = [] {
        const char* text = std::getenv("KORVEL_BENCH_DURABILITY");
        return text == nullptr || std::string(text) != "os";
    }();
    return durable;
}

// ---- The items ---------------------------------------------------------------------------

struct TItem {
    int32_t id = 0;
    std::string name;
    std::string store;
    double price = 0;
    std::string notes;
};

// Item i of a catalogue of n + extra: ids 1 up in insert order, names unique
// and in random order, forty stores.
const std::vector<TItem>& Items() {
    static const std::vector<TItem> items = [] {
        static const char* const kBrands[] = {"Alder", "Birch", "Cedar", "Dune",
                                              "Elm",   "Fjord", "Glen",  "Heath"};
        static const char* const kGoods[] = {"oat milk", "rye bread",    "goat cheese", "green tea",
                                             "honey",    "olive oil",    "penne",       "basmati",
                                             "apples",   "coffee beans", "yoghurt",     "butter",
                                             "lentils",  "salmon",       "tomatoes",    "muesli"};
        static const char* const kWords[] = {"organic",     "on offer",  "aisle",       "bottom shelf",
                                             "ask at deli", "seasonal",  "family pack", "low salt",
                                             "gluten free", "local farm"};
        std::mt19937_64 random(20261212);
        const size_t total = ItemCount() + PostCount();
        std::vector<TItem> made(total);
        for (size_t i = 0; i < total; ++i) {
            TItem& item = made[i];
            item.id = static_cast<int32_t>(i + 1);
            // A scrambled serial keeps names unique and their order unrelated to the ids.
            const uint32_t serial = static_cast<uint32_t>(i + 1) * 2654435761u;
            item.name = std::string(kBrands[random() % 8]) + " " + kGoods[random() % 16] + " " +
                        std::to_string(serial % 1000 + 100) + "g " + std::to_string(serial);
            item.store = "Store " + std::to_string(random() % 40 + 1);
            item.price = static_cast<double>(random() % 9970 + 29) / 100.0;
            const size_t length = 60 + random() % 121;
            while (item.notes.size() < length) {
                item.notes += kWords[random() % 10];
                item.notes += ' ';
            }
            item.notes.resize(length);
        }
        return made;
    }();
    return items;
}

// Indexes 0 .. count - 1 in a random order of the seed.
std::vector<size_t> RandomOrder(size_t count, uint64_t seed) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    return order;
}

// ---- Flush counting ------------------------------------------------------------------------

struct TFileCalls {
    uint64_t flushes = 0;
    uint64_t writes = 0;
};

TFileCalls& KorvelCalls() {
    static TFileCalls calls;
    return calls;
}

// A disk file that counts the flushes and writes the engine asks of it.
class TCountingFile : public TPhysicalFile {
public:
    using TPhysicalFile::TPhysicalFile;
    bool FlushFile() override {
        ++KorvelCalls().flushes;
        return TPhysicalFile::FlushFile();
    }
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override {
        ++KorvelCalls().writes;
        return TPhysicalFile::WriteData(handle, buffer, count);
    }
};

// ---- Our side ----------------------------------------------------------------------------------

// The world of the benchmark: disk files that count their calls, caches of
// 8 MB in all and the session at the chosen durability, with the cursors of
// the sides, which close before the world goes.
class TRecordsWorld {
public:
    TRecordsWorld()
        : world_("korvel-records", [](TDataEngine& engine) {
              engine.Files(false).SetFileFactory([](TDataEngine& owner, std::string_view name) {
                  return std::unique_ptr<TBaseFile>(
                      std::make_unique<TCountingFile>(owner, std::string(name)));
              });
              engine.SetMaxTableDataBufferSize(2 << 20);
              engine.SetMaxTableIndexBufferSize(4 << 20);
              engine.SetMaxTableBlobBufferSize(2 << 20);
          }) {
        world_.Session().SetForceBufferFlush(Durable());
    }

    TDataDirectory& Database() { return world_.Database(); }
    std::string Path(const std::string& file) const { return world_.Path(file); }
    // The cursor of a side, open on its table; nullptr before the table is made.
    std::unique_ptr<TDataCursor>& Cursor(TSide side) { return cursors_[side]; }

private:
    bench_support::TBenchWorld world_;
    std::map<int64_t, std::unique_ptr<TDataCursor>> cursors_;
};

TRecordsWorld& World() {
    static TRecordsWorld world;
    return world;
}

std::string TableName(TSide side) { return side == kExclusive ? "GroceryX" : "GroceryS"; }

TFieldDescriptorBlock Field(int16_t number, const char* name, uint8_t type, uint16_t size,
                            uint8_t subtype = kSubtypeNone) {
    TFieldDescriptorBlock field = bench_support::Field(number, name, type, size);
    field.SetSubtype(subtype);
    return field;
}

TIndexDescriptor Index(const char* name, std::initializer_list<int16_t> fields) {
    TIndexDescriptor index;
    index.SetName(name);
    index.SetUnique(false);
    uint32_t position = 1;
    for (int16_t number : fields) index.SetFieldNumber(position++, number);
    return index;
}

// Creates the side's table afresh and opens its cursor.
TDataCursor& CreateKorvelTable(TSide side) {
    World().Cursor(side).reset();
    TCreateTableParams params;
    params.LocaleId = kEnglishUs;
    params.IndexPageSize = 4096;
    params.Fields = {Field(kId, "Id", kFieldTypeInteger, 0), Field(kName, "Name", kFieldTypeString, 40),
                     Field(kStore, "Store", kFieldTypeString, 20),
                     Field(kPrice, "Price", kFieldTypeFloat, 0, kSubtypeMoney),
                     Field(kNotes, "Notes", kFieldTypeBlob, 0, kSubtypeMemo)};
    params.Fields[3].SetDecimals(2);
    params.Indexes[0] = Index("", {kId});
    params.Indexes[0].SetUnique(true);
    params.Indexes[1] = Index("ByName", {kName});
    params.Indexes[2] = Index("ByStorePrice", {kStore, kPrice});
    params.SecondaryIndexCount = 2;
    params.Overwrite = true;
    {
        TDataCursor creator(World().Database());
        creator.SetTableName(TableName(side));
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
    }
    auto cursor = std::make_unique<TDataCursor>(World().Database());
    cursor->SetTableName(TableName(side));
    cursor->Options().Exclusive = side == kExclusive;
    cursor->OpenCursor();
    World().Cursor(side) = std::move(cursor);
    return *World().Cursor(side);
}

// Inserts the item through the cursor with its notes in a fresh BLOB.
void InsertItem(TDataCursor& cursor, std::vector<uint8_t>& row, const TItem& item) {
    cursor.InitNewRecord(row.data());
    cursor.Fields().PutTableField(kId, row.data(), false, &item.id);
    cursor.Fields().PutTableField(kName, row.data(), false, item.name.c_str());
    cursor.Fields().PutTableField(kStore, row.data(), false, item.store.c_str());
    cursor.Fields().PutTableField(kPrice, row.data(), false, &item.price);
    cursor.Blobs().OpenBlob(kNotes, row.data(), true, true, 2);
    cursor.Blobs().WriteBlob(kNotes, row.data(), true, static_cast<uint32_t>(item.notes.size()),
                             item.notes.data(), 0);
    cursor.InsertRecord(row.data());
}

void KorvelInsertAll(TDataCursor& cursor, TSide side) {
    std::vector<uint8_t> row = cursor.CreateRecordBuffer();
    const std::vector<TItem>& items = Items();
    World().Database().StartTransaction({TableName(side)});
    for (size_t i = 0; i < ItemCount(); ++i) InsertItem(cursor, row, items[i]);
    World().Database().Commit(false, true);
}

// The side's cursor on a table that holds the items: made when no insert
// run has made it (a filtered run).
TDataCursor& KorvelTable(TSide side) {
    if (!World().Cursor(side)) KorvelInsertAll(CreateKorvelTable(side), side);
    return *World().Cursor(side);
}

int32_t IdOf(TDataCursor& cursor, const uint8_t* row) {
    bool isNull = false;
    int32_t id = 0;
    cursor.Fields().GetTableField(kId, row, isNull, &id);
    return id;
}

// ---- SQLite's side -------------------------------------------------------------------------------

TFileCalls& SqliteCalls() {
    static TFileCalls calls;
    return calls;
}

// A VFS over the default one whose files count xSync and xWrite; a journal
// delete that syncs its directory counts as a flush too.
struct TCountingSqliteFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_vfs* RealVfs() {
    static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<TCountingSqliteFile*>(file)->real; }

const sqlite3_io_methods& CountingMethods() {
    static const sqlite3_io_methods methods = {
        3,
        [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return Real(f)->pMethods->xRead(Real(f), b, n, o);
        },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            ++SqliteCalls().writes;
            return Real(f)->pMethods->xWrite(Real(f), b, n, o);
        },
        [](sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); },
        [](sqlite3_file* f, int flags) {
            ++SqliteCalls().flushes;
            return Real(f)->pMethods->xSync(Real(f), flags);
        },
        [](sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); },
        [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
        [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
        [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); },
        [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
        [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
        [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
        },
        [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); },
        [](sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
            return Real(f)->pMethods->xFetch(Real(f), o, n, p);
        },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); },
    };
    return methods;
}

const char* CountingVfsName() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs* real = RealVfs();
        sqlite3_vfs made{};
        made.iVersion = 2;
        made.szOsFile = static_cast<int>(sizeof(TCountingSqliteFile)) + real->szOsFile;
        made.mxPathname = real->mxPathname;
        made.zName = "counting";
        made.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
            auto* counting = reinterpret_cast<TCountingSqliteFile*>(file);
            counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
            const int rc = RealVfs()->xOpen(RealVfs(), name, counting->real, flags, outFlags);
            counting->base.pMethods = counting->real->pMethods != nullptr ? &CountingMethods() : nullptr;
            return rc;
        };
        made.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            if (syncDir != 0) ++SqliteCalls().flushes;
            return RealVfs()->xDelete(RealVfs(), name, syncDir);
        };
        made.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return RealVfs()->xAccess(RealVfs(), name, flags, out);
        };
        made.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return RealVfs()->xFullPathname(RealVfs(), name, n, out);
        };
        made.xDlOpen = [](sqlite3_vfs*, const char* name) { return RealVfs()->xDlOpen(RealVfs(), name); };
        made.xDlError = [](sqlite3_vfs*, int n, char* out) { RealVfs()->xDlError(RealVfs(), n, out); };
        made.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
            return RealVfs()->xDlSym(RealVfs(), handle, symbol);
        };
        made.xDlClose = [](sqlite3_vfs*, void* handle) { RealVfs()->xDlClose(RealVfs(), handle); };
        made.xRandomness = [](sqlite3_vfs*, int n, char* out) {
            return RealVfs()->xRandomness(RealVfs(), n, out);
        };
        made.xSleep = [](sqlite3_vfs*, int micro) { return RealVfs()->xSleep(RealVfs(), micro); };
        made.xCurrentTime = [](sqlite3_vfs*, double* out) { return RealVfs()->xCurrentTime(RealVfs(), out); };
        made.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
            return RealVfs()->xGetLastError(RealVfs(), n, out);
        };
        made.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
            return RealVfs()->xCurrentTimeInt64(RealVfs(), out);
        };
        return made;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    if (!registered) throw std::runtime_error("sqlite: the counting VFS was refused");
    return vfs.zName;
}

void Check(int rc, sqlite3* db, int expected = SQLITE_OK) {
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// A prepared statement, finalized with its owner.
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) : db_(db) {
        Check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr), db);
    }
    ~TStatement() { sqlite3_finalize(statement_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    sqlite3_stmt* operator*() const { return statement_; }
    // Steps once and resets; true when a row came.
    bool StepOnce() {
        const int rc = sqlite3_step(statement_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Check(rc, db_);
        const bool row = rc == SQLITE_ROW;
        if (row) {
            // Each column read in its own type, as a caller would take it.
            for (int column = 0; column < sqlite3_column_count(statement_); ++column) {
                switch (sqlite3_column_type(statement_, column)) {
                    case SQLITE_INTEGER:
                        benchmark::DoNotOptimize(sqlite3_column_int64(statement_, column));
                        break;
                    case SQLITE_FLOAT:
                        benchmark::DoNotOptimize(sqlite3_column_double(statement_, column));
                        break;
                    default:
                        benchmark::DoNotOptimize(sqlite3_column_text(statement_, column));
                        break;
                }
            }
        }
        sqlite3_reset(statement_);
        return row;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// The database of SQLite's side, open through the counting VFS.
class TSqliteTable {
public:
    explicit TSqliteTable(bool exclusive) {
        file_ = World().Path(exclusive ? "groceryx.sqlite" : "grocery.sqlite");
        std::filesystem::remove(file_);
        Check(sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              CountingVfsName()),
              db_);
        Exec(db_, "PRAGMA page_size = 4096; PRAGMA cache_size = -8192");
        Exec(db_, Durable() ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
        if (exclusive) Exec(db_, "PRAGMA locking_mode = EXCLUSIVE");
        Exec(db_,
             "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, store TEXT, price REAL, notes TEXT);"
             "CREATE INDEX by_name ON items(name); CREATE INDEX by_store_price ON items(store, price)");
        insert_ = std::make_unique<TStatement>(db_, "INSERT INTO items VALUES (?1, ?2, ?3, ?4, ?5)");
    }
    ~TSqliteTable() {
        insert_.reset();
        sqlite3_close(db_);
    }

    sqlite3* Db() const { return db_; }
    void Insert(const TItem& item) {
        sqlite3_stmt* s = **insert_;
        sqlite3_bind_int(s, 1, item.id);
        sqlite3_bind_text(s, 2, item.name.data(), static_cast<int>(item.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, item.store.data(), static_cast<int>(item.store.size()), SQLITE_STATIC);
        sqlite3_bind_double(s, 4, item.price);
        sqlite3_bind_text(s, 5, item.notes.data(), static_cast<int>(item.notes.size()), SQLITE_STATIC);
        insert_->StepOnce();
    }

private:
    std::string file_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<TStatement> insert_;
};

std::unique_ptr<TSqliteTable>& SqliteSlot(TSide side) {
    // The world first, so that the databases close before their folder goes.
    World();
    static std::unique_ptr<TSqliteTable> shared;
    static std::unique_ptr<TSqliteTable> exclusive;
    return side == kSqliteExclusive ? exclusive : shared;
}

void SqliteInsertAll(TSqliteTable& table) {
    const std::vector<TItem>& items = Items();
    Exec(table.Db(), "BEGIN");
    for (size_t i = 0; i < ItemCount(); ++i) table.Insert(items[i]);
    Exec(table.Db(), "COMMIT");
}

TSqliteTable& SqliteTable(TSide side) {
    std::unique_ptr<TSqliteTable>& slot = SqliteSlot(side);
    if (!slot) {
        slot = std::make_unique<TSqliteTable>(side == kSqliteExclusive);
        SqliteInsertAll(*slot);
    }
    return *slot;
}

// ---- The benchmarks ---------------------------------------------------------------------------------

// The side's table with the items, made untimed when no insert run made it.
void MakeTable(TSide side) {
    if (IsSqlite(side)) {
        SqliteTable(side);
    } else {
        KorvelTable(side);
    }
}

void Finish(benchmark::State& state, TSide side, size_t items) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
    state.SetLabel(std::string(kSideNames[side]) + (Durable() ? ", fsync" : ", os") + ", " +
                   std::to_string(ItemCount()) + " items");
}

void BM_Insert(benchmark::State& state) {
    const auto side = static_cast<TSide>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (IsSqlite(side)) {
            SqliteSlot(side).reset();
            SqliteSlot(side) = std::make_unique<TSqliteTable>(side == kSqliteExclusive);
            state.ResumeTiming();
            SqliteInsertAll(*SqliteSlot(side));
        } else {
            TDataCursor& cursor = CreateKorvelTable(side);
            state.ResumeTiming();
            KorvelInsertAll(cursor, side);
        }
    }
    Finish(state, side, ItemCount());
}

void BM_Post(benchmark::State& state) {
    const auto side = static_cast<TSide>(state.range(0));
    const std::vector<TItem>& items = Items();
    TFileCalls& calls = IsSqlite(side) ? SqliteCalls() : KorvelCalls();
    TFileCalls before{};
    MakeTable(side);
    // The items of this repetition: the extra items with ids past every earlier repetition's and
    // names of their own.
    static std::map<int64_t, int32_t> repetitions;
    const int32_t repetition = repetitions[side]++;
    std::vector<TItem> batch(items.begin() + static_cast<ptrdiff_t>(ItemCount()),
                             items.begin() + static_cast<ptrdiff_t>(ItemCount() + PostCount()));
    for (TItem& item : batch) {
        item.id += repetition * static_cast<int32_t>(PostCount());
        if (repetition > 0) item.name += " r" + std::to_string(repetition);
    }
    for (auto _ : state) {
        if (IsSqlite(side)) {
            TSqliteTable& table = SqliteTable(side);
            before = calls;
            for (const TItem& item : batch) table.Insert(item);
        } else {
            TDataCursor& cursor = KorvelTable(side);
            std::vector<uint8_t> row = cursor.CreateRecordBuffer();
            before = calls;
            for (const TItem& item : batch) {
                InsertItem(cursor, row, item);
                // A shared cursor has written the change; an exclusive one only marked it.
                if (side == kExclusive)
                    cursor.RecordChange().FlushTable(
                        {.Force = true, .DataChanged = true, .IndexChanged = true, .BlobChanged = true});
            }
        }
    }
    const auto posts = static_cast<double>(PostCount());
    state.counters["flushes_per_post"] = static_cast<double>(calls.flushes - before.flushes) / posts;
    state.counters["writes_per_post"] = static_cast<double>(calls.writes - before.writes) / posts;
    Finish(state, side, PostCount());
}

void BM_Modify(benchmark::State& state) {
    const auto side = static_cast<TSide>(state.range(0));
    const std::vector<size_t> order = RandomOrder(ItemCount(), 11);
    const size_t count = ModifyCount();
    MakeTable(side);
    for (auto _ : state) {
        if (IsSqlite(side)) {
            TSqliteTable& table = SqliteTable(side);
            TStatement update(table.Db(), "UPDATE items SET price = ?1 WHERE id = ?2");
            for (size_t i = 0; i < count; ++i) {
                if (i % kModifyBatch == 0) Exec(table.Db(), "BEGIN");
                sqlite3_bind_double(*update, 1, 1.0 + static_cast<double>(i % 5000) / 100.0);
                sqlite3_bind_int(*update, 2, static_cast<int>(order[i] + 1));
                update.StepOnce();
                if (sqlite3_changes(table.Db()) != 1) throw std::runtime_error("sqlite: no row updated");
                if ((i + 1) % kModifyBatch == 0 || i + 1 == count) Exec(table.Db(), "COMMIT");
            }
        } else {
            TDataCursor& cursor = KorvelTable(side);
            cursor.Navigation().SwitchIndex(0);
            std::vector<uint8_t> probe = cursor.CreateRecordBuffer();
            std::vector<uint8_t> edit = cursor.CreateRecordBuffer();
            for (size_t i = 0; i < count; ++i) {
                if (i % kModifyBatch == 0) World().Database().StartTransaction({TableName(side)});
                const auto id = static_cast<int32_t>(order[i] + 1);
                cursor.Fields().PutTableField(kId, probe.data(), false, &id);
                if (!cursor.Navigation().FindRecordByKey(probe.data(), edit.data()))
                    throw std::runtime_error("id not found");
                if (cursor.Navigation().GetCurrentRecord(edit.data(), true) != 0)
                    throw std::runtime_error("no edit");
                const double price = 1.0 + static_cast<double>(i % 5000) / 100.0;
                cursor.Fields().PutTableField(kPrice, edit.data(), false, &price);
                cursor.ModifyRecord(edit.data(), true, false, false);
                if ((i + 1) % kModifyBatch == 0 || i + 1 == count) World().Database().Commit(false, true);
            }
        }
    }
    Finish(state, side, count);
}

void Lookup(benchmark::State& state, bool byName) {
    const auto side = static_cast<TSide>(state.range(0));
    const std::vector<TItem>& items = Items();
    const std::vector<size_t> order = RandomOrder(ItemCount(), byName ? 23 : 17);
    const size_t count = LookupCount();
    size_t found = 0;
    MakeTable(side);
    for (auto _ : state) {
        found = 0;
        if (IsSqlite(side)) {
            TSqliteTable& table = SqliteTable(side);
            TStatement query(table.Db(), byName ? "SELECT id, name, store, price FROM items WHERE name = ?1"
                                                : "SELECT id, name, store, price FROM items WHERE id = ?1");
            for (size_t i = 0; i < count; ++i) {
                const TItem& item = items[order[i]];
                if (byName) {
                    sqlite3_bind_text(*query, 1, item.name.data(), static_cast<int>(item.name.size()),
                                      SQLITE_STATIC);
                } else {
                    sqlite3_bind_int(*query, 1, item.id);
                }
                found += query.StepOnce() ? 1 : 0;
            }
        } else {
            TDataCursor& cursor = KorvelTable(side);
            cursor.Navigation().SwitchIndex(byName ? kByName : 0);
            std::vector<uint8_t> probe = cursor.CreateRecordBuffer();
            std::vector<uint8_t> row = cursor.CreateRecordBuffer();
            for (size_t i = 0; i < count; ++i) {
                const TItem& item = items[order[i]];
                if (byName) {
                    cursor.Fields().PutTableField(kName, probe.data(), false, item.name.c_str());
                } else {
                    cursor.Fields().PutTableField(kId, probe.data(), false, &item.id);
                }
                found += cursor.Navigation().FindRecordByKey(probe.data(), row.data()) &&
                         IdOf(cursor, row.data()) == item.id;
            }
        }
    }
    if (found != count) {
        state.SkipWithError(("found " + std::to_string(found) + " of " + std::to_string(count)).c_str());
        return;
    }
    Finish(state, side, count);
}

void BM_LookupId(benchmark::State& state) { Lookup(state, false); }
void BM_LookupName(benchmark::State& state) { Lookup(state, true); }

void Sides(benchmark::internal::Benchmark* b) {
    for (int64_t side : {kSqlite, kShared, kSqliteExclusive, kExclusive}) b->Arg(side);
}

BENCHMARK(BM_Insert)->Apply(Sides)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post)->Apply(Sides)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modify)->Apply(Sides)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupId)->Apply(Sides)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupName)->Apply(Sides)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
