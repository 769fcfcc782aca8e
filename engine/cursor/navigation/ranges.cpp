// Ranges: the keys of the active index between a start and an end key are
// all the cursor sees. The bounds are kept as full keys; the positions of
// the first and last key inside them (range first and last) are computed
// again on every refresh, so record numbers and the record count follow
// the tree as it is.

#include <cstring>

#include "engine/cursor/core/cursor_core.h"
#include "engine/cursor/filters/key_ranges.h"
#include "engine/cursor/navigation/navigation.h"
#include "engine/cursor/navigation/read_operation.h"

namespace korvel {

void TNavigation::SetRange(bool raw, const uint8_t* start, int32_t startFieldCount, const uint8_t* end,
                           int32_t endFieldCount) {
    TKeyForms forms(cursor_);
    TReadOperation operation(changes_);
    const auto makeBound = [&](const uint8_t* source, int32_t fieldCount, bool high, uint8_t* key) {
        std::memset(key, 0, kMaxKeyLength);
        if (source == nullptr) {
            // No bound: the lowest (highest) key of every segment's order.
            if (high) {
                forms.FillHighKeyFrom(key, 0);
            } else {
                forms.FillLowKeyFrom(key, 0);
            }
            return;
        }
        if (raw) {
            std::memcpy(key, source, index_.Keys.KeyLength);
        } else {
            cursor_.BuildKey(source, key);
        }
        // A bound on leading fields covers every key that begins with them;
        // on a non-unique index it also covers every RecordID after them.
        const bool partial = fieldCount > 0 && fieldCount < index_.Keys.KeyFieldCount;
        if (!partial && index_.Keys.Unique) return;
        const int32_t fields = partial ? fieldCount : index_.Keys.KeyFieldCount;
        uint32_t length = 0;
        for (int32_t i = 0; i < fields; ++i) length += index_.Keys.Segments[i].KeySize + 1;
        if (high) {
            forms.FillHighKeyFrom(key, length);
        } else {
            forms.FillLowKeyFrom(key, length);
        }
    };
    makeBound(start, startFieldCount, false, range_.StartKey.data());
    makeBound(end, endFieldCount, true, range_.EndKey.data());
    range_.Active = true;
    RecomputeRangeAndFilters();
    Reposition();
    operation.Finish();
}

void TNavigation::CancelRange() {
    TReadOperation operation(changes_);
    ClearRange();
    RecomputeRangeAndFilters();
    Reposition();
    operation.Finish();
}

void TNavigation::ClearRange() {
    range_.StartKey.fill(0);
    range_.EndKey.fill(0);
    range_.First = 1;
    range_.Last = cursor_.Table()->GetRecordCount();
    range_.Active = false;
}

}  // namespace korvel
