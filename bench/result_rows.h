// Reading a whole result, as the SQL benchmarks time it: every row from the first.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/core/data_cursor.h"

namespace bench_support {

// The number of rows read.
inline int64_t ReadAll(korvel::TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    int64_t rows = 0;
    cursor.GotoFirst();
    while (cursor.GetNextRecord(record.data()) == 0) ++rows;
    return rows;
}

}  // namespace bench_support
