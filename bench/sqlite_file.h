// SQLite opened on a file in the benchmark's own temporary folder, beside our tables, with the
// durability our tables have without FLUSH: a rollback journal beside the file, and writes handed to
// the system without waiting for the device (synchronous=OFF). The benchmarks that set SQLite beside
// our engine open it through here, so that both sides read and write files of one folder.
#pragma once

#include <sqlite3.h>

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

}  // namespace bench_support
