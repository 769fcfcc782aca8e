// The buffer cache: lookup, append (also to a full cache), read-ahead,
// write-back in runs, growth inside transactions, trimming, clearing, and
// what a failed write leaves.
#include "engine/storage/files/buffered_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

#include "tests/tools/test_buffered_file.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;
using testing_support::TFaultyMemoryFile;
using testing_support::TTestBufferedFile;
using testing_support::TTestTable;

constexpr uint32_t kSize = 64;
const std::string kName = "Memory/items.dat";

class BufferedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        TFaultyMemoryFile::Control() = {};
        engine_.Files(true).SetFileFactory([](TDataEngine& engine, std::string_view name) {
            return std::make_unique<TFaultyMemoryFile>(engine, std::string(name));
        });
    }

    std::unique_ptr<TTestBufferedFile> NewFile(uint32_t maxBuffers, uint32_t readAheadLimit = 1) {
        auto file = std::make_unique<TTestBufferedFile>(engine_, table_, kSize, maxBuffers, readAheadLimit);
        file->SetInMemory(true);
        file->SetFileName(kName);
        return file;
    }

    // Closes the file the test created and opens it again, shared, as a table
    // is opened after its creation.
    void Reopen(TTestBufferedFile& file) {
        file.CloseFile();
        file.OpenExisting();
    }

    // Appends count buffers, each filled with its own number, and flushes.
    void Fill(TTestBufferedFile& file, uint32_t count) {
        for (uint32_t n = 1; n <= count; ++n) Put(file, n, static_cast<uint8_t>(n));
        file.WriteDirtyBuffers(false);
        file.WriteHeader(true);
    }
    void Put(TTestBufferedFile& file, uint32_t number, uint8_t value) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file.GetBuffer(nullptr, 0, number, false, 0, buffer));
        std::memset(buffer->Data(), value, kSize);
        buffer->SetModified(true);
        file.ReleaseBuffer(buffer);
    }
    uint8_t Peek(TTestBufferedFile& file, uint32_t number, bool readAhead = false, int direction = 0) {
        TBuffer* buffer = nullptr;
        EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, readAhead, direction, buffer));
        const uint8_t value = buffer->Data()[0];
        file.ReleaseBuffer(buffer);
        return value;
    }
    // The byte at the start of buffer n as the file holds it.
    uint8_t OnDisk(TTestBufferedFile& file, uint32_t number) {
        uint8_t value = 0;
        file.ReadAt(TTestBufferedFile::kHeaderSize + int64_t{number - 1} * kSize, &value, 1);
        return value;
    }

    TDataEngine engine_;
    TTestTable table_;
};

TEST_F(BufferedFileTest, AppendingAdvancesTheCountWithAClearedBuffer) {
    auto file = NewFile(8);
    file->CreateNew();
    EXPECT_EQ(file->GetBufferCount(), 0u);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, buffer));
    EXPECT_EQ(file->GetBufferCount(), 1u);
    EXPECT_EQ(buffer->BufferNumber(), 1u);
    EXPECT_EQ(buffer->PinCount(), 1);
    EXPECT_FALSE(buffer->Modified());
    EXPECT_TRUE(std::all_of(buffer->Data(), buffer->Data() + kSize, [](uint8_t b) { return b == 0; }));
    file->ReleaseBuffer(buffer);
    EXPECT_EQ(buffer->PinCount(), 0);
    EXPECT_EQ(file->GetEndOffset(), TTestBufferedFile::kHeaderSize + kSize);
    // Number 0 and a number past the next one are no buffers.
    try {
        file->GetBuffer(nullptr, 0, 0, false, 0, buffer);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrDataBuffersCorrupt);
        EXPECT_EQ(e.Message(), "KORVEL Engine Error # 8962 Data record buffers corrupt in the table 'Items'");
    }
    EXPECT_THROW(file->GetBuffer(nullptr, 0, 5, false, 0, buffer), EKORVELEngineError);
    // Growth past the file's limit raises before anything is appended.
    file->SetBufferLimit(1);
    try {
        file->GetBuffer(nullptr, 0, 2, false, 0, buffer);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrTableFull);
    }
    EXPECT_EQ(file->GetBufferCount(), 1u);
}

// An appended buffer still cached after the header's count went back (the
// header read again before it was written) is no part of the file: the next
// append of its number replaces it, whether or not someone still holds it,
// and lookups and write-back see the new one only.
TEST_F(BufferedFileTest, AnAppendReplacesAStaleBufferOfItsNumber) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "stale buffer pinned" : "stale buffer released");
        auto file = NewFile(16);
        file->CreateNew();
        Fill(*file, 6);
        TBuffer* stale = nullptr;
        ASSERT_TRUE(file->GetBuffer(nullptr, 0, 7, false, 0, stale));
        std::memset(stale->Data(), 33, kSize);
        stale->SetModified(true);
        if (!held) file->ReleaseBuffer(stale);
        file->ReadHeader();
        ASSERT_EQ(file->GetBufferCount(), 6u);

        Put(*file, 7, 44);
        EXPECT_EQ(file->CachedCount(), 7u);
        // Buffer 7 out of the recently used ones, so the lookup searches.
        for (uint32_t n = 1; n <= 6; ++n) Peek(*file, n);
        EXPECT_EQ(Peek(*file, 7), 44);
        if (held) {
            EXPECT_EQ(stale->Data()[0], 33) << "the holder keeps its buffer";
            file->ReleaseBuffer(stale);
        }
        file->WriteDirtyBuffers(false);
        EXPECT_EQ(OnDisk(*file, 7), 44);
        file->CloseFile();
    }
}

TEST_F(BufferedFileTest, WriteBackWritesEachRunOnceInAscendingOrder) {
    auto file = NewFile(16);
    file->CreateNew();
    Fill(*file, 10);
    for (uint32_t n = 1; n <= 10; ++n) {
        if (n != 5) Put(*file, n, static_cast<uint8_t>(100 + n));
    }
    TFaultyMemoryFile::Control() = {};
    const uint32_t writesBefore = file->OSWrites();
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    EXPECT_EQ(file->OSWrites() - writesBefore, 2u);
    EXPECT_EQ(TFaultyMemoryFile::Control().writes, 2);
    EXPECT_EQ(
        TFaultyMemoryFile::Control().writeOffsets,
        (std::vector<int64_t>{TTestBufferedFile::kHeaderSize, TTestBufferedFile::kHeaderSize + 5 * kSize}));
    for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(OnDisk(*file, n), n == 5 ? 5 : 100 + n) << n;
    // Nothing left to write.
    EXPECT_FALSE(file->WriteDirtyBuffers(false));
}

TEST_F(BufferedFileTest, MakingRoomWritesInNumberOrderAndTransactionsGrowInstead) {
    auto file = NewFile(4);
    file->CreateNew();
    TFaultyMemoryFile::Control() = {};
    for (uint32_t n = 1; n <= 10; ++n) Put(*file, n, static_cast<uint8_t>(n));
    const auto& offsets = TFaultyMemoryFile::Control().writeOffsets;
    ASSERT_FALSE(offsets.empty());
    // Each make-room pass writes the whole cache as one run from its lowest number.
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_EQ(file->Capacity(), 4u);
    EXPECT_LE(file->CachedCount(), 4u);

    auto other = NewFile(4);
    other->SetFileName("Memory/trans.dat");
    other->CreateNew();
    table_.inTransaction = true;
    TFaultyMemoryFile::Control() = {};
    for (uint32_t n = 1; n <= 10; ++n) Put(*other, n, static_cast<uint8_t>(n));
    EXPECT_EQ(TFaultyMemoryFile::Control().writes, 0);
    EXPECT_EQ(other->CachedCount(), 10u);
    EXPECT_EQ(other->Capacity(), 12u);  // grown twice by the increment of 4
    table_.inTransaction = false;
    other->TrimBuffers();
    EXPECT_EQ(other->CachedCount(), 4u);
    EXPECT_EQ(other->Capacity(), 4u);
    for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(Peek(*other, n), n);
}

// Inside a transaction the buffers it changed stay cached however old they
// are, while reads into the full cache take the place of the least recently
// used unchanged buffer; a trim after the commit keeps the most recently
// used buffers. Whether a buffer is still cached shows in the reads a look
// at it costs.
TEST_F(BufferedFileTest, ReuseAndTrimTakeTheLeastRecentlyUsedFreeBuffers) {
    auto file = NewFile(4);
    file->CreateNew();
    Fill(*file, 12);
    Reopen(*file);
    const auto cached = [&](uint32_t number) {
        const uint32_t reads = file->OSReads();
        Peek(*file, number);
        return file->OSReads() == reads;
    };

    table_.inTransaction = true;
    for (uint32_t n = 1; n <= 3; ++n) Put(*file, n, static_cast<uint8_t>(200 + n));
    for (uint32_t n = 4; n <= 9; ++n) Peek(*file, n);
    EXPECT_EQ(file->CachedCount(), 4u);
    EXPECT_TRUE(cached(9));
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(Peek(*file, n), 200 + n) << "changed buffer " << n;
    EXPECT_EQ(file->CachedCount(), 4u);
    for (uint32_t n = 4; n <= 8; ++n) EXPECT_FALSE(cached(n)) << n;
    // The transaction changes every buffer: the cache grows to hold them all.
    for (uint32_t n = 1; n <= 12; ++n) Put(*file, n, static_cast<uint8_t>(100 + n));
    EXPECT_EQ(file->CachedCount(), 12u);
    table_.inTransaction = false;
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    for (uint32_t n = 1; n <= 12; ++n) EXPECT_EQ(OnDisk(*file, n), 100 + n) << n;

    // Used last to first: after the trim 1 to 4 are cached, 5 is not.
    for (uint32_t n = 12; n >= 1; --n) Peek(*file, n);
    file->TrimBuffers();
    EXPECT_EQ(file->CachedCount(), 4u);
    EXPECT_EQ(file->Capacity(), 4u);
    for (uint32_t n = 4; n >= 1; --n) EXPECT_TRUE(cached(n)) << n;
    EXPECT_FALSE(cached(5));
}

// Buffers the cache lets go are kept aside and come back without a read while nothing changed; a
// buffer marked modified, a clear (what a change by another process brings) or a close makes every
// one of them worthless, and the next request reads the file again. The file keeps at most its limit.
TEST_F(BufferedFileTest, BuffersLetGoComeBackWithoutAReadUntilTheContentChanges) {
    auto file = NewFile(4);
    file->SetKeptAsideLimit(6);
    file->CreateNew();
    Fill(*file, 12);
    Reopen(*file);
    const auto read = [&](uint32_t number) {
        const uint32_t reads = file->OSReads();
        EXPECT_EQ(Peek(*file, number), number) << number;
        return file->OSReads() != reads;
    };
    for (uint32_t n = 1; n <= 12; ++n) EXPECT_TRUE(read(n)) << n;
    EXPECT_EQ(file->CachedCount(), 4u);
    EXPECT_EQ(file->KeptAside().Count(), 6u);  // 7 and 8 went aside last; 1 and 2 made room for them
    for (uint32_t n = 3; n <= 8; ++n) EXPECT_FALSE(read(n)) << n;
    EXPECT_EQ(file->KeptAside().Hits(), 6u);
    EXPECT_TRUE(read(1));
    EXPECT_EQ(file->CachedCount(), 4u);

    // A change of one buffer: every buffer aside is dropped, however unrelated.
    Put(*file, 12, 112);
    file->WriteDirtyBuffers(false);
    for (uint32_t n = 2; n <= 6; ++n) EXPECT_TRUE(read(n)) << "after a change " << n;
    EXPECT_FALSE(read(7)) << "let go after the change";
    file->ClearBuffers();
    EXPECT_EQ(file->KeptAside().Count(), 0u);
    EXPECT_TRUE(read(7));
    for (uint32_t n = 1; n <= 6; ++n) read(n);
    EXPECT_GT(file->KeptAside().Count(), 0u);
    Reopen(*file);
    EXPECT_EQ(file->KeptAside().Count(), 0u);
    EXPECT_TRUE(read(1));
    EXPECT_EQ(TKeptAsidePages::ProcessBytes(), 0u);
}

// A content version taken from the file (as a join keeps it beside its copies of records) differs from
// every version after a change, however many changes came with none taken between, and however the
// change came: a buffer marked modified, an append, a clear. Reads change nothing. A flush leaves the
// file known clean until the next buffer is marked, also when the flush's own mark was the last taken.
TEST_F(BufferedFileTest, AVersionTakenDiffersFromEveryVersionAfterAChange) {
    auto file = NewFile(4);
    file->CreateNew();
    Fill(*file, 8);
    Reopen(*file);
    std::vector<TContentVersion> taken{file->TakeContentVersion()};
    const auto expectNew = [&](const char* after) {
        const TContentVersion version = file->TakeContentVersion();
        EXPECT_EQ(std::count(taken.begin(), taken.end(), version), 0) << after;
        taken.push_back(version);
    };
    for (uint32_t n = 1; n <= 8; ++n) Peek(*file, n);
    EXPECT_EQ(file->TakeContentVersion(), taken.back()) << "reads change nothing";
    Put(*file, 3, 33);
    expectNew("one change");
    Put(*file, 4, 44);
    Put(*file, 5, 55);
    Put(*file, 4, 45);
    expectNew("three changes with none taken between");
    Put(*file, 6, 66);
    expectNew("a change right after a version was taken");
    Put(*file, 9, 99);
    expectNew("an append");
    file->ClearBuffers();
    expectNew("a clear");
    auto other = NewFile(4);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), other->TakeContentVersion()), 0) << "another file";

    file->WriteDirtyBuffers(false);
    EXPECT_TRUE(file->KnownClean());
    Put(*file, 2, 22);
    EXPECT_FALSE(file->KnownClean()) << "a change after the flush, no version taken since";
    file->WriteDirtyBuffers(false);
    EXPECT_EQ(OnDisk(*file, 2), 22);
    EXPECT_TRUE(file->KnownClean());
}

// An empty cache holds no modified buffer: a file is known clean from its making and after each clear,
// so that one that only reads never looks through its buffers for changes to write back. The first
// change after either still makes it unclean, and the write-back writes it.
TEST_F(BufferedFileTest, AnEmptyCacheIsKnownCleanUntilItsFirstChange) {
    auto file = NewFile(4);
    EXPECT_TRUE(file->KnownClean()) << "a new file";
    file->CreateNew();
    Fill(*file, 6);
    Reopen(*file);
    for (uint32_t n = 1; n <= 6; ++n) Peek(*file, n);
    EXPECT_TRUE(file->KnownClean()) << "reads after the reopen";
    for (const bool clear : {false, true}) {
        if (clear) {
            Peek(*file, 1);
            file->ClearBuffers();
            EXPECT_TRUE(file->KnownClean()) << "after a clear";
        }
        const uint8_t value = clear ? 55 : 33;
        Put(*file, clear ? 5 : 3, value);
        EXPECT_FALSE(file->KnownClean()) << "a change, clear " << clear;
        EXPECT_TRUE(file->WriteDirtyBuffers(false)) << "clear " << clear;
        EXPECT_EQ(OnDisk(*file, clear ? 5 : 3), value);
        EXPECT_TRUE(file->KnownClean());
    }
}

// A file that keeps blocks reads a buffer asked for alone through the aligned 4 KB block (or the two)
// holding it, and later lookups inside a kept block read nothing, whatever the cache let go. Buffers of
// 100 bytes after the 512-byte header: some lie across two blocks. A change through the file, a clear
// (what a change by another process brings) or a close drops every block, and the bytes read after it
// are the file's; the blocks stay within their budget, and a buffer the file holds only in part raises
// the short read it raised without blocks.
TEST_F(BufferedFileTest, BuffersAskedForAloneReadThroughKeptBlocksUntilTheFileChanges) {
    constexpr uint32_t kLength = 100;
    constexpr uint32_t kCount = 200;  // the file ends inside its sixth block
    const auto newFile = [&](size_t blockBytes) {
        auto file = std::make_unique<TTestBufferedFile>(engine_, table_, kLength, 4);
        file->SetInMemory(true);
        file->SetFileName(kName);
        file->SetBlockCacheBytes(blockBytes);
        return file;
    };
    auto file = newFile(64 << 10);
    file->CreateNew();
    for (uint32_t n = 1; n <= kCount; ++n) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, false, 0, buffer));
        std::memset(buffer->Data(), static_cast<int>(n), kLength);
        buffer->SetModified(true);
        file->ReleaseBuffer(buffer);
    }
    file->WriteDirtyBuffers(false);
    file->WriteHeader(true);
    Reopen(*file);
    const auto blockOf = [](int64_t offset) { return offset / TKeptBlocks::kBlockBytes; };
    const auto reads = [&](const std::vector<uint32_t>& numbers, const std::map<uint32_t, uint8_t>& changed) {
        const uint32_t before = file->OSReads();
        for (const uint32_t n : numbers) {
            TBuffer* buffer = nullptr;
            EXPECT_TRUE(file->GetBuffer(nullptr, 0, n, false, 0, buffer));
            const auto it = changed.find(n);
            const uint8_t expected = it != changed.end() ? it->second : static_cast<uint8_t>(n);
            EXPECT_TRUE(std::all_of(buffer->Data(), buffer->Data() + kLength,
                                    [expected](uint8_t b) { return b == expected; }))
                << "buffer " << n;
            file->ReleaseBuffer(buffer);
        }
        return file->OSReads() - before;
    };
    std::vector<uint32_t> all(kCount);
    std::iota(all.begin(), all.end(), 1u);
    std::vector<uint32_t> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(TestSeed()));
    const int64_t end = TTestBufferedFile::kHeaderSize + int64_t{kCount} * kLength;
    const uint32_t blocks = static_cast<uint32_t>(blockOf(end - 1) + 1);

    // In any order, each block is read once at most; a second pass reads nothing.
    EXPECT_LE(reads(shuffled, {}), blocks);
    EXPECT_EQ(file->Blocks().Count(), blocks);
    EXPECT_EQ(reads(all, {}), 0u);
    EXPECT_GT(file->Blocks().Hits(), 0u);

    // A change written through the file: every block goes, and the reads that follow see it.
    TBuffer* changed = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 77, false, 0, changed));
    std::memset(changed->Data(), 0xE7, kLength);
    changed->SetModified(true);
    file->ReleaseBuffer(changed);
    file->WriteDirtyBuffers(false);
    EXPECT_EQ(file->Blocks().Count(), 0u);
    EXPECT_GT(reads(shuffled, {{77, 0xE7}}), 0u);

    // Bytes changed under the file through another handle show once the cache is cleared.
    {
        auto writer = newFile(0);
        writer->OpenExisting();
        const std::vector<uint8_t> bytes(kLength, 0x5A);
        for (const uint32_t n : {30u, 31u, 150u})
            writer->WriteAt(TTestBufferedFile::kHeaderSize + int64_t{n - 1} * kLength, bytes.data(), kLength);
    }
    file->ClearBuffers();
    EXPECT_EQ(file->Blocks().Count(), 0u);
    EXPECT_GT(reads(all, {{77, 0xE7}, {30, 0x5A}, {31, 0x5A}, {150, 0x5A}}), 0u);
    Reopen(*file);
    EXPECT_EQ(file->Blocks().Count(), 0u);
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), 0u);
    file->CloseFile();

    // Two blocks of budget: a pass over the file keeps the last two it needed, and reads each block
    // once; a buffer across two blocks reads both in one read.
    auto small = newFile(2 * TKeptBlocks::kBlockBytes);
    small->OpenExisting();
    std::swap(file, small);
    EXPECT_EQ(reads(all, {{77, 0xE7}, {30, 0x5A}, {31, 0x5A}, {150, 0x5A}}), blocks);
    EXPECT_EQ(file->Blocks().Count(), 2u);
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), 2 * TKeptBlocks::kBlockBytes);
    EXPECT_EQ(reads({kCount}, {}), 0u);

    // The file cut inside the last buffer: asked for, it raises the short read.
    {
        auto writer = newFile(0);
        writer->OpenExisting();
        writer->Seek(0, end - kLength / 2);
        writer->WriteBytes(nullptr, 0);
    }
    file->ClearBuffers();
    TBuffer* buffer = nullptr;
    try {
        file->GetBuffer(nullptr, 0, kCount, false, 0, buffer);
        FAIL() << "a buffer the file holds half of was read";
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrReadFile);
    }
    EXPECT_EQ(reads({kCount - 1}, {}), 0u) << "its neighbour came with the block";
    file->CloseFile();
    EXPECT_EQ(TKeptBlocks::ProcessBytes(), 0u);
}

// Appending to a full cache takes out an eighth of it at once, the least recently used buffers that are
// neither pinned nor changed, so that a table filled at its end does not move the whole sorted list once
// per new buffer; the appends after it take new buffers until the cache is full again. What stays
// cached, the new buffers and what reaches the file are as with one buffer reused per append.
TEST_F(BufferedFileTest, AppendsToAFullCacheDropItsLeastRecentlyUsedFreeBuffersTogether) {
    auto file = NewFile(16);
    file->CreateNew();
    Fill(*file, 16);
    Reopen(*file);
    for (uint32_t n = 1; n <= 16; ++n) Peek(*file, n);
    ASSERT_EQ(file->CachedCount(), 16u);
    const auto cached = [&](uint32_t number) {
        const uint32_t reads = file->OSReads();
        Peek(*file, number);
        return file->OSReads() == reads;
    };
    // The two least recent buffers cannot go: 1 is held, 2 changed inside a transaction.
    TBuffer* held = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, held));
    table_.inTransaction = true;
    Put(*file, 2, 202);
    for (uint32_t n = 3; n <= 16; ++n) Peek(*file, n);

    Put(*file, 17, 117);
    EXPECT_EQ(file->CachedCount(), 15u) << "3 and 4 left together, 17 came";
    Put(*file, 18, 118);
    EXPECT_EQ(file->CachedCount(), 16u) << "18 is a new buffer";
    Put(*file, 19, 119);
    EXPECT_EQ(file->CachedCount(), 15u) << "5 and 6 left together, 19 came";
    for (uint32_t n = 7; n <= 19; ++n) EXPECT_TRUE(cached(n)) << n;
    EXPECT_EQ(held->Data()[0], 1);
    EXPECT_EQ(Peek(*file, 2), 202);
    file->ReleaseBuffer(held);
    for (uint32_t n = 3; n <= 6; ++n) EXPECT_FALSE(cached(n)) << n;

    table_.inTransaction = false;
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    for (uint32_t n = 1; n <= 19; ++n) {
        const int expected = n == 2 ? 202 : (n >= 17 ? 100 + static_cast<int>(n) : static_cast<int>(n));
        EXPECT_EQ(OnDisk(*file, n), expected) << n;
        EXPECT_EQ(Peek(*file, n), expected) << n;
    }
    file->CloseFile();

    // The least recently used buffers are the last of the sorted list, just before the new one's place.
    auto last = NewFile(16);
    last->CreateNew();
    Fill(*last, 16);
    Reopen(*last);
    for (uint32_t n = 15; n <= 16; ++n) Peek(*last, n);
    for (uint32_t n = 1; n <= 14; ++n) Peek(*last, n);
    Put(*last, 17, 117);
    EXPECT_EQ(last->CachedCount(), 15u);
    last->WriteDirtyBuffers(false);
    for (uint32_t n = 1; n <= 17; ++n) EXPECT_EQ(Peek(*last, n), n == 17 ? 117 : n) << n;
    EXPECT_EQ(OnDisk(*last, 17), 117);
    last->CloseFile();

    // The least recently used buffers apart from each other in the sorted list (9 and 3, the others
    // used since): both go, and only they.
    auto apart = NewFile(16);
    apart->CreateNew();
    Fill(*apart, 16);
    Reopen(*apart);
    Peek(*apart, 9);
    Peek(*apart, 3);
    for (uint32_t n = 1; n <= 16; ++n) {
        if (n != 3 && n != 9) Peek(*apart, n);
    }
    Put(*apart, 17, 117);
    EXPECT_EQ(apart->CachedCount(), 15u);
    // The ones that stayed first, so that reading the others back takes none of them out.
    for (const uint32_t n : {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 3, 9}) {
        const uint32_t reads = apart->OSReads();
        EXPECT_EQ(Peek(*apart, n), n == 17 ? 117 : n) << n;
        EXPECT_EQ(apart->OSReads() != reads, n == 3 || n == 9) << n;
    }
    apart->WriteDirtyBuffers(false);
    EXPECT_EQ(OnDisk(*apart, 17), 117);
    apart->CloseFile();

    // A file that keeps buffers aside: the ones an append takes out are not kept (the appended buffer,
    // once marked modified, makes them worthless), and the buffers they held come back from the file.
    auto aside = NewFile(16);
    aside->SetKeptAsideLimit(8);
    aside->CreateNew();
    Fill(*aside, 16);
    Reopen(*aside);
    for (uint32_t n = 1; n <= 16; ++n) Peek(*aside, n);
    Put(*aside, 17, 117);
    EXPECT_EQ(aside->CachedCount(), 15u);
    EXPECT_EQ(aside->KeptAside().Count(), 0u);
    for (uint32_t n = 1; n <= 2; ++n) {
        const uint32_t reads = aside->OSReads();
        EXPECT_EQ(Peek(*aside, n), n) << n;
        EXPECT_EQ(aside->OSReads(), reads + 1) << n;
    }
    EXPECT_EQ(aside->KeptAside().Hits(), 0u);
    aside->WriteDirtyBuffers(false);
    EXPECT_EQ(OnDisk(*aside, 17), 117);
}

TEST_F(BufferedFileTest, AFlushMeetingAPinnedChangedBufferRaisesAndWritesNothing) {
    auto file = NewFile(8);
    file->CreateNew();
    Fill(*file, 3);
    Put(*file, 1, 0xAA);
    TBuffer* held = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, held));
    held->Data()[0] = 0xBB;
    held->SetModified(true);
    TFaultyMemoryFile::Control() = {};
    try {
        file->WriteDirtyBuffers(false);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrDataBuffersCorrupt);
    }
    EXPECT_EQ(TFaultyMemoryFile::Control().writes, 0);
    EXPECT_EQ(OnDisk(*file, 1), 1);
    // Making room writes what it may and leaves the pinned buffer alone.
    EXPECT_TRUE(file->WriteDirtyBuffers(true));
    EXPECT_EQ(OnDisk(*file, 1), 0xAA);
    EXPECT_EQ(OnDisk(*file, 2), 2);
    file->ReleaseBuffer(held);
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    EXPECT_EQ(OnDisk(*file, 2), 0xBB);
}

TEST_F(BufferedFileTest, AFailedWriteLosesNothing) {
    auto file = NewFile(8);
    file->CreateNew();
    Fill(*file, 6);
    for (uint32_t n = 2; n <= 5; ++n) Put(*file, n, static_cast<uint8_t>(50 + n));
    TFaultyMemoryFile::Control().failWrites = true;
    try {
        file->WriteDirtyBuffers(false);
        FAIL() << "a failed write was reported as success";
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrWriteFile);
        EXPECT_EQ(e.Message(),
                  "KORVEL Engine Error # 9218 Error writing to the table or backup file 'Items'");
    }
    // The buffers are still modified, so nothing may reuse them, and a
    // make-room pass meets the same failure instead of dropping them.
    for (uint32_t n = 2; n <= 5; ++n) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, false, 0, buffer));
        EXPECT_TRUE(buffer->Modified()) << n;
        EXPECT_EQ(buffer->Data()[0], 50 + n);
        file->ReleaseBuffer(buffer);
    }
    file->SetMaxBuffers(1);
    EXPECT_THROW(file->TrimBuffers(), EKORVELEngineError);
    TFaultyMemoryFile::Control().failWrites = false;
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(OnDisk(*file, n), n >= 2 && n <= 5 ? 50 + n : n) << n;
}

TEST_F(BufferedFileTest, ABufferWhoseImageFailsLeavesTheCacheConsistent) {
    auto file = NewFile(4, 4);
    file->CreateNew();
    Fill(*file, 8);
    Reopen(*file);
    file->failImages = true;
    file->SetReadAheadCount(4);
    TBuffer* buffer = nullptr;
    EXPECT_THROW(file->GetBuffer(nullptr, 0, 2, true, 1, buffer), std::runtime_error);
    file->failImages = false;
    for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(Peek(*file, n, true, 1), n);
    // The same into the full cache: the run fails while reusing its buffers.
    EXPECT_EQ(file->CachedCount(), 4u);
    file->failImages = true;
    EXPECT_THROW(file->GetBuffer(nullptr, 0, 1, true, 1, buffer), std::runtime_error);
    file->failImages = false;
    EXPECT_LE(file->CachedCount(), 4u);
    for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(Peek(*file, n, true, 1), n);

    for (uint32_t n = 1; n <= 3; ++n) Put(*file, n, static_cast<uint8_t>(70 + n));
    file->failImages = true;
    EXPECT_THROW(file->WriteDirtyBuffers(false), std::runtime_error);
    file->failImages = false;
    EXPECT_TRUE(file->WriteDirtyBuffers(false));
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(OnDisk(*file, n), 70 + n);
}

TEST_F(BufferedFileTest, ReadAheadKeepsChangedBuffersAndRefreshesCleanOnes) {
    auto file = NewFile(32, 16);
    file->CreateNew();
    Fill(*file, 20);
    Reopen(*file);
    file->SetReadAheadCount(8);
    // Buffer 3 cached and changed, buffer 4 cached clean; the file then
    // changes under both through another handle.
    Put(*file, 3, 0x33);
    EXPECT_EQ(Peek(*file, 4), 4);
    {
        auto writer = NewFile(8);
        writer->OpenExisting();
        const std::vector<uint8_t> bytes(kSize, 0x77);
        writer->WriteAt(TTestBufferedFile::kHeaderSize + 2 * kSize, bytes.data(), kSize);  // buffer 3
        writer->WriteAt(TTestBufferedFile::kHeaderSize + 3 * kSize, bytes.data(), kSize);  // buffer 4
    }
    const uint32_t readsBefore = file->OSReads();
    EXPECT_EQ(Peek(*file, 1, true, 1), 1);
    EXPECT_EQ(file->OSReads() - readsBefore, 1u);
    EXPECT_EQ(Peek(*file, 3), 0x33);
    EXPECT_EQ(Peek(*file, 4), 0x77);
    for (uint32_t n = 5; n <= 8; ++n) EXPECT_EQ(Peek(*file, n), n);
    EXPECT_EQ(file->OSReads() - readsBefore, 1u);

    // Backward: one read ends with the wanted buffer; near the start it stops at buffer 1.
    file->WriteDirtyBuffers(false);
    file->ClearBuffers();
    const uint32_t before = file->OSReads();
    EXPECT_EQ(Peek(*file, 16, true, -1), 16);
    for (uint32_t n = 9; n <= 15; ++n) EXPECT_EQ(Peek(*file, n), n);
    EXPECT_EQ(file->OSReads() - before, 1u);
    file->ClearBuffers();
    EXPECT_EQ(Peek(*file, 2, true, -1), 2);
    EXPECT_EQ(Peek(*file, 1), 1);
    // Forward near the end reads no further than the last buffer.
    file->ClearBuffers();
    EXPECT_EQ(Peek(*file, 19, true, 1), 19);
    EXPECT_EQ(Peek(*file, 20), 20);
    EXPECT_EQ(file->CachedCount(), 2u);
}

// A walk in file order, each run read ahead starting where the one before ended, reads past its runs
// (twice as far each time) and places the runs that follow from those bytes; a run read alone reads
// no more than itself. A write through the file and a drop of the cache (a change another process
// made) end what was read ahead: the walk sees the file as it is.
TEST_F(BufferedFileTest, AWalkInFileOrderReadsAheadPastItsRunsUntilTheFileChanges) {
    constexpr uint32_t kCount = 200;
    constexpr uint32_t kRun = 8;
    auto file = NewFile(16, kRun);
    file->CreateNew();
    Fill(*file, kCount);
    Reopen(*file);
    file->SetReadAheadCount(kRun);
    const auto walk = [&](uint32_t from, uint32_t to, const std::map<uint32_t, uint8_t>& changed) {
        const uint32_t before = file->OSReads();
        for (uint32_t n = from; n <= to; ++n) {
            const auto it = changed.find(n);
            EXPECT_EQ(Peek(*file, n, true, 1), it != changed.end() ? it->second : n) << "buffer " << n;
        }
        return file->OSReads() - before;
    };
    // 25 runs; the reads ahead double from one run (8, 16, 32, 64, 128 buffers).
    EXPECT_EQ(walk(1, kCount, {}), 5u);

    // A run not following another reads itself alone.
    file->ClearBuffers();
    const uint64_t bytesBefore = file->BytesRead();
    EXPECT_EQ(Peek(*file, 100, true, 1), 100);
    EXPECT_EQ(file->BytesRead() - bytesBefore, uint64_t{kRun} * kSize);

    // Buffers 57 to 120 were read with the run of 57: bytes written through the file to buffer 100 are
    // read again when the walk comes to them; so are those written under the file when the cache is
    // dropped for them.
    file->ClearBuffers();
    EXPECT_EQ(walk(1, 60, {}), 4u);
    const std::vector<uint8_t> changed(kSize, 0xE7);
    file->WriteAt(TTestBufferedFile::kHeaderSize + int64_t{100 - 1} * kSize, changed.data(), kSize);
    EXPECT_GT(walk(61, 110, {{100, 0xE7}}), 0u);
    {
        auto writer = NewFile(8);
        writer->OpenExisting();
        const std::vector<uint8_t> bytes(kSize, 0x5A);
        writer->WriteAt(TTestBufferedFile::kHeaderSize + int64_t{150 - 1} * kSize, bytes.data(), kSize);
    }
    file->ClearBuffers();
    EXPECT_GT(walk(111, kCount, {{150, 0x5A}}), 0u);
}

// A run read ahead takes, one buffer after the other in the order it places them (forward from its
// end down to the wanted buffer, backward up to it), a new buffer while the cache has room, else the
// least recently used free one; it leaves the run most recent, the wanted buffer first, and a buffer
// of the run that was cached refreshed where it was. Which buffers a trim to six (or to two) then
// keeps shows the order of recent use. Buffers 1 to 8 (or as the case says) are looked at alone, in that
// order, first.
struct TRunCase {
    const char* name;
    uint32_t lookedAt;      // buffers 1..lookedAt looked at alone
    uint32_t alsoLookedAt;  // then this one (0: none)
    bool firstChanged;      // buffer 1 changed instead of looked at
    uint32_t wanted;
    int direction;
    std::vector<uint32_t> kept;  // the six most recent after the run, most recent first
    std::vector<uint32_t> gone;
};

void PrintTo(const TRunCase& runCase, std::ostream* out) { *out << runCase.name; }

class BufferedFileRunTest : public BufferedFileTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(BufferedFileRunTest, AReadAheadRunReusesTheLeastRecentlyUsedAndEndsMostRecent) {
    const TRunCase& c = GetParam();
    for (const uint32_t trimTo : {6u, 2u}) {
        SCOPED_TRACE("trimmed to " + std::to_string(trimTo));
        auto file = NewFile(8, 4);
        file->CreateNew();
        Fill(*file, 16);
        Reopen(*file);
        if (c.firstChanged) Put(*file, 1, 1);
        for (uint32_t n = c.firstChanged ? 2 : 1; n <= c.lookedAt; ++n) EXPECT_EQ(Peek(*file, n), n);
        if (c.alsoLookedAt != 0) {
            EXPECT_EQ(Peek(*file, c.alsoLookedAt), c.alsoLookedAt);
        }
        file->SetReadAheadCount(4);
        const uint32_t reads = file->OSReads();
        EXPECT_EQ(Peek(*file, c.wanted, true, c.direction), c.wanted);
        EXPECT_EQ(file->OSReads(), reads + 1);
        EXPECT_EQ(file->CachedCount(), 8u);
        // Written, a changed buffer may go in a trim like any other.
        file->WriteDirtyBuffers(false);

        file->SetMaxBuffers(trimTo);
        file->TrimBuffers();
        EXPECT_EQ(file->CachedCount(), trimTo);
        // The kept buffers come without a read (which changes no other buffer's place); every other
        // one needs a read.
        const auto cached = [&](uint32_t n) {
            const uint32_t before = file->OSReads();
            EXPECT_EQ(Peek(*file, n), n);
            return file->OSReads() == before;
        };
        for (size_t i = 0; i < trimTo; ++i) EXPECT_TRUE(cached(c.kept[i])) << "buffer " << c.kept[i];
        for (size_t i = trimTo; i < c.kept.size(); ++i)
            EXPECT_FALSE(cached(c.kept[i])) << "buffer " << c.kept[i];
        for (const uint32_t n : c.gone) EXPECT_FALSE(cached(n)) << "buffer " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BufferedFileRunTest,
    ::testing::Values(
        // 15, 14, 13, 12 take 1, 2, 3, 4.
        TRunCase{"Forward", 8, 0, false, 12, 1, {12, 13, 14, 15, 8, 7}, {6, 5, 4}},
        // 9, 10, 11, 12 take 1, 2, 3, 4.
        TRunCase{"Backward", 8, 0, false, 12, -1, {12, 11, 10, 9, 8, 7}, {6, 5, 4}},
        // The changed buffer 1 is passed (and becomes recent): 2, 3, 4, 5 are taken; a trim keeps it.
        TRunCase{"PastAChangedBuffer", 8, 0, true, 12, 1, {12, 13, 14, 15, 1, 8}, {7, 6, 5}},
        // Room for two: 15 and 14 are new, 13 and 12 take 1 and 2.
        TRunCase{"IntoRoom", 6, 0, false, 12, 1, {12, 13, 14, 15, 6, 5}, {4, 3}},
        // 14 cached stays where it was: 15, 13, 12 take 1, 2, 3.
        TRunCase{"OverACachedBuffer", 7, 14, false, 12, 1, {12, 13, 15, 14, 7, 6}, {5, 4}}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.name); });

// A run read ahead into the middle of the cached numbers takes its place in the sorted list while the
// buffers it reuses leave theirs, below the run, above it or on both sides: afterwards every buffer
// still cached is found without a read (a list out of order would miss some), and each holds its own
// bytes. The cache holds eight; buffers are looked at alone in the order given, then the run of four
// is read forward from the wanted buffer.
TEST_F(BufferedFileTest, ARunPlacedBetweenCachedNumbersKeepsTheSortedListWhole) {
    struct TPlacedRunCase {
        const char* name;
        std::vector<uint32_t> lookedAt;
        uint32_t wanted;
        std::vector<uint32_t> cached;  // after the run
    };
    const TPlacedRunCase cases[] = {
        {"victims above the run", {13, 14, 15, 16, 1, 2, 3, 4}, 9, {1, 2, 3, 4, 9, 10, 11, 12}},
        {"victims below the run", {1, 2, 3, 4, 13, 14, 15, 16}, 5, {5, 6, 7, 8, 13, 14, 15, 16}},
        {"victims on both sides", {1, 2, 15, 16, 3, 4, 13, 14}, 9, {3, 4, 9, 10, 11, 12, 13, 14}},
        {"victims apart on both sides", {14, 16, 1, 2, 3, 4, 13, 15}, 8, {3, 4, 8, 9, 10, 11, 13, 15}},
        {"into room, victims on both sides", {1, 16, 2, 3, 15, 4}, 9, {2, 3, 4, 9, 10, 11, 12, 15}},
    };
    for (const TPlacedRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = NewFile(8, 4);
        file->CreateNew();
        Fill(*file, 16);
        Reopen(*file);
        for (const uint32_t n : c.lookedAt) EXPECT_EQ(Peek(*file, n), n);
        file->SetReadAheadCount(4);
        const uint32_t reads = file->OSReads();
        EXPECT_EQ(Peek(*file, c.wanted, true, 1), c.wanted);
        EXPECT_EQ(file->OSReads(), reads + 1);
        EXPECT_EQ(file->CachedCount(), 8u);
        for (const uint32_t n : c.cached) {
            const uint32_t before = file->OSReads();
            EXPECT_EQ(Peek(*file, n), n) << "buffer " << n;
            EXPECT_EQ(file->OSReads(), before) << "buffer " << n;
        }
        for (uint32_t n = 1; n <= 16; ++n) EXPECT_EQ(Peek(*file, n), n) << "buffer " << n;
    }
}

// A read-ahead into a full cache whose other buffers cannot go (changed,
// inside a transaction) reuses the buffers it placed itself, the wanted one
// placed last: it ends with the wanted buffer cached under its number and
// the changed buffers untouched, without growing the cache.
TEST_F(BufferedFileTest, AReadAheadThatMustReuseItsOwnBuffersKeepsTheWantedOne) {
    auto file = NewFile(5, 4);
    file->CreateNew();
    Fill(*file, 8);
    Reopen(*file);
    table_.inTransaction = true;
    for (uint32_t n = 1; n <= 4; ++n) Put(*file, n, static_cast<uint8_t>(100 + n));
    file->SetReadAheadCount(4);
    EXPECT_EQ(Peek(*file, 5, true, 1), 5);
    EXPECT_EQ(file->CachedCount(), 5u);
    EXPECT_EQ(file->Capacity(), 5u);
    for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(Peek(*file, n), 100 + n);
    for (uint32_t n = 6; n <= 8; ++n) EXPECT_EQ(Peek(*file, n), n);
    table_.inTransaction = false;
}

TEST_F(BufferedFileTest, ClearingKeepsPinnedBuffersAliveUntilReleased) {
    auto file = NewFile(8);
    file->CreateNew();
    Fill(*file, 3);
    TBuffer* held = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, held));
    file->ClearBuffers();
    EXPECT_EQ(file->CachedCount(), 0u);
    // The holder may still read its buffer (the sanitizers watch this).
    EXPECT_EQ(held->Data()[0], 2);
    EXPECT_EQ(held->BufferNumber(), 2u);
    // A new lookup gets a fresh buffer from the file, not the detached one.
    TBuffer* fresh = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, fresh));
    EXPECT_NE(fresh, held);
    file->ReleaseBuffer(fresh);
    file->ReleaseBuffer(held);
}

// A buffer's data grows with zeros past the bytes its caller wrote, whatever the memory of its block held
// before (a block let go is the next one of its size): a growth for an overwrite leaves only the bytes
// below its size to the caller, and the growths after it zero what they reach beyond them.
TEST_F(BufferedFileTest, AGrowthPastTheBytesWrittenReadsAsZeros) {
    auto file = NewFile(8);
    file->CreateNew();
    struct TGrowthCase {
        const char* name;
        uint32_t written;  // the size grown for an overwrite, filled by the caller
        uint32_t grown;    // the size a plain growth then asks
    };
    const TGrowthCase cases[] = {
        {"inside the block", 16, 48},
        {"to the block's end", 16, kSize},
        {"past the block", 16, 3 * kSize},
        {"from nothing written", 0, 40},
        {"past the block from nothing", 0, 2 * kSize},
    };
    for (const TGrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto dirty = std::make_unique<TBuffer>(*file);
            ASSERT_EQ(dirty->DataSize(), kSize);
            std::memset(dirty->Data(), 0xCD, kSize);
        }
        auto buffer = std::make_unique<TBuffer>(*file, TBuffer::TRoomOnly{});
        buffer->SetDataSizeForOverwrite(c.written);
        std::memset(buffer->Data(), 0xAB, c.written);
        buffer->SetDataSize(c.grown);
        ASSERT_EQ(buffer->DataSize(), c.grown);
        const std::vector<uint8_t> data(buffer->Data(), buffer->Data() + c.grown);
        std::vector<uint8_t> expected(c.grown, 0);
        std::fill_n(expected.begin(), c.written, uint8_t{0xAB});
        EXPECT_EQ(data, expected);
    }
}

TEST_F(BufferedFileTest, ChangeCounterMovesWithEveryHeaderWrite) {
    auto file = NewFile(8);
    file->CreateNew();
    Reopen(*file);
    const uint32_t start = file->GetChangeCount();
    Put(*file, 1, 9);
    const bool wrote = file->WriteDirtyBuffers(false);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(file->WriteHeader(wrote));
    EXPECT_EQ(file->GetChangeCount(), start + 1);
    EXPECT_FALSE(file->WriteHeader(false));
    EXPECT_EQ(file->GetChangeCount(), start + 1);

    auto reader = NewFile(8);
    reader->OpenExisting();
    EXPECT_FALSE(reader->HeaderChanged());
    file->MarkHeaderChanged();
    file->WriteHeader(false);
    EXPECT_TRUE(reader->HeaderChanged());
    EXPECT_EQ(reader->GetChangeCount(), file->GetChangeCount());
    EXPECT_FALSE(reader->HeaderChanged());
}

// Random operations on a small cache against a plain model of the file.
// Once as the cache alone, once with buffers let go kept aside (and taken back), once also keeping
// the blocks single reads went through. How many buffers the file keeps aside, how many its cache holds
// (a cache of 24 lets an append take out three buffers at once) and the bytes of blocks it keeps (two
// blocks: most reads take a block out).
struct TModelCase {
    size_t keptAsideLimit;
    uint32_t cacheSize;
    const char* name;
    size_t blockBytes = 0;
};

void PrintTo(const TModelCase& modelCase, std::ostream* out) { *out << modelCase.name; }

class BufferedFileModelTest : public BufferedFileTest, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(BufferedFileModelTest, MatchesAModelOverRandomOperations) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // An exclusive file: buffers appended but not yet written may lie in a
    // read-ahead range past the end of the file.
    auto file = NewFile(GetParam().cacheSize, 6);
    file->SetKeptAsideLimit(GetParam().keptAsideLimit);
    file->SetBlockCacheBytes(GetParam().blockBytes);
    file->SetExclusive(true);
    file->CreateNew();
    std::vector<std::vector<uint8_t>> current;  // logical content of buffers 1..n
    std::vector<std::vector<uint8_t>> atBegin;  // content when the open transaction began
    std::vector<TBuffer*> held;
    const auto randomBytes = [&] {
        std::vector<uint8_t> bytes(kSize);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    };
    const auto releaseAll = [&] {
        for (TBuffer* b : held) file->ReleaseBuffer(b);
        held.clear();
    };
    const auto flush = [&] {
        releaseAll();
        const bool wrote = file->WriteDirtyBuffers(false);
        file->WriteHeader(wrote);
    };

    // Outside a transaction every change reaches the file by the next flush
    // (make-room passes may write earlier); inside one nothing is written
    // until it commits, and a rollback drops the cache and re-reads the header.
    const auto commitOrFlush = [&] {
        flush();
        table_.inTransaction = false;
    };
    const int kOperations = testing_support::Scaled(200000);
    for (int op = 0; op < kOperations; ++op) {
        const uint32_t count = static_cast<uint32_t>(current.size());
        const int kind = static_cast<int>(random() % 100);
        if (kind < 55 || count == 0) {
            // Get (or append), check, maybe change, maybe keep it pinned a while.
            const bool append = count == 0 || (count < 2000 && random() % 8 == 0);
            const uint32_t number = append ? count + 1 : 1 + random() % count;
            const bool readAhead = random() % 2 == 0;
            const int direction = random() % 2 == 0 ? 1 : -1;
            file->SetReadAheadCount(1 + random() % 8);
            TBuffer* buffer = nullptr;
            ASSERT_TRUE(file->GetBuffer(nullptr, 0, number, readAhead, direction, buffer));
            ASSERT_EQ(buffer->BufferNumber(), number);
            if (append) current.emplace_back(kSize, 0);
            ASSERT_TRUE(std::equal(current[number - 1].begin(), current[number - 1].end(), buffer->Data()))
                << "buffer " << number << " at operation " << op;
            // An appended buffer is always filled, as the file classes do.
            if (append || random() % 2 == 0) {
                current[number - 1] = randomBytes();
                std::copy(current[number - 1].begin(), current[number - 1].end(), buffer->Data());
                buffer->SetModified(true);
            }
            if (held.size() < 2 && random() % 4 == 0) {
                held.push_back(buffer);
            } else {
                file->ReleaseBuffer(buffer);
            }
        } else if (kind < 65) {
            if (!held.empty()) {
                file->ReleaseBuffer(held.back());
                held.pop_back();
            }
        } else if (kind < 77) {
            commitOrFlush();
        } else if (kind < 82) {
            if (!table_.inTransaction) {
                flush();
                file->ClearBuffers();
            }
        } else if (kind < 85) {
            if (!table_.inTransaction) {
                flush();
                atBegin = current;
                table_.inTransaction = true;
            }
        } else if (kind < 88) {
            if (table_.inTransaction) {
                releaseAll();
                file->ClearBuffers();
                file->ReadHeader();
                current = atBegin;
                table_.inTransaction = false;
            }
        } else if (kind < 95) {
            file->TrimBuffers();
        } else if (!table_.inTransaction) {
            file->WriteDirtyBuffers(true);
        }
    }
    table_.inTransaction = false;
    flush();
    ASSERT_EQ(file->GetBufferCount(), current.size());
    std::vector<uint8_t> bytes(current.size() * kSize);
    if (!bytes.empty())
        file->ReadAt(TTestBufferedFile::kHeaderSize, bytes.data(), static_cast<int32_t>(bytes.size()));
    for (size_t n = 0; n < current.size(); ++n) {
        ASSERT_TRUE(std::equal(current[n].begin(), current[n].end(),
                               bytes.begin() + static_cast<ptrdiff_t>(n * kSize)))
            << "buffer " << n + 1 << " on disk";
    }
}

INSTANTIATE_TEST_SUITE_P(Aside, BufferedFileModelTest,
                         ::testing::Values(TModelCase{0, 4, "CacheAlone"}, TModelCase{6, 4, "KeptAside"},
                                           TModelCase{6, 24, "LargerCacheKeptAside"}),
                         [](const ::testing::TestParamInfo<TModelCase>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(
    Blocks, BufferedFileModelTest,
    ::testing::Values(TModelCase{6, 4, "KeptAsideAndBlocks", 2 * TKeptBlocks::kBlockBytes}),
    [](const ::testing::TestParamInfo<TModelCase>& info) { return std::string(info.param.name); });

TEST(EngineFileTest, OpenReadWriteAndTheirErrors) {
    TDataEngine engine;
    TEngineFile file(engine);
    file.SetFileName("Memory/korvel.lck");
    file.SetInMemory(true);
    try {
        file.OpenFile();
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.Message(),
                  "KORVEL Engine Error # 11010 Table or backup file 'Memory/korvel.lck' does not exist");
    }
    file.CreateFile();
    EXPECT_TRUE(file.IsOpen());
    file.WriteAt(0, "abcdef", 6);
    file.Seek(kSeekFromBeginning, 2);
    EXPECT_EQ(file.GetSize(), 6);
    EXPECT_EQ(file.Seek(kSeekFromCurrent, 0), 2);
    char out[8] = {};
    EXPECT_EQ(file.ReadAt(4, out, 8, true), 2);
    try {
        file.ReadAt(4, out, 8);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrReadFile);
    }
    EXPECT_TRUE(file.LockRegion(true, 100, 1));
    EXPECT_FALSE(file.LockRegion(true, 100, 1));
    EXPECT_TRUE(file.LockRegion(false, 100, 1));

    // A second, exclusive user is refused while this one holds the file.
    TEngineFile other(engine);
    other.SetFileName("Memory/korvel.lck");
    other.SetInMemory(true);
    other.SetExclusive(true);
    try {
        other.OpenFile();
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrAccessDenied);
    }
    file.CloseFile();
    EXPECT_FALSE(file.IsOpen());
    other.OpenFile();
    other.CloseFile();
    other.RenameFile("Memory/other.lck");
    EXPECT_EQ(other.FileName(), "Memory/other.lck");
}

}  // namespace
}  // namespace korvel
