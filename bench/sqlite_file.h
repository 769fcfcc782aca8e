// SQLite opened on a file in the benchmark's own temporary folder, beside our tables, with the
// durability our tables have without FLUSH: a rollback journal beside the file, and writes handed to
// the system without waiting for the device (synchronous=OFF). The benchmarks that set SQLite beside
// our engine open it through here, so that both sides read and write files of one folder.
// Beside it, the steps they share: a statement run, rows inserted through one prepared INSERT, and
// a result's rows read.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace bench_support {

inline sqlite3* OpenSqliteFile(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("sqlite3_open " + path + ": " + message);
    }
    if (sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return db;
}

// Runs a statement without results; raises SQLite's message when it fails.
inline void ExecuteSqlite(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db) + (" in " + sql));
}

// Steps the statement to its end reading every column of every row as text, as a caller showing the
// rows would; returns the number of rows. Raises SQLite's message when a step fails. The statement is
// left for the caller to reset or finalize.
inline int64_t ReadSqliteRows(sqlite3_stmt* statement) {
    int64_t rows = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
        ++rows;
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement)));
    return rows;
}

// Steps the prepared INSERT once for each row from 1 to count after bind has bound that row's values,
// in the caller's transaction.
inline void InsertSqliteRows(sqlite3* db, const std::string& sql, int count,
                             const std::function<void(sqlite3_stmt* insert, int row)>& bind) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db) + (" in " + sql));
    for (int row = 1; row <= count; ++row) {
        bind(insert, row);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(db);
            sqlite3_finalize(insert);
            throw std::runtime_error(message + " in " + sql);
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

}  // namespace bench_support
