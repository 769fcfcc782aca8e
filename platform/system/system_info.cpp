#include "platform/system/system_info.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace platform {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {

// The id of the calling thread once asked; 0 before.
thread_local uint32_t threadId = 0;

}  // namespace

uint32_t CurrentThreadId() {
    // A thread keeps its id for its life, so the system is asked once per
    // thread. The child of a fork runs the forking thread's code under an id
    // of its own: the copy there is forgotten.
    static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { threadId = 0; });
    (void)forgetInChild;
    if (threadId == 0) threadId = static_cast<uint32_t>(gettid());
    return threadId;
}

std::string ComputerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string result(name);
    if (result.size() > 15) result.resize(15);
    return result;
}

void RandomBytes(void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random source failed");
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
}

std::string NewGuidText() {
    unsigned char b[16];
    RandomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace platform
