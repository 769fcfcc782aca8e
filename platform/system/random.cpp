/*
 * Seeding and drawing share one 64-bit Mersenne twister, and each use of it holds the same mutex.
 */
#include "platform/system/random.h"

#include <chrono>
#include <mutex>
#include <random>

#include "platform/system/system_info.h"

namespace platform {

namespace {

std::mutex& GeneratorMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mt19937_64& Generator() {
    // The fixed start value makes the draws repeat from run to run until a seed is set.
    static std::mt19937_64 generator(5489u);
    return generator;
}

}  // namespace

void Randomize() {
    const auto now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // No lock is taken here: RandomSeed takes the mutex, which is not recursive.
    RandomSeed(now ^ (static_cast<uint64_t>(CurrentProcessId()) << 32) ^ CurrentThreadId());
}

void RandomSeed(uint64_t seed) {
    std::lock_guard lock(GeneratorMutex());
    Generator().seed(seed);
}

uint32_t RandomInt(uint32_t range) {
    // Without this test, range - 1 would wrap to 4294967295.
    if (range == 0) return 0;
    std::lock_guard lock(GeneratorMutex());
    return std::uniform_int_distribution<uint32_t>(0, range - 1)(Generator());
}

double RandomFloat() {
    std::lock_guard lock(GeneratorMutex());
    return std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
}

}  // namespace platform
