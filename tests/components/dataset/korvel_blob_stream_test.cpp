/*
 * Checks how BLOB values travel through the streams a table component creates on its Note field. A
 * write goes into a buffer belonging to the record being edited; Post carries it to the table,
 * while Cancel or closing the dataset drops it, and a component opened afterwards shows which of
 * these happened. The tests also watch the cursor's count of open BLOBs, which has to be back at
 * zero after a post, a cancel or a finished read. A write stream needs the dataset in edit or
 * insert state; a read stream does not.
 */
#include "engine/components/dataset/korvel_blob_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/field_classes.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel::components {
namespace {

using platform::TStream;
using platform::Variant;

class KorvelBlobStreamTest : public DataSetFixture {
protected:
    void SetUp() override {
        // The base goes first, because Directory() is reached through the database it opens.
        DataSetFixture::SetUp();
        testing_support::CreateItems(Directory(), "Items", 5);
    }
    void OpenOn(TKORVELTable& items, int32_t id) {
        Bind(items, "Items");
        items.Open();
        ASSERT_TRUE(items.Locate("ID", Variant(id), {}));
    }
    static platform::TField& Note(TKORVELTable& items) { return items.FieldByName("Note"); }
    static std::string ReadAll(TStream& stream) {
        // The length comes from Size, so zero bytes inside the value survive; an empty value skips
        // the read and gives an empty string.
        std::string text(static_cast<size_t>(stream.Size()), '\0');
        stream.SetPosition(0);
        if (!text.empty()) stream.ReadBuffer(text.data(), text.size());
        return text;
    }
    // Seeking to the end lets one helper serve both modes: bmReadWrite appends after the old
    // value, while bmWrite starts empty and so writes from offset 0. The stream is destroyed on
    // return, so callers check the field with no stream left open.
    static void WriteText(TKORVELTable& items, platform::TBlobStreamMode mode, const std::string& text) {
        std::unique_ptr<TStream> stream = items.CreateBlobStream(Note(items), mode);
        stream->Seek(0, platform::soEnd);
        stream->WriteBuffer(text.data(), text.size());
    }
};

TEST_F(KorvelBlobStreamTest, AMegabyteThroughAStreamSurvivesPostAndReopen) {
    std::vector<uint8_t> value(1 << 20);
    // The bytes repeat every 1792 positions and 65536 is no multiple of that, so neighbouring
    // pieces differ and swapping two of them would fail the comparison.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 131 / 7);
    {
        TKORVELTable items;
        OpenOn(items, 3);
        items.Edit();
        {
            std::unique_ptr<TStream> stream = items.CreateBlobStream(Note(items), platform::bmWrite);
            // One megabyte is 16 pieces of 65536 bytes, so the last write ends exactly at the end
            // of the vector.
            for (size_t at = 0; at < value.size(); at += 65536) stream->WriteBuffer(value.data() + at, 65536);
            EXPECT_EQ(stream->Size(), 1 << 20);
        }
        EXPECT_TRUE(items.Modified());
        items.Post();
        EXPECT_EQ(items.Cursor()->Blobs().OpenBlobCount(), 0u);
    }
    TKORVELTable reopened;
    OpenOn(reopened, 3);
    std::unique_ptr<TStream> stream = reopened.CreateBlobStream(Note(reopened), platform::bmRead);
    std::vector<uint8_t> read(value.size() + 10);
    size_t got = 0;
    while (size_t n = stream->Read(read.data() + got, 100000)) got += n;
    read.resize(got);
    EXPECT_EQ(read, value);
    EXPECT_EQ(stream->Seek(0, platform::soEnd), 1 << 20);
    EXPECT_EQ(stream->Read(read.data(), 1), 0u);
    // The stream goes before the count is taken, so the zero shows that a finished read leaves no
    // BLOB open.
    stream.reset();
    EXPECT_EQ(reopened.Cursor()->Blobs().OpenBlobCount(), 0u);
}

TEST_F(KorvelBlobStreamTest, CancelDropsTheChangeAndItsBuffer) {
    {
        TKORVELTable items;
        OpenOn(items, 2);
        items.Edit();
        WriteText(items, platform::bmWrite, "kept");
        items.Post();
        // More cancelled changes than the cursor has BLOB buffers: each one gives its buffer back.
        for (int round = 0; round < 140; ++round) {
            items.Edit();
            WriteText(items, platform::bmWrite, "dropped " + std::to_string(round));
            ASSERT_EQ(Note(items).AsString(), "dropped " + std::to_string(round));
            items.Cancel();
            ASSERT_EQ(Note(items).AsString(), "kept");
            ASSERT_EQ(items.Cursor()->Blobs().OpenBlobCount(), 0u);
        }
        // A dataset closed in the middle of a change drops it too.
        items.Edit();
        WriteText(items, platform::bmWrite, "closed");
    }
    TKORVELTable reopened;
    OpenOn(reopened, 2);
    EXPECT_EQ(Note(reopened).AsString(), "kept");
}

TEST_F(KorvelBlobStreamTest, ModesStatesAndPositions) {
    TKORVELTable items;
    OpenOn(items, 1);
    EXPECT_EQ(ErrorText([&] { items.CreateBlobStream(Note(items), platform::bmWrite); }),
              "Table is not in edit or insert mode");
    // Qty is not a BLOB field, so even a read stream is refused.
    EXPECT_THROW(items.CreateBlobStream(items.FieldByName("Qty"), platform::bmRead), platform::EInvalidCast);
    items.Edit();
    WriteText(items, platform::bmWrite, "abcdef");
    // A second stream works on the buffer the first one left open: read-write appends, write
    // starts empty even when it rewrites only part of the value.
    WriteText(items, platform::bmReadWrite, "gh");
    EXPECT_EQ(Note(items).AsString(), "abcdefgh");
    {
        std::unique_ptr<TStream> stream = items.CreateBlobStream(Note(items), platform::bmWrite);
        stream->WriteBuffer("xy", 2);
        EXPECT_THROW(stream->Seek(-1, platform::soBeginning), platform::Exception);
        EXPECT_EQ(stream->Seek(5, platform::soBeginning), 5);
        stream->WriteBuffer("z", 1);  // past the end: the gap reads as zeros
        // The value is now x, y, three zeros and z, 6 bytes in all; cutting it to 4 leaves x, y
        // and two zeros.
        stream->SetSize(4);
        EXPECT_EQ(stream->Size(), 4);
    }
    // The explicit length keeps the two zeros, at which a plain literal would end.
    EXPECT_EQ(Note(items).AsString(), std::string("xy\0\0", 4));
    items.Post();

    // The field alone is read-only, so the dataset still enters edit state and a read stream still
    // works; just the write stream is refused.
    Note(items).SetReadOnly(true);
    items.Edit();
    EXPECT_EQ(ErrorText([&] { items.CreateBlobStream(Note(items), platform::bmWrite); }),
              "Field 'Note' cannot be modified");
    EXPECT_EQ(ReadAll(*items.CreateBlobStream(Note(items), platform::bmRead)), std::string("xy\0\0", 4));
    items.Cancel();

    // A stream that outlives its dataset's records reads nothing.
    std::unique_ptr<TStream> late = items.CreateBlobStream(Note(items), platform::bmRead);
    items.Close();
    char byte = 0;
    EXPECT_EQ(late->Read(&byte, 1), 0u);
    EXPECT_EQ(late->Size(), 0);
}

TEST_F(KorvelBlobStreamTest, AnEmptyDatasetHasNoValueToStream) {
    testing_support::CreateItems(Directory(), "Empty", 0);
    TKORVELTable empty;
    Bind(empty, "Empty");
    empty.Open();
    std::unique_ptr<TStream> stream = empty.CreateBlobStream(empty.FieldByName("Note"), platform::bmRead);
    char byte = 0;
    EXPECT_EQ(stream->Read(&byte, 1), 0u);
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_TRUE(empty.FieldByName("Note").IsNull());
}

}  // namespace
}  // namespace korvel::components
