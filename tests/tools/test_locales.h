// Locale identifiers the tests build tables and compare text with.
#pragma once

#include <cstdint>

namespace testing_support {

// English (United States): the locale whose collation orders "apple" before "Banana".
inline constexpr uint32_t kEnglishUs = 0x0409;

}  // namespace testing_support
