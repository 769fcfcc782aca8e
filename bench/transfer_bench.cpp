// Delimited text in and out of a table of grocery items, in rows and bytes per second: the file imported
// into an empty table (the close that writes the table included) and the table exported again.
//
// Beside them SQLite does the same in this binary: the same file read and parsed here (double quotes,
// doubled quotes, CR LF line ends) and inserted through one prepared statement in one transaction, and
// the rows read back through its C interface and written out as delimited text in the same form.
//
// The argument is the row count: 1,000,000, or 20,000 for a quick run (--benchmark_filter=/20000).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_world.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/transfer/delimited_text.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"

namespace {

using namespace korvel;
using bench_support::Field;
using bench_support::TBenchWorld;

// Columns of the file, the SQLite table and its INSERT, all in one order. The SQLite code picks a
// column's treatment by its index from 0 (0 ItemID, 3 Price, 4 Size, 6 Bought, 7 Taxed), while
// bind parameters count from 1, hence the i + 1 there. A column added or moved has to be changed
// in all these places.
constexpr int kColumns = 8;

// Built on the first call and shared by all four benchmarks, so the text files, tables and
// databases lie in one world.
TBenchWorld& World() {
    static TBenchWorld world("korvel-transfer");
    return world;
}

// The grocery items file of a row count, written once: ItemID, Item, Category, Price, Size, Unit,
// Bought, Taxed; strings quoted, a few with commas and quotes inside.
const std::string& ItemsFile(int64_t rows) {
    // References into a std::map survive later insertions, so the returned path stays valid when
    // another row count is added.
    static std::map<int64_t, std::string> files;
    // A row count not asked for before gets an empty string here; empty therefore means that the
    // file is still to be written.
    std::string& path = files[rows];
    if (!path.empty()) return path;
    path = World().Path("items" + std::to_string(rows) + ".txt");
    // The fixed seed repeats the same file in each run of one build. The draws inside the snprintf
    // call below happen in an unspecified order, so another compiler may produce other rows;
    // within a run both engines still read the same file.
    std::mt19937_64 random(20261212);
    static const char* const kItems[] = {"Milk",    "Bread, rye", "Eggs \"free range\"", "Apples",
                                         "Cheddar", "Tomatoes",   "Coffee beans",        "Olive oil",
                                         "Rice",    "Butter"};
    static const char* const kCategories[] = {"Dairy", "Bakery", "Produce", "Pantry", "Drinks"};
    static const char* const kUnits[] = {"kg", "l", "pcs", "g"};
    std::string text;
    for (int64_t i = 1; i <= rows; ++i) {
        const char* item = kItems[random() % 10];
        // The item's own quotes are doubled and a number is added before the closing quote: Eggs
        // "free range" with 7 becomes "Eggs ""free range"" 7". Unescaped, the longest item has 21
        // characters and fits the 40 of the Item field.
        std::string quoted = "\"";
        for (const char* c = item; *c != '\0'; ++c) {
            quoted += *c;
            if (*c == '"') quoted += '"';
        }
        quoted += " " + std::to_string(random() % 1000) + "\"";
        char line[256];
        // The longest line has 78 characters, well within the buffer. Days stop at 28 so that each
        // date exists in every month, and cents run from 1 to 99, so no price is a whole number.
        std::snprintf(line, sizeof line, "%lld,%s,\"%s\",%lld.%02lld,%lld.5,\"%s\",2026-%02lld-%02lld,%s\r\n",
                      static_cast<long long>(i), quoted.c_str(), kCategories[random() % 5],
                      static_cast<long long>(random() % 100), static_cast<long long>(1 + random() % 99),
                      static_cast<long long>(random() % 10), kUnits[random() % 4],
                      static_cast<long long>(1 + random() % 12), static_cast<long long>(1 + random() % 28),
                      random() % 2 ? "TRUE" : "FALSE");
        text += line;
    }
    // Binary mode keeps CR LF as written. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

int64_t FileBytes(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// Makes an empty table and returns its cursor open and exclusive. The unique index on ItemID is
// the counterpart of SQLite's primary key.
std::unique_ptr<TDataCursor> CreateItems(const std::string& name) {
    TCreateTableParams params;
    params.Fields = {Field(1, "ItemID", kFieldTypeInteger, 0),   Field(2, "Item", kFieldTypeString, 40),
                     Field(3, "Category", kFieldTypeString, 20), Field(4, "Price", kFieldTypeFloat, 0),
                     Field(5, "Size", kFieldTypeFloat, 0),       Field(6, "Unit", kFieldTypeString, 10),
                     Field(7, "Bought", kFieldTypeDate, 0),      Field(8, "Taxed", kFieldTypeBoolean, 0)};
    params.Indexes[0].SetFieldNumber(1, 1);
    params.Indexes[0].SetUnique(true);
    // The import and export of one row count use the same table name, so each call must replace
    // the table left by an earlier one.
    params.Overwrite = true;
    auto cursor = std::make_unique<TDataCursor>(World().Database());
    cursor->SetTableName(name);
    cursor->Options().Exclusive = true;
    cursor->CreateTable(params);
    cursor->OpenCursor();
    return cursor;
}

// Cursor field numbers start at 1. The fields come in table order, which is also the order of the
// values in the file.
std::vector<TFieldDescriptorBlock> AllFields(TDataCursor& cursor) {
    std::vector<TFieldDescriptorBlock> fields;
    for (int32_t n = 1; n <= cursor.GetCursorFieldCount(); ++n)
        fields.push_back(cursor.Fields().GetCursorFieldDef(n));
    return fields;
}

// kIsRate divides the number by the measured time: 1,000,000 rows in 2 seconds give 500,000
// rows/s. Rows and bytes are those of a single pass, which is right only while the benchmarks are
// registered with Iterations(1). A megabyte is 1,000,000 bytes here.
void Report(benchmark::State& state, int64_t rows, int64_t bytes) {
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_KorvelImport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::string& path = ItemsFile(rows);
    const std::string name = "Items" + std::to_string(rows);
    for (auto _ : state) {
        // Making the empty table is kept out of the time, as is making the SQLite database in the
        // counterpart.
        state.PauseTiming();
        std::unique_ptr<TDataCursor> cursor = CreateItems(name);
        state.ResumeTiming();
        const int32_t imported = ImportDelimitedText(*cursor, path, TTextFormat{}, AllFields(*cursor));
        cursor->CloseCursor(false);
        if (imported != rows) state.SkipWithError("rows missing after the import");
    }
    Report(state, rows, FileBytes(path));
}

void BM_KorvelExport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::string& path = ItemsFile(rows);
    const std::string name = "Items" + std::to_string(rows);
    {
        std::unique_ptr<TDataCursor> cursor = CreateItems(name);
        ImportDelimitedText(*cursor, path, TTextFormat{}, AllFields(*cursor));
    }
    TDataCursor cursor(World().Database());
    cursor.SetTableName(name);
    cursor.Options().Exclusive = true;
    cursor.OpenCursor();
    const std::string out = World().Path("korvel-out.txt");
    for (auto _ : state) {
        if (ExportDelimitedText(cursor, out, TTextFormat{}, AllFields(cursor)) != rows) {
            state.SkipWithError("rows missing after the export");
        }
    }
    // The bytes are those of the file just exported, so each side is measured by its own output.
    Report(state, rows, FileBytes(out));
}

// ---- SQLite --------------------------------------------------------------------------------

void Check(int result, sqlite3* db) {
    // Takes the results of open, prepare and exec as well as of sqlite3_step, whose successes are
    // ROW and DONE instead of OK.
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// With fresh, an earlier file is removed and an empty Items table made; without it, the existing
// database is opened with its rows, as the export does after filling it.
sqlite3* OpenSqlite(const std::string& path, bool fresh) {
    if (fresh) std::filesystem::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    if (fresh) {
        Check(sqlite3_exec(
                  db,
                  "CREATE TABLE Items (ItemID INTEGER PRIMARY KEY, Item TEXT, Category TEXT, Price REAL, "
                  "Size REAL, Unit TEXT, Bought TEXT, Taxed INTEGER)",
                  nullptr, nullptr, nullptr),
              db);
    }
    return db;
}

// Reads the file in 64 KB pieces and parses it line by line into values; a quoted value may hold the
// delimiter, doubled quotes and line breaks. Calls row(values) per line.
template <typename Row>
void ParseDelimited(const std::string& path, Row row) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    // There is at least one value at any time, the one being read, so values.back() is valid from
    // the first character on.
    std::vector<std::string> values(1);
    std::vector<bool> quotedValues(1, false);
    // These flags live outside the read loop because a quoted value, a doubled quote or a line may
    // be split between two pieces.
    bool inQuotes = false;
    bool afterQuote = false;
    bool lineHasValue = false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (inQuotes) {
                // A quote inside quotes is first taken as the closing one; only the next character
                // tells whether it was half of a doubled quote. Commas and line breaks never get
                // past this branch, so they stay part of the value.
                if (c == '"') {
                    inQuotes = false;
                    afterQuote = true;
                } else {
                    values.back() += c;
                }
                continue;
            }
            if (c == '"') {
                // A quote straight after a closing one adds a single quote and reopens the value.
                // For "a""b" the second quote closes, the third adds " and reopens, and the result
                // is a"b.
                if (afterQuote) values.back() += '"';
                inQuotes = true;
                quotedValues.back() = true;
                afterQuote = false;
                lineHasValue = true;
                continue;
            }
            afterQuote = false;
            // A comma counts as content even if nothing surrounds it, so a line of commas alone is
            // still passed on, with empty values.
            if (c == ',') {
                values.emplace_back();
                quotedValues.push_back(false);
                lineHasValue = true;
            } else if (c == '\n') {
                // Lines without any character but CR are skipped. The callback must copy what it
                // wants to keep, since the values are cleared right after it.
                if (lineHasValue) row(values);
                values.assign(1, std::string());
                quotedValues.assign(1, false);
                // CR is dropped outside quotes only; inside them the branch above has already kept
                // it.
                lineHasValue = false;
            } else if (c != '\r') {
                values.back() += c;
                lineHasValue = true;
            }
        }
    }
    // Passes on a last line that has no line end.
    if (lineHasValue) row(values);
    std::fclose(file);
}

void BM_SqliteImport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::string& path = ItemsFile(rows);
    const std::string dbPath = World().Path("items" + std::to_string(rows) + ".sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = OpenSqlite(dbPath, true);
        state.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        Check(
            sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
            db);
        // One transaction for all rows; otherwise each INSERT would commit on its own.
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        int64_t inserted = 0;
        ParseDelimited(path, [&](const std::vector<std::string>& values) {
            for (int i = 0; i < kColumns; ++i) {
                // A line with too few values yields empty strings for the rest, which become NULL
                // below.
                const std::string& v =
                    i < static_cast<int>(values.size()) ? values[size_t(i)] : std::string();
                // Each column is bound for every row, NULL included, because sqlite3_reset keeps
                // the old bindings and the previous row's value would otherwise be inserted again.
                if (v.empty()) {
                    sqlite3_bind_null(insert, i + 1);
                } else if (i == 0) {
                    sqlite3_bind_int64(insert, 1, std::strtoll(v.c_str(), nullptr, 10));
                } else if (i == 3 || i == 4) {
                    sqlite3_bind_double(insert, i + 1, std::strtod(v.c_str(), nullptr));
                } else if (i == 7) {
                    sqlite3_bind_int(insert, 8, v == "TRUE" ? 1 : 0);
                } else {
                    // SQLite has to copy the text, because v ends with this pass of the loop and
                    // the step runs only after all columns are bound.
                    sqlite3_bind_text(insert, i + 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
                }
            }
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
            ++inserted;
        });
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_finalize(insert);
        // Commit and close are inside the time, as CloseCursor is in the engine's import.
        sqlite3_close(db);
        if (inserted != rows) state.SkipWithError("rows missing after the import");
    }
    Report(state, rows, FileBytes(path));
}

void BM_SqliteExport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::string& path = ItemsFile(rows);
    const std::string dbPath = World().Path("items-export" + std::to_string(rows) + ".sqlite");
    {
        sqlite3* db = OpenSqlite(dbPath, true);
        sqlite3_stmt* insert = nullptr;
        Check(
            sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
            db);
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        ParseDelimited(path, [&](const std::vector<std::string>& values) {
            // Values are indexed without a length check, which relies on ItemsFile writing all
            // eight in each line.
            sqlite3_bind_int64(insert, 1, std::strtoll(values[0].c_str(), nullptr, 10));
            for (int i : {1, 2, 5, 6})
                sqlite3_bind_text(insert, i + 1, values[size_t(i)].c_str(), -1, SQLITE_TRANSIENT);
            for (int i : {3, 4})
                sqlite3_bind_double(insert, i + 1, std::strtod(values[size_t(i)].c_str(), nullptr));
            sqlite3_bind_int(insert, 8, values[7] == "TRUE" ? 1 : 0);
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        });
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    sqlite3* db = OpenSqlite(dbPath, false);
    const std::string out = World().Path("sqlite-out.txt");
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        // ItemID is the table's rowid, so the rows come in this order without a sort. Preparing
        // the statement is part of the timed work.
        Check(sqlite3_prepare_v2(db, "SELECT * FROM Items ORDER BY ItemID", -1, &select, nullptr), db);
        std::FILE* file = std::fopen(out.c_str(), "wb");
        std::string text;
        int64_t written = 0;
        char number[64];
        // The loop also ends when a step fails; the count of written rows then falls short and is
        // reported after the loop.
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int i = 0; i < kColumns; ++i) {
                switch (sqlite3_column_type(select, i)) {
                    case SQLITE_INTEGER:
                        if (i == 7) {
                            text += sqlite3_column_int(select, i) != 0 ? "TRUE" : "FALSE";
                        } else {
                            std::snprintf(number, sizeof number, "%lld",
                                          static_cast<long long>(sqlite3_column_int64(select, i)));
                            text += number;
                        }
                        break;
                    case SQLITE_FLOAT:
                        // Fifteen significant digits hide the binary rounding of a decimal price
                        // and drop trailing zeros: 12.30 is written as 12.3.
                        std::snprintf(number, sizeof number, "%.15g", sqlite3_column_double(select, i));
                        text += number;
                        break;
                    case SQLITE_TEXT: {
                        const char* value = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
                        // Bought is stored as text but is a date, which the file holds without
                        // quotes. This break leaves the switch, so the separator below is still
                        // added.
                        if (i == 6) {
                            text += value;
                            break;
                        }
                        text += '"';
                        for (const char* c = value; *c != '\0'; ++c) {
                            text += *c;
                            if (*c == '"') text += '"';
                        }
                        text += '"';
                        break;
                    }
                    // NULL writes nothing between its separators, the form the import reads back
                    // as NULL.
                    default:
                        break;
                }
                text += i + 1 < kColumns ? "," : "\r\n";
            }
            // Rows are gathered and written in pieces of about 65,000 bytes, so memory use does
            // not grow with the table; the rest follows after the loop.
            if (text.size() > 65000) {
                std::fwrite(text.data(), 1, text.size(), file);
                text.clear();
            }
            ++written;
        }
        std::fwrite(text.data(), 1, text.size(), file);
        // Closing flushes the file, which must happen before its size is read for the report.
        std::fclose(file);
        sqlite3_finalize(select);
        if (written != rows) state.SkipWithError("rows missing after the export");
    }
    sqlite3_close(db);
    Report(state, rows, FileBytes(out));
}

void Sizes(benchmark::internal::Benchmark* bench) { bench->Arg(1'000'000)->Arg(20'000); }

// One iteration each, since a pass handles the whole file and Report counts the rows of a single
// pass.
BENCHMARK(BM_KorvelImport)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteImport)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KorvelExport)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteExport)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
