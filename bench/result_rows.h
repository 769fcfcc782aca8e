// Reading a whole result, as the SQL benchmarks time it: every row from the first, on either side.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"

namespace bench_support {

// Reads every row of the cursor from its first; returns the rows read.
inline int64_t ReadAllRows(korvel::TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    int64_t rows = 0;
    cursor.Navigation().GotoFirst();
    while (cursor.Navigation().GetNextRecord(record.data()) == 0) ++rows;
    return rows;
}

// Steps the statement to its end and resets it; returns the rows stepped.
inline int64_t StepAllRows(sqlite3_stmt* statement) {
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_reset(statement);
    return rows;
}

}  // namespace bench_support
