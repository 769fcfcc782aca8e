// The program's data in and out, in rows per second:
//   Import   10,000 rows of a delimited file into a trip's list: the file
//            read into the wizard's grid, the third page built, Finish (the
//            number checks and the lookup names added) and the rows written;
//            beside it SQLite inserting the same rows (the same grid) through
//            one prepared statement in one transaction;
//   Backup   a data folder whose list holds 200,000 entries into a zip
//            archive, beside `zip -q` of the same files;
//   Restore  the folder from that archive, beside `unzip -q -o` of it into
//            an empty folder.
// The row counts: MARKETLY_BENCH_IMPORT_ROWS and MARKETLY_BENCH_SHOP_ROWS.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/app_paths.h"
#include "app/data/pantry_database.h"
#include "app/import/import_files.h"
#include "app/import/import_rules.h"
#include "app/import/import_tables.h"
#include "app/transfer/backup_archive.h"
#include "app/transfer/restore_archive.h"
#include "bench/bench_world.h"
#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"

namespace {

namespace fs = std::filesystem;
using namespace marketly;

// The program's folders in a temporary folder, the database "Pantry"
// connected there.
class TProgramWorld {
public:
    // The components are started before the database object is created and connected, and the
    // destructor undoes this in reverse.
    TProgramWorld() {
        korvel::components::InitializeComponents();
        std::string pattern = (fs::temp_directory_path() / "marketly-dataio-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        paths_ = InitPaths(folder_);
        pantry_ = std::make_unique<TPantryDatabase>();
        pantry_->Connect(paths_);
    }
    // The database goes before the components it runs on, and the folder after both, when its
    // files are no longer in use. An error in removing it is dropped, as a destructor must not
    // throw.
    ~TProgramWorld() {
        pantry_.reset();
        korvel::components::FinalizeComponents();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    korvel::components::TKORVELDatabase& Database() { return pantry_->Database(); }
    // The storage-level directory beneath the component, which FillShop needs to open a cursor and
    // run its own transaction.
    korvel::TDataDirectory& Directory() { return *pantry_->Database().CoreDirectory(); }
    korvel::components::TKORVELEngine& Engine() { return *korvel::components::EngineComponent(); }
    const TAppPaths& Paths() const { return paths_; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    TAppPaths paths_;
    std::unique_ptr<TPantryDatabase> pantry_;
};

// Built on the first call and shared by all the benchmarks here, so the table shop carries over
// from one to the next. Each benchmark has to bring it into the state it needs.
TProgramWorld& World() {
    static TProgramWorld world;
    return world;
}

// The import file: Store, Aisle, Category, Product, Brand, Size, Unit,
// Price, Quantity; a few dozen names per lookup column.
const std::string& ImportFile(size_t rows) {
    // The file is written once per process. Later calls return the same path whatever count they
    // pass, so all callers must ask for the same number of rows.
    static std::string path;
    if (!path.empty()) return path;
    path = World().Path("import.csv");
    std::ofstream out(path, std::ios::binary);
    out << "Store,Aisle,Category,Product,Brand,Size,Unit,Price,Quantity\n";
    // The product is quoted because it contains a comma. Row i = 107 reads: Store 2,Aisle
    // 15,Category 8,"Product 10, fresh",Brand 14,3.5,Unit 3,7.7,9. The price is 107 % 50, a point
    // and 107 % 100 without padding, hence 7.7 and not 7.07. Sizes run from 1.5 to 5.5 and are
    // never zero, which the division in SqliteImportIntoList relies on.
    for (size_t i = 0; i < rows; ++i) {
        out << "Store " << i % 7 << ",Aisle " << i % 23 << ",Category " << i % 11 << ",\"Product " << i % 97
            << ", fresh\",Brand " << i % 31 << "," << 1 + i % 5 << ".5,Unit " << i % 4 << "," << i % 50 << "."
            << i % 100 << "," << 1 + i % 9 << "\n";
    }
    // The stream is closed on return, so the file is complete before the caller reads it.
    return path;
}

// Times the whole way from the file to the stored rows, including the parsing, which
// SqliteImportIntoList does before its loop.
void ImportIntoList(benchmark::State& state) {
    const size_t rows = bench_support::EnvCount("MARKETLY_BENCH_IMPORT_ROWS", 10000);
    const std::string& file = ImportFile(rows);
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied outside the time, so that each iteration writes into an empty list and the table
        // does not grow. Only shop is cleared; lookup names stored by an earlier iteration stay.
        World().Database().RunSQL("DELETE FROM shop");
        state.ResumeTiming();
        const TImportGrid import = LoadDelimitedText(file, ',');
        TImportGrid final = BuildFinalGrid(import);
        std::vector<int> selected;
        // Row 0 is the header line, so the data rows are 1 to RowCount() - 1, and all of them are
        // selected.
        for (int r = 1; r < final.RowCount(); ++r) selected.push_back(r);
        // The callback stands in for the user and answers true to every message; a false result of
        // the check itself still stops the benchmark.
        if (!CheckImportNumbers(final, selected, [](const std::string&) { return true; }))
            throw std::runtime_error("a number was refused");
        AddLookupValues(World().Database(), final, selected);
        const int written = WriteImportedRows(World().Database(), TImportTarget::List,
                                              std::string("trip0001"), final, selected);
        // Guards the rate reported below, which assumes that every row of the file was written.
        if (written != static_cast<int>(rows)) throw std::runtime_error("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}
BENCHMARK(ImportIntoList)->Unit(benchmark::kMillisecond)->UseRealTime();

void SqliteImportIntoList(benchmark::State& state) {
    const size_t rows = bench_support::EnvCount("MARKETLY_BENCH_IMPORT_ROWS", 10000);
    // Parsed once, ahead of the loop: the time here covers the inserts and the commit, not the
    // reading of the file.
    const TImportGrid import = LoadDelimitedText(ImportFile(rows), ',');
    const std::string path = World().Path("import.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        // A new database file for each iteration, made while the clock is stopped. Removing a file
        // that does not exist is no error, so the first iteration passes too.
        fs::remove(path);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE shop (ShopID TEXT PRIMARY KEY, TripID TEXT, Store TEXT, Aisle TEXT, "
                     "Category TEXT, Product TEXT, Brand TEXT, Size REAL, Unit TEXT, Price REAL, Per REAL, "
                     "Discount REAL, Quantity INTEGER); CREATE INDEX TripID ON shop (TripID)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Eleven parameters for thirteen columns, as the trip and the discount are literals: 1 is
        // the key, 2 to 6 the names from Store to Brand, 7 the size, 8 the unit, 9 the price, 10
        // the price per unit and 11 the quantity.
        sqlite3_prepare_v2(db, "INSERT INTO shop VALUES (?, 'trip0001', ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)", -1,
                           &insert, nullptr);
        for (int r = 1; r < import.RowCount(); ++r) {
            const std::string key = std::to_string(r);
            // SQLITE_TRANSIENT has SQLite take its own copy, so the bound text does not depend on
            // how long the string lives.
            sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            // Grid columns 0 to 4 go to parameters 2 to 6. The order then differs: size is column
            // 5, unit 6, price 7 and quantity 8.
            for (int c = 0; c < 5; ++c)
                sqlite3_bind_text(insert, 2 + c, import.Cell(c, r).c_str(), -1, SQLITE_TRANSIENT);
            const double size = std::atof(import.Cell(5, r).c_str());
            const double price = std::atof(import.Cell(7, r).c_str());
            sqlite3_bind_double(insert, 7, size);
            sqlite3_bind_text(insert, 8, import.Cell(6, r).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 9, price);
            // Worked out here for each row: a price of 7.7 for a size of 3.5 gives 2.2.
            sqlite3_bind_double(insert, 10, price / size);
            sqlite3_bind_int(insert, 11, std::atoi(import.Cell(8, r).c_str()));
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The commit is inside the time, since only then are the rows durably in the file; closing
        // the connection is not.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    // The header row is taken off the count.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(import.RowCount() - 1));
}
BENCHMARK(SqliteImportIntoList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list with its entries, written once through a cursor in one transaction.
size_t FillShop() {
    // Also serves as the mark that the list is filled: the four archive benchmarks share one fill.
    // ImportIntoList empties the same table, so it has to run before them, as its earlier
    // registration ensures in the default order.
    static size_t rows = 0;
    if (rows != 0) return rows;
    rows = bench_support::EnvCount("MARKETLY_BENCH_SHOP_ROWS", 200000);
    korvel::TDataDirectory& database = World().Directory();
    // Clears what the import benchmark left, so that the list holds just the entries counted in
    // rows.
    World().Database().RunSQL("DELETE FROM shop");
    korvel::TDataCursor cursor(database);
    cursor.SetTableName("shop");
    cursor.OpenCursor();
    // One transaction around all the inserts, limited to the table shop and committed after the
    // last of them.
    database.StartTransaction({"shop"});
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    // Writes a text into the current record through a zero-filled buffer, so the value ends in a
    // zero byte. At most 8 bytes are taken; anything longer is cut.
    const auto text = [&](const char* name, const std::string& value) {
        char buffer[64] = {};
        std::memcpy(buffer, value.data(), std::min<size_t>(value.size(), 8));
        cursor.Fields().WriteFieldValue(cursor.Fields().FindFieldByName(name), record.data(), false, false,
                                        buffer);
    };
    // Floating-point values are encoded into 8 bytes by PutF64 before they are handed to the
    // field.
    const auto number = [&](const char* name, double value) {
        uint8_t buffer[8];
        korvel::PutF64(buffer, value);
        cursor.Fields().WriteFieldValue(cursor.Fields().FindFieldByName(name), record.data(), false, false,
                                        buffer);
    };
    for (size_t i = 0; i < rows; ++i) {
        // Starts each entry from a fresh record, as the buffer still holds the one before and not
        // every field is set below.
        cursor.InitNewRecord(record.data());
        char key[24];
        // An E and seven digits fill the 8 bytes that text() keeps, for example E0000042. Keys
        // stay distinct up to 10,000,000 rows; beyond that an eighth digit would be cut off.
        std::snprintf(key, sizeof key, "E%07zu", i);
        text("ShopID", key);
        // Entries are dealt out over 100 trips, which makes 2,000 for each trip at the default
        // count.
        text("TripID", "trip" + std::to_string(i % 100));
        text("ProductID", "P" + std::to_string(i % 500));
        number("Price", static_cast<double>(i % 5000) / 100);
        number("Per", static_cast<double>(i % 5000) / 100);
        number("Discount", 0);
        uint8_t quantity[4];
        korvel::PutI32(quantity, static_cast<int32_t>(1 + i % 9));
        cursor.Fields().WriteFieldValue(cursor.Fields().FindFieldByName("Quantity"), record.data(), false,
                                        false, quantity);
        cursor.InsertRecord(record.data());
    }
    database.Commit(true, true);
    cursor.CloseCursor(false);
    return rows;
}

// The total size of the files a backup takes, before compression. Names are appended directly to
// the folder, so it must end in a separator.
int64_t FolderBytes(const std::string& folder) {
    int64_t bytes = 0;
    for (const std::string& name : BackupFileNames(folder, true)) bytes += fs::file_size(folder + name);
    return bytes;
}

// Runs a shell command and throws on any status but 0, so a tool that is missing or fails ends the
// benchmark instead of yielding a short time.
void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void BackUp(benchmark::State& state) {
    const size_t rows = FillShop();
    const std::string archive = World().Path("backup.zip");
    for (auto _ : state) BackUpDatabase(World().Engine(), World().Paths().DataDir, archive, true);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    // The throughput is measured in bytes of the data folder, not of the archive, so it can be
    // compared with ZipTool's whatever the compression.
    state.SetBytesProcessed(state.iterations() * FolderBytes(World().Paths().DataDir));
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
}
BENCHMARK(BackUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void ZipTool(benchmark::State& state) {
    const size_t rows = FillShop();
    const std::string archive = World().Path("tool.zip");
    const std::string data = World().Paths().DataDir;
    std::string files;
    // The same list of names that FolderBytes adds up, gathered before the loop and quoted for the
    // shell.
    for (const std::string& name : BackupFileNames(data, true)) files += " '" + name + "'";
    for (auto _ : state) {
        // zip updates an archive that already exists, so the old one is removed to make each
        // iteration write a new one. This small step is within the time.
        fs::remove(archive);
        // Changing into the folder first stores the names without a path. The time includes
        // starting the shell and the tool.
        Run("cd '" + data + "' && zip -q '" + archive + "'" + files);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    state.SetBytesProcessed(state.iterations() * FolderBytes(data));
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
}
BENCHMARK(ZipTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void Restore(benchmark::State& state) {
    const size_t rows = FillShop();
    const std::string archive = World().Path("backup.zip");
    // Makes its own archive before the timing, so the benchmark also works when BackUp was
    // filtered out.
    BackUpDatabase(World().Engine(), World().Paths().DataDir, archive, true);
    // Restores over the folder the archive was made from, so each iteration finds the same data as
    // the last.
    for (auto _ : state) RestoreDatabase(World().Engine(), World().Paths().DataDir, archive);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    state.SetBytesProcessed(state.iterations() * FolderBytes(World().Paths().DataDir));
}
BENCHMARK(Restore)->Unit(benchmark::kMillisecond)->UseRealTime();

void UnzipTool(benchmark::State& state) {
    const size_t rows = FillShop();
    const std::string archive = World().Path("backup.zip");
    BackUpDatabase(World().Engine(), World().Paths().DataDir, archive, true);
    const std::string target = World().Path("unzipped");
    for (auto _ : state) {
        state.PauseTiming();
        // Cleared while the clock is stopped, so that unzip writes new files each time and never
        // overwrites.
        fs::remove_all(target);
        fs::create_directory(target);
        state.ResumeTiming();
        Run("unzip -q -o '" + archive + "' -d '" + target + "'");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    // Counts the bytes of the source folder, the same measure Restore uses, and not those of the
    // unpacked copy.
    state.SetBytesProcessed(state.iterations() * FolderBytes(World().Paths().DataDir));
}
BENCHMARK(UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
