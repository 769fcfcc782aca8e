// Process, thread, clock and identity services of the operating system.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Milliseconds on a monotonic clock, truncated to 32 bits: it wraps about
// every 49.7 days, so compare two readings only through TicksElapsed.
uint32_t TickCount();

// later - earlier in 32-bit arithmetic, so a wrap between the two readings
// still gives the short positive difference.
inline uint32_t TicksElapsed(uint32_t earlier, uint32_t later) { return later - earlier; }

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// The machine's host name, cut to 15 characters.
std::string ComputerName();

// A new random (version 4) GUID as 38 characters: braces, upper-case hex,
// groups 8-4-4-4-12, e.g. "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0}".
std::string NewGuidText();

// Fills the buffer with bytes from the kernel's random source.
void RandomBytes(void* buffer, size_t count);

}  // namespace platform
