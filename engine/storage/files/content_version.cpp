#include "engine/storage/files/content_version.h"

#include <atomic>

namespace korvel {

namespace {

// The source of content versions: one counter for the process, so that no two clocks, nor one clock
// before and after a change, ever show the same version. 0 is left for the stamp that is none.
std::atomic<uint64_t> nextContentVersion{1};

uint64_t NewContentVersion() { return nextContentVersion.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

TContentClock::TContentClock() : value_(NewContentVersion()) {}

void TContentClock::Move() {
    value_ = NewContentVersion();
    taken_ = false;
}

}  // namespace korvel
