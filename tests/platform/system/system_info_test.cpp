/*
 * Checks tick arithmetic, GUID text, process and thread ids, error numbers and the random
 * generator. Values that differ from run to run are tested by their form, range or agreement with
 * the system, and fixed tables are used where the answer is known. Helper threads and a forked
 * child show which state belongs to one thread: ids and the last error must not leak from one to
 * another.
 */
#include "platform/system/system_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>

#include "platform/system/os_error.h"
#include "platform/system/random.h"

namespace platform {
namespace {

TEST(SystemInfoTest, TicksElapsedAcrossTheWrap) {
    EXPECT_EQ(TicksElapsed(100, 250), 150u);
    // The subtraction is modulo 2^32: 0x10 ticks up to the wrap and 0x10 after it make 0x20.
    EXPECT_EQ(TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
    const uint32_t a = TickCount();
    const uint32_t b = TickCount();
    EXPECT_LT(TicksElapsed(a, b), 1000u);
}

TEST(SystemInfoTest, GuidsAreBracedUpperCaseVersion4AndUnique) {
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        const std::string guid = NewGuidText();
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
        ASSERT_EQ(guid.size(), 38u);
        ASSERT_TRUE(std::regex_match(guid, form)) << guid;
        ASSERT_TRUE(seen.insert(guid).second) << "repeated " << guid;
    }
}

TEST(SystemInfoTest, IdsAndComputerName) {
    EXPECT_NE(CurrentProcessId(), 0u);
    uint32_t other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, CurrentThreadId());
    EXPECT_LE(ComputerName().size(), 15u);
}

// The id is the calling thread's own in every thread, asked again or not,
// and in the child of a fork (which runs on under the forking thread's code).
TEST(SystemInfoTest, ThreadIdIsTheCallersOwnInThreadsAndAfterAFork) {
    const uint32_t mine = CurrentThreadId();
    EXPECT_EQ(mine, static_cast<uint32_t>(gettid()));
    EXPECT_EQ(CurrentThreadId(), mine);
    uint32_t other = 0;
    uint32_t otherSystem = 0;
    std::thread([&] {
        other = CurrentThreadId();
        otherSystem = static_cast<uint32_t>(gettid());
    }).join();
    EXPECT_EQ(other, otherSystem);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child sends both ids through the pipe, because its memory is separate and the
        // parent's checks cannot see it.
        const uint32_t ids[2] = {CurrentThreadId(), static_cast<uint32_t>(gettid())};
        (void)!write(pipeEnds[1], ids, sizeof ids);
        _exit(0);
    }
    uint32_t ids[2] = {0, 0};
    EXPECT_EQ(read(pipeEnds[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    waitpid(child, nullptr, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(ids[0], ids[1]);
    // An id remembered from before the fork would still equal the parent's here.
    EXPECT_NE(ids[0], mine);
    EXPECT_EQ(CurrentThreadId(), mine);
}

TEST(OSErrorTest, ErrnoMapsToWindowsNumbersPerThread) {
    const std::pair<int, uint32_t> cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},  {EACCES, 5},   {EPERM, 5}, {EROFS, 5},
        {EBADF, 6},  {ENOMEM, 8},  {EXDEV, 17}, {EEXIST, 80}, {ENOSPC, 112}, {EIO, 31},  {0, 0}};
    for (const auto& [error, number] : cases) EXPECT_EQ(OSErrorFromErrno(error), number) << error;

    errno = ENOENT;
    EXPECT_EQ(CaptureErrno(), 2u);
    EXPECT_EQ(GetLastOSError(), 2u);
    // Starts at 99 so that the 0 expected below can only come from the new thread, whose error is
    // unset although this thread holds 2.
    uint32_t seenByOther = 99;
    std::thread([&] { seenByOther = GetLastOSError(); }).join();
    EXPECT_EQ(seenByOther, 0u);
    // Clears this thread's error so that it does not carry over into later tests.
    SetLastOSError(0);
}

TEST(RandomTest, SeededRunsRepeatAndStayInRange) {
    RandomSeed(42);
    std::vector<uint32_t> first;
    for (int i = 0; i < 100; ++i) first.push_back(RandomInt(1000));
    RandomSeed(42);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomInt(1000), first[i]);
    for (uint32_t v : first) EXPECT_LT(v, 1000u);
    // A bound of 0 leaves no value below it, and the result is 0.
    EXPECT_EQ(RandomInt(0), 0u);
    for (int i = 0; i < 1000; ++i) {
        const double f = RandomFloat();
        EXPECT_GE(f, 0.0);
        EXPECT_LT(f, 1.0);
    }
}

}  // namespace
}  // namespace platform
