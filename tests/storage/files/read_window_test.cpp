// The read window of a walk in file order: which runs continue a walk, how far each read of the walk
// takes in, and that the window's bytes are served only under the stamp they were read under and
// until something is written.
#include "engine/storage/files/read_window.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvel {
namespace {

constexpr uint32_t kDisk = 1000;  // a buffer size that divides no power of two
constexpr uint64_t kMax = TReadWindow::kReadWindowBytes;

TEST(ReadWindowTest, AWalksReadsDoubleUpToTheWindowAndStopAtTheFilesEnd) {
    TReadWindow window;
    EXPECT_FALSE(window.ContinuesWalk(0, 4 * kDisk)) << "the first run";
    EXPECT_TRUE(window.ContinuesWalk(4 * kDisk, 4 * kDisk));
    EXPECT_FALSE(window.ContinuesWalk(20 * kDisk, 4 * kDisk)) << "a jump";
    EXPECT_TRUE(window.ContinuesWalk(24 * kDisk, 4 * kDisk));

    const TContentClock clock;
    struct TCase {
        uint64_t lastReach;  // what the walk's read before asked for (0: none)
        uint64_t size;
        int64_t fileEnd;
        uint64_t expected;
    };
    const int64_t far = int64_t{1} << 40;
    for (const TCase& c : {
             TCase{0, 4 * kDisk, far, 8 * kDisk},               // twice the run
             TCase{8 * kDisk, 4 * kDisk, far, 16 * kDisk},      // twice the last reach
             TCase{kMax, 4 * kDisk, far, kMax - kMax % kDisk},  // no more than the window, whole buffers
             TCase{8 * kDisk, 4 * kDisk, 10 * kDisk + 500, 10 * kDisk},  // up to the file's end
             TCase{8 * kDisk, 4 * kDisk, 2 * kDisk, 4 * kDisk},          // never less than the run
         }) {
        TReadWindow walk;
        if (c.lastReach != 0) {
            walk.Open(kDisk);
            walk.Fill(0, kDisk, c.lastReach, clock);
        }
        EXPECT_EQ(walk.ReadBytes(0, c.size, c.fileEnd, kDisk), c.expected) << c.lastReach << " " << c.fileEnd;
        walk.EndWalk();
        EXPECT_EQ(walk.ReadBytes(0, c.size, far, kDisk), 2 * c.size) << "a read off the walk starts over";
    }
}

TEST(ReadWindowTest, TheBytesServeOnlyUnderTheirStampAndUntilAWrite) {
    TContentClock clock;
    TReadWindow window;
    EXPECT_FALSE(window.Holds(0, 1, clock)) << "nothing read yet";
    uint8_t* memory = window.Open(8 * kDisk);
    for (uint32_t i = 0; i < 8 * kDisk; ++i) memory[i] = static_cast<uint8_t>(i);
    window.Fill(5 * kDisk, 8 * kDisk, 8 * kDisk, clock);
    EXPECT_TRUE(window.Holds(5 * kDisk, 8 * kDisk, clock));
    EXPECT_TRUE(window.Holds(7 * kDisk, kDisk, clock));
    EXPECT_EQ(window.At(7 * kDisk)[3], static_cast<uint8_t>(2 * kDisk + 3));
    EXPECT_FALSE(window.Holds(4 * kDisk, kDisk, clock)) << "before the window";
    EXPECT_FALSE(window.Holds(12 * kDisk, 2 * kDisk, clock)) << "past its end";

    // Filling took the stamp: the next change moves the clock.
    clock.NoteChange();
    EXPECT_FALSE(window.Holds(5 * kDisk, kDisk, clock));
    window.Open(8 * kDisk);
    window.Fill(5 * kDisk, 8 * kDisk, 8 * kDisk, clock);
    window.Forget();
    EXPECT_FALSE(window.Holds(5 * kDisk, kDisk, clock)) << "a write through the file";
    EXPECT_FALSE(window.ContinuesWalk(5 * kDisk, 8 * kDisk));
    window.Open(8 * kDisk);
    window.Fill(5 * kDisk, 8 * kDisk, 8 * kDisk, clock);
    window.Release();
    EXPECT_FALSE(window.Holds(5 * kDisk, kDisk, clock)) << "the cache cleared";
    EXPECT_FALSE(window.ContinuesWalk(13 * kDisk, kDisk)) << "and the walk ended";
}

// A walk downward: runs that each end where the one before began, reads below the run growing as a
// walk upward's do and stopping at the first buffer; a write cuts the window to the bytes below it.
TEST(ReadWindowTest, AWalkDownReadsBelowItsRunsAndAWriteCutsTheWindowBelowIt) {
    TReadWindow walk;
    EXPECT_FALSE(walk.ContinuesWalkDown(20 * kDisk, 4 * kDisk)) << "the first run";
    EXPECT_TRUE(walk.ContinuesWalkDown(16 * kDisk, 4 * kDisk));
    EXPECT_FALSE(walk.ContinuesWalkDown(14 * kDisk, 4 * kDisk)) << "overlapping the run before";
    EXPECT_FALSE(walk.ContinuesWalkDown(20 * kDisk, 4 * kDisk)) << "upward";
    EXPECT_EQ(walk.ReadBytesDown(24 * kDisk, 4 * kDisk, 0, kDisk), 8 * kDisk) << "twice the run";
    EXPECT_EQ(walk.ReadBytesDown(24 * kDisk, 4 * kDisk, 18 * kDisk + 500, kDisk), 5 * kDisk)
        << "down to the first buffer, whole buffers";
    EXPECT_EQ(walk.ReadBytesDown(24 * kDisk, 4 * kDisk, 22 * kDisk, kDisk), 4 * kDisk) << "never less";

    const TContentClock clock;
    struct TCase {
        const char* what;
        int64_t start;
        uint64_t size;   // 0: the file cut at start
        uint64_t keeps;  // bytes from the window's start still held
    };
    // The window holds [10, 20) buffers.
    for (const TCase& c : {
             TCase{"below it", 2 * kDisk, 8 * kDisk, 10 * kDisk},
             TCase{"past it", 20 * kDisk, kDisk, 10 * kDisk},
             TCase{"inside it", 14 * kDisk, kDisk, 4 * kDisk},
             TCase{"across its end", 18 * kDisk, 4 * kDisk, 8 * kDisk},
             TCase{"across its start", 9 * kDisk, 2 * kDisk, 0},
             TCase{"the file cut inside it", 12 * kDisk, 0, 2 * kDisk},
             TCase{"the file cut below it", 3 * kDisk, 0, 0},
             TCase{"the file cut past it", 25 * kDisk, 0, 10 * kDisk},
         }) {
        TReadWindow window;
        window.Open(10 * kDisk);
        window.Fill(10 * kDisk, 10 * kDisk, 10 * kDisk, clock);
        window.NoteWrite(c.start, c.size);
        EXPECT_EQ(window.HoldsAny(), c.keeps != 0) << c.what;
        if (c.keeps != 0) {
            EXPECT_TRUE(window.Holds(10 * kDisk, c.keeps, clock)) << c.what;
        }
        EXPECT_FALSE(window.Holds(10 * kDisk, c.keeps + 1, clock)) << c.what;
    }
}

// The window's memory is as large as the widest read asked of it: a short walk holds a small piece, a
// wider read gets room for all it asks (the sanitizer build poisons the bytes past a piece), and a read
// narrower than the piece keeps it.
TEST(ReadWindowTest, TheMemoryGrowsToTheWidestRead) {
    const TContentClock clock;
    TReadWindow window;
    for (const uint64_t bytes : {uint64_t{2} * kDisk, uint64_t{8} * kDisk, kMax, uint64_t{3} * kDisk}) {
        uint8_t* memory = window.Open(bytes);
        for (uint64_t i = 0; i < bytes; ++i) memory[i] = static_cast<uint8_t>(i);
        window.Fill(0, bytes, bytes, clock);
        EXPECT_TRUE(window.Holds(0, bytes, clock)) << bytes;
        EXPECT_EQ(window.At(bytes - 1)[0], static_cast<uint8_t>(bytes - 1)) << bytes;
    }
    const uint8_t* wide = window.Open(kMax);
    EXPECT_EQ(window.Open(kDisk), wide) << "a narrower read keeps the piece";
    EXPECT_FALSE(window.Holds(0, kDisk, clock)) << "opening forgets what the window held";
}

}  // namespace
}  // namespace korvel
