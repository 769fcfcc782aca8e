/*
 * Rounds sizes up to a multiple and resizes byte buffers.
 */
#include "engine/storage/core/os_routines.h"

namespace korvel {

// For 10 and 8 this gives (1 + 1) * 8 = 16.
int64_t RoundUpToMultiple(int64_t a, int64_t b) { return a % b == 0 ? a : (a / b + 1) * b; }

void ResizeBuffer(std::vector<uint8_t>& buffer, int64_t newSize, bool allowShrink) {
    if (newSize <= 0) {
        buffer.clear();
        // Clearing alone would keep the memory.
        buffer.shrink_to_fit();
        return;
    }
    const auto size = static_cast<size_t>(newSize);
    if (size > buffer.size() || allowShrink) buffer.resize(size, 0);
}

}  // namespace korvel
