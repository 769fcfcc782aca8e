// The shared file classes: the in-memory file, the base class's handles and
// range locks, and the disk file's open rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/files/physical_file.h"
#include "platform/system/os_error.h"
#include "tests/tools/child_process.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::TTempFolder;

// Follows one handle through a write far past the end and the reads around it. Capacity moves in
// whole blocks of 65536 bytes, while the size is the exact end of the furthest write. Reads are
// cut at the size, not at the capacity.
TEST(MemoryFileTest, ReadsStopAtTheSizeAndWritesGrowInBlocks) {
    TDataEngine engine;
    TMemoryFile file(engine, "Memory/trip.dat");
    const int32_t handle = file.CreateFile();
    ASSERT_EQ(handle, 1);

    std::vector<uint8_t> ten(10);
    // The bytes run from 1 to 10, all different and none zero, so a piece swapped or lost where
    // the copy splits would show in the comparison.
    std::iota(ten.begin(), ten.end(), uint8_t{1});
    // 10 bytes at 65530 of an empty file: two blocks, the copy split 6 + 4.
    EXPECT_EQ(file.SeekFile(handle, kSeekFromBeginning, 65530), 65530);
    EXPECT_EQ(file.WriteData(handle, ten.data(), 10), 10);
    // The write ends at 65540, four bytes into the second block, so the capacity is 2 * 65536 =
    // 131072 while the size stays 65540.
    EXPECT_EQ(file.Capacity(), 131072);
    EXPECT_EQ(file.GetSize(), 65540);

    std::vector<uint8_t> back(100, 0xEE);
    // The write left the handle at 65540, so it has to go back before the bytes can be read.
    file.SeekFile(handle, kSeekFromBeginning, 65530);
    EXPECT_EQ(file.ReadData(handle, back.data(), 10), 10);
    EXPECT_TRUE(std::equal(ten.begin(), ten.end(), back.begin()));
    // At the size nothing more comes; 40 bytes before it, 40 come.
    EXPECT_EQ(file.ReadData(handle, back.data(), 100), 0);
    file.SeekFile(handle, kSeekFromBeginning, 65500);
    // 65540 - 65500 leaves 40 bytes. A read that reaches the size returns the shorter count
    // instead of failing.
    EXPECT_EQ(file.ReadData(handle, back.data(), 100), 40);
    // A seek by 0 from the current position only reports it. The short read moved the handle by
    // the 40 bytes delivered, not by the 100 asked for.
    EXPECT_EQ(file.SeekFile(handle, kSeekFromCurrent, 0), 65540);
    // The gap before the first write reads as zeros.
    file.SeekFile(handle, kSeekFromBeginning, 0);
    EXPECT_EQ(file.ReadData(handle, back.data(), 100), 100);
    // The buffer still held 1 to 10 and 0xEE from the earlier reads, so these zeros can only have
    // come from the file.
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
}

// A write of no bytes sets the file's size to the handle's position. The test cuts 70000 bytes to
// 10, grows the file again, then cuts it to nothing, watching size and capacity separately.
TEST(MemoryFileTest, TruncationKeepsBlocksUnlessToZeroAndForgetsTheTail) {
    TDataEngine engine;
    TMemoryFile file(engine, "Memory/items.dat");
    const int32_t handle = file.CreateFile();
    const std::vector<uint8_t> data(70000, 0x5A);
    ASSERT_EQ(file.WriteData(handle, data.data(), static_cast<int32_t>(data.size())), 70000);
    file.SeekFile(handle, kSeekFromBeginning, 10);
    EXPECT_EQ(file.WriteData(handle, nullptr, 0), 0);
    EXPECT_EQ(file.GetSize(), 10);
    // Ten bytes would fit in one block, yet both blocks of the 70000 bytes stay.
    EXPECT_EQ(file.Capacity(), 131072);
    // Growing again shows zeros, not the old bytes.
    file.SeekFile(handle, kSeekFromBeginning, 100);
    const uint8_t one = 1;
    ASSERT_EQ(file.WriteData(handle, &one, 1), 1);
    std::vector<uint8_t> back(101);
    file.SeekFile(handle, kSeekFromBeginning, 0);
    ASSERT_EQ(file.ReadData(handle, back.data(), 101), 101);
    // Byte 9 is the last one kept, 10 and 99 are the two ends of the gap, and 100 is the byte just
    // written.
    EXPECT_EQ(back[9], 0x5A);
    EXPECT_EQ(back[10], 0);
    EXPECT_EQ(back[99], 0);
    EXPECT_EQ(back[100], 1);

    file.SeekFile(handle, kSeekFromBeginning, 0);
    EXPECT_EQ(file.WriteData(handle, nullptr, 0), 0);
    // Only a cut at position 0 gives the blocks up; the cut to 10 above kept them.
    EXPECT_EQ(file.Capacity(), 0);
    EXPECT_EQ(file.GetSize(), 0);
    // A position before the start is refused.
    file.SeekFile(handle, kSeekFromBeginning, -5);
    // The seek's own result is not looked at here; the refusal checked is the write's, which
    // returns -1 rather than a count.
    EXPECT_EQ(file.WriteData(handle, &one, 1), -1);
}

// Blocks a freed file gives back are taken by the next files: whatever the earlier files wrote, the gaps
// of a new one read as zeros, in files freed, emptied by truncation and made anew alike.
TEST(MemoryFileTest, BlocksOfFreedFilesComeBackZeroFilled) {
    TDataEngine engine;
    const std::vector<uint8_t> full(3 * 65536, 0xA5);
    // A failed ASSERT inside a lambda leaves only the lambda, so the test would go on after a
    // failed fill.
    const auto writeFull = [&](TMemoryFile& file, int32_t handle) {
        ASSERT_EQ(file.WriteData(handle, full.data(), static_cast<int32_t>(full.size())),
                  static_cast<int32_t>(full.size()));
    };
    // The files of a round are destroyed at its end, so rounds two and three start after all of
    // their filled blocks were let go.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // The inner scope destroys this file before the next one is made, so its three filled
            // blocks are free by then.
            TMemoryFile freed(engine, "Memory/freed.dat");
            writeFull(freed, freed.CreateFile());
        }
        TMemoryFile truncated(engine, "Memory/truncated.dat");
        const int32_t emptied = truncated.CreateFile();
        writeFull(truncated, emptied);
        truncated.SeekFile(emptied, kSeekFromBeginning, 0);
        ASSERT_EQ(truncated.WriteData(emptied, nullptr, 0), 0);
        TMemoryFile remade(engine, "Memory/remade.dat");
        writeFull(remade, remade.CreateFile());

        // Each file grows by one byte at its far end, over blocks the others gave back.
        for (TMemoryFile* file : {&truncated, &remade}) {
            // Creating the remade file a second time empties it, although the handle from its
            // first creation was never closed. The truncated file goes on with the handle it has.
            const int32_t handle = file == &remade ? file->CreateFile() : emptied;
            const uint8_t one = 1;
            // 4 * 65536 - 1 is the last byte of the fourth block. One byte there makes a gap of
            // 262143 bytes, which covers the three blocks' worth that was filled with 0xA5 and one
            // block more.
            file->SeekFile(handle, kSeekFromBeginning, 4 * 65536 - 1);
            ASSERT_EQ(file->WriteData(handle, &one, 1), 1);
            std::vector<uint8_t> back(4 * 65536, 0xEE);
            file->SeekFile(handle, kSeekFromBeginning, 0);
            ASSERT_EQ(file->ReadData(handle, back.data(), static_cast<int32_t>(back.size())),
                      static_cast<int32_t>(back.size()));
            EXPECT_TRUE(std::all_of(back.begin(), back.end() - 1, [](uint8_t b) { return b == 0; }));
            EXPECT_EQ(back.back(), 1);
        }
    }
}

// Bytes a truncation cut off never show again, however the file grows back over them: by a write past
// the end, by a truncation past the end, or by writes that leave a gap after filling part of them.
TEST(MemoryFileTest, GrowingBackOverTruncatedBytesShowsZeros) {
    struct TGrowCase {
        const char* name;
        int64_t writeAt;  // where one byte is written after the truncation to 100 (-1: none)
        int64_t growTo;   // a truncation past the end to this size after it (-1: none)
    };
    // The kept part is always 100 bytes. A write at 5000 stays in the first block, one at 70000
    // lands in the second, which starts at 65536, and the last case grows in two steps, from 100
    // to 101 and then to 3000.
    const TGrowCase cases[] = {
        {"write past the end", 5000, -1},
        {"write in the next block", 70000, -1},
        {"truncation past the end", -1, 90000},
        {"write at the end, then truncation past it", 100, 3000},
    };
    TDataEngine engine;
    const std::vector<uint8_t> full(100000, 0x7E);
    for (const TGrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryFile file(engine, "Memory/regrown.dat");
        const int32_t handle = file.CreateFile();
        ASSERT_EQ(file.WriteData(handle, full.data(), static_cast<int32_t>(full.size())), 100000);
        file.SeekFile(handle, kSeekFromBeginning, 100);
        ASSERT_EQ(file.WriteData(handle, nullptr, 0), 0);
        // The expected content is built beside the file: the 100 bytes kept, then the same growth
        // steps with zeros in each gap.
        std::vector<uint8_t> expected(100, 0x7E);
        const uint8_t one = 1;
        if (c.writeAt >= 0) {
            file.SeekFile(handle, kSeekFromBeginning, c.writeAt);
            ASSERT_EQ(file.WriteData(handle, &one, 1), 1);
            // Only added elements become zero. For a write at 100 the vector already has that
            // length, so nothing is padded and the 1 follows directly.
            expected.resize(static_cast<size_t>(c.writeAt), 0);
            expected.push_back(1);
        }
        if (c.growTo >= 0) {
            file.SeekFile(handle, kSeekFromBeginning, c.growTo);
            // With the position past the end, the write of no bytes lengthens the file to that
            // position instead of cutting it.
            ASSERT_EQ(file.WriteData(handle, nullptr, 0), 0);
            expected.resize(static_cast<size_t>(c.growTo), 0);
        }
        ASSERT_EQ(file.GetSize(), static_cast<int64_t>(expected.size()));
        std::vector<uint8_t> back(expected.size());
        file.SeekFile(handle, kSeekFromBeginning, 0);
        ASSERT_EQ(file.ReadData(handle, back.data(), static_cast<int32_t>(back.size())),
                  static_cast<int32_t>(back.size()));
        EXPECT_EQ(back, expected);
    }
}

// A gathered write puts its pieces one after the other from the position, across a block's end, as one
// write of the pieces joined would; the blocks it wrote come back zeroed to the next file.
TEST(MemoryFileTest, AGatheredWriteLaysItsPiecesOneAfterTheOther) {
    TDataEngine engine;
    std::vector<uint8_t> first(70, 0x11), second(3, 0x22), third(40000, 0x33);
    // These zeros stand for the gap before the write, which starts at 65500 in an empty file.
    std::vector<uint8_t> expected(65500, 0);
    for (const std::vector<uint8_t>* piece : {&first, &second, &third})
        expected.insert(expected.end(), piece->begin(), piece->end());
    {
        TMemoryFile file(engine, "Memory/gathered.dat");
        const int32_t handle = file.CreateFile();
        file.SeekFile(handle, kSeekFromBeginning, 65500);
        // The first piece crosses the block's end at 65536 and splits 36 + 34. The empty piece
        // with a null pointer adds nothing and must not end the write: 70 + 0 + 3 + 40000 = 40073.
        const platform::TWritePiece pieces[] = {
            {first.data(), 70}, {nullptr, 0}, {second.data(), 3}, {third.data(), 40000}};
        EXPECT_EQ(file.WriteDataGather(handle, pieces), 40073);
        EXPECT_EQ(file.SeekFile(handle, kSeekFromCurrent, 0), 65500 + 40073);
        EXPECT_EQ(file.GetSize(), static_cast<int64_t>(expected.size()));
        // Ten bytes more than the file holds are asked for, so the count read also proves that
        // nothing follows the last piece.
        std::vector<uint8_t> back(expected.size() + 10, 0xEE);
        file.SeekFile(handle, kSeekFromBeginning, 0);
        ASSERT_EQ(file.ReadData(handle, back.data(), static_cast<int32_t>(back.size())),
                  static_cast<int32_t>(expected.size()));
        back.resize(expected.size());
        EXPECT_EQ(back, expected);
        // Before the start nothing is written.
        file.SeekFile(handle, kSeekFromBeginning, -1);
        EXPECT_EQ(file.WriteDataGather(handle, pieces), -1);
    }
    TMemoryFile next(engine, "Memory/next.dat");
    const int32_t handle = next.CreateFile();
    const uint8_t one = 1;
    // One byte at the end of the second block leaves a gap over two whole blocks, as many as the
    // gathered write's 105573 bytes took up.
    next.SeekFile(handle, kSeekFromBeginning, 2 * 65536 - 1);
    ASSERT_EQ(next.WriteData(handle, &one, 1), 1);
    std::vector<uint8_t> back(2 * 65536, 0xEE);
    next.SeekFile(handle, kSeekFromBeginning, 0);
    ASSERT_EQ(next.ReadData(handle, back.data(), static_cast<int32_t>(back.size())),
              static_cast<int32_t>(back.size()));
    EXPECT_TRUE(std::all_of(back.begin(), back.end() - 1, [](uint8_t b) { return b == 0; }));
}

TEST(BaseFileTest, HandlesKeepTheirOwnPositions) {
    TDataEngine engine;
    TMemoryFile file(engine, "Memory/x.dat");
    const int32_t first = file.CreateFile();
    const int32_t second = file.OpenFile();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(file.OpenCount(), 2);
    const char text[] = "abcdef";
    file.WriteData(first, text, 6);
    char out[3] = {};
    EXPECT_EQ(file.ReadData(second, out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(file.SeekFile(first, kSeekFromCurrent, 0), 6);
    // The second handle stood at 3 after its own read; the seek from the end takes it to the size,
    // 6, whatever the first handle did.
    EXPECT_EQ(file.SeekFile(second, kSeekFromEnd, 0), 6);
    file.CloseFile(first);
    // Closing a handle that was never given out changes nothing, as the count of one open handle
    // shows.
    file.CloseFile(99);
    EXPECT_EQ(file.OpenCount(), 1);
    // A read through a closed handle returns 0, the same as a read at the end of the file.
    EXPECT_EQ(file.ReadData(first, out, 3), 0);
    EXPECT_EQ(file.FindHandle(first), -1);
    // The result is a place in the list of open handles, not the handle: with the first one
    // closed, handle 2 moves to place 0.
    EXPECT_EQ(file.FindHandle(second), 0);
}

TEST(BaseFileTest, RangeLocksRefuseAnyOverlap) {
    TDataEngine engine;
    TMemoryFile file(engine, "Memory/locks.dat");
    // Start 100 and length 10 lock the bytes 100 to 109, both included.
    ASSERT_TRUE(file.LockRegion(100, 10));
    struct Case {
        int64_t start, length;
        bool locks;
    };
    // Each case on a file holding only (100, 10).
    const Case cases[] = {{109, 1, false}, {110, 5, true},   {95, 5, true}, {95, 6, false},
                          {100, 1, false}, {50, 200, false}, {0, 0, false}};
    // A range from 95 of length 5 ends at 99 and only touches the lock, while length 6 reaches 100
    // and is refused. So are a range lying around the whole lock and one of no length, even at 0
    // where nothing is locked.
    for (const Case& c : cases) {
        EXPECT_EQ(file.LockRegion(c.start, c.length), c.locks) << c.start << "+" << c.length;
        // A lock that was granted is taken off again, so that the next case meets only the first
        // range.
        if (c.locks) file.UnlockRegion(c.start, c.length);
    }
    EXPECT_TRUE(file.LockRegion(110, 5));
    EXPECT_TRUE(file.LockRegion(95, 5));
    ASSERT_EQ(file.LockedRanges().size(), 3u);
    // The ranges are kept sorted by start, though 95 was locked last. Their ends are inclusive:
    // 110 + 5 - 1 = 114.
    EXPECT_EQ(file.LockedRanges()[0].start, 95);
    EXPECT_EQ(file.LockedRanges()[2].end, 114);
    // An unlock finds its range by start alone.
    EXPECT_TRUE(file.UnlockRegion(100, 999));
    EXPECT_FALSE(file.UnlockRegion(100, 10));
    EXPECT_TRUE(file.LockRegion(100, 10));
}

TEST(PhysicalFileTest, ReadOnlyOpensAndFailuresCarryTheSystemError) {
    TTempFolder folder;
    const std::string name = folder / "prices.dat";
    // The temporary stream closes at the end of the statement, so the five bytes are in the file
    // before it is opened.
    std::ofstream(name) << "12345";
    TDataEngine engine;

    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    {
        TPhysicalFile file(engine, name);
        // An open returns a positive handle, or the error code negated, so the sign alone tells
        // the two apart.
        ASSERT_GT(file.OpenFile(), 0);
        EXPECT_TRUE(file.ReadOnly());
        EXPECT_TRUE(file.ReadOnlyAttribute());
        EXPECT_TRUE(file.WritesRefused());
        EXPECT_EQ(file.GetSize(), 5);
    }
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    {
        // A new object opens the file after the mode was changed back, so both read-only flags are
        // asked of a fresh open.
        TPhysicalFile file(engine, name);
        ASSERT_GT(file.OpenFile(), 0);
        EXPECT_FALSE(file.ReadOnly());
        EXPECT_FALSE(file.ReadOnlyAttribute());
    }
    TPhysicalFile missing(engine, folder / "missing.dat");
    EXPECT_EQ(missing.OpenFile(), -static_cast<int32_t>(kErrFileNotFound));
    try {
        engine.RaiseError(kErrFileNotFound, {}, "missing.dat");
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.OSError(), 2u);
    }
}

TEST(PhysicalFileTest, SharedPointerSeekReadWriteTruncate) {
    TTempFolder folder;
    TDataEngine engine;
    TPhysicalFile file(engine, folder / "Trip.dat");
    const int32_t first = file.CreateFile();
    ASSERT_GT(first, 0);
    const int32_t second = file.OpenFile();
    ASSERT_GT(second, 0);
    EXPECT_EQ(file.WriteData(first, "hello world", 11), 11);
    // All handles of a disk file share one file pointer.
    EXPECT_EQ(file.SeekFile(second, kSeekFromCurrent, 0), 11);
    file.SeekFile(first, kSeekFromBeginning, 5);
    // The cut falls at the shared pointer, which the seek just before set to 5. A seek through the
    // other handle in between would move the cut.
    EXPECT_EQ(file.WriteData(first, nullptr, 0), 0);
    EXPECT_EQ(file.GetSize(), 5);
    char out[8] = {};
    file.SeekFile(second, kSeekFromBeginning, 0);
    // Eight bytes are asked for and the five left after the cut come back.
    EXPECT_EQ(file.ReadData(second, out, 8), 5);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_TRUE(file.FlushFile());
    file.CloseFile(first);
    // The file stays open until its last handle is closed.
    EXPECT_TRUE(file.IsOpen());
    file.CloseFile(second);
    EXPECT_FALSE(file.IsOpen());
    // The file created as "Trip.dat" opens as "TRIP.DAT".
    TPhysicalFile upper(engine, folder / "TRIP.DAT");
    ASSERT_GT(upper.OpenFile(), 0);
    EXPECT_EQ(upper.GetSize(), 5);
}

TEST(PhysicalFileTest, ExclusiveOpenInAnotherProcessDeniesAccessWith11013) {
    TTempFolder folder;
    const std::string name = folder / "items.dat";
    std::ofstream(name) << "data";
    testing_support::TChildProcess child(FILE_LOCK_HELPER);
    // The child's answer is awaited before going on, so its exclusive open is in force when this
    // process tries the file.
    ASSERT_EQ(child.Ask("open " + name + " exclusive"), "ok");
    TDataEngine engine;
    TPhysicalFile file(engine, name);
    EXPECT_EQ(file.OpenFile(), -static_cast<int32_t>(kErrAccessDenied));
    EXPECT_EQ(file.CreateFile(), -static_cast<int32_t>(kErrAccessDenied));
    EXPECT_EQ(file.DeleteFile(), -static_cast<int32_t>(kErrAccessDenied));
    EXPECT_EQ(file.RenameFile(folder / "moved.dat"), -static_cast<int32_t>(kErrAccessDenied));
    // The refused rename leaves the object with its old name.
    EXPECT_EQ(file.Name(), name);
    try {
        engine.RaiseError(kErrAccessDenied, {}, "items.dat");
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.OSError(), 32u);
        EXPECT_EQ(e.Message(),
                  "KORVEL Engine Error # 11013 Access denied to table or backup file 'items.dat'");
    }
    try {
        engine.RaiseError(kErrTableInUse, {}, "items");
    } catch (const EKORVELEngineError& e) {
        // The error of a table in use carries no system error, although it is raised on the same
        // engine just after one that carried 32.
        EXPECT_EQ(e.OSError(), 0u);
    }
}

}  // namespace
}  // namespace korvel
