// Field access of a cursor open on a real table: the value rules of every
// field type, descriptors by number and by name, the 9985 texts, and
// reading records without changing the table's files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/definition_rules.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"

namespace korvel {
namespace field_access_test {

using testing_support::AppendRecord;
using testing_support::DefineTable;
using testing_support::DeleteRecord;
using testing_support::ReadFileBytes;
using testing_support::TCursorDatabase;
using TBytes = std::vector<uint8_t>;

// Field numbers of the Customers table, in the order DefineTable lays them out.
enum TCustomerField : int32_t {
    // The numbers are passed straight to the field calls, which count from 1, so an entry put
    // anywhere but in the row order of CustomersTable makes the tests address the wrong field.
    kCustName = 1,
    kCode,
    kUpperName,
    kLowerName,
    kWideName,
    kWideUpper,
    kPaid,
    kVisits,
    kOrders,
    kBalance,
    kCredit,
    kJoined,
    kOpens,
    kLastSeen,
    kTag,
    kRank,
    kTotal,
    kNotes,
    kKey,
    kGuid,
    // Twenty fields, so 21 is the first number past the end, which the 9985 cases rely on. It has
    // to name the last field when one is added.
    kFieldCountOfCustomers = kGuid,
};

// The rows must stay in the order of TCustomerField. The value after the size picks the letter
// case a text is stored in: 2 turns "abc" into "ABC", 1 turns "AbC" into "abc". The locale is a
// parameter because that conversion depends on it.
TTableDefinition CustomersTable(uint32_t localeId = 0) {
    return DefineTable({{"CustName", kFieldTypeString, kSubtypeNone, 10},
                        {"Code", kFieldTypeString, kSubtypeFixedChar, 10},
                        {"UpperName", kFieldTypeString, kSubtypeNone, 10, 2},
                        {"LowerName", kFieldTypeString, kSubtypeNone, 10, 1},
                        {"WideName", kFieldTypeString, kSubtypeWideChar, 4},
                        {"WideUpper", kFieldTypeString, kSubtypeWideChar, 4, 2},
                        {"Paid", kFieldTypeBoolean},
                        {"Visits", kFieldTypeSmallInt},
                        {"Orders", kFieldTypeInteger},
                        {"Balance", kFieldTypeFloat, kSubtypeMoney},
                        {"Credit", kFieldTypeBcd},
                        {"Joined", kFieldTypeDate},
                        {"Opens", kFieldTypeTime},
                        {"LastSeen", kFieldTypeTimestamp},
                        {"Tag", kFieldTypeBytes, kSubtypeNone, 6},
                        {"Rank", kFieldTypeWord},
                        {"Total", kFieldTypeLargeInt},
                        {"Notes", kFieldTypeBlob, kSubtypeMemo},
                        {"Key", kFieldTypeVarBytes, kSubtypeNone, 6},
                        {"Guid", kFieldTypeString, kSubtypeGuid, 38}},
                       localeId);
}

// UTF-16 little-endian bytes of a text with its 16-bit terminator.
TBytes WideBytes(std::u16string_view text) {
    // The two extra bytes stay zero and form the terminator: u"ab" gives 61 00 62 00 00 00. A
    // surrogate pair counts as two units here, as in the text itself.
    TBytes bytes(2 * text.size() + 2, 0);
    for (size_t i = 0; i < text.size(); ++i) PutU16(bytes.data() + 2 * i, static_cast<uint16_t>(text[i]));
    return bytes;
}

// Each test gets its own database and cursor. Writes go into a buffer the test owns, so most tests
// never touch a stored record.
class FieldAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.CreateTable("Customers", CustomersTable());
        cursor_ = db_.OpenCursor("Customers");
    }
    // A record buffer of the cursor with every byte 0xEE, so that a write
    // that touches a byte it should not shows in the whole-buffer compare.
    TBytes DirtyBuffer() const { return TBytes(cursor_->GetRecordBufferLength(), 0xEE); }
    // The buffer as a write of the field should leave it: the null byte and
    // the value area (zeroed, then the stored bytes) changed, nothing else.
    TBytes Expected(const TBytes& before, int32_t field, bool isNull, const TBytes& stored) const {
        // Offset() is the place of the null byte and the value area starts one byte after it. The
        // stored bytes must not be longer than PhysicalSize(), or the copy below would change the
        // expected bytes of the next field.
        const TFieldDescriptorBlock& d = cursor_->Fields().GetCursorFieldDef(field);
        TBytes expected = before;
        expected[d.Offset()] = isNull ? 0 : 1;
        // Zeroing before the copy demands that a write clears what follows a short value. For
        // "abc" in a ten-character field, any 0xEE left behind the text makes the compare fail.
        std::fill_n(expected.begin() + d.Offset() + 1, d.PhysicalSize(), 0);
        std::copy(stored.begin(), stored.end(), expected.begin() + d.Offset() + 1);
        return expected;
    }

    TCursorDatabase db_;
    // Declared after the database, so it is destroyed first and the cursor never outlives the
    // database it is open on.
    std::unique_ptr<TDataCursor> cursor_;
};

// Each input is written into a dirty buffer, compared byte for byte over the whole record, then
// read back. The second half shows that the reader ends the text itself, without help from the
// caller's buffer.
TEST_F(FieldAccessTest, StringsAreCutTrimmedCasedAndEmptyTextIsNull) {
    struct TCase {
        int32_t field;
        std::string input;
        std::string stored;
        bool isNull;
    };
    const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    // Twelve characters are cut to ten, and trailing blanks go while leading ones stay. Text that
    // is nothing but blanks becomes NULL in a plain field, but in the fixed-char Code field three
    // blanks are a value and remain. The accented letter is one byte, E9 turning into C9, so case
    // conversion reaches beyond ASCII.
    const TCase cases[] = {
        {kCustName, "abc  ", "abc", false},
        {kCustName, "   ", "", true},
        {kCustName, "", "", true},
        {kCustName, "abcdefghijkl", "abcdefghij", false},
        {kCustName, "  abc", "  abc", false},
        {kCustName, "abcdefghij  ", "abcdefghij", false},
        {kCode, "ab  ", "ab  ", false},
        {kCode, "   ", "   ", false},
        {kCode, "abcdefghijkl", "abcdefghij", false},
        {kUpperName, "abc", "ABC", false},
        {kUpperName, "abc  ", "ABC", false},
        {kUpperName, "caf\xE9", "CAF\xC9", false},
        {kLowerName, "AbC", "abc", false},
        {kGuid, guid, guid, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " '" + c.input + "'");
        const TBytes before = DirtyBuffer();
        TBytes buffer = before;
        cursor_->Fields().PutField(c.field, buffer.data(), false, false, c.input.c_str());
        const TBytes expected = Expected(before, c.field, c.isNull, TBytes(c.stored.begin(), c.stored.end()));
        EXPECT_EQ(buffer, expected);

        const uint16_t size = cursor_->Fields().GetCursorFieldDef(c.field).PhysicalSize();
        // Filled with nonzero bytes, so the zero that ends the text must come from GetField.
        // Without it the std::string built below would run past the buffer.
        TBytes value(size, 0xAA);
        // Starting from the opposite of the expected answer makes a call that leaves the flag
        // alone fail.
        bool isNull = !c.isNull;
        cursor_->Fields().GetField(c.field, buffer.data(), isNull, value.data());
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), c.stored);
    }
}

TEST_F(FieldAccessTest, WideStringsKeepWholeCodeUnitsAndEndAtASixteenBitZero) {
    struct TCase {
        int32_t field;
        std::u16string input;
        std::u16string stored;
        bool isNull;
    };
    // Four characters fit: the value area is 2 x 4 + 1 bytes.
    const TCase cases[] = {
        {kWideName, u"ab  ", u"ab", false},
        {kWideName, u"    ", u"", true},
        {kWideName, u"", u"", true},
        // A code unit whose low byte is zero does not end the text.
        {kWideName, u"\u0100b", u"\u0100b", false},
        {kWideName, u"abcdef", u"abcd", false},
        // A surrogate pair that does not fit is dropped whole, not halved.
        {kWideName, u"abc\U0001F600", u"abc", false},
        {kWideName, u"ab\U0001F600", u"ab\U0001F600", false},
        {kWideUpper, u"caf\u00E9", u"CAF\u00C9", false},
        // y with diaeresis has its capital outside Latin-1 but in the code
        // page; Cyrillic is outside the code page and keeps its case.
        {kWideUpper, u"\u0430\u00FF", u"\u0430\u0178", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " case of " + std::to_string(c.input.size()) + " units");
        const TBytes before = DirtyBuffer();
        TBytes buffer = before;
        const TBytes input = WideBytes(c.input);
        cursor_->Fields().PutField(c.field, buffer.data(), false, false, input.data());
        TBytes stored = WideBytes(c.stored);
        // The terminator is taken off because Expected zeroes the rest anyway, and because it
        // would not fit: u"abcd" is eight bytes in a nine-byte value area, and with two more the
        // copy would spill into the next field's null byte.
        stored.resize(stored.size() - 2);
        EXPECT_EQ(buffer, Expected(before, c.field, c.isNull, stored));

        TBytes value(cursor_->Fields().GetCursorFieldDef(c.field).PhysicalSize(), 0xAA);
        bool isNull = !c.isNull;
        cursor_->Fields().GetField(c.field, buffer.data(), isNull, value.data());
        EXPECT_EQ(isNull, c.isNull);
        // The whole value is compared, not just the text, so each byte after the last code unit
        // must come back as zero and not as the 0xAA it held.
        TBytes expectedValue(value.size(), 0);
        std::copy(stored.begin(), stored.end(), expectedValue.begin());
        EXPECT_EQ(value, expectedValue);
    }
}

// The same input goes through the same field in two tables that differ only in their locale. Since
// the locale belongs to the table's definition, each case needs a database of its own.
TEST(FieldAccessLocaleTest, CharacterCaseFollowsTheTablesLocale) {
    struct TCase {
        uint32_t localeId;
        std::string stored;
    };
    // Turkish capital dotted I is not in the code page, so i keeps its byte there.
    for (const TCase& c : {TCase{0, "ABI"}, TCase{0x041F, "ABi"}}) {
        SCOPED_TRACE(c.localeId);
        TCursorDatabase db;
        db.CreateTable("Customers", CustomersTable(c.localeId));
        auto cursor = db.OpenCursor("Customers");
        TBytes buffer = cursor->CreateRecordBuffer();
        cursor->Fields().PutField(kUpperName, buffer.data(), false, false, "abi");
        // Ten characters and a terminator, the full size of UpperName.
        char value[11] = {};
        bool isNull = true;
        cursor->Fields().GetField(kUpperName, buffer.data(), isNull, value);
        EXPECT_EQ(std::string(value), c.stored);
    }
}

// These types share one rule: the writer takes PhysicalSize() bytes from the caller as they are,
// with no trimming or conversion, so the caller's buffer must hold that many.
TEST_F(FieldAccessTest, FixedSizeTypesCopyTheirPhysicalSizeAndNilClearsThem) {
    for (int32_t field :
         {kVisits, kOrders, kBalance, kCredit, kJoined, kOpens, kLastSeen, kTag, kRank, kTotal, kKey}) {
        SCOPED_TRACE(cursor_->Fields().GetCursorFieldDef(field).Name());
        const uint16_t size = cursor_->Fields().GetCursorFieldDef(field).PhysicalSize();
        TBytes pattern(size);
        // Nonzero bytes that rise by one show a value that is cut short, shifted or swapped: 11 12
        // 13 14 for a four-byte field.
        for (uint16_t i = 0; i < size; ++i) pattern[i] = static_cast<uint8_t>(0x11 + i);

        const TBytes before = DirtyBuffer();
        TBytes buffer = before;
        cursor_->Fields().PutField(field, buffer.data(), false, false, pattern.data());
        EXPECT_EQ(buffer, Expected(before, field, false, pattern));
        TBytes value(size, 0xAA);
        bool isNull = true;
        cursor_->Fields().GetField(field, buffer.data(), isNull, value.data());
        EXPECT_FALSE(isNull);
        EXPECT_EQ(value, pattern);

        // The buffer still holds the pattern at this point, so the write of nil must clear the old
        // value as well as the null byte. The compare would find any pattern byte left over.
        cursor_->Fields().PutField(field, buffer.data(), false, false, nullptr);
        EXPECT_EQ(buffer, Expected(before, field, true, {}));
        // A null field still hands out its (zeroed) value.
        std::fill(value.begin(), value.end(), 0xAA);
        cursor_->Fields().GetField(field, buffer.data(), isNull, value.data());
        EXPECT_TRUE(isNull);
        EXPECT_EQ(value, TBytes(size, 0));
    }
}

TEST_F(FieldAccessTest, BooleansAreStoredAsZeroOrOne) {
    struct TCase {
        uint16_t input;
        uint16_t stored;
    };
    // The input is judged as a whole 16-bit value. 0x0100 has a zero low byte and still counts as
    // true, which a test of the first byte alone would miss. Any nonzero value is normalized to 1,
    // while false is stored as 0 with the field not NULL.
    for (const TCase& c : {TCase{5, 1}, TCase{1, 1}, TCase{0, 0}, TCase{0x0100, 1}, TCase{0xFFFF, 1}}) {
        SCOPED_TRACE(c.input);
        const TBytes before = DirtyBuffer();
        TBytes buffer = before;
        uint8_t input[2];
        PutU16(input, c.input);
        cursor_->Fields().PutField(kPaid, buffer.data(), false, false, input);
        TBytes stored(2);
        PutU16(stored.data(), c.stored);
        EXPECT_EQ(buffer, Expected(before, kPaid, false, stored));
    }
}

// A BLOB field keeps a reference and a stamp in the record, and a field write may change only the
// first. The test therefore checks the null byte, the reference and the stamp one by one instead
// of using the whole-buffer compare, which expects a zeroed value area.
TEST_F(FieldAccessTest, BlobReferencesDecideTheNullByteAndLeaveTheStamp) {
    struct TCase {
        int32_t reference;
        bool blobEmpty;
        bool isNull;
    };
    // The empty flag matters only for a negative reference. With 7 the field is not NULL even when
    // the flag says empty, and with 0 it is NULL even when the flag says otherwise.
    const TCase cases[] = {
        {7, false, false},
        {7, true, false},
        {0, false, true},
        {0, true, true},
        // An open BLOB (negative handle) is null only when it is empty.
        {-3, false, false},
        {-3, true, true},
    };
    const uint16_t offset = cursor_->Fields().GetCursorFieldDef(kNotes).Offset();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.reference) + (c.blobEmpty ? " empty" : ""));
        TBytes buffer = DirtyBuffer();
        // The stamp is set before the write, so that finding it unchanged afterwards proves the
        // write passed it by.
        SetBlobStamp(*cursor_, kNotes, buffer.data(), 0x11223344, false);
        uint8_t input[4];
        PutI32(input, c.reference);
        cursor_->Fields().PutField(kNotes, buffer.data(), c.blobEmpty, false, input);
        EXPECT_EQ(buffer[offset], c.isNull ? 0 : 1);
        // The reference is stored unchanged in each case, the negative handle too; the empty flag
        // affects the null byte alone.
        EXPECT_EQ(GetI32(buffer.data() + offset + 1), c.reference);
        EXPECT_EQ(GetBlobStamp(*cursor_, kNotes, buffer.data(), false), 0x11223344u);

        // Reading hands out the reference alone.
        TBytes value(8, 0xAA);
        bool isNull = !c.isNull;
        cursor_->Fields().GetField(kNotes, buffer.data(), isNull, value.data());
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(GetI32(value.data()), c.reference);
        // Four bytes are copied out and the other four keep their filler, so a caller needs room
        // for the reference only.
        EXPECT_EQ(TBytes(value.begin() + 4, value.end()), TBytes(4, 0xAA));

        // nil clears the reference; the stamp stays.
        cursor_->Fields().PutField(kNotes, buffer.data(), false, false, nullptr);
        EXPECT_EQ(buffer[offset], 0);
        EXPECT_EQ(GetI32(buffer.data() + offset + 1), 0);
        EXPECT_EQ(GetBlobStamp(*cursor_, kNotes, buffer.data(), false), 0x11223344u);
    }
}

// RecordID and RecordHash are reached by table numbering and have setters of their own on the
// record buffer. A field write to them is ignored without an error, so a caller gets no sign that
// nothing was stored.
TEST_F(FieldAccessTest, SystemFieldsAreNeverNullAndNeverWritten) {
    TBytes buffer = cursor_->CreateRecordBuffer();
    uint8_t id[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    bool isNull = true;
    cursor_->Fields().GetTableField(kRecordIdFieldNumber, buffer.data(), isNull, id);
    EXPECT_FALSE(isNull);
    // A new buffer has the number 0, and even that reads as not NULL.
    EXPECT_EQ(GetU32(id), 0u);

    TDataCursor::SetRecordBufferID(buffer.data(), 4711);
    TMd5Digest hash;
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i + 1);
    TDataCursor::SetRecordBufferHash(buffer.data(), hash);
    // Taken after both setters, so that the compare below covers the number and the hash they
    // stored.
    const TBytes before = buffer;
    uint8_t other[16] = {9, 9, 9, 9};
    cursor_->Fields().PutTableField(kRecordIdFieldNumber, buffer.data(), false, other);
    // A nil value is the other way a write could do harm: it must not clear the hash, just as the
    // nines above must not replace the number.
    cursor_->Fields().PutTableField(kRecordHashFieldNumber, buffer.data(), false, nullptr);
    EXPECT_EQ(buffer, before);

    isNull = true;
    cursor_->Fields().GetTableField(kRecordIdFieldNumber, buffer.data(), isNull, id);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(GetU32(id), 4711u);
    uint8_t digest[16] = {};
    isNull = true;
    cursor_->Fields().GetTableField(kRecordHashFieldNumber, buffer.data(), isNull, digest);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(0, std::memcmp(digest, hash.data(), hash.size()));
    // Without a value buffer only the null flag comes back.
    isNull = true;
    cursor_->Fields().GetTableField(kRecordIdFieldNumber, buffer.data(), isNull, nullptr);
    EXPECT_FALSE(isNull);

    // Table numbering reaches the stored fields too.
    cursor_->Fields().PutTableField(kOrders, buffer.data(), false, "\x2A\0\0\0");
    int32_t orders = 0;
    cursor_->Fields().GetField(kOrders, buffer.data(), isNull, &orders);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(orders, 42);
}

TEST_F(FieldAccessTest, ACalculatedFieldIsWrittenOnlyWithTheOverride) {
    // A calculated field lies after the table record in the cursor's buffer.
    TFieldDescriptorBlock calculated = cursor_->Fields().GetCursorFieldDef(kCustName);
    // Only this copy of the descriptor is changed, so the cursor's own CustName field stays an
    // ordinary one. WriteFieldValue works from the descriptor it is given, which is why the cursor
    // need not have such a field.
    calculated.SetCalculated(true);
    calculated.SetOffset(cursor_->Table()->GetRecordLength());
    // Room for the table record, then the null byte, then the value. The cursor's own record
    // buffer is not used, as the field placed here starts where the table record ends.
    TBytes buffer(cursor_->Table()->GetRecordLength() + 1u + calculated.PhysicalSize(), 0);
    const TBytes before = buffer;

    cursor_->Fields().WriteFieldValue(calculated, buffer.data(), false, false, "abc");
    EXPECT_EQ(buffer, before);
    cursor_->Fields().WriteFieldValue(calculated, buffer.data(), false, true, "abc");
    EXPECT_EQ(buffer[calculated.Offset()], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + calculated.Offset() + 1), "abc");
    // Without the override a nil is ignored too: the null byte stays 1 from the write before.
    cursor_->Fields().WriteFieldValue(calculated, buffer.data(), false, false, nullptr);
    EXPECT_EQ(buffer[calculated.Offset()], 1);
}

// Lookups come in two kinds. Some go through the cursor's list, which lacks the system fields, and
// others through the table's descriptors, which include them. The tests compare addresses where a
// caller must get the descriptor itself and not a copy.
TEST_F(FieldAccessTest, NamesAreFoundWithoutRegardToCase) {
    EXPECT_TRUE(cursor_->Fields().FieldExists("custname"));
    EXPECT_TRUE(cursor_->Fields().FieldExists("CUSTNAME"));
    EXPECT_FALSE(cursor_->Fields().FieldExists("Customer"));
    // The cursor's list holds the table's fields only.
    EXPECT_FALSE(cursor_->Fields().FieldExists("RecordID"));
    EXPECT_EQ(cursor_->Fields().FindFieldByName("custname").Name(), "CustName");
    EXPECT_EQ(&cursor_->Fields().FindFieldByName("wIDEnAME"),
              &cursor_->Fields().GetCursorFieldDef(kWideName));
    EXPECT_EQ(cursor_->Fields().FindCursorFieldByName("wIDEnAME"),
              &cursor_->Fields().GetCursorFieldDef(kWideName));
    // This lookup answers an unknown name with a null pointer, where FindFieldByName raises error
    // 9985. Callers of this one have to check the result.
    EXPECT_EQ(cursor_->Fields().FindCursorFieldByName("Customer"), nullptr);

    EXPECT_EQ(cursor_->Fields().GetTableFieldNumber("recordhash"), kRecordHashFieldNumber);
    EXPECT_EQ(cursor_->Fields().GetTableFieldNumber("RECORDID"), kRecordIdFieldNumber);
    EXPECT_EQ(cursor_->Fields().GetTableFieldNumber("custname"), kCustName);
    EXPECT_EQ(cursor_->Fields().GetTableFieldNumber("guid"), kGuid);
    // Zero stands for "not found", which works because stored fields count from 1.
    EXPECT_EQ(cursor_->Fields().GetTableFieldNumber("Customer"), 0);

    TDataFile& file = cursor_->Table()->DataFile();
    EXPECT_EQ(cursor_->Fields().FindTableFieldByName("recordid"),
              file.GetFieldDescriptor(kRecordIdFieldNumber));
    EXPECT_EQ(cursor_->Fields().FindTableFieldByName("notes"), file.GetFieldDescriptor(kNotes));
    EXPECT_EQ(cursor_->Fields().FindTableFieldByName("Customer"), nullptr);
    // By name through the cursor field to the table's own descriptor.
    EXPECT_EQ(cursor_->Fields().GetTableFieldDefByName("lowername"), file.GetFieldDescriptor(kLowerName));

    EXPECT_EQ(&cursor_->Fields().GetTableFieldDef(kRecordIdFieldNumber),
              file.GetFieldDescriptor(kRecordIdFieldNumber));
    EXPECT_EQ(&cursor_->Fields().GetTableFieldDef(kFieldCountOfCustomers), file.GetFieldDescriptor(kGuid));
    EXPECT_EQ(cursor_->GetCursorFieldCount(), kFieldCountOfCustomers);
}

// Each case is a call that must fail, paired with the number or name the message shows for it.
TEST_F(FieldAccessTest, UnknownFieldsRaise9985WithTheNumberOrName) {
    struct TCase {
        std::string shown;
        std::function<void()> call;
    };
    uint8_t buffer[1024] = {};
    bool isNull = false;
    // Numbers appear as unsigned 32-bit values, so -1 is shown as 4294967295 and -3 as 4294967293.
    // Zero and 21 lie just outside the twenty fields on either side.
    const TCase cases[] = {
        {"0", [&] { cursor_->Fields().GetField(0, buffer, isNull, nullptr); }},
        {"21", [&] { cursor_->Fields().PutField(21, buffer, false, false, nullptr); }},
        {"4294967295", [&] { cursor_->Fields().GetCursorFieldDef(-1); }},
        {"4294967293", [&] { cursor_->Fields().GetTableFieldDef(-3); }},
        {"21", [&] { cursor_->Fields().GetTableField(21, buffer, isNull, nullptr); }},
        {"0", [&] { cursor_->Fields().PutTableField(0, buffer, false, nullptr); }},
        {"22", [&] { cursor_->Fields().SetCalculatedFieldExpression(22, nullptr); }},
        {"4294967295", [&] { UpdateTableFieldDef(*cursor_, -1, cursor_->Fields().GetCursorFieldDef(1)); }},
        {"Customer", [&] { cursor_->Fields().FindFieldByName("Customer"); }},
        {"Customer", [&] { cursor_->Fields().GetTableFieldDefByName("Customer"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.shown);
        try {
            c.call();
            // Reached only when the call returns normally; without it a call that raises nothing
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), kErrInvalidFieldName);
            EXPECT_STREQ(e.what(), ("KORVEL Engine Error # 9985 Invalid field number or name '" + c.shown +
                                    "' specified for the table 'Customers'")
                                       .c_str());
        }
    }
}

TEST_F(FieldAccessTest, ACalculatedFieldExpressionIsKeptWithTheCursorField) {
    TExpToken expression;
    // The cursor field keeps the pointer, not a copy, so the expression must live as long as it is
    // set there. The token is a local of this test and the cursor is not, which is why the field
    // is set back to null before the end.
    cursor_->Fields().SetCalculatedFieldExpression(kOrders, &expression);
    EXPECT_EQ(cursor_->Fields().GetCursorField(kOrders).Expression, &expression);
    EXPECT_EQ(cursor_->Fields().GetCursorField(kCustName).Expression, nullptr);
    cursor_->Fields().SetCalculatedFieldExpression(kOrders, nullptr);
    EXPECT_EQ(cursor_->Fields().GetCursorField(kOrders).Expression, nullptr);
}

TEST_F(FieldAccessTest, IndexDescriptorsAreTheTables) {
    // The definition lists no index, yet descriptor 0 is there with RecordID as its first field.
    // Fields of an index count from 1, descriptors from 0.
    EXPECT_EQ(cursor_->Table()->IndexFile().GetIndexDescriptor(0).FieldNumber(1), kRecordIdFieldNumber);
    EXPECT_EQ(&cursor_->Table()->IndexFile().GetIndexDescriptor(31),
              &cursor_->Table()->IndexFile().GetIndexDescriptor(31));
}

// An update is made through one cursor and checked through another opened after the first is gone,
// so the result is read from the table and not from the descriptor that was changed.
TEST(FieldDefinitionTest, AnUpdateTakesTheTextsAndKeepsTheStoredForm) {
    TCursorDatabase db;
    db.CreateTable("Customers", CustomersTable());
    {
        auto cursor = db.OpenCursor("Customers", true);
        // A copy: the setters below change nothing in the table until UpdateTableFieldDef is
        // called with it.
        TFieldDescriptorBlock changed = cursor->Fields().GetTableFieldDef(kCustName);
        changed.SetName("ClientName");
        changed.SetDescription("Who buys");
        changed.SetDefaultText("nobody");
        changed.SetMinText("a");
        changed.SetMaxText("zzz");
        // Neither the number, the subtype nor the required flag move.
        changed.SetNumber(9);
        changed.SetSubtype(kSubtypeFixedChar);
        changed.SetRequired(true);
        UpdateTableFieldDef(*cursor, kCustName, changed);
        cursor->CloseCursor(false);
    }
    auto cursor = db.OpenCursor("Customers");
    const TFieldDescriptorBlock& stored = cursor->Fields().GetTableFieldDef(kCustName);
    EXPECT_EQ(stored.Name(), "ClientName");
    EXPECT_EQ(stored.Description(), "Who buys");
    EXPECT_EQ(stored.DefaultText(), "nobody");
    EXPECT_EQ(stored.MinText(), "a");
    EXPECT_EQ(stored.MaxText(), "zzz");
    EXPECT_EQ(stored.Number(), kCustName);
    EXPECT_EQ(stored.Subtype(), kSubtypeNone);
    EXPECT_FALSE(stored.Required());
    // The new name must also work in the lookup, not just be stored in the descriptor.
    EXPECT_EQ(cursor->Fields().GetTableFieldNumber("clientname"), kCustName);
}

// Record images of the Customers table: the name and the order count.
TBytes CustomerImage(TDataCursor& cursor, const char* name, int32_t orders) {
    // Only a buffer is filled here. Nothing reaches the table until the caller hands the image to
    // AppendRecord, and fields not set below stay as CreateRecordBuffer leaves them.
    TBytes image = cursor.CreateRecordBuffer();
    cursor.Fields().PutField(kCustName, image.data(), false, false, name);
    uint8_t value[4];
    PutI32(value, orders);
    cursor.Fields().PutField(kOrders, image.data(), false, false, value);
    return image;
}

TEST(RecordReadingTest, DiscardingTheBuffersWithHeadersDropsUnwrittenRecords) {
    TCursorDatabase db;
    db.CreateTable("Customers", CustomersTable());
    auto cursor = db.OpenCursor("Customers", true);
    AppendRecord(*cursor, CustomerImage(*cursor, "Ann", 1).data());
    // The append counts at once, although the test title calls the record unwritten; this is the
    // state the discard has to undo.
    EXPECT_EQ(cursor->Table()->GetAllocatedRecords(), 1u);
    cursor->Table()->DiscardBuffers(true, true, false);
    // Both counts must fall back, the slots allocated and the live records. If only the buffered
    // record were dropped, the table would still claim a slot for it.
    EXPECT_EQ(cursor->Table()->GetAllocatedRecords(), 0u);
    EXPECT_EQ(cursor->Table()->GetRecordCount(), 0);
}

TEST(RecordReadingTest, ReadingEveryRecordLeavesTheFilesByteIdentical) {
    const std::vector<std::pair<std::string, int32_t>> customers = {
        {"Ann", 3}, {"Bob", 0}, {"Cy", 12}, {"Dee", 7}};
    // Record numbers count from 1, so this is Bob, the entry at index 1 of the list above.
    const int32_t deleted = 2;
    // Both ways of opening are tried, as either could write something back while it only reads.
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        TCursorDatabase db;
        db.CreateTable("Customers", CustomersTable());
        {
            // The writer lives in a block of its own and is closed in it, so its changes are done
            // before the files' bytes are taken for comparison.
            auto writer = db.OpenCursor("Customers", true);
            for (const auto& [name, orders] : customers) {
                AppendRecord(*writer, CustomerImage(*writer, name.c_str(), orders).data());
            }
            DeleteRecord(*writer, deleted);
            writer->CloseCursor(false);
        }
        const std::vector<std::string> files = {db.Folder() / "Customers.dat", db.Folder() / "Customers.idx",
                                                db.Folder() / "Customers.blb"};
        std::vector<TBytes> before;
        // Taken before the reading cursor opens, so that a change made by opening counts as a
        // difference too.
        for (const std::string& file : files) before.push_back(ReadFileBytes(file));

        auto cursor = db.OpenCursor("Customers", exclusive);
        const int32_t slots = static_cast<int32_t>(cursor->Table()->GetAllocatedRecords());
        // Deleting a record keeps its slot, hence four and not three. The check stops the test on
        // any other count because the loop uses the slot number to index the list of four
        // customers.
        ASSERT_EQ(slots, 4);
        for (int32_t n = 1; n <= slots; ++n) {
            SCOPED_TRACE(n);
            cursor->Navigation().LoadRecordByNumber(n);
            const uint8_t* record = cursor->CurrentRecord();
            EXPECT_EQ(cursor->GetCurrentPhysicalRecord(), n);
            if (n == deleted) {
                EXPECT_EQ(TDataCursor::GetRecordBufferStatus(record), kRecordDeleted);
                // A deleted slot still loads and becomes the current record. Only its status is
                // checked, since its field values are of no concern here.
                continue;
            }
            // A live record carries its own number in its link.
            EXPECT_EQ(TDataCursor::GetRecordBufferLink(record), n);
            char name[11] = {};
            // No customer has -1 orders, so a read that leaves the variable alone shows.
            int32_t orders = -1;
            bool isNull = true;
            cursor->Fields().GetField(kCustName, record, isNull, name);
            EXPECT_FALSE(isNull);
            EXPECT_EQ(std::string(name), customers[n - 1].first);
            cursor->Fields().GetField(kOrders, record, isNull, &orders);
            EXPECT_EQ(orders, customers[n - 1].second);
            cursor->Fields().GetTableField(kRecordIdFieldNumber, record, isNull, nullptr);
            EXPECT_FALSE(isNull);
        }
        // Slots outside the table load as an all-zero record.
        const TBytes zero(cursor->GetRecordBufferLength(), 0);
        for (int32_t outside : {0, slots + 1}) {
            SCOPED_TRACE(outside);
            // Loading Ann first puts nonzero bytes in the current record. Otherwise slot 5 would
            // be loaded over the zeros that slot 0 left, and a load that did nothing would pass.
            cursor->Navigation().LoadRecordByNumber(1);
            cursor->Navigation().LoadRecordByNumber(outside);
            EXPECT_EQ(TBytes(cursor->CurrentRecord(), cursor->CurrentRecord() + zero.size()), zero);
        }
        cursor->CloseCursor(false);
        // Closed and destroyed before the files are read again, so that anything written on
        // closing is caught as well.
        cursor.reset();

        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    }
}

}  // namespace field_access_test
}  // namespace korvel
