// How far the cache may read ahead for a cursor: runs of records that the
// walk will want next, so that one read brings in what the following steps
// would otherwise read one by one.

#include <algorithm>

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/navigation/leaf_walk.h"
#include "engine/cursor/navigation/navigation.h"

namespace korvel {

namespace {

// The records of the bitmap after (before) the given one that a walk in the
// direction visits, the given one included, at most maximum; a short run of
// records not set (at most maximum / 4 + 2 long) does not end the count when
// a set one follows.
uint32_t CountSetAhead(const TRecordsBitmap& records, int64_t from, int64_t slots, uint32_t maximum,
                       bool forward) {
    uint32_t count = 1;
    const int64_t longestGap = maximum / 4 + 2;
    const int64_t step = forward ? 1 : -1;
    int64_t number = from + step;
    while (count < maximum && number >= 1 && number <= slots) {
        if (records.IsRecordSet(static_cast<int32_t>(number))) {
            ++count;
            number += step;
            continue;
        }
        int64_t gapEnd = number;
        while (gapEnd >= 1 && gapEnd <= slots && !records.IsRecordSet(static_cast<int32_t>(gapEnd)) &&
               (gapEnd - number) * step < longestGap) {
            gapEnd += step;
        }
        if (gapEnd < 1 || gapEnd > slots || !records.IsRecordSet(static_cast<int32_t>(gapEnd))) break;
        number = gapEnd;
    }
    return count;
}

}  // namespace

uint32_t TNavigation::CountReadAheadRecords(uint32_t maximum, int direction) {
    const bool forward = direction == 1;
    const auto slots = static_cast<int64_t>(cursor_.Table()->GetAllocatedRecords());
    uint32_t count = 1;
    if (maximum <= 1) {
        count = maximum;
    } else if (filtering_.ScannedRecords != nullptr) {
        // A record-by-record scan: the records it visits next.
        count = CountSetAhead(*filtering_.ScannedRecords, filtering_.ScanRecord,
                              std::min<int64_t>(slots, filtering_.ScannedRecords->RecordCount()), maximum,
                              forward);
    } else if (index_.Number != kRecordOrder) {
        // The records ahead that the entries of the current leaf from the current one on point to.
        count = std::max<uint32_t>(TLeafWalk::CountRecordsAhead(*at_.Page, maximum, at_.Entry, direction), 1);
    } else {
        // Visible records after (before) the current one.
        count = CountSetAhead(filtering_.VisibleRecords, at_.PhysicalRecord, slots, maximum, forward);
    }
    ++readAhead_.Calls;
    readAhead_.Records += static_cast<int32_t>(count);
    return count;
}

uint32_t TNavigation::GetBlobReadAheadCount(uint32_t maximum) {
    return std::min<uint32_t>(maximum, static_cast<uint32_t>(std::max(cursor_.Slots().BlocksWanted(), 1)));
}

}  // namespace korvel
