// SQLite opened on a file in the benchmark's own temporary folder, beside our tables, with the
// durability our tables have without FLUSH: a rollback journal beside the file, and writes handed to
// the system without waiting for the device (synchronous=OFF). The benchmarks that set SQLite beside
// our engine open it through here, so that both sides read and write files of one folder.
// Beside it, the two steps their set-up shares: a statement run, and rows inserted through one
// prepared INSERT.
#pragma once

#include <sqlite3.h>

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
