// The BLOB file: header and block bytes read back with a reader of its own
// written from the layout, chains and their stamps, the free chain,
// compression, the limits of a block's data area, verify and repair lines,
// encryption, and damaged files, which must give engine errors and never
// crash or hang.
#include "engine/storage/formats/blob_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"
#include "tests/tools/test_buffered_file.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::Contains;
using testing_support::I32;
using testing_support::Put16;
using testing_support::Put32;
using testing_support::ReadFileBytes;
using testing_support::TBytes;
using testing_support::TestSeed;
using testing_support::TTempFolder;
using testing_support::TTestTable;
using testing_support::U16;
using testing_support::U32;
using testing_support::WriteFileBytes;

// One block as the file holds it.
struct TRawBlock {
    // Block numbers count from 1, and 0 in either link means there is no neighbour. The stored
    // header takes 18 bytes with the stamp at offset 10 and the size at 14, so the fields are read
    // one by one and not by laying this struct over the bytes.
    int32_t prior, next;
    uint16_t used;
    int32_t stamp, size;
    TBytes data;  // the used bytes
};

// Blocks follow the 512-byte file header: with 512-byte blocks, block 3 starts at 512 + 2 * 512 =
// 1536. The number must be 1 or more and the block must lie within the bytes.
TRawBlock BlockAt(const TBytes& b, uint32_t blockSize, int32_t n) {
    const size_t at = 512 + size_t(n - 1) * blockSize;
    TRawBlock block{I32(b, at), I32(b, at + 4), U16(b, at + 8), I32(b, at + 10), I32(b, at + 14), {}};
    // The used count is capped at the data area, so a damaged count cannot pull in bytes of the
    // next block.
    block.data.assign(
        b.begin() + static_cast<ptrdiff_t>(at + 18),
        b.begin() + static_cast<ptrdiff_t>(at + 18 + std::min<uint32_t>(block.used, blockSize - 18)));
    return block;
}

// Random bytes hardly compress, and the same size and seed always give the same value. Tests can
// therefore build the expected bytes again instead of keeping them.
TBytes Pattern(size_t size, uint32_t seed) {
    TBytes bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Text-like bytes that compress well.
TBytes Shopping(size_t size) {
    const std::string line = "2 x oat milk, 1 x rye bread, 6 x eggs, 1 x basil; ";
    TBytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(line[i % line.size()]);
    return bytes;
}

// The helpers build files on one shared engine and table. A typical test writes through Create,
// calls Flush, then compares the raw bytes on disk or reads them through a second object from
// Open, so that the writer's cache cannot hide an error.
class BlobFileTest : public ::testing::Test {
protected:
    void SetUp() override { engine_.Start("korvel.lck"); }

    // Nothing is opened or created yet. The block size has to come from the caller each time,
    // since the file header does not store it.
    std::unique_ptr<TBlobFile> NewFile(uint32_t blockSize, bool inMemory = false) {
        auto file = std::make_unique<TBlobFile>(engine_, table_);
        file->SetInMemory(inMemory);
        file->SetFileName(inMemory ? kMemoryName : path_);
        file->SetBlockSize(blockSize);
        return file;
    }
    std::unique_ptr<TBlobFile> Create(uint32_t blockSize) {
        auto file = NewFile(blockSize);
        file->CreateFile();
        file->WriteHeader(true);
        return file;
    }
    // Opening does not judge the block counts or the free head; tests call CheckHeader or
    // RepairHeader for that, which lets them open damaged files.
    std::unique_ptr<TBlobFile> Open(uint32_t blockSize) {
        auto file = NewFile(blockSize);
        file->OpenFile();
        return file;
    }
    // Blocks go out before the header, so the header on disk does not count blocks that are still
    // only in memory.
    void Flush(TBlobFile& file) {
        file.WriteDirtyBuffers(false);
        file.WriteHeader(true);
    }
    // The level must be the one the value was written with, because the file does not record it.
    TBytes Read(TBlobFile& file, int32_t first, int32_t stamp, uint8_t level = 0) {
        TBytes value;
        EXPECT_EQ(file.ReadValue(&cursor_, first, stamp, level, value), TBlobFile::TReadResult::kRead);
        return value;
    }
    // The bytes are stored under the name that an in-memory NewFile opens later. An empty image is
    // legal and only skips the write, as there is no data to point to.
    void StoreInMemory(const TBytes& bytes) {
        TEngineFile file(engine_);
        file.SetInMemory(true);
        file.SetFileName(kMemoryName);
        file.CreateFile();
        if (!bytes.empty()) file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.CloseFile();
    }
    // The numbers of a chain, following next links in the file's bytes.
    static std::vector<int32_t> ChainOf(const TBytes& b, uint32_t blockSize, int32_t first) {
        // The walk gives up after 100 blocks, so a loop in the links ends the test with a wrong
        // list instead of a hang.
        std::vector<int32_t> chain;
        for (int32_t n = first; n != 0 && chain.size() < 100; n = BlockAt(b, blockSize, n).next)
            chain.push_back(n);
        return chain;
    }
    // 0 stands for an operation that raised nothing. Exceptions of other types pass through and
    // fail the test.
    static uint16_t CodeOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const EKORVELEngineError& e) {
            return e.ErrorCode();
        }
        return 0;
    }

    static constexpr const char* kMemoryName = "Memory/items.blb";
    TTempFolder folder_;
    // Members are initialised in order of declaration, so the folder must stay above this path.
    std::string path_ = folder_ / "items.blb";
    TDataEngine engine_;
    TTestTable table_;
    // Reads need a cache client; this one always answers that the table has not changed.
    class : public TCacheClient {
    public:
        bool CheckTableChanged() override { return false; }
    } cursor_;
};

TEST_F(BlobFileTest, NewFileHeaderMatchesTheLayout) {
    Create(512)->CloseFile();
    const TBytes b = ReadFileBytes(path_);
    ASSERT_EQ(b.size(), 512u);
    // The fields checked below are the version at byte 8, the 16 signature bytes from 9 to 24, the
    // free head at 25 and the next block number at 29. A file without blocks has free head 0 and
    // next block 1.
    EXPECT_EQ(U32(b, 0), 1u);
    EXPECT_EQ(U32(b, 4), 0u);
    EXPECT_EQ(b[8], 6);
    const TMd5Digest signature = Md5DigestString("KORVEL4.00");
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), b.begin() + 9));
    EXPECT_EQ(I32(b, 25), 0);
    EXPECT_EQ(I32(b, 29), 1);
    EXPECT_EQ(b[33], 1) << "written because it had changed";
    EXPECT_TRUE(std::all_of(b.begin() + 34, b.end(), [](uint8_t c) { return c == 0; }));
}

TEST_F(BlobFileTest, AValueOf1000BytesTakesThreeMirroredBlocks) {
    const TBytes value = Pattern(1000, 1);
    int32_t first = 0;
    {
        auto file = Create(512);
        // The first block number goes in and out by reference: 0 asks for a new chain, and the
        // call stores the number of its first block.
        file->WriteValue(first, 41, 0, value);
        Flush(*file);
    }
    const TBytes b = ReadFileBytes(path_);
    EXPECT_EQ(b.size(), 512u + 3 * 512);
    EXPECT_EQ(ChainOf(b, 512, first), (std::vector<int32_t>{1, 2, 3}));
    const TRawBlock blocks[] = {BlockAt(b, 512, 1), BlockAt(b, 512, 2), BlockAt(b, 512, 3)};
    // A 512-byte block has 512 - 18 = 494 data bytes, so 1000 bytes split into 494 + 494 + 12.
    // Only the first block carries the total size; the others hold 0.
    const uint16_t used[] = {494, 494, 12};
    const int32_t priors[] = {0, 1, 2};
    TBytes joined;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(blocks[i].used, used[i]);
        EXPECT_EQ(blocks[i].stamp, 41);
        EXPECT_EQ(blocks[i].size, i == 0 ? 1000 : 0);
        EXPECT_EQ(blocks[i].prior, priors[i]);
        joined.insert(joined.end(), blocks[i].data.begin(), blocks[i].data.end());
    }
    EXPECT_EQ(joined, value);
    auto file = Open(512);
    EXPECT_NO_THROW(file->CheckHeader());
    EXPECT_EQ(Read(*file, first, 41), value);
}

TEST_F(BlobFileTest, BlockFourOfA1024ByteFileStartsAt3584) {
    // 1006 is 1024 - 18, so the value fills four blocks to the last byte and must not start a
    // fifth. Block 4 begins at 512 + 3 * 1024 = 3584.
    const TBytes value = Pattern(4 * 1006, 2);
    int32_t first = 0;
    {
        auto file = Create(1024);
        file->WriteValue(first, 3, 0, value);
        Flush(*file);
    }
    const TBytes b = ReadFileBytes(path_);
    EXPECT_EQ(I32(b, 3584), 3) << "prior of block 4";
    EXPECT_EQ(I32(b, 3584 + 4), 0) << "block 4 ends the chain";
    EXPECT_TRUE(std::equal(value.begin() + 3 * 1006, value.end(), b.begin() + 3584 + 18));
}

TEST_F(BlobFileTest, AnEmptyValueHasNoChain) {
    auto file = Create(512);
    int32_t first = 0;
    file->WriteValue(first, 9, 6, {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(file->GetBufferCount(), 0u);
    // Reading from block 0 succeeds with an empty value; it is not an error.
    EXPECT_TRUE(Read(*file, 0, 9).empty());
    // Emptying a value gives its chain back.
    const TBytes value = Pattern(700, 3);
    // 700 bytes take blocks 1 and 2. Emptying the value frees them in that order, each becoming
    // the new head, so the head ends up at 2.
    file->WriteValue(first, 10, 0, value);
    EXPECT_EQ(first, 1);
    file->WriteValue(first, 11, 0, {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(file->GetFreeBlockHead(), 2);
}

TEST_F(BlobFileTest, RewritingReusesTheChainAndTheFreeChainBeforeAppending) {
    auto file = Create(512);
    int32_t a = 0;
    file->WriteValue(a, 1, 0, Pattern(1400, 4));  // blocks 1, 2, 3
    const TBytes shorter = Pattern(300, 5);
    file->WriteValue(a, 2, 0, shorter);  // keeps 1, gives back 2 then 3
    EXPECT_EQ(file->GetFreeBlockHead(), 3);
    int32_t c = 0;
    const TBytes longer = Pattern(5 * 494, 6);
    file->WriteValue(c, 3, 0, longer);  // takes 3 and 2, then appends 4, 5, 6
    // With the free chain empty, the head getter gives the number of the next block to append,
    // here 7 after six blocks.
    EXPECT_EQ(file->GetFreeBlockHead(), 7) << "the chain is empty again";
    Flush(*file);
    const TBytes b = ReadFileBytes(path_);
    EXPECT_EQ(ChainOf(b, 512, a), (std::vector<int32_t>{1}));
    EXPECT_EQ(ChainOf(b, 512, c), (std::vector<int32_t>{3, 2, 4, 5, 6}));
    // Block 2 followed block 1 in its old chain, so a prior link left over from then would read 1.
    EXPECT_EQ(BlockAt(b, 512, 2).prior, 3) << "prior links follow the new chain";
    EXPECT_EQ(BlockAt(b, 512, 4).prior, 2);
    EXPECT_EQ(Read(*file, a, 2), shorter);
    EXPECT_EQ(Read(*file, c, 3), longer);

    // A value grown in place keeps its first block and continues through
    // free blocks and appended ones.
    file->WriteValue(c, 4, 0, {});
    // 1492 bytes need block 1 and three more, while emptying the other value has just given back
    // five.
    const TBytes grown = Pattern(3 * 494 + 10, 7);
    file->WriteValue(a, 5, 0, grown);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(Read(*file, a, 5), grown);
    Flush(*file);
    const TBytes after = ReadFileBytes(path_);
    // Block 1 was last written with stamp 2. It must be stamped again like the blocks added behind
    // it, or a read would report the value as changed.
    for (int32_t n : ChainOf(after, 512, a)) EXPECT_EQ(BlockAt(after, 512, n).stamp, 5) << n;
}

TEST_F(BlobFileTest, AChangedStampIsReportedNotReturned) {
    int32_t first = 0;
    {
        auto file = Create(512);
        file->WriteValue(first, 5, 0, Pattern(1200, 8));
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    for (int32_t block : {1, 2, 3}) {
        SCOPED_TRACE(block);
        TBytes bytes = pristine;
        // The stamp sits 10 bytes into the block. Changing it in one block at a time shows that
        // the later blocks are compared as well as the first.
        Put32(bytes, 512 + size_t(block - 1) * 512 + 10, 6);
        WriteFileBytes(path_, bytes);
        auto file = Open(512);
        // Starting with bytes in the buffer shows that a changed value clears it, even after
        // earlier blocks have been read successfully.
        TBytes value = {1, 2, 3};
        EXPECT_EQ(file->ReadValue(&cursor_, first, 5, 0, value), TBlobFile::TReadResult::kChanged);
        EXPECT_TRUE(value.empty()) << "no part of the value comes back";
    }
    // A record image holding an older stamp sees the rewrite.
    WriteFileBytes(path_, pristine);
    auto file = Open(512);
    TBytes value;
    // The file holds stamp 5, so a reader that still expects 4 is told of the change.
    EXPECT_EQ(file->ReadValue(&cursor_, first, 4, 0, value), TBlobFile::TReadResult::kChanged);
}

TEST_F(BlobFileTest, ACompressedValueStoresItsCompressedSize) {
    const TBytes value = Shopping(20000);
    int32_t first = 0;
    {
        auto file = Create(512);
        file->WriteValue(first, 12, 6, value);
        Flush(*file);
    }
    const TBytes b = ReadFileBytes(path_);
    const std::vector<uint8_t> compressed = engine_.CompressBuffer(value, 6);
    EXPECT_EQ(BlockAt(b, 512, first).size, static_cast<int32_t>(compressed.size()));
    // The bound is 512 + 20000 / 4 = 5512 bytes for the whole file, header and block headers
    // included.
    EXPECT_LT(b.size(), 512 + value.size() / 4);
    auto file = Open(512);
    EXPECT_EQ(Read(*file, first, 12, 6), value);
    // Level 0 skips the inflating, so a caller that passes the wrong level gets the packed stream
    // and no error.
    EXPECT_EQ(Read(*file, first, 12, 0), compressed) << "the stored bytes are the compressed stream";
}

TEST_F(BlobFileTest, DataAreaLimitsOfABlock) {
    auto file = Create(512);
    // A block from TakeBlock has to be handed back with ReleaseBlock, which the test does at its
    // end.
    TBlock* block = file->TakeBlock();
    // Source and target buffers hold 495 bytes, one more than the data area, so the refused
    // requests would still stay within them.
    const TBytes bytes = Pattern(495, 9);
    struct TCase {
        uint32_t offset, count;
        uint16_t code;
    };
    // Offset plus count may reach 494 but not pass it, and an empty write at the very end is
    // allowed. In the last case 0xFFFFFFF0 + 32 wraps round to 16 in 32 bits, so a check of the
    // plain sum would let it through.
    const TCase writes[] = {
        {0, 494, 0}, {0, 495, kErrInvalidBlobLength},          {10, 484, 0}, {10, 485, kErrInvalidBlobLength},
        {494, 0, 0}, {0xFFFFFFF0u, 32, kErrInvalidBlobLength},
    };
    for (const TCase& c : writes) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        EXPECT_EQ(CodeOf([&] { EXPECT_EQ(block->WriteData(c.offset, c.count, bytes.data()), c.count); }),
                  c.code);
    }
    block->WriteData(0, 494, bytes.data());
    TBytes out(495);
    EXPECT_EQ(block->ReadData(0, 494, out.data()), 494u);
    // A count larger than the whole data area raises, while a count that merely runs past the used
    // bytes is cut short: from offset 490, 494 - 490 = 4 bytes come back.
    EXPECT_EQ(CodeOf([&] { block->ReadData(0, 495, out.data()); }), kErrInvalidBlobLength);
    EXPECT_EQ(block->ReadData(490, 100, out.data()), 4u) << "only the used bytes after the offset";
    EXPECT_EQ(CodeOf([&] { block->SetUsedSize(495); }), kErrInvalidBlobLength);
    file->ReleaseBlock(block);
}

TEST_F(BlobFileTest, DamagedChainsRaiseInsteadOfLoopingOrOverrunning) {
    int32_t first = 0;
    {
        auto file = Create(512);
        file->WriteValue(first, 5, 0, Pattern(1200, 10));  // blocks 1, 2, 3
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    // Gives the file offset of a field in a block. The fields patched below are the next link at
    // 4, the used count at 8 and the size at 14.
    const auto at = [](int32_t block, size_t field) { return 512 + size_t(block - 1) * 512 + field; };
    struct TCase {
        const char* what;
        std::function<void(TBytes&)> patch;
        uint16_t code;
    };
    // Two outcomes are told apart. A chain that is sound but too short gives kErrEndOfBlob, as
    // with 1300 bytes asked of 1200; a link, count or size that cannot be true gives
    // kErrBlobBuffersCorrupt. Three blocks hold at most 1482 bytes, so 1300 is still possible. The
    // empty loop matters because it adds no bytes, so counting bytes would never end it.
    const TCase cases[] = {
        {"a loop back to the first block", [&](TBytes& b) { Put32(b, at(2, 4), 1); }, kErrBlobBuffersCorrupt},
        {"a loop of empty blocks",
         [&](TBytes& b) {
             Put16(b, at(2, 8), 0);
             Put32(b, at(2, 4), 2);
         },
         kErrBlobBuffersCorrupt},
        {"a next link past the file", [&](TBytes& b) { Put32(b, at(1, 4), 99); }, kErrBlobBuffersCorrupt},
        {"a negative next link", [&](TBytes& b) { Put32(b, at(1, 4), static_cast<uint32_t>(-2)); },
         kErrBlobBuffersCorrupt},
        {"a chain that ends early", [&](TBytes& b) { Put32(b, at(2, 4), 0); }, kErrEndOfBlob},
        {"a size longer than the chain", [&](TBytes& b) { Put32(b, at(1, 14), 1300); }, kErrEndOfBlob},
        {"a size the file cannot hold", [&](TBytes& b) { Put32(b, at(1, 14), 0x7FFFFFFF); },
         kErrBlobBuffersCorrupt},
        {"a negative size", [&](TBytes& b) { Put32(b, at(1, 14), 0x80000000); }, kErrBlobBuffersCorrupt},
        {"a used count past the data area", [&](TBytes& b) { Put16(b, at(2, 8), 600); },
         kErrBlobBuffersCorrupt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.patch(bytes);
        WriteFileBytes(path_, bytes);
        auto file = Open(512);
        TBytes value;
        EXPECT_EQ(CodeOf([&] { file->ReadValue(&cursor_, first, 5, 0, value); }), c.code);
    }
    WriteFileBytes(path_, pristine);
    auto file = Open(512);
    TBytes value;
    EXPECT_EQ(CodeOf([&] { file->ReadValue(&cursor_, 4, 5, 0, value); }), kErrBlobBuffersCorrupt)
        << "a first block past the file";
    // A damaged value cannot be freed into a loop either.
    TBytes looped = pristine;
    // Block 3 now points back to block 2, so freeing would go round between the two without a
    // check.
    Put32(looped, at(3, 4), 2);
    WriteFileBytes(path_, looped);
    file = Open(512);
    EXPECT_EQ(CodeOf([&] { file->FreeChain(first, 6); }), kErrBlobBuffersCorrupt);
}

TEST_F(BlobFileTest, ADamagedFreeChainIsNotFollowedIntoUse) {
    int32_t first = 0, second = 0;
    {
        auto file = Create(512);
        // Each 1200-byte value takes three blocks, and the 100 bytes written over the first one
        // need only block 1.
        file->WriteValue(first, 1, 0, Pattern(1200, 11));   // 1, 2, 3
        file->WriteValue(second, 2, 0, Pattern(1200, 12));  // 4, 5, 6
        file->WriteValue(first, 3, 0, Pattern(100, 13));    // frees 2, 3: head 3 -> 2
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    const struct {
        const char* what;
        std::function<void(TBytes&)> patch;
    } cases[] = {
        {"a head past the file", [](TBytes& b) { Put32(b, 25, 40); }},
        {"a free link past the file", [](TBytes& b) { Put32(b, 512 + 2 * 512 + 4, 40); }},
        {"a free block pointing at itself", [](TBytes& b) { Put32(b, 512 + 2 * 512 + 4, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.patch(bytes);
        WriteFileBytes(path_, bytes);
        auto file = Open(512);
        int32_t third = 0;
        // 1500 bytes need four blocks, so the write has to go beyond the head and follow the
        // damaged link.
        EXPECT_EQ(CodeOf([&] { file->WriteValue(third, 4, 0, Pattern(1500, 14)); }), kErrBlobBuffersCorrupt);
        file->ClearBuffers();
    }
    // A free chain that runs into the chain being written.
    TBytes bytes = pristine;
    Put32(bytes, 512 + 2 * 512 + 4, 4);  // 3 -> 4, block 4 in use by the second value
    // The free chain now runs 3, 4, 3. The 2000 bytes need five blocks, so the write comes back to
    // block 3, which it has already put in its own chain.
    Put32(bytes, 512 + 3 * 512 + 4, 3);
    WriteFileBytes(path_, bytes);
    auto file = Open(512);
    int32_t third = 0;
    EXPECT_EQ(CodeOf([&] { file->WriteValue(third, 4, 0, Pattern(2000, 15)); }), kErrBlobBuffersCorrupt);
}

TEST_F(BlobFileTest, VerifyAndRepairOfTheHeader) {
    int32_t first = 0;
    {
        auto file = Create(512);
        file->WriteValue(first, 1, 0, Pattern(900, 16));  // two blocks
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    struct TCase {
        const char* what;
        std::function<void(TBytes&)> patch;
        std::vector<std::string> lines;
        int64_t sizeAfterRepair;
    };
    // Two blocks of 512 bytes make 3 the right next block number and 2 the highest valid free
    // head. In the last case 700 added bytes are one whole block and 188 over: repair keeps the
    // whole block, cuts the rest and ends with three blocks.
    const TCase cases[] = {
        {"half a block at the end",
         [](TBytes& b) { b.resize(b.size() + 256, 0xEE); },
         {"BLOB blocks not aligned on even block size boundaries"},
         512 + 2 * 512},
        {"next block number wrong",
         [](TBytes& b) { Put32(b, 29, 9); },
         {"Physical BLOB block count not correct"},
         512 + 2 * 512},
        {"free head past the blocks",
         [](TBytes& b) { Put32(b, 25, 3); },
         {"Invalid free BLOB block pointer in header"},
         512 + 2 * 512},
        {"all three",
         [](TBytes& b) {
             b.resize(b.size() + 700, 0);
             Put32(b, 29, 1);
             Put32(b, 25, static_cast<uint32_t>(-1));
         },
         {"BLOB blocks not aligned on even block size boundaries", "Physical BLOB block count not correct",
          "Invalid free BLOB block pointer in header"},
         512 + 3 * 512},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.patch(bytes);
        WriteFileBytes(path_, bytes);
        auto file = Open(512);
        std::vector<std::string> lines;
        const TRepairLog log = [&](const std::string& line) { lines.push_back(line); };
        std::array<uint8_t, 512> before{}, after{};
        file->CopyHeader(before.data());
        // With true as the second argument the call only reports. It returns false when it found
        // errors, and neither the header in memory nor the file may change.
        EXPECT_FALSE(file->RepairHeader(log, true));
        EXPECT_EQ(lines, c.lines);
        file->CopyHeader(after.data());
        EXPECT_EQ(before, after);
        EXPECT_EQ(file->GetSize(), static_cast<int64_t>(bytes.size())) << "a verify pass cuts nothing";

        lines.clear();
        // The repairing call also returns false, since errors were found, and adds a suffix to
        // each line.
        EXPECT_FALSE(file->RepairHeader(log, false));
        std::vector<std::string> fixed;
        for (const std::string& line : c.lines) fixed.push_back(line + ", error fixed");
        EXPECT_EQ(lines, fixed);
        EXPECT_EQ(file->GetSize(), c.sizeAfterRepair);
        EXPECT_EQ(file->GetBufferCount(), uint32_t((c.sizeAfterRepair - 512) / 512));
        // The repaired header is still only in memory and must be written before the file is
        // opened again.
        file->WriteHeader(false);
        file->CloseFile();
        file = Open(512);
        EXPECT_NO_THROW(file->CheckHeader());
        lines.clear();
        EXPECT_TRUE(file->RepairHeader(log, true));
        EXPECT_EQ(Read(*file, first, 1), Pattern(900, 16));
    }
}

TEST_F(BlobFileTest, OpenRefusesOtherVersionsSignaturesAndBlockSizes) {
    Create(512)->CloseFile();
    const TBytes pristine = ReadFileBytes(path_);
    const struct {
        const char* what;
        std::function<void(TBytes&)> patch;
        uint16_t code;
    } cases[] = {
        {"version 4", [](TBytes& b) { b[8] = 4; }, kErrWrongVersion},
        {"version 7", [](TBytes& b) { b[8] = 7; }, kErrInvalidFile},
        {"a foreign digest", [](TBytes& b) { b[20] ^= 1; }, kErrInvalidFile},
        {"a header cut short", [](TBytes& b) { b.resize(100); }, kErrReadFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bytes = pristine;
        c.patch(bytes);
        WriteFileBytes(path_, bytes);
        auto file = NewFile(512);
        EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), c.code);
        // A failed open must not leave the object holding the file.
        EXPECT_FALSE(file->IsOpen());
    }
    WriteFileBytes(path_, pristine);
    // A block of 18 bytes would have no room for data behind its header, and 65536 no longer fits
    // in 16 bits. The same sizes are refused on opening and on creating.
    for (uint32_t blockSize : {0u, 18u, 63u, 65536u}) {
        EXPECT_EQ(CodeOf([&] { NewFile(blockSize)->OpenFile(); }), kErrHeaderCorrupt) << blockSize;
        EXPECT_EQ(CodeOf([&] { NewFile(blockSize)->CreateFile(); }), kErrHeaderCorrupt) << blockSize;
    }
    TBytes bytes = pristine;
    Put32(bytes, 25, 1);  // a free head in a file without blocks
    WriteFileBytes(path_, bytes);
    EXPECT_EQ(CodeOf([&] { Open(512)->CheckHeader(); }), kErrHeaderCorrupt);
}

TEST_F(BlobFileTest, EmptyFileAndChangeDetection) {
    auto file = Create(512);
    int32_t first = 0;
    file->WriteValue(first, 1, 0, Pattern(2000, 17));
    Flush(*file);
    file->CloseFile();
    file = Open(512);
    auto other = Open(512);
    // The second object read the header when it opened, so it has nothing to report until the
    // first one writes a new one.
    EXPECT_FALSE(other->HeaderChanged());
    file->MarkHeaderChanged();
    file->WriteHeader(false);
    EXPECT_TRUE(other->HeaderChanged());
    EXPECT_EQ(other->GetChangeCount(), file->GetChangeCount());

    const uint32_t changes = file->GetChangeCount();
    file->EmptyFile();
    // If the counter started again, it could reach a value another opener already holds, and that
    // opener would miss the change.
    EXPECT_EQ(file->GetChangeCount(), changes) << "the change counter carries on";
    EXPECT_EQ(file->GetBufferCount(), 0u);
    // No block is left to reuse, so this is the number of the first block to append.
    EXPECT_EQ(file->GetFreeBlockHead(), 1);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_EQ(file->GetSize(), 512);
}

TEST_F(BlobFileTest, GrowthStopsAtTheEnginesFileSizeLimit) {
    Create(65535)->CloseFile();
    TBytes bytes = ReadFileBytes(path_);
    // Counts how many blocks of 65535 bytes fit behind the 512-byte header within the engine's
    // limit.
    const uint64_t fit = (engine_.StartValues().MaxFileSize - 512) / 65535;
    // Only the header claims these blocks; the file stays 512 bytes long, so the limit is reached
    // without writing a huge file. Block fit is then the last one that may be appended, and fit +
    // 1 raises.
    Put32(bytes, 29, static_cast<uint32_t>(fit));  // fit - 1 blocks
    WriteFileBytes(path_, bytes);
    auto file = Open(65535);
    TBlock* block = nullptr;
    ASSERT_TRUE(file->GetBlock(&cursor_, static_cast<uint32_t>(fit), false, block));
    file->ReleaseBlock(block);
    EXPECT_EQ(CodeOf([&] { file->GetBlock(&cursor_, static_cast<uint32_t>(fit + 1), false, block); }),
              kErrTableFull);
    file->ClearBuffers();
}

TEST_F(BlobFileTest, AnEncryptedFileHidesItsValuesAndReadsBackWithTheKey) {
    std::unique_ptr<TCipherKey> key = engine_.InitCipherKey(Md5DigestString("rosemary"));
    // The table holds a bare pointer, so the key must outlive all use of the files. It is set
    // before the file is created, because the header is enciphered as well.
    table_.cipherKey = key.get();
    const std::string secret = "VANILLA-POD-RECIPE: two pods, split lengthwise. ";
    TBytes value;
    // Forty copies of 48 bytes make 1920 bytes, so the text appears in each of the four blocks and
    // a single block left plain would show.
    for (int i = 0; i < 40; ++i) value.insert(value.end(), secret.begin(), secret.end());
    int32_t first = 0;
    std::array<uint8_t, 512> plainHeader{};
    {
        auto file = Create(512);
        file->WriteValue(first, 77, 0, value);
        Flush(*file);
        // The header is copied from memory, where it is plain, to compare it with the bytes on
        // disk.
        file->CopyHeader(plainHeader.data());
    }
    const TBytes b = ReadFileBytes(path_);
    EXPECT_FALSE(Contains(b, "VANILLA")) << "a value in plain bytes";
    EXPECT_FALSE(std::equal(plainHeader.begin(), plainHeader.end(), b.begin())) << "the header is enciphered";
    {
        auto file = Open(512);
        EXPECT_NO_THROW(file->CheckHeader());
        EXPECT_EQ(Read(*file, first, 77), value);
    }
    table_.cipherKey = nullptr;
    // Any error will do, because it depends on the unreadable bytes which check fails first.
    EXPECT_NE(CodeOf([&] { Open(512); }), 0) << "without the key the header does not read";
}

// ---- Damaged files ------------------------------------------------------------

TEST_F(BlobFileTest, DamagedFilesGiveEngineErrorsAndNeverCrashOrHang) {
    struct TValue {
        int32_t first = 0;
        int32_t stamp;
        uint8_t level;
    };
    // Levels 0, 6 and 9 are mixed, so that damage reaches both plain chains and packed streams.
    std::vector<TValue> values = {{0, 1, 0}, {0, 2, 6}, {0, 3, 0}, {0, 4, 9}, {0, 5, 0}};
    constexpr uint32_t kBlock = 128;
    {
        auto file = Create(kBlock);
        for (size_t i = 0; i < values.size(); ++i) {
            const TBytes bytes =
                values[i].level != 0 ? Shopping(900 + 300 * i) : Pattern(300 + 170 * i, uint32_t(i));
            file->WriteValue(values[i].first, values[i].stamp, values[i].level, bytes);
        }
        // Free some blocks so the free chain has links to damage.
        file->WriteValue(values[2].first, 6, 0, Pattern(50, 99));
        values[2].stamp = 6;
        Flush(*file);
    }
    const TBytes pristine = ReadFileBytes(path_);
    const uint32_t blocks = uint32_t((pristine.size() - 512) / kBlock);
    const uint32_t seed = TestSeed();
    // The seed is shown with each failure, so the same run can be repeated.
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Damage may surface as one of these codes only; any other engine error fails the test.
    const std::set<uint16_t> expected = {kErrHeaderCorrupt, kErrBlobBuffersCorrupt, kErrEndOfBlob,
                                         kErrReadFile,      kErrWrongVersion,       kErrInvalidFile,
                                         kErrDecompress,    kErrTableFull};
    // An operation may succeed or raise an expected engine error. Each gets its own call, so an
    // error in one does not skip the next.
    const auto attempt = [&](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const EKORVELEngineError& e) {
            EXPECT_TRUE(expected.count(e.ErrorCode()) != 0) << e.what();
        }
    };
    for (int round = 0; round < 2500; ++round) {
        SCOPED_TRACE("case " + std::to_string(round));
        TBytes bytes = pristine;
        // Seven rounds in ten flip bits, two cut the file short and one plants an extreme number.
        const unsigned kind = random() % 10;
        if (kind < 7) {
            // Mostly block headers, where the links and counts are.
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < flips; ++i) {
                const unsigned where = random() % 10;
                // Of the flips, about a fifth hit the start of the file header, three fifths the
                // 18 header bytes of a random block and the rest any byte.
                const size_t at = where < 2   ? random() % 40
                                  : where < 8 ? 512 + (random() % blocks) * kBlock + random() % 18
                                              : random() % bytes.size();
                bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        } else if (kind < 9) {
            // The new length is anything from 0 to one byte short, so the cut can also fall inside
            // the file header.
            bytes.resize(random() % bytes.size());
        } else {
            // A link or count of a block, or the header's free head or next block.
            const size_t at = random() % 4 == 0 ? 25 + 4 * (random() % 2)
                                                : 512 + (random() % blocks) * kBlock + 4 * (random() % 4);
            // The numbers sit on the edges: no block, the first, the last, one past the last, and
            // the largest and negative signed values.
            const uint32_t extremes[] = {0, 1, blocks, blocks + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
            Put32(bytes, at, extremes[random() % std::size(extremes)]);
        }
        StoreInMemory(bytes);
        auto file = NewFile(kBlock, true);
        bool opened = false;
        attempt([&] {
            file->OpenFile();
            opened = true;
        });
        // A refused open is a valid outcome, and there is no file to go on with.
        if (!opened) continue;
        attempt([&] { file->CheckHeader(); });
        // The repair pass only reports here, so the reads and writes below still meet the damage.
        attempt([&] { file->RepairHeader([](const std::string&) {}, true); });
        for (const TValue& v : values) {
            attempt([&] {
                TBytes value;
                // The result is ignored, since a damaged stamp may rightly be reported as a
                // change.
                file->ReadValue(&cursor_, v.first, v.stamp, v.level, value);
            });
        }
        attempt([&] {
            // A copy of the block number is passed, so the list stays right for later rounds. The
            // value to overwrite rotates with the round and exercises reuse of a damaged chain.
            int32_t first = values[round % values.size()].first;
            file->WriteValue(first, 100, 0, Pattern(600, 100));
        });
        attempt([&] {
            // A new value draws on the free chain and on appending, which the overwrite above may
            // not reach.
            int32_t first = 0;
            file->WriteValue(first, 101, 0, Pattern(400, 101));
        });
        file->ClearBuffers();
        file->CloseFile();
        // Stops at the first failing round, so the report shows one case and not thousands.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace korvel
