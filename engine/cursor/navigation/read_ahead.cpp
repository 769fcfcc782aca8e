// How far the cache may read ahead for a cursor: runs of records that the
// walk will want next, so that one read brings in what the following steps
// would otherwise read one by one.

#include <algorithm>

#include "engine/cursor/core/data_cursor.h"

namespace korvel {

uint32_t TDataCursor::CountReadAheadRecords(uint32_t maximum, int direction) {
    const bool forward = direction == 1;
    uint32_t count = 1;
    if (maximum <= 1) {
        count = maximum;
    } else if (activeIndex_ != kRecordOrder) {
        // The entries of the current leaf from the current one on whose
        // records are numbered one after the other in the walking direction.
        count =
            std::max<uint32_t>(CountConsecutiveRecords(*currentPage_, maximum, currentEntry_, direction), 1);
    } else {
        // Visible records after (before) the current one; a short run of
        // invisible ones does not end the count when a visible one follows.
        const auto slots = static_cast<int64_t>(GetAllocatedRecords());
        const int64_t longestGap = maximum / 4 + 2;
        const int64_t step = forward ? 1 : -1;
        int64_t number = physicalRecord_ + step;
        while (count < maximum && number >= 1 && number <= slots) {
            if (visibleRecords_.IsRecordSet(static_cast<int32_t>(number))) {
                ++count;
                number += step;
                continue;
            }
            int64_t gapEnd = number;
            while (gapEnd >= 1 && gapEnd <= slots &&
                   !visibleRecords_.IsRecordSet(static_cast<int32_t>(gapEnd)) &&
                   (gapEnd - number) * step < longestGap) {
                gapEnd += step;
            }
            if (gapEnd < 1 || gapEnd > slots || !visibleRecords_.IsRecordSet(static_cast<int32_t>(gapEnd)))
                break;
            number = gapEnd;
        }
    }
    ++readAheadCalls_;
    readAheadRecords_ += static_cast<int32_t>(count);
    return count;
}

uint32_t TDataCursor::GetBlobReadAheadCount(uint32_t maximum) {
    return std::min<uint32_t>(maximum, static_cast<uint32_t>(std::max(blobBlocksWanted_, 1)));
}

}  // namespace korvel
