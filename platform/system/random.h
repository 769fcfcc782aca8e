// The process-wide pseudo-random generator (a Mersenne twister behind a
// mutex). The engine seeds it from the clock when it starts; table read
// locks pick a random byte with it and expressions draw from it.
#pragma once

#include <cstdint>

namespace platform {

// Seeds the generator from the clock, the process id and the thread id.
void Randomize();

// Seeds the generator with a fixed value, for replayable runs.
void RandomSeed(uint64_t seed);

// A uniformly drawn integer in [0, range); 0 when range is 0.
uint32_t RandomInt(uint32_t range);

// A uniformly drawn number in [0, 1).
double RandomFloat();

}  // namespace platform
