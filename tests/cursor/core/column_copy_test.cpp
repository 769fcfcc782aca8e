// Columns copied between records in place of the field writer: for every pair a copy is planned for, the
// copy leaves the target record exactly as the field write of the source value leaves it, also when the
// source record's bytes are not in the form the writer leaves them (bytes after a terminator, trailing
// blanks, a text without terminator, an empty text marked not NULL, value bytes under a NULL, a null byte
// other than 1, a boolean other than 0 or 1); the pairs the writer must store are refused, and where the
// writer may take the stored bytes in place it reads nothing past the source field.
#include "engine/cursor/core/column_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"

namespace korvel {
namespace {

using testing_support::DefineTable;
using testing_support::TCursorDatabase;
using TBytes = std::vector<uint8_t>;

enum TPairField : int32_t {
    kTxt = 1,
    kFixed,
    kShort,
    kUpper,
    kWide,
    kFlag,
    kAmount,
    kCount,
    kTag,
    kTag6,
    kNotes,
    kLong,
    kMid,
    kMidFixed,
    kWidest,
    kPage,
    kTitle,
    kLabel,
    kCode,
};

// How a pair is stored: by a copy; by the writer, which may take the source's stored bytes in place;
// by the writer from the value read.
enum class TWay { kCopy, kWriterInPlace, kWriterOnly };

constexpr uint8_t kSourceFiller = 0x5A;
constexpr uint8_t kTargetFiller = 0xEE;

TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

class ColumnCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateTable("Pairs", DefineTable({{"Txt", kFieldTypeString, kSubtypeNone, 8},
                                              {"Fixed", kFieldTypeString, kSubtypeFixedChar, 8},
                                              {"Short", kFieldTypeString, kSubtypeNone, 4},
                                              {"Upper", kFieldTypeString, kSubtypeNone, 8, 2},
                                              {"Wide", kFieldTypeString, kSubtypeWideChar, 4},
                                              {"Flag", kFieldTypeBoolean},
                                              {"Amount", kFieldTypeFloat},
                                              {"Count", kFieldTypeInteger},
                                              {"Tag", kFieldTypeBytes, kSubtypeNone, 4},
                                              {"Tag6", kFieldTypeBytes, kSubtypeNone, 6},
                                              {"Notes", kFieldTypeBlob, kSubtypeMemo},
                                              {"Long", kFieldTypeString, kSubtypeNone, 20},
                                              {"Mid", kFieldTypeString, kSubtypeNone, 12},
                                              {"MidFixed", kFieldTypeString, kSubtypeFixedChar, 12},
                                              {"Widest", kFieldTypeString, kSubtypeNone, 15},
                                              {"Page", kFieldTypeString, kSubtypeNone, 60},
                                              {"Title", kFieldTypeString, kSubtypeNone, 30},
                                              {"Label", kFieldTypeString, kSubtypeNone, 23},
                                              {"Code", kFieldTypeString, kSubtypeFixedChar, 31}}));
        cursor_ = db_.OpenCursor("Pairs");
    }

    TCursorDatabase db_;
    std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(ColumnCopyTest, ACopyStoresWhatTheFieldWriteOfTheSourceValueStores) {
    struct TCase {
        const char* name;
        int32_t from;
        int32_t to;
        uint8_t nullByte;  // of the source field
        TBytes value;      // the source's first value bytes; filler after them
        TWay way;
        uint8_t stored;  // the target's null byte as the writer leaves it
    };
    const TCase cases[] = {
        {"text with blanks and bytes after its terminator", kTxt, kTxt, 1, Bytes({"ab  \0zz", 7}),
         TWay::kCopy, 1},
        {"fixed text keeps its blanks", kFixed, kFixed, 1, Bytes({"ab  \0zz", 7}), TWay::kCopy, 1},
        {"fixed text into a trimmed one", kFixed, kTxt, 1, Bytes({"ab  \0", 5}), TWay::kCopy, 1},
        {"text filling its field without terminator", kTxt, kTxt, 1, Bytes("abcdefghZ"), TWay::kCopy, 1},
        {"longer text into a shorter field", kTxt, kShort, 1, Bytes({"abcdef\0", 7}), TWay::kCopy, 1},
        {"empty text marked not NULL", kTxt, kTxt, 1, Bytes({"\0zz", 3}), TWay::kCopy, 0},
        {"blanks only", kTxt, kTxt, 1, Bytes({"   \0", 4}), TWay::kCopy, 0},
        {"fixed blanks only", kFixed, kFixed, 1, Bytes({"   \0", 4}), TWay::kCopy, 1},
        {"NULL text over filler", kTxt, kTxt, 0, {}, TWay::kCopy, 0},
        {"long text ending in its first word", kLong, kLong, 1, Bytes({"abc\0defghijklmnop", 18}),
         TWay::kCopy, 1},
        {"long text of one word", kLong, kLong, 1, Bytes({"abcdefgh\0zzzzzzzzz", 18}), TWay::kCopy, 1},
        {"long text ending in its second word", kLong, kLong, 1, Bytes({"abcdefghij\0zz", 13}), TWay::kCopy,
         1},
        {"long text with blanks across a word's end", kLong, kLong, 1, Bytes({"abcdef      \0z", 14}),
         TWay::kCopy, 1},
        {"long text ending in its last bytes", kLong, kLong, 1, Bytes({"abcdefghijklmnopqr\0", 19}),
         TWay::kCopy, 1},
        {"long text filling its field", kLong, kLong, 1, Bytes("abcdefghijklmnopqrstZ"), TWay::kCopy, 1},
        {"long text into a shorter field", kLong, kTxt, 1, Bytes("abcdefghijklmnopq"), TWay::kCopy, 1},
        // A text of 9 to 16 value bytes goes as two overlapping words.
        {"mid text ending in its first word", kMid, kMid, 1, Bytes({"abc\0defghijk", 12}), TWay::kCopy, 1},
        {"mid text ending in its second word", kMid, kMid, 1, Bytes({"abcdefghij\0zz", 13}), TWay::kCopy, 1},
        {"mid text with blanks where its words overlap", kMid, kMid, 1, Bytes({"abcdefg    \0z", 13}),
         TWay::kCopy, 1},
        {"mid fixed text keeps those blanks", kMidFixed, kMidFixed, 1, Bytes({"abcdefg    \0z", 13}),
         TWay::kCopy, 1},
        {"mid text filling its field", kMid, kMid, 1, Bytes("abcdefghijklZ"), TWay::kCopy, 1},
        {"mid blanks only", kMid, kMid, 1, Bytes({"            \0", 13}), TWay::kCopy, 0},
        {"long text into a mid field", kLong, kMid, 1, Bytes("abcdefghijklmnopq"), TWay::kCopy, 1},
        {"NULL mid text over filler", kMid, kMid, 0, {}, TWay::kCopy, 0},
        // The widest text of two words: sixteen value bytes.
        {"widest two-word text", kWidest, kWidest, 1, Bytes({"abcdefghijklm  \0", 16}), TWay::kCopy, 1},
        {"NULL widest two-word text over filler", kWidest, kWidest, 0, {}, TWay::kCopy, 0},
        // A text of 17 to 32 value bytes goes as four words, the last two overlapping when the field is
        // shorter than 24 bytes (Long, Label) or 32 (Title).
        {"title text ending in its third word", kTitle, kTitle, 1, Bytes({"abcdefghijklmnopqr\0zz", 21}),
         TWay::kCopy, 1},
        {"title text ending in its last word", kTitle, kTitle, 1,
         Bytes({"abcdefghijklmnopqrstuvwxyz\0zz", 29}), TWay::kCopy, 1},
        {"title text with blanks across its third and last words", kTitle, kTitle, 1,
         Bytes({"abcdefghijklmnopqrstu         \0", 31}), TWay::kCopy, 1},
        {"title text filling its field", kTitle, kTitle, 1, Bytes("abcdefghijklmnopqrstuvwxyzabcdZ"),
         TWay::kCopy, 1},
        {"title blanks only", kTitle, kTitle, 1, Bytes({"                   \0", 20}), TWay::kCopy, 0},
        {"NULL title text over filler", kTitle, kTitle, 0, {}, TWay::kCopy, 0},
        {"title text into a label field", kTitle, kLabel, 1, Bytes("abcdefghijklmnopqrstuvwxyz"), TWay::kCopy,
         1},
        {"label text ending where its words overlap", kLabel, kLabel, 1,
         Bytes({"abcdefghijklmnopqrs\0zzz", 23}), TWay::kCopy, 1},
        {"label text filling its field", kLabel, kLabel, 1, Bytes("abcdefghijklmnopqrstuvwZ"), TWay::kCopy,
         1},
        {"code keeps its blanks across words", kCode, kCode, 1,
         Bytes({"abcdefghijklmnopqrstuvwx      \0", 31}), TWay::kCopy, 1},
        {"code filling its field", kCode, kCode, 1, Bytes("abcdefghijklmnopqrstuvwxyzabcdeZ"), TWay::kCopy,
         1},
        {"NULL code over filler", kCode, kCode, 0, {}, TWay::kCopy, 0},
        // Words wholly after the text are zero.
        {"page text ending early", kPage, kPage, 1, Bytes({"abcdefghijk\0zzzzzzzzzzzzzzzzzzz", 32}),
         TWay::kCopy, 1},
        {"page text ending in its last word", kPage, kPage, 1,
         Bytes({"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcde\0zz", 60}), TWay::kCopy, 1},
        {"NULL page text over filler", kPage, kPage, 0, {}, TWay::kCopy, 0},
        {"boolean 7 under a null byte of 2", kFlag, kFlag, 2, {7, 0}, TWay::kCopy, 1},
        {"boolean 256", kFlag, kFlag, 1, {0, 1}, TWay::kCopy, 1},
        {"boolean false", kFlag, kFlag, 1, {0, 0}, TWay::kCopy, 1},
        {"NULL boolean over filler", kFlag, kFlag, 0, {}, TWay::kCopy, 0},
        {"number under a null byte of 2", kAmount, kAmount, 2, {1, 2, 3, 4, 5, 6, 7, 8}, TWay::kCopy, 1},
        {"NULL bytes over filler", kTag, kTag, 0, {}, TWay::kCopy, 0},
        {"case-converting target", kTxt, kUpper, 1, Bytes({"ab  \0zz", 7}), TWay::kWriterInPlace, 1},
        {"shorter text into a longer field", kShort, kTxt, 1, Bytes("abcd"), TWay::kWriterOnly, 1},
        {"differing types", kCount, kAmount, 1, {1, 0, 0, 0}, TWay::kWriterOnly, 1},
        {"bytes of differing sizes", kTag, kTag6, 1, {1, 2, 3, 4}, TWay::kWriterOnly, 1},
        {"wide text", kWide, kWide, 1, {'h', 0, 0, 0}, TWay::kWriterOnly, 1},
        {"BLOB reference", kNotes, kNotes, 1, {1, 0, 0, 0}, TWay::kWriterOnly, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TFieldDescriptorBlock& from = cursor_->Fields().GetCursorFieldDef(c.from);
        const TFieldDescriptorBlock& to = cursor_->Fields().GetCursorFieldDef(c.to);
        ASSERT_LE(c.value.size(), from.PhysicalSize());
        TBytes source(cursor_->GetRecordBufferLength(), kSourceFiller);
        source[from.Offset()] = c.nullByte;
        std::copy(c.value.begin(), c.value.end(), source.begin() + from.Offset() + 1);
        const TBytes fresh(cursor_->GetRecordBufferLength(), kTargetFiller);

        const std::optional<TColumnCopy> copy = TColumnCopy::Plan(from, to, *cursor_);
        EXPECT_EQ(copy.has_value(), c.way == TWay::kCopy);
        EXPECT_EQ(TakesStoredValue(from, to), c.way != TWay::kWriterOnly);
        if (c.way == TWay::kWriterOnly) continue;

        // The field write of the value as it reads, zero-padded to either field's size.
        TBytes value(std::max(from.PhysicalSize(), to.PhysicalSize()) + 2u, 0);
        bool isNull = false;
        cursor_->Fields().ReadFieldValue(from, source.data(), isNull, value.data());
        TBytes written = fresh;
        cursor_->Fields().WriteFieldValue(to, written.data(), false, false, isNull ? nullptr : value.data());
        EXPECT_EQ(written[to.Offset()], c.stored);

        // The writer given the bytes where they stand reads none of the filler after the field.
        TBytes inPlace = fresh;
        cursor_->Fields().WriteFieldValue(to, inPlace.data(), false, false,
                                          isNull ? nullptr : source.data() + from.Offset() + 1);
        EXPECT_EQ(inPlace, written);

        if (copy) {
            TBytes copied = fresh;
            copy->Apply(source.data(), copied.data());
            EXPECT_EQ(copied, written);
        }
    }
}

// Copies applied together store what they store one by one, also where neighbouring plain values go as
// one block: each field's null byte and value bytes tidied on its own (a null byte other than 1, value
// bytes under a NULL), whichever of its neighbours are NULL.
TEST_F(ColumnCopyTest, CopiesAppliedTogetherStoreWhatEachCopyStores) {
    // Every field in record order; and plain values added out of order, each a block of its own (7, 9,
    // 5 and 5 bytes with the null byte).
    const std::vector<std::vector<int32_t>> orders = {
        {kTxt, kFlag, kAmount, kCount, kTag, kTag6, kFixed, kLong, kMid, kMidFixed, kWidest, kPage, kTitle,
         kLabel, kCode},
        {kTag6, kAmount, kTag, kCount, kFlag}};
    const TBytes fresh(cursor_->GetRecordBufferLength(), kTargetFiller);
    // The plain values lie one after the other: they go as one block.
    for (int32_t number : {kAmount, kCount, kTag}) {
        const TFieldDescriptorBlock& field = cursor_->Fields().GetCursorFieldDef(number);
        ASSERT_EQ(field.Offset() + field.PhysicalSize() + 1,
                  cursor_->Fields().GetCursorFieldDef(number + 1).Offset());
    }
    // Each field's null byte by turns NULL, 1 and 2, the neighbours' out of step; the value bytes differ
    // from byte to byte, so that a byte copied from or to the wrong place shows.
    for (const std::vector<int32_t>& fields : orders) {
        for (uint8_t turn = 0; turn < 3; ++turn) {
            SCOPED_TRACE(static_cast<int>(turn));
            TBytes source(cursor_->GetRecordBufferLength());
            for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0x41 + i % 23);
            TRecordCopy together;
            std::vector<TColumnCopy> oneByOne;
            int32_t position = 0;
            for (int32_t number : fields) {
                const TFieldDescriptorBlock& field = cursor_->Fields().GetCursorFieldDef(number);
                source[field.Offset()] = static_cast<uint8_t>((turn + position++) % 3);
                const std::optional<TColumnCopy> copy = TColumnCopy::Plan(field, field, *cursor_);
                ASSERT_TRUE(copy.has_value()) << number;
                together.Add(*copy);
                oneByOne.push_back(*copy);
            }
            TBytes expected = fresh;
            for (const TColumnCopy& copy : oneByOne) copy.Apply(source.data(), expected.data());
            TBytes copied = fresh;
            together.Apply(source.data(), copied.data());
            EXPECT_EQ(copied, expected);
        }
    }
}

TEST_F(ColumnCopyTest, FieldsTheWriterComputesOrWithoutNullByteAreNotCopied) {
    const TFieldDescriptorBlock& text = cursor_->Fields().GetCursorFieldDef(kTxt);
    // A calculated target is written only with the override.
    TFieldDescriptorBlock calculated = text;
    calculated.SetCalculated(true);
    EXPECT_FALSE(TColumnCopy::Plan(text, calculated, *cursor_).has_value());
    // RecordID and RecordHash hold no null byte, on either side.
    for (int32_t system : {kRecordIdFieldNumber, kRecordHashFieldNumber}) {
        const TFieldDescriptorBlock& field = cursor_->Fields().GetTableFieldDef(system);
        EXPECT_FALSE(TakesStoredValue(field, field)) << system;
        EXPECT_FALSE(TColumnCopy::Plan(field, field, *cursor_).has_value()) << system;
    }
}

}  // namespace
}  // namespace korvel
