// Small values the storage tests write and compare: the ends of the currency
// range, dates and times from their parts, and the engine error code an
// action raises.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/field_types.h"

namespace testing_support {

inline constexpr korvel::TCurrency kMinCurrency = std::numeric_limits<korvel::TCurrency>::min();
inline constexpr korvel::TCurrency kMaxCurrency = std::numeric_limits<korvel::TCurrency>::max();

inline int32_t Date(int y, int m, int d) { return korvel::EncodeDate(y, m, d); }
inline int32_t Time(int h, int m, int s = 0, int ms = 0) { return korvel::EncodeTime(h, m, s, ms); }

// The code of the engine error the action raises; 0 when it raises none.
inline uint16_t ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const korvel::EKORVELEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

}  // namespace testing_support
