// BLOB values through a cursor: round trips of every size class, plain and
// compressed; blocks freed by shrinking and deleting are reused; a stale
// record buffer reads the value another writer stored; a failed change
// leaves the files byte-identical; open buffers are shared and limited.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/test_seed.h"

namespace {

using namespace korvel;
using namespace testing_support;

// Stores, edits and deletes BLOB values through real table files and checks both the bytes read
// back and the blocks used. A value passes through an open buffer: OpenBlob puts a negative handle
// in the record's field, reads and writes go to the buffer, and InsertRecord or ModifyRecord
// stores the result. Freeing the last reference puts a stored reference back in the field. The
// fixture's helpers wrap that order of calls, and mode 1 opens for reading, mode 2 for writing.
constexpr int32_t kMemo = 2;
constexpr int32_t kPicture = 3;
// 494 bytes of value fit in one block, so the 4940 bytes of the shrinking test fill exactly ten.
// The block counts expected below rest on this and on BlobBlockSize being 512.
constexpr uint32_t kBlockData = 512 - 18;

// Code (integer, unique primary index), Memo (BLOB), Picture (BLOB stored
// compressed), with 512-byte BLOB blocks.
TCreateTableParams AlbumTable() {
    TCreateTableParams params;
    params.BlobBlockSize = 512;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger),
                     FieldDef(2, "Memo", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(3, "Picture", kFieldTypeBlob, 0, kSubtypeGraphic)};
    // Fields is indexed from 0 while field numbers start at 1, so entry 2 is Picture, field 3.
    // Memo gets no level here and serves as the plain case.
    params.Fields[2].SetCompressionLevel(6);
    params.Indexes[0] = IndexDef("", {1});
    return params;
}

// The same seed gives the same bytes, so a failing run can be repeated. Random bytes hardly
// compress, which keeps the compressed values long enough to need chains of blocks too.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

class BlobValuesTest : public TCursorFixture {
protected:
    void SetUp() override { CreateTable("Album", AlbumTable()); }

    // A row with only its code set. Fetch also uses it as the probe for a key search, since the
    // primary index is built on Code alone.
    std::vector<uint8_t> NewRow(TDataCursor& cursor, int32_t code) {
        std::vector<uint8_t> row = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(row.data());
        cursor.Fields().PutTableField(1, row.data(), false, &code);
        return row;
    }
    // Writes the value into the field's open BLOB in pieces of uneven size.
    static void WriteInPieces(TDataCursor& cursor, uint8_t* row, int32_t field,
                              const std::vector<uint8_t>& value) {
        size_t at = 0;
        // Pieces run 1, 10, 37, 118, 361 and so on, the last one cut to what is left: 495 bytes go
        // out as 1, 10, 37, 118 and 329. Writes therefore start at uneven offsets, and an empty
        // value makes no write at all.
        for (size_t piece = 1; at < value.size(); piece = piece * 3 + 7) {
            const size_t count = std::min(piece, value.size() - at);
            cursor.Blobs().WriteBlob(field, row, true, static_cast<uint32_t>(count), value.data() + at,
                                     static_cast<uint32_t>(at));
            at += count;
        }
    }
    // The BLOB must be opened and filled before the insert, which stores the buffer found through
    // the handle in the row. The second true makes the buffer temporary: the insert lets go of it,
    // so there is no FreeBlob here. Opening a new row's field returns size 0.
    void InsertWithValue(TDataCursor& cursor, int32_t code, int32_t field,
                         const std::vector<uint8_t>& value) {
        auto row = NewRow(cursor, code);
        EXPECT_EQ(cursor.Blobs().OpenBlob(field, row.data(), true, true, 2), 0);
        WriteInPieces(cursor, row.data(), field, value);
        cursor.InsertRecord(row.data());
    }
    // The record of the code, read into a fresh buffer.
    std::vector<uint8_t> Fetch(TDataCursor& cursor, int32_t code) {
        auto probe = NewRow(cursor, code);
        // A separate buffer for the result keeps the probe's fields out of it: its BLOB fields
        // hold what the table stores, not a handle.
        auto row = cursor.CreateRecordBuffer();
        EXPECT_TRUE(cursor.Navigation().FindRecordByKey(probe.data(), row.data())) << code;
        return row;
    }
    std::vector<uint8_t> ReadValue(TDataCursor& cursor, std::vector<uint8_t>& row, int32_t field) {
        const int32_t size = cursor.Blobs().OpenBlob(field, row.data(), true, false, 1);
        std::vector<uint8_t> value(static_cast<size_t>(size));
        // Asks for ten bytes more than the value has and expects just its size back, so the count
        // is cut at the end of the value and the vector needs no slack. The read after it starts
        // exactly at the end and must return 0.
        EXPECT_EQ(cursor.Blobs().ReadBlob(field, row.data(), true, static_cast<uint32_t>(size) + 10,
                                          value.data(), 0),
                  static_cast<uint32_t>(size));
        uint8_t beyond = 0;
        EXPECT_EQ(cursor.Blobs().ReadBlob(field, row.data(), true, 1, &beyond, static_cast<uint32_t>(size)),
                  0u);
        cursor.Blobs().FreeBlob(field, row.data(), true);
        return value;
    }
    // A snapshot of the table's files by name, so that comparing two of them covers the contents
    // of each file as well as which files exist.
    std::map<std::string, TBytes> TableFiles() { return ReadTableFiles(Folder().Path(), "Album"); }
};

TEST_F(BlobValuesTest, ValuesOfEverySizeRoundTripPlainAndCompressed) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct TCase {
        const char* Name;
        size_t Size;
    };
    // 494 bytes fill one block exactly, 495 spill one byte into a second, and 5 MB (5242880 bytes)
    // need 10614 blocks, the last one holding 58 bytes.
    const std::vector<TCase> cases = {{"empty", 0},
                                      {"one block", kBlockData},
                                      {"one block and one byte", kBlockData + 1},
                                      {"5 MB", 5u << 20}};
    std::map<int32_t, std::vector<uint8_t>> written;
    {
        TDataCursor& cursor = OpenCursor("Album");
        int32_t code = 0;
        for (const TCase& testCase : cases) {
            for (int32_t field : {kMemo, kPicture}) {
                ++code;
                // Adding the code to the seed gives each record its own bytes, so a value stored
                // under the wrong record would not compare equal. Odd codes go to Memo, even ones
                // to Picture; the reading loop below counts the same way and must keep the same
                // order.
                written[code] = RandomBytes(testCase.Size, seed + static_cast<uint32_t>(code));
                InsertWithValue(cursor, code, field, written[code]);
            }
        }
        EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u) << "temporary buffers go with the insert";
        cursor.CloseCursor(false);
    }
    TDataCursor& cursor = OpenCursor("Album");
    int32_t code = 0;
    for (const TCase& testCase : cases) {
        for (int32_t field : {kMemo, kPicture}) {
            ++code;
            SCOPED_TRACE(std::string(testCase.Name) + (field == kPicture ? ", compressed" : ", plain"));
            auto row = Fetch(cursor, code);
            bool isNull = false;
            int32_t reference = 0;
            cursor.Fields().GetTableField(field, row.data(), isNull, &reference);
            // An empty value is stored as a null field, yet ReadValue still opens it and gets size
            // 0.
            EXPECT_EQ(isNull, testCase.Size == 0);
            EXPECT_TRUE(ReadValue(cursor, row, field) == written[code]);
            // The reference is back in the record once the BLOB is freed.
            cursor.Fields().GetTableField(field, row.data(), isNull, &reference);
            EXPECT_GE(reference, 0);
        }
    }
    // Plain values take whole blocks: 0, 1, 2 and the 5 MB chain.
    EXPECT_GE(cursor.Slots().GetAllocatedBlocks(), 1u + 2u + (5u << 20) / kBlockData);
}

TEST_F(BlobValuesTest, ShrinkingAndDeletingFreeBlocksThatLaterWritesReuse) {
    TDataCursor& cursor = OpenCursor("Album");
    const auto tenBlocks = RandomBytes(10 * kBlockData, 1);
    InsertWithValue(cursor, 1, kMemo, tenBlocks);
    ASSERT_EQ(cursor.Slots().GetAllocatedBlocks(), 10u);

    // Shrink record 1 to three blocks through an edit.
    auto edit = Fetch(cursor, 1);
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
    ASSERT_EQ(cursor.Blobs().OpenBlob(kMemo, edit.data(), true, true, 2),
              static_cast<int32_t>(tenBlocks.size()));
    // Truncating changes only the open buffer; the seven blocks are given back when ModifyRecord
    // stores the value.
    cursor.Blobs().TruncateBlob(kMemo, edit.data(), true, 3 * kBlockData);
    cursor.ModifyRecord(edit.data(), true);
    const auto blobFile = Folder().Path() + "/Album.blb";
    const auto sizeAfterShrink = std::filesystem::file_size(blobFile);

    // The seven blocks given back hold the next value: the file does not grow.
    const auto sevenBlocks = RandomBytes(7 * kBlockData, 2);
    InsertWithValue(cursor, 2, kMemo, sevenBlocks);
    // Record 1 keeps three blocks and record 2 takes seven, which makes ten again.
    EXPECT_EQ(cursor.Slots().GetAllocatedBlocks(), 10u);
    EXPECT_EQ(std::filesystem::file_size(blobFile), sizeAfterShrink);

    // Deleting record 2 frees its whole chain for record 3.
    auto second = Fetch(cursor, 2);
    cursor.DeleteRecord(second.data(), false);
    InsertWithValue(cursor, 3, kMemo, sevenBlocks);
    EXPECT_EQ(cursor.Slots().GetAllocatedBlocks(), 10u);

    // Growing appends.
    const auto twelveBlocks = RandomBytes(12 * kBlockData, 3);
    edit = Fetch(cursor, 1);
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
    cursor.Blobs().OpenBlob(kMemo, edit.data(), true, true, 2);
    // Cutting to 0 first means the new value is built from nothing, with none of the old three
    // blocks' bytes left under it.
    cursor.Blobs().TruncateBlob(kMemo, edit.data(), true, 0);
    WriteInPieces(cursor, edit.data(), kMemo, twelveBlocks);
    cursor.ModifyRecord(edit.data(), true);
    // Twelve blocks for record 1 and seven for record 3 make 19, nine more than before.
    EXPECT_EQ(cursor.Slots().GetAllocatedBlocks(), 19u);

    // An emptied value gives every block back and leaves the field null.
    edit = Fetch(cursor, 3);
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
    cursor.Blobs().OpenBlob(kMemo, edit.data(), true, true, 2);
    cursor.Blobs().TruncateBlob(kMemo, edit.data(), true, 0);
    cursor.ModifyRecord(edit.data(), true);
    InsertWithValue(cursor, 4, kMemo, sevenBlocks);
    // Record 4 takes over the seven blocks that record 3 gave back, so the count stays at 12 + 7.
    EXPECT_EQ(cursor.Slots().GetAllocatedBlocks(), 19u);

    cursor.CloseCursor(false);
    TDataCursor& check = OpenCursor("Album");
    auto row = Fetch(check, 1);
    // Blocks have changed owners several times by now, so comparing whole values shows that no
    // chain runs into another record's blocks.
    EXPECT_TRUE(ReadValue(check, row, kMemo) == twelveBlocks);
    row = Fetch(check, 3);
    bool isNull = false;
    check.Fields().GetTableField(kMemo, row.data(), isNull, nullptr);
    EXPECT_TRUE(isNull);
    EXPECT_TRUE(ReadValue(check, row, kMemo).empty());
    row = Fetch(check, 4);
    EXPECT_TRUE(ReadValue(check, row, kMemo) == sevenBlocks);
}

TEST_F(BlobValuesTest, AStaleRecordBufferReadsTheValueAnotherWriterStored) {
    TDataCursor& reader = OpenCursor("Album");
    const auto before = RandomBytes(3 * kBlockData, 4);
    InsertWithValue(reader, 1, kMemo, before);
    InsertWithValue(reader, 2, kPicture, before);
    // Both rows are read before the other writer starts and are not fetched again, so their
    // references point at values that are about to be replaced or deleted.
    auto stale = Fetch(reader, 1);
    auto gone = Fetch(reader, 2);

    // Another session, with its own table object and cache, on the same files.
    TDataSession otherSession(db_.Engine());
    TDataDirectory& other = otherSession.OpenDatabase("Shop2", Folder().Path(), false);
    // 2479 bytes in six blocks against the old 1482 in three: neither the old size nor the old
    // chain could give the right answer.
    const auto after = RandomBytes(5 * kBlockData + 9, 5);
    {
        TDataCursor writer(other);
        writer.SetTableName("Album");
        writer.OpenCursor();
        auto edit = Fetch(writer, 1);
        ASSERT_EQ(writer.Navigation().GetCurrentRecord(edit.data(), true), 0u);
        writer.Blobs().OpenBlob(kMemo, edit.data(), true, true, 2);
        writer.Blobs().TruncateBlob(kMemo, edit.data(), true, 0);
        WriteInPieces(writer, edit.data(), kMemo, after);
        writer.ModifyRecord(edit.data(), true);
        auto doomed = Fetch(writer, 2);
        writer.DeleteRecord(doomed.data(), false);
        writer.CloseCursor(false);
    }
    // OpenBlob has to notice that the record changed and follow its new reference. For the deleted
    // record there is no value to turn to, so the open fails instead.
    EXPECT_TRUE(ReadValue(reader, stale, kMemo) == after);
    EXPECT_EQ(CodeOf([&] { reader.Blobs().OpenBlob(kPicture, gone.data(), true, false, 1); }),
              kErrRecordChanged);
    EXPECT_EQ(reader.Blobs().OpenBlobCount(), 0u) << "a failed open keeps no buffer";
}

TEST_F(BlobValuesTest, AFailedChangeWithABlobLeavesTheFilesByteIdentical) {
    TDataCursor& cursor = OpenCursor("Album");
    const auto first = RandomBytes(4 * kBlockData, 6);
    InsertWithValue(cursor, 1, kMemo, first);
    InsertWithValue(cursor, 2, kPicture, first);
    // Taken once, after the two good inserts. Both failed changes are compared with it, so
    // anything the first left behind would also show in the second check.
    const auto files = TableFiles();
    const auto value = RandomBytes(6 * kBlockData + 3, 7);

    // An insert whose duplicate key shows only after its BLOB was written.
    auto row = NewRow(cursor, 1);
    // Opened as not temporary, so the buffer outlives the failed insert and can serve the retry.
    // The price is an explicit FreeBlob for each such buffer further down.
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 2);
    WriteInPieces(cursor, row.data(), kMemo, value);
    // With the early check skipped, the insert gets as far as its keys before it fails, so blocks
    // already written for the value have to be undone.
    EXPECT_EQ(CodeOf([&] { cursor.InsertRecord(row.data(), {.SkipUniqueCheck = true}); }), kErrDuplicateKey);
    EXPECT_TRUE(TableFiles() == files) << "the files changed";

    // A modify to a duplicate key after its BLOB was rewritten.
    auto edit = Fetch(cursor, 2);
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(edit.data(), true), 0u);
    cursor.Blobs().OpenBlob(kPicture, edit.data(), true, false, 2);
    // Cutting 1976 bytes to 5 gives the change blocks to release as well as to write, and the
    // failure must restore both.
    cursor.Blobs().TruncateBlob(kPicture, edit.data(), true, 5);
    const int32_t taken = 1;
    cursor.Fields().PutTableField(1, edit.data(), false, &taken);
    EXPECT_EQ(CodeOf([&] { cursor.ModifyRecord(edit.data(), false, true); }), kErrDuplicateKey);
    EXPECT_TRUE(TableFiles() == files) << "the files changed";

    // The open buffers kept their values: both changes succeed when retried.
    const int32_t own = 2;
    // Only the code is corrected. The row still carries its handle, so the retry stores the
    // five-byte value without opening or truncating again.
    cursor.Fields().PutTableField(1, edit.data(), false, &own);
    cursor.ModifyRecord(edit.data(), true);
    const int32_t fresh = 3;
    cursor.Fields().PutTableField(1, row.data(), false, &fresh);
    cursor.InsertRecord(row.data());
    cursor.Blobs().FreeBlob(kMemo, row.data(), true);
    cursor.Blobs().FreeBlob(kPicture, edit.data(), true);
    EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u);
    cursor.CloseCursor(false);

    TDataCursor& check = OpenCursor("Album");
    auto stored = Fetch(check, 3);
    EXPECT_TRUE(ReadValue(check, stored, kMemo) == value);
    stored = Fetch(check, 2);
    EXPECT_TRUE(ReadValue(check, stored, kPicture) == std::vector<uint8_t>(first.begin(), first.begin() + 5));
    stored = Fetch(check, 1);
    // Record 1 took part only as the owner of the duplicate key; its value must have come through
    // both undone changes and both retries intact.
    EXPECT_TRUE(ReadValue(check, stored, kMemo) == first);
}

TEST_F(BlobValuesTest, OpenBuffersAreSharedCheckedAndLimited) {
    TDataCursor& cursor = OpenCursor("Album");
    const auto value = RandomBytes(kBlockData + 20, 8);
    InsertWithValue(cursor, 1, kMemo, value);
    auto row = Fetch(cursor, 1);
    int32_t stored = 0;
    bool isNull = false;
    // The stored reference is remembered before any open replaces it with a handle, to be compared
    // once the last reference is freed.
    cursor.Fields().GetTableField(kMemo, row.data(), isNull, &stored);

    // Opened twice from the same buffer: one buffer, two references.
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 1);
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 1);
    EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 1u);
    cursor.Blobs().FreeBlob(kMemo, row.data(), true);
    int32_t reference = 0;
    cursor.Fields().GetTableField(kMemo, row.data(), isNull, &reference);
    EXPECT_LT(reference, 0) << "one reference keeps it open";

    // A write through a buffer opened for reading is refused, not dropped;
    // opening it for writing makes the shared buffer writable.
    const uint8_t byte = 'x';
    EXPECT_EQ(CodeOf([&] { cursor.Blobs().WriteBlob(kMemo, row.data(), true, 1, &byte, 0); }),
              kErrInvalidBlobHandle);
    // One reference is left from the two opens above, and this open adds another, which is why two
    // FreeBlob calls follow.
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 2);
    cursor.Blobs().WriteBlob(kMemo, row.data(), true, 1, &byte, 3);
    // One byte written at offset 3 lies inside the value, so the size stays 514.
    EXPECT_EQ(cursor.Blobs().GetBlobSize(kMemo, row.data(), true), static_cast<int32_t>(value.size()));
    cursor.Blobs().FreeBlob(kMemo, row.data(), true);
    cursor.Blobs().FreeBlob(kMemo, row.data(), true);
    cursor.Fields().GetTableField(kMemo, row.data(), isNull, &reference);
    EXPECT_EQ(reference, stored) << "unwritten changes go with the buffer";
    // The field holds a stored reference again, not a handle, so there is nothing left to free.
    EXPECT_EQ(CodeOf([&] { cursor.Blobs().FreeBlob(kMemo, row.data(), true); }), kErrInvalidBlobHandle);

    // A handle this cursor never gave out.
    auto bogus = row;
    // Negative like a real handle, but matching no open buffer. OpenBlob reports it as a bad
    // offset, while GetBlobSize, which needs an open buffer, reports a bad handle.
    const int32_t unknown = -77;
    cursor.Fields().PutTableField(kMemo, bogus.data(), false, &unknown);
    EXPECT_EQ(CodeOf([&] { cursor.Blobs().OpenBlob(kMemo, bogus.data(), true, false, 1); }),
              kErrInvalidBlobOffset);
    EXPECT_EQ(CodeOf([&] { cursor.Blobs().GetBlobSize(kMemo, bogus.data(), true); }), kErrInvalidBlobHandle);

    // 128 open BLOBs, then the 129th is refused.
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t i = 0; i < 128; ++i) {
        // Each open needs a row of its own: opening the same row again would share one buffer and
        // never reach the limit. The rows are kept because each one carries the handle of its
        // buffer.
        rows.push_back(NewRow(cursor, 100 + i));
        cursor.Blobs().OpenBlob(kMemo, rows.back().data(), true, true, 2);
    }
    auto extra = NewRow(cursor, 999);
    EXPECT_EQ(CodeOf([&] { cursor.Blobs().OpenBlob(kMemo, extra.data(), true, true, 2); }), kErrTooManyBlobs);
    cursor.Blobs().FreeAllBlobs(false);
    EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u);

    // Closing the cursor drops what is still open.
    cursor.Blobs().OpenBlob(kMemo, row.data(), true, false, 1);
    cursor.CloseCursor(false);
    EXPECT_EQ(cursor.Blobs().OpenBlobCount(), 0u);
}

}  // namespace
