// The shopping application's tables (tests/sql/pantry_tables.h) in SQLite, for the benchmarks that run
// the same statements on both sides: the same columns (texts, REAL for floats and money, INTEGER for
// the rest), the key column as PRIMARY KEY, the same secondary index, the same rows.
#pragma once

#include <sqlite3.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/sql/pantry_tables.h"

namespace bench_support {

inline void ExecutePantrySqlite(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db) + (" in " + sql));
}

// Creates the table of the definition under the name and inserts the rows, in the caller's transaction.
inline void CreateSqlitePantryTable(sqlite3* db, const testing_support::TPantryTable& table,
                                    const std::string& name,
                                    const std::vector<testing_support::TPantryRow>& rows) {
    std::string columns;
    std::string marks;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const uint8_t type = table.columns[i].type;
        columns += std::string(i > 0 ? ", " : "") + table.columns[i].name +
                   (type == korvel::kFieldTypeString  ? " TEXT"
                    : type == korvel::kFieldTypeFloat ? " REAL"
                                                      : " INTEGER") +
                   (i == 0 ? " PRIMARY KEY" : "");
        marks += i > 0 ? ", ?" : "?";
    }
    ExecutePantrySqlite(db, "CREATE TABLE " + name + " (" + columns + ")");
    if (table.indexField != 0) {
        ExecutePantrySqlite(db, "CREATE INDEX " + name + "_" + table.indexName + " ON " + name + " (" +
                                    table.columns[static_cast<size_t>(table.indexField - 1)].name + ")");
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (" + marks + ")").c_str(), -1, &insert,
                           nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    for (const testing_support::TPantryRow& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            const int position = static_cast<int>(i + 1);
            if (!row[i]) {
                sqlite3_bind_null(insert, position);
            } else if (table.columns[i].type == korvel::kFieldTypeString) {
                sqlite3_bind_text(insert, position, row[i]->c_str(), -1, SQLITE_TRANSIENT);
            } else if (table.columns[i].type == korvel::kFieldTypeFloat) {
                sqlite3_bind_double(insert, position, std::stod(*row[i]));
            } else {
                sqlite3_bind_int(insert, position, std::stoi(*row[i]));
            }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

// Creates every table with its rows in one transaction and gathers the statistics.
inline void CreateSqlitePantryTables(
    sqlite3* db, const std::map<std::string, std::vector<testing_support::TPantryRow>>& rows) {
    ExecutePantrySqlite(db, "BEGIN");
    for (const testing_support::TPantryTable& table : testing_support::PantryTables()) {
        const auto found = rows.find(table.name);
        CreateSqlitePantryTable(
            db, table, table.name,
            found != rows.end() ? found->second : std::vector<testing_support::TPantryRow>{});
    }
    ExecutePantrySqlite(db, "COMMIT");
    ExecutePantrySqlite(db, "ANALYZE");
}

}  // namespace bench_support
