// Plain and compressed copies of table files and their restore.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/files/physical_file.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TTempFolder;
using testing_support::WriteFileBytes;

// Compressible but not trivial: runs of random length of a few symbols.
std::vector<uint8_t> TableLikeBytes(size_t size, uint32_t seed) {
    // The same seed gives the same bytes on each run, so a failing size can be reproduced.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size;) {
        const uint8_t value = static_cast<uint8_t>(random() % 16);
        const size_t run = 1 + random() % 12;
        // The second condition clips the last run, so the vector is filled to exactly its size and
        // not written past its end.
        for (size_t k = 0; k < run && i < size; ++k) bytes[i++] = value;
    }
    return bytes;
}

// Tests reach the engine through Copy and Restore, which open the table file, hand it to the
// engine together with its handle and close it afterwards. The folder and the engine are shared by
// the steps of one test and made anew for the next.
class TableFileCopyTest : public ::testing::Test {
protected:
    // Opens a disk file through the registry for the length of a test.
    struct TOpened {
        TBaseFile* file = nullptr;
        int32_t handle = 0;
    };
    // OpenFile returns the handle and hands the file object back through its last argument. Both
    // are kept, because closing needs the pair.
    TOpened Open(const std::string& name) {
        TOpened opened;
        bool readOnly = false, attribute = false;
        opened.handle = engine_.OpenFile(name, false, false, false, false, readOnly, attribute, opened.file);
        EXPECT_GT(opened.handle, 0) << name;
        return opened;
    }
    void Close(const TOpened& opened) { engine_.CloseFile(opened.file, false, opened.handle); }

    // The source is passed as an open file, the copy only as a name that the engine creates. The
    // result is 0 on success and a negated error code for a file that cannot be created.
    int32_t Copy(const std::string& source, const std::string& copy, int level,
                 const TDataEngine::TCopyProgress& progress = {}, int step = 1) {
        const TOpened opened = Open(source);
        const int32_t result =
            engine_.CopyFileCompressed(*opened.file, opened.handle, false, copy, level, progress, step);
        Close(opened);
        return result;
    }
    // Here the open file is the target to be overwritten. No level is passed, so the engine has to
    // tell a plain copy from a compressed one by itself.
    int32_t Restore(const std::string& target, const std::string& copy) {
        const TOpened opened = Open(target);
        const int32_t result = engine_.CopyFileDecompressed(*opened.file, opened.handle, false, copy);
        Close(opened);
        return result;
    }

    TTempFolder folder_;
    TDataEngine engine_;
};

TEST_F(TableFileCopyTest, CopiesRoundTripAtEveryLevelAroundTheChunkSize) {
    // Besides the empty and the one-byte file, the sizes lie one below, on and one above the
    // 65536-byte chunk, then on two and on sixteen full chunks.
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131072, 1 << 20};
    const int levels[] = {0, 1, 6, 9};
    const std::string source = folder_ / "items.dat";
    const std::string copy = folder_ / "items.dbk";
    const std::string restored = folder_ / "restored.dat";
    for (const size_t size : sizes) {
        const std::vector<uint8_t> bytes = TableLikeBytes(size, static_cast<uint32_t>(size));
        WriteFileBytes(source, bytes);
        for (const int level : levels) {
            SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
            ASSERT_EQ(Copy(source, copy, level), 0);
            const std::vector<uint8_t> copied = ReadFileBytes(copy);
            if (level == 0) {
                // Level 0 adds no header: the copy is the source byte for byte.
                EXPECT_EQ(copied, bytes);
            } else {
                // The length must be asserted before byte 16, the level, is read. An empty source
                // gives these 17 header bytes and no chunk at all.
                ASSERT_GE(copied.size(), 17u);
                EXPECT_EQ(copied[16], level);
                if (size == 0) {
                    EXPECT_EQ(copied.size(), 17u);
                }
            }
            // Restore over a longer file: nothing of it may survive.
            WriteFileBytes(restored, std::vector<uint8_t>(size + 1000, 0xCC));
            ASSERT_EQ(Restore(restored, copy), 0);
            EXPECT_EQ(ReadFileBytes(restored), bytes);
        }
    }
}

TEST_F(TableFileCopyTest, CompressedCopyHasTheHeaderAndOneChunkPer64KB) {
    const std::string source = folder_ / "trip.dat";
    WriteFileBytes(source, TableLikeBytes(131072, 7));
    ASSERT_EQ(Copy(source, folder_ / "trip.dbk", 6), 0);
    const std::vector<uint8_t> copy = ReadFileBytes(folder_ / "trip.dbk");
    EXPECT_EQ(copy[16], 6);
    // Chunks start right after the 17 header bytes, and each one is a four-byte length followed by
    // that many bytes.
    size_t offset = 17;
    int chunks = 0;
    while (offset < copy.size()) {
        ASSERT_LE(offset + 4, copy.size());
        // The length is stored low byte first. The top byte is cast before the shift, since a
        // value of 0x80 or more moved up by 24 would not fit a signed int.
        const uint32_t length = copy[offset] | (copy[offset + 1] << 8) | (copy[offset + 2] << 16) |
                                (static_cast<uint32_t>(copy[offset + 3]) << 24);
        // Each chunk is one zlib stream: a header byte pair whose value is a
        // multiple of 31, deflate method 8.
        EXPECT_EQ(copy[offset + 4] & 0x0F, 8);
        // For example, the pair 0x78 0x9C reads as 30876, which is 31 * 996.
        EXPECT_EQ(((copy[offset + 4] << 8) | copy[offset + 5]) % 31, 0);
        // The stored length does not count its own four bytes, so they are added here.
        offset += 4 + length;
        ++chunks;
    }
    // Landing exactly on the end shows that the lengths add up and nothing trails the last chunk.
    EXPECT_EQ(offset, copy.size());
    EXPECT_EQ(chunks, 2);
}

TEST_F(TableFileCopyTest, ProgressReportsEachStepOnceAndEndsWith100) {
    const std::string source = folder_ / "big.dat";
    // Forty pieces of 64 KB are 2.5 percent each, so with a step of 10 every report falls on the
    // end of a fourth piece and no rounding blurs the expected list.
    WriteFileBytes(source, TableLikeBytes(40 * 65536, 3));
    for (const int level : {0, 6}) {
        std::vector<int> reports;
        std::string reportedName;
        ASSERT_EQ(Copy(
                      source, folder_ / "big.dbk", level,
                      [&](std::string_view name, int percent) {
                          // The view is copied into a string, because it need not stay valid once
                          // the callback has returned.
                          reportedName = name;
                          reports.push_back(percent);
                      },
                      10),
                  0);
        EXPECT_EQ(reports, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << level;
        EXPECT_EQ(reportedName, source);
    }
    // An empty file still reports its start and its end.
    WriteFileBytes(source, {});
    std::vector<int> reports;
    // The step is left at 1 here, yet no percentages between 0 and 100 may be made up for a file
    // without bytes.
    ASSERT_EQ(Copy(source, folder_ / "empty.dbk", 0, [&](std::string_view, int p) { reports.push_back(p); }),
              0);
    EXPECT_EQ(reports, (std::vector<int>{0, 100}));
}

TEST_F(TableFileCopyTest, DamagedCopiesRaiseWithoutHarm) {
    const std::string source = folder_ / "items.dat";
    // 200000 bytes make three full chunks and a fourth of 3392 bytes, so damage to the first chunk
    // has others behind it.
    const std::vector<uint8_t> original = TableLikeBytes(200000, 11);
    WriteFileBytes(source, original);
    ASSERT_EQ(Copy(source, folder_ / "good.dbk", 6), 0);
    const std::vector<uint8_t> good = ReadFileBytes(folder_ / "good.dbk");
    // Three of the four length bytes are enough, as a packed 64 KB chunk stays far below 16 MB.
    const uint32_t firstLength = good[17] | (good[18] << 8) | (good[19] << 16);

    // Only the first chunk's length field, bytes 17 to 20, is replaced; the chunk data stays as it
    // was.
    const auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> copy = good;
        copy[17] = static_cast<uint8_t>(length);
        copy[18] = static_cast<uint8_t>(length >> 8);
        copy[19] = static_cast<uint8_t>(length >> 16);
        copy[20] = static_cast<uint8_t>(length >> 24);
        return copy;
    };
    // A chunk that inflates to far more than 64 KB.
    std::vector<uint8_t> bomb(good.begin(), good.begin() + 17);
    {
        // 10 MB of zeros are 160 times the chunk size but pack into a small, perfectly valid
        // stream, so only a limit on the inflated size can refuse it.
        const std::vector<uint8_t> zeros(10 << 20, 0);
        const std::vector<uint8_t> packed = engine_.CompressBuffer(zeros, 9);
        const uint32_t length = static_cast<uint32_t>(packed.size());
        for (int i = 0; i < 4; ++i) bomb.push_back(static_cast<uint8_t>(length >> (8 * i)));
        bomb.insert(bomb.end(), packed.begin(), packed.end());
    }
    std::vector<uint8_t> flipped = good;
    // The first stream starts at byte 21, so byte 30 lies behind its two header bytes, in the
    // deflate data.
    flipped[30] ^= 0xFF;
    // Adding 10 to the first length makes that chunk swallow the next chunk's four length bytes
    // and six bytes of its data. The two cuts stop halfway through the first stream and after two
    // of the four length bytes.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"huge length", withLength(0xFFFFFFF0u)},
        {"length past the end", withLength(firstLength + 10)},
        {"cut in a chunk", std::vector<uint8_t>(good.begin(), good.begin() + 17 + 4 + firstLength / 2)},
        {"cut in a length", std::vector<uint8_t>(good.begin(), good.begin() + 17 + 2)},
        {"no level", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
        {"inflates too far", bomb},
        {"flipped bytes", flipped},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const std::string copy = folder_ / "bad.dbk";
        WriteFileBytes(copy, bytes);
        WriteFileBytes(folder_ / "target.dat", original);
        try {
            // Damage has to raise; a returned error code would count as a failure here, unlike for
            // a missing copy.
            Restore(folder_ / "target.dat", copy);
            ADD_FAILURE() << "restore of a damaged copy succeeded";
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), kErrDecompress);
        }
        // The registry is usable afterwards: the copy's handle was closed.
        EXPECT_EQ(engine_.DeleteFile(copy, false), 0);
    }
}

TEST_F(TableFileCopyTest, MissingCopyOrBusyTargetReturnCodes) {
    const std::string source = folder_ / "items.dat";
    WriteFileBytes(source, {1, 2, 3});
    EXPECT_EQ(Restore(source, folder_ / "none.dbk"), -static_cast<int32_t>(kErrFileNotFound));
    // The copy's name is open elsewhere: the copy cannot be created.
    const TOpened busy = Open(source);
    // Source and copy are the same file, held open by this test, so creating the copy must fail
    // before the source is truncated.
    EXPECT_EQ(engine_.CopyFileCompressed(*busy.file, busy.handle, false, source, 0),
              -static_cast<int32_t>(kErrAccessDenied));
    Close(busy);
    EXPECT_EQ(ReadFileBytes(source), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(CompressionTest, BuffersRoundTripAndDamageRaises) {
    TDataEngine engine;
    const std::vector<uint8_t> text(5000, 'a');
    const std::vector<uint8_t> packed = engine.CompressBuffer(text, 6);
    EXPECT_LT(packed.size(), 100u);
    EXPECT_EQ(engine.DecompressBuffer(packed), text);
    // The optional second argument is an upper limit on the inflated size: 5000 bytes just fit a
    // limit of 5000, and one less raises.
    EXPECT_EQ(engine.DecompressBuffer(packed, 5000), text);
    try {
        engine.DecompressBuffer(packed, 4999);
        ADD_FAILURE();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrDecompress);
        EXPECT_EQ(e.Message(), "KORVEL Engine Error # 15002 Error uncompressing data");
    }
    const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
    EXPECT_THROW(engine.DecompressBuffer(garbage), EKORVELEngineError);
    // An empty buffer must survive the round trip too, through whatever stream the engine makes of
    // it.
    EXPECT_EQ(engine.DecompressBuffer(engine.CompressBuffer({}, 1)), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace korvel
