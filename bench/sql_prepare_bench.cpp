// Statements prepared per second: the application's trip-list query (SHOP with seven LEFT OUTER JOINs
// to the lookup tables, a parameter and a ten-item ORDER BY) and a one-table SELECT with WHERE. Our
// prepare parses the text, binds it against the open tables (select list, ORDER BY) and prepares it:
// the join tree, the split of the WHERE clause and, for a canned result, the result table (in the
// in-memory database while results stay small). Beside it, SQLite's sqlite3_prepare_v2 of the same texts over
// the same tables, which parses and plans: the Prepare runs are the pairs to compare. The ParseOnly runs show
// what our parse alone costs of our prepare; SQLite has no step that does that work alone, so they have no
// partner. SQLite keeps its tables in a file in the same folder as ours (bench/sqlite_file.h).
//
// The tables are created once in a fresh folder; the database keeps them open between statements, as
// the application's database does while its tables are in use.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sqlite_file.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/field_types.h"

namespace {

using namespace korvel;

constexpr std::string_view kTripList =
    "SELECT *\r\n"
    "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\r\n"
    "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID)\r\n"
    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID)\r\n"
    "LEFT OUTER JOIN CATEGORY ON (SHOP.CategoryID = CATEGORY.CategoryID)\r\n"
    "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID)\r\n"
    "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID)\r\n"
    "LEFT OUTER JOIN UNIT ON (SHOP.UnitID = UNIT.UnitID)\r\n"
    "WHERE SHOP.TripID = ?\r\n"
    "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price ASC, Per "
    "ASC, "
    "Discount ASC";

constexpr std::string_view kOneTable =
    "SELECT ShopID, Price, Quantity FROM SHOP WHERE TripID = ? AND Price > 2.5";

struct TColumn {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint8_t subtype;
    const char* sqliteType;
};

struct TTable {
    const char* name;
    std::vector<TColumn> columns;
};

const std::vector<TTable>& Tables() {
    static const std::vector<TTable> tables = [] {
        const TColumn key{"", kFieldTypeString, 8, 0, "TEXT"};
        auto keyColumn = [&key](const char* name) {
            TColumn column = key;
            column.name = name;
            return column;
        };
        const TColumn currency{"", kFieldTypeFloat, 0, kSubtypeMoney, "REAL"};
        auto money = [&currency](const char* name) {
            TColumn column = currency;
            column.name = name;
            return column;
        };
        std::vector<TTable> list;
        list.push_back({"SHOP",
                        {keyColumn("ShopID"),
                         keyColumn("TripID"),
                         keyColumn("StoreID"),
                         keyColumn("AisleID"),
                         keyColumn("CategoryID"),
                         keyColumn("ProductID"),
                         keyColumn("BrandID"),
                         keyColumn("SizeID"),
                         keyColumn("UnitID"),
                         money("Price"),
                         money("Per"),
                         money("Discount"),
                         {"Quantity", kFieldTypeInteger, 0, 0, "INTEGER"}}});
        list.push_back({"STORE",
                        {keyColumn("StoreID"),
                         {"Store", kFieldTypeString, 30, 0, "TEXT"},
                         {"TaxRate", kFieldTypeFloat, 0, 0, "REAL"}}});
        list.push_back({"AISLE", {keyColumn("AisleID"), {"Aisle", kFieldTypeString, 30, 0, "TEXT"}}});
        list.push_back(
            {"CATEGORY", {keyColumn("CategoryID"), {"Category", kFieldTypeString, 30, 0, "TEXT"}}});
        list.push_back({"PRODUCT", {keyColumn("ProductID"), {"Product", kFieldTypeString, 100, 0, "TEXT"}}});
        list.push_back({"BRAND", {keyColumn("BrandID"), {"Brand", kFieldTypeString, 30, 0, "TEXT"}}});
        list.push_back({"SIZE", {keyColumn("SizeID"), {"Size", kFieldTypeFloat, 0, 0, "REAL"}}});
        list.push_back({"UNIT", {keyColumn("UnitID"), {"Unit", kFieldTypeString, 20, 0, "TEXT"}}});
        return list;
    }();
    return tables;
}

// The engine, a session and the database with the application's list tables, in a fresh folder.
class TKorvelTables {
public:
    TKorvelTables() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-sql-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        engine_.Start("korvel.lck");
        database_ = &session_.OpenDatabase("Pantry", folder_, true);
        for (const TTable& table : Tables()) {
            TCreateTableParams params;
            int16_t number = 1;
            for (const TColumn& column : table.columns) {
                TFieldDescriptorBlock field;
                field.SetNumber(number++);
                field.SetName(column.name);
                field.SetType(column.type);
                field.SetSubtype(column.subtype);
                field.SetSize(column.size);
                params.Fields.push_back(field);
            }
            TDataCursor cursor(*database_);
            cursor.SetTableName(table.name);
            cursor.Options().Exclusive = true;
            cursor.CreateTable(params);
        }
        // One statement keeps every table open, as the application's open datasets do.
        keeper_ = std::make_unique<TQueryStatement>(*database_);
        keeper_->Prepare(kTripList);
    }
    ~TKorvelTables() {
        keeper_.reset();
        session_.FreeDatabases();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TDataDirectory& Database() { return *database_; }
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

private:
    std::string folder_;
    TDataEngine engine_;
    TDataSession session_{engine_};
    TDataDirectory* database_ = nullptr;
    std::unique_ptr<TQueryStatement> keeper_;
};

TKorvelTables& Korvel() {
    static TKorvelTables tables;
    return tables;
}

void KorvelPrepare(benchmark::State& state, std::string_view text, bool parseOnly) {
    TDataDirectory& database = Korvel().Database();
    for (auto _ : state) {
        TQueryStatement statement(database);
        statement.SetMaxRowCount(-1);
        if (parseOnly) {
            statement.Parse(text);
        } else {
            statement.Prepare(text);
        }
        benchmark::DoNotOptimize(statement.Query().ResultFields.size());
    }
    state.SetItemsProcessed(state.iterations());
}

class TSqliteTables {
public:
    TSqliteTables() {
        handle_ = bench_support::OpenSqliteFile(Korvel().Path("pantry.db"));
        for (const TTable& table : Tables()) {
            std::string text = std::string("CREATE TABLE ") + table.name + " (";
            for (size_t i = 0; i < table.columns.size(); ++i) {
                text += (i > 0 ? ", " : "") + std::string(table.columns[i].name) + " " +
                        table.columns[i].sqliteType;
            }
            Execute(text + ")");
        }
        Execute("CREATE INDEX ShopTrip ON SHOP (TripID)");
    }
    ~TSqliteTables() { sqlite3_close(handle_); }

    sqlite3* Handle() { return handle_; }

private:
    void Execute(const std::string& text) {
        char* error = nullptr;
        if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "sqlite3_exec failed";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    sqlite3* handle_ = nullptr;
};

void SqlitePrepare(benchmark::State& state, std::string_view text) {
    static TSqliteTables tables;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(tables.Handle(), text.data(), static_cast<int>(text.size()), &statement,
                               nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(tables.Handle()));
            break;
        }
        benchmark::DoNotOptimize(statement);
        sqlite3_finalize(statement);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Korvel_Prepare_TripList(benchmark::State& state) { KorvelPrepare(state, kTripList, false); }
void BM_Korvel_ParseOnly_TripList(benchmark::State& state) { KorvelPrepare(state, kTripList, true); }
void BM_Sqlite_Prepare_TripList(benchmark::State& state) { SqlitePrepare(state, kTripList); }
void BM_Korvel_Prepare_OneTable(benchmark::State& state) { KorvelPrepare(state, kOneTable, false); }
void BM_Korvel_ParseOnly_OneTable(benchmark::State& state) { KorvelPrepare(state, kOneTable, true); }
void BM_Sqlite_Prepare_OneTable(benchmark::State& state) { SqlitePrepare(state, kOneTable); }

BENCHMARK(BM_Korvel_Prepare_TripList);
BENCHMARK(BM_Sqlite_Prepare_TripList);
BENCHMARK(BM_Korvel_Prepare_OneTable);
BENCHMARK(BM_Sqlite_Prepare_OneTable);
BENCHMARK(BM_Korvel_ParseOnly_TripList);
BENCHMARK(BM_Korvel_ParseOnly_OneTable);

}  // namespace
