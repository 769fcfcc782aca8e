// The seed of a randomised test: KORVEL_TEST_SEED when it is set, so a
// failure can be replayed with the seed its message shows; else a fresh one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace testing_support {

inline uint32_t TestSeed() {
    if (const char* text = std::getenv("KORVEL_TEST_SEED")) return static_cast<uint32_t>(std::stoul(text));
    return std::random_device{}();
}

}  // namespace testing_support
