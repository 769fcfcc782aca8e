// The seed of a randomised test: KORVEL_TEST_SEED when it is set, so a
// failure can be replayed with the seed its message shows; else a fresh one.
// KORVEL_STRESS_SCALE multiplies the sizes of the long-running tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace testing_support {

inline uint32_t TestSeed() {
    if (const char* text = std::getenv("KORVEL_TEST_SEED")) return static_cast<uint32_t>(std::stoul(text));
    return std::random_device{}();
}

// The count times KORVEL_STRESS_SCALE (1 when it is not set).
inline int32_t Scaled(int32_t count) {
    const char* text = std::getenv("KORVEL_STRESS_SCALE");
    return text == nullptr ? count : count * std::max(1, std::atoi(text));
}

// The quick count for the default run; under a KORVEL_STRESS_SCALE above 1,
// the full count times the scale. For a test whose default run needs fewer
// cases than its full strength, which the stress setting keeps.
inline int32_t QuickOrScaled(int32_t quick, int32_t full) {
    const char* text = std::getenv("KORVEL_STRESS_SCALE");
    const int32_t scale = text == nullptr ? 1 : std::atoi(text);
    return scale > 1 ? full * scale : quick;
}

}  // namespace testing_support
