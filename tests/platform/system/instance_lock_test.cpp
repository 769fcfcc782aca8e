/*
 * Checks that a named lock has one holder at a time, within a process and across a fork. The
 * fixture points XDG_RUNTIME_DIR at a fresh temporary folder, which keeps the lock files of each
 * test apart. A null result means the name is taken.
 */
#include "platform/system/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/tools/temp_folder.h"

namespace platform {
namespace {

class InstanceLockTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", folder_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    testing_support::TTempFolder folder_;
};

TEST_F(InstanceLockTest, OneHolderAtATime) {
    EXPECT_EQ(TInstanceLock::LockPath("marketly"), folder_ / "marketly.lock");
    auto first = TInstanceLock::TryAcquire("marketly");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TInstanceLock::TryAcquire("marketly"), nullptr);
    EXPECT_NE(TInstanceLock::TryAcquire("other"), nullptr);
    first.reset();
    EXPECT_NE(TInstanceLock::TryAcquire("marketly"), nullptr);
}

TEST_F(InstanceLockTest, AKilledHolderLeavesTheLockFree) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = TInstanceLock::TryAcquire("marketly");
        const char held = lock ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        // Keeps the lock held until SIGKILL, which lets no destructor run.
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_EQ(TInstanceLock::TryAcquire("marketly"), nullptr);
    kill(child, SIGKILL);
    // Waiting comes before the retry, since the signal alone does not mean that the child has
    // already ended.
    waitpid(child, nullptr, 0);
    EXPECT_NE(TInstanceLock::TryAcquire("marketly"), nullptr);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace platform
