// Open BLOB values held in memory: sizing, sharing, the saved copy, and
// compression by the field's level.

#include "engine/cursor/changes/blob_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::TCursorFixture;

// Drives TBlobBuffer directly; the cursor is there only to construct it, and no record is
// inserted. The first test follows one buffer through resizing, its saved copy and its reference
// count. The second fills, compresses and restores a new buffer for each level, because the level
// comes from the field descriptor handed to the constructor.
class BlobBufferTest : public TCursorFixture {};

TEST_F(BlobBufferTest, SizingSharingAndTheSavedCopy) {
    TDataCursor& cursor = MakeCursor("Items");
    TBlobBuffer buffer(cursor, FieldDef(1, "Notes", kFieldTypeBlob, 0, kSubtypeMemo));
    EXPECT_TRUE(TSafeObject::IsValidObject(&buffer));
    EXPECT_FALSE(buffer.Modified());
    buffer.SetSize(0);
    EXPECT_FALSE(buffer.Modified());  // no change of size, no change
    buffer.SetSize(5);
    EXPECT_TRUE(buffer.Modified());
    // Bytes gained by growing read as zero, so a caller may fill only part of them.
    EXPECT_EQ(std::vector<uint8_t>(buffer.Data(), buffer.Data() + 5), std::vector<uint8_t>(5, 0));
    buffer.Data()[0] = 'a';
    // The copy is taken at five bytes, before the shrink to two, so it must keep the old size and
    // the old first byte.
    buffer.SaveCopy();
    buffer.SetSize(2);
    EXPECT_EQ(buffer.SavedCopySize(), 5);
    EXPECT_EQ(buffer.SavedCopy()[0], 'a');

    buffer.AddRef();
    buffer.AddRef();
    buffer.Release();
    buffer.Release();
    buffer.Release();  // never below 0
    EXPECT_EQ(buffer.ReferenceCount(), 0);
}

TEST_F(BlobBufferTest, CompressionFollowsTheFieldsLevel) {
    TDataCursor& cursor = MakeCursor("Items");
    // A run of one byte packs to under 100 bytes even at level 1, while level 0 has to leave all
    // 3000 in place.
    const std::string text(3000, 'x');
    for (uint8_t level : {0, 1, 9}) {
        TFieldDescriptorBlock field = FieldDef(1, "Notes", kFieldTypeBlob, 0, kSubtypeMemo);
        field.SetCompressionLevel(level);
        TBlobBuffer buffer(cursor, field);
        buffer.SetSize(static_cast<int32_t>(text.size()));
        std::copy(text.begin(), text.end(), buffer.Data());
        buffer.Compress();
        if (level == 0) {
            EXPECT_EQ(buffer.Size(), 3000);
        } else {
            EXPECT_LT(buffer.Size(), 100) << int{level};
        }
        buffer.Decompress();
        EXPECT_EQ(std::string(buffer.Data(), buffer.Data() + buffer.Size()), text) << int{level};
    }
    // Damaged compressed data raises 15002 and is left as it was.
    TFieldDescriptorBlock field = FieldDef(1, "Notes", kFieldTypeBlob, 0, kSubtypeMemo);
    field.SetCompressionLevel(6);
    TBlobBuffer damaged(cursor, field);
    // Growing gives eight zero bytes that Compress never produced, so Decompress has to refuse
    // them.
    damaged.SetSize(8);
    EXPECT_EQ(CodeOf([&] { damaged.Decompress(); }), kErrDecompress);
    EXPECT_EQ(damaged.Size(), 8);
}

}  // namespace
}  // namespace korvel
