// Gives a cursor back the index it had active when the guard was made, on
// every path: for work that selects other indexes for a while (filter
// optimisation and bitmaps, locate).
#pragma once

#include <cstdint>

#include "engine/cursor/core/cursor_core.h"

namespace korvel {

class TActiveIndexGuard {
public:
    explicit TActiveIndexGuard(TCursorCore& cursor) : cursor_(cursor), index_(cursor.ActiveIndex()) {}
    ~TActiveIndexGuard() { cursor_.SelectIndexNumber(index_); }
    TActiveIndexGuard(const TActiveIndexGuard&) = delete;
    TActiveIndexGuard& operator=(const TActiveIndexGuard&) = delete;
    // The index that comes back.
    int32_t Index() const { return index_; }

private:
    TCursorCore& cursor_;
    int32_t index_;
};

}  // namespace korvel
