// New-record images: defaults of every type and keyword, the constraint
// codes, the RecordID and autoinc counters with their wrap, and the record
// hash against an independent digest of the bytes in the record file.
#include "engine/cursor/changes/new_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/value_text.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"

namespace {

using namespace korvel;
using namespace testing_support;

// Reads single fields back out of record buffers, so that the tests can compare decoded values
// with what the defaults ask for.
class NewRecordsTest : public TCursorFixture {
protected:
    std::vector<uint8_t> Value(TDataCursor& cursor, int32_t field, const uint8_t* buffer, bool& isNull) {
        // The buffer starts as zeros, so short strings end in a zero byte and two results can be
        // compared whole: bytes that GetTableField does not write are equal in both. 600 bytes is
        // more than the longest value declared here, a 38-character string, needs.
        std::vector<uint8_t> value(600, 0);
        cursor.Fields().GetTableField(field, buffer, isNull, value.data());
        return value;
    }
};

TEST_F(NewRecordsTest, DefaultsOfEveryTypeAndKeyword) {
    // One default to try: the field that carries it, the default's text and a check on the decoded
    // bytes. The descriptors are built with number 0, because the loop below numbers them by
    // position.
    struct TCase {
        const char* Name;
        TFieldDescriptorBlock Field;
        const char* Default;
        std::function<void(const std::vector<uint8_t>&)> Check;
    };
    const int32_t today = EncodeDate(2024, 3, 5);
    // Pins the current date for the rest of the test, so the CURRENT_DATE rows can be compared
    // exactly even if the test runs over midnight.
    TScopedCurrentDate pinned(today);
    // Only the date is pinned, so a CURRENT_TIME default can only be checked for its range:
    // milliseconds from 0 up to, but not including, a full day.
    const auto timeOfDay = [](const std::vector<uint8_t>& v) {
        EXPECT_GE(GetI32(v.data()), 0);
        EXPECT_LT(GetI32(v.data()), kMSecsPerDay);
    };
    // The position in this list decides the field number: row 0 becomes field 1, so the GUID row
    // is field 3, which the last check of this test reads by number. Insert new rows after it or
    // change that number too. The keywords appear in several spellings (current_guid,
    // Current_Date, CURRENT_TIME) because case must not matter. A timestamp given only a time
    // takes 1899-12-30 as its date.
    std::vector<TCase> cases = {
        {"plain text", FieldDef(0, "Text", kFieldTypeString, 10), "Pantry",
         [](auto& v) { EXPECT_STREQ(reinterpret_cast<const char*>(v.data()), "Pantry"); }},
        {"text cut to the field", FieldDef(0, "Short", kFieldTypeString, 3), "Pantry",
         [](auto& v) { EXPECT_STREQ(reinterpret_cast<const char*>(v.data()), "Pan"); }},
        {"guid in lower case", FieldDef(0, "Guid", kFieldTypeString, 38), "current_guid",
         [](auto& v) {
             const std::string text(reinterpret_cast<const char*>(v.data()));
             // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces, which makes 38 and
             // fills the field exactly. ASSERT stops here on a wrong length, before front() and
             // back() are called on a string that might be empty.
             ASSERT_EQ(text.size(), 38u);
             EXPECT_EQ(text.front(), '{');
             EXPECT_EQ(text.back(), '}');
         }},
        {"date", FieldDef(0, "Day", kFieldTypeDate), "2001-02-03",
         [](auto& v) { EXPECT_EQ(GetI32(v.data()), EncodeDate(2001, 2, 3)); }},
        {"CURRENT_DATE", FieldDef(0, "Today", kFieldTypeDate), "Current_Date",
         [&](auto& v) { EXPECT_EQ(GetI32(v.data()), today); }},
        {"boolean", FieldDef(0, "Flag", kFieldTypeBoolean), "true",
         [](auto& v) { EXPECT_EQ(GetU16(v.data()), 1); }},
        {"smallint", FieldDef(0, "Small", kFieldTypeSmallInt), "-300",
         [](auto& v) { EXPECT_EQ(GetI16(v.data()), -300); }},
        {"integer", FieldDef(0, "Int", kFieldTypeInteger), "70000",
         [](auto& v) { EXPECT_EQ(GetI32(v.data()), 70000); }},
        {"float", FieldDef(0, "Real", kFieldTypeFloat), "2.5",
         [](auto& v) { EXPECT_EQ(GetF64(v.data()), 2.5); }},
        {"BCD", FieldDef(0, "Money", kFieldTypeBcd), "12",
         [](auto& v) {
             // The bytes are copied into a TBcd before decoding. The result is a scaled integer,
             // so the default "12" has to come back as 12 * kCurrencyUnit.
             TBcd bcd;
             std::memcpy(bcd.bytes.data(), v.data(), bcd.bytes.size());
             EXPECT_EQ(BcdToCurrency(bcd), 12 * kCurrencyUnit);
         }},
        {"time", FieldDef(0, "At", kFieldTypeTime), "08:30",
         [](auto& v) { EXPECT_EQ(GetI32(v.data()), EncodeTime(8, 30, 0, 0)); }},
        {"CURRENT_TIME", FieldDef(0, "Now", kFieldTypeTime), "CURRENT_TIME", timeOfDay},
        {"timestamp", FieldDef(0, "Stamp", kFieldTypeTimestamp), "2001-02-03 04:05",
         [](auto& v) {
             // The default text gives no seconds, and they count as zero.
             EXPECT_EQ(GetF64(v.data()), MakeTimestamp(EncodeDate(2001, 2, 3), EncodeTime(4, 5, 0, 0)));
         }},
        {"timestamp CURRENT_TIMESTAMP", FieldDef(0, "StampNow", kFieldTypeTimestamp), "CURRENT_TIMESTAMP",
         [&](auto& v) { EXPECT_EQ(SplitTimestamp(GetF64(v.data()))->date, today); }},
        {"timestamp CURRENT_DATE", FieldDef(0, "StampDay", kFieldTypeTimestamp), "CURRENT_DATE",
         [&](auto& v) { EXPECT_EQ(GetF64(v.data()), MakeTimestamp(today, 0)); }},
        {"timestamp CURRENT_TIME", FieldDef(0, "StampTime", kFieldTypeTimestamp), "CURRENT_TIME",
         [](auto& v) { EXPECT_EQ(SplitTimestamp(GetF64(v.data()))->date, kDayNumber18991230); }},
        {"word", FieldDef(0, "Word", kFieldTypeWord), "65535",
         [](auto& v) { EXPECT_EQ(GetU16(v.data()), 65535); }},
        {"largeint", FieldDef(0, "Large", kFieldTypeLargeInt), "-9000000000",
         [](auto& v) { EXPECT_EQ(GetI64(v.data()), -9000000000LL); }},
    };
    TCreateTableParams params;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Number and default have to be set before push_back, which stores a copy of the
        // descriptor; later changes to the case would not reach the table.
        cases[i].Field.SetNumber(static_cast<int16_t>(i + 1));
        cases[i].Field.SetDefaultText(cases[i].Default);
        params.Fields.push_back(cases[i].Field);
    }
    // Two fields follow the listed cases, both expected to be null: with 18 cases they are field
    // 19, whose default is only blanks, and field 20, which has no default at all.
    params.Fields.push_back(FieldDef(static_cast<int16_t>(cases.size() + 1), "Blank", kFieldTypeString, 5));
    params.Fields.back().SetDefaultText("   ");
    params.Fields.push_back(FieldDef(static_cast<int16_t>(cases.size() + 2), "None", kFieldTypeInteger));
    CreateTable("Defaults", params);
    TDataCursor& cursor = OpenCursor("Defaults");
    std::vector<uint8_t> first = cursor.CreateRecordBuffer();
    std::vector<uint8_t> second = cursor.CreateRecordBuffer();
    // Fills the first buffer with junk, so the checks below prove that InitNewRecord sets the
    // header and the null flags itself and does not rely on receiving a fresh buffer.
    std::memset(first.data(), 0xAB, first.size());
    cursor.InitNewRecord(first.data());
    cursor.InitNewRecord(second.data());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        // Starts at the opposite of the expected answer, so a read that never sets the flag fails
        // the test. The null checks after the loop start from false for the same reason.
        bool isNull = true;
        const std::vector<uint8_t> value = Value(cursor, static_cast<int32_t>(i + 1), first.data(), isNull);
        EXPECT_FALSE(isNull);
        cases[i].Check(value);
    }
    bool isNull = false;
    Value(cursor, static_cast<int32_t>(cases.size() + 1), first.data(), isNull);
    EXPECT_TRUE(isNull) << "a default of blanks stores a null string";
    Value(cursor, static_cast<int32_t>(cases.size() + 2), first.data(), isNull);
    EXPECT_TRUE(isNull);
    // A new image has an all-zero header even though the buffer held 0xAB: InitNewRecord hands out
    // no record ID. IdentityTest below reads the ID after the insert.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + kRecordHeaderSize),
              std::vector<uint8_t>(kRecordHeaderSize, 0));
    // Field 3 is the GUID case. The two buffers were initialised by separate calls, so equal
    // values would mean that one GUID was shared between records.
    EXPECT_NE(Value(cursor, 3, first.data(), isNull), Value(cursor, 3, second.data(), isNull))
        << "every new record gets a GUID of its own";
}

// Calls CheckFieldConstraints directly on record buffers, without inserting anything. Each case
// breaks a valid record in one way and compares the resulting error code.
TEST_F(NewRecordsTest, ConstraintCodesFromTheFirstBrokenField) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Qty", kFieldTypeInteger),      FieldDef(2, "Opens", kFieldTypeTime),
                     FieldDef(3, "Taxed", kFieldTypeBoolean),    FieldDef(4, "Name", kFieldTypeString, 10),
                     FieldDef(5, "Label", kFieldTypeString, 10), FieldDef(6, "Lot", kFieldTypeInteger),
                     FieldDef(7, "Fresh", kFieldTypeBoolean),    FieldDef(8, "Price", kFieldTypeBcd)};
    // Limits are given as text whatever the field's type and are compared as values of that type.
    // Both ends are inclusive: 10 and 20 pass, 9 and 21 do not.
    params.Fields[0].SetMinText("10");
    params.Fields[0].SetMaxText("20");
    params.Fields[1].SetMinText("08:00");
    // With minimum FALSE and maximum TRUE this field refuses both values: True reports the minimum
    // and False the maximum. The baseline record therefore leaves field 3 unset.
    params.Fields[2].SetMinText("FALSE");
    params.Fields[2].SetMaxText("TRUE");
    // A string minimum also refuses null, unlike the integer minimum on field 6, which lets null
    // through. The baseline "Cheese" sorts after "B" and passes.
    params.Fields[3].SetMinText("B");
    // For a required string, an empty value is refused just as a missing one would be.
    params.Fields[4].SetRequired(true);
    params.Fields[5].SetMinText("5");
    // The reverse of field 3: with minimum TRUE and maximum FALSE, the value False passes.
    params.Fields[6].SetMinText("TRUE");
    params.Fields[6].SetMaxText("FALSE");
    params.Fields[7].SetMaxText("9.99");
    CreateTable("Rules", params);
    TDataCursor& cursor = OpenCursor("Rules");

    // Change edits a record that is valid up to that point; Code is the error expected afterwards,
    // with 0 for a record that passes.
    struct TCase {
        const char* Name;
        std::function<void(TDataCursor&, uint8_t*)> Change;
        uint16_t Code;
    };
    // The returned lambda outlives this call, so it captures field and value by copy; the address
    // passed to PutTableField is that of the copy inside the lambda.
    const auto putInt = [](int32_t field, int32_t v) {
        return [=](TDataCursor& c, uint8_t* b) { c.Fields().PutTableField(field, b, false, &v); };
    };
    // Booleans are stored as 16-bit values, hence uint16_t here; a pointer to a one-byte bool
    // would give PutTableField too few bytes to read.
    const auto putBool = [](int32_t field, uint16_t v) {
        return [=](TDataCursor& c, uint8_t* b) { c.Fields().PutTableField(field, b, false, &v); };
    };
    const auto putTime = [](int h, int m) {
        return [=](TDataCursor& c, uint8_t* b) {
            const int32_t t = EncodeTime(h, m, 0, 0);
            c.Fields().PutTableField(2, b, false, &t);
        };
    };
    const std::vector<TCase> cases = {
        {"valid record", [](TDataCursor&, uint8_t*) {}, 0},
        {"integer 9 below 10", putInt(1, 9), kErrBelowMinimum},
        {"integer 10", putInt(1, 10), 0},
        {"integer 20", putInt(1, 20), 0},
        {"integer 21 above 20", putInt(1, 21), kErrAboveMaximum},
        {"time 07:59 below 08:00", putTime(7, 59), kErrBelowMinimum},
        {"time 08:00", putTime(8, 0), 0},
        {"time 23:00", putTime(23, 0), 0},
        {"boolean minimum FALSE refuses True", putBool(3, 1), kErrBelowMinimum},
        {"boolean maximum TRUE refuses False", putBool(3, 0), kErrAboveMaximum},
        {"boolean minimum TRUE and maximum FALSE refuse nothing", putBool(7, 0), 0},
        {"null string below its minimum",
         [](TDataCursor& c, uint8_t* b) { c.Fields().PutTableField(4, b, false, nullptr); },
         kErrBelowMinimum},
        {"required empty string",
         [](TDataCursor& c, uint8_t* b) { c.Fields().PutTableField(5, b, false, ""); }, kErrRequiredField},
        {"null integer with a minimum passes",
         [](TDataCursor& c, uint8_t* b) { c.Fields().PutTableField(6, b, false, nullptr); }, 0},
        {"BCD above its maximum",
         [](TDataCursor& c, uint8_t* b) {
             TBcd bcd;
             // The scale is taken from the table's own definition of field 8, so the value is
             // encoded the way that field is stored.
             CurrencyToBcd(c.Fields().GetTableFieldDef(8).Scale(), bcd, 100000);
             c.Fields().PutTableField(8, b, false, bcd.bytes.data());
         },
         kErrAboveMaximum},
        {"the first broken field decides",
         [](TDataCursor& c, uint8_t* b) {
             // Breaks two rules at once: field 1 holds 1, below its minimum of 10, and the
             // required field 5 is null. The expected code is the one for field 1, so the check
             // goes in field order and stops at the first failure.
             const int32_t low = 1;
             c.Fields().PutTableField(1, b, false, &low);
             c.Fields().PutTableField(5, b, false, nullptr);
         },
         kErrBelowMinimum},
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        // Every case gets a new buffer, so one case's change cannot leak into the next. The
        // baseline meets each limit it touches: 15 lies within 10 to 20, 09:00 is after 08:00, and
        // 7 is above 5.
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        const int32_t qty = 15, lot = 7;
        const int32_t opens = EncodeTime(9, 0, 0, 0);
        cursor.Fields().PutTableField(1, record.data(), false, &qty);
        cursor.Fields().PutTableField(2, record.data(), false, &opens);
        cursor.Fields().PutTableField(4, record.data(), false, "Cheese");
        cursor.Fields().PutTableField(5, record.data(), false, "Label");
        cursor.Fields().PutTableField(6, record.data(), false, &lot);
        testCase.Change(cursor, record.data());
        // The rules are checked after the change, on the finished record. A case that expects 0
        // fails if the check raises anything.
        EXPECT_EQ(CodeOf([&] { CheckFieldConstraints(cursor, record.data()); }), testCase.Code);
    }
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    // Name is left null here and Label is empty, so fields 4 and 5 are both broken. The message
    // has to name the first of them; the null Qty and Opens before them pass despite their
    // minimums.
    cursor.Fields().PutTableField(5, record.data(), false, "");
    EXPECT_NE(MessageOf([&] { CheckFieldConstraints(cursor, record.data()); }).find("'Name'"),
              std::string::npos);
}

// Works on a table with two autoinc fields, so the tests can tell one value per record from one
// value per field, and with a memo field for the hash and copy tests.
class IdentityTest : public TCursorFixture {
protected:
    void SetUp() override {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc),
                         FieldDef(2, "Copy", kFieldTypeInteger, 0, kSubtypeAutoInc),
                         FieldDef(3, "Name", kFieldTypeString, 12),
                         FieldDef(4, "Notes", kFieldTypeBlob, 0, kSubtypeMemo)};
        CreateTable("Serials", params);
    }

    // Inserts a record with the name (and the serial when given); returns its number.
    int32_t Insert(TDataCursor& cursor, const char* name, const int32_t* serial = nullptr) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        cursor.InitNewRecord(record.data());
        // A null pointer stores null, which asks the insert to give the next counter value; a
        // given serial is stored in both autoinc fields.
        cursor.Fields().PutTableField(1, record.data(), false, serial);
        cursor.Fields().PutTableField(2, record.data(), false, serial);
        cursor.Fields().PutTableField(3, record.data(), false, name);
        // Reposition makes the new record the current one. Field() and the reads of
        // GetCurrentRecordData in the tests depend on this.
        cursor.InsertRecord(record.data(), {.Reposition = true});
        return TDataCursor::GetRecordBufferLink(record.data());
    }
    // Reads an integer field from the cursor's current record, not from a caller's buffer, so the
    // cursor must be on a record. The null flag is dropped.
    int32_t Field(TDataCursor& cursor, int32_t field) {
        bool isNull = false;
        int32_t value = 0;
        cursor.Fields().GetTableField(field, cursor.GetCurrentRecordData(), isNull, &value);
        return value;
    }
};

TEST_F(IdentityTest, CountersWrapToOneAndMoveOnFromThere) {
    TDataCursor& cursor = OpenCursor("Serials");
    // Both counters start one below the largest 32-bit signed value, 2147483647. The first insert
    // uses that last number, the second wraps to 1, skipping zero and the negatives, and the third
    // gets 2.
    cursor.Table()->SetRecordIdCounter(2147483646);
    cursor.Slots().SetAutoIncCounter(2147483646);
    // Forces the header out once the counters have been set by hand, before any insert draws a
    // number from them.
    cursor.Table()->FlushBuffers({.ForceRecordHeader = true});
    const int32_t expected[][2] = {{2147483647, 2147483647}, {1, 1}, {2, 2}};
    for (const auto& [id, serial] : expected) {
        Insert(cursor, "x");
        EXPECT_EQ(static_cast<int32_t>(TDataCursor::GetRecordBufferID(cursor.GetCurrentRecordData())), id);
        EXPECT_EQ(Field(cursor, 1), serial);
        EXPECT_EQ(Field(cursor, 2), serial) << "every autoinc field of a record gets the same value";
        EXPECT_EQ(Session().LastAutoIncValue(), serial);
    }
    // The counters hold the last number given out, not the next one: after the third insert both
    // stand at 2.
    EXPECT_EQ(cursor.Slots().GetRecordIdCounter(), 2);
    EXPECT_EQ(cursor.GetAutoIncCounter(), 2);
}

TEST_F(IdentityTest, AnAutoincValueGivenAboveTheCounterMovesTheCounter) {
    TDataCursor& cursor = OpenCursor("Serials");
    cursor.Slots().SetAutoIncCounter(10);
    cursor.Table()->FlushBuffers({.ForceRecordHeader = true});
    // 500 is above the counter's 10, so the counter jumps to 500 and the next automatic value is
    // 501.
    const int32_t given = 500;
    Insert(cursor, "given", &given);
    EXPECT_EQ(Field(cursor, 1), 500);
    EXPECT_EQ(cursor.GetAutoIncCounter(), 500);
    Insert(cursor, "next");
    EXPECT_EQ(Field(cursor, 1), 501);
    // A given value below the counter is stored as it is and leaves the counter at 501, yet the
    // session's last value becomes 3.
    const int32_t low = 3;
    Insert(cursor, "low", &low);
    EXPECT_EQ(cursor.GetAutoIncCounter(), 501);
    EXPECT_EQ(Session().LastAutoIncValue(), 3) << "the session reports the record's value";
}

TEST_F(IdentityTest, AModifyPastTheAutoincCounterMovesItAndReportsNothing) {
    TDataCursor& cursor = OpenCursor("Serials");
    cursor.Slots().SetAutoIncCounter(10);
    cursor.Table()->FlushBuffers({.ForceRecordHeader = true});
    Insert(cursor, "first");
    // The counter was set to 10, so the first automatic value is 11. The checks on Copy and on the
    // session's last value below rest on it.
    ASSERT_EQ(Field(cursor, 1), 11);
    // Serial written, counter afterwards; Copy keeps 11, below the counter.
    const int32_t cases[][2] = {{500, 500}, {20, 500}, {501, 501}};
    // Each round modifies the same single record. Writing 500 raises the counter from 11, writing
    // 20 leaves it at 500, and writing 501 raises it again, so the insert at the end gets 502.
    for (const auto& [written, counter] : cases) {
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        // GotoFirst puts the cursor ahead of the first record, so GetNextRecord is needed to reach
        // it. The record is then read again as the current one, and that buffer is the one changed
        // and passed to ModifyRecord.
        cursor.Navigation().GotoFirst();
        ASSERT_EQ(cursor.Navigation().GetNextRecord(record.data()), 0);
        ASSERT_EQ(cursor.Navigation().GetCurrentRecord(record.data(), true), 0);
        cursor.Fields().PutTableField(1, record.data(), false, &written);
        cursor.ModifyRecord(record.data(), true);
        EXPECT_EQ(cursor.GetAutoIncCounter(), counter) << written;
    }
    EXPECT_EQ(Session().LastAutoIncValue(), 11) << "only an insert reports its value";
    Insert(cursor, "next");
    EXPECT_EQ(Field(cursor, 1), 502);
}

TEST_F(IdentityTest, RecordHashIsTheDigestOfTheStoredFieldBytesWithoutBlobs) {
    TDataCursor& cursor = OpenCursor("Serials");
    const int32_t number = Insert(cursor, "Brie");
    const uint16_t length = cursor.Table()->GetRecordLength();
    // Takes a copy while the cursor is still open, because the current record's data belongs to
    // the cursor, which is closed next so that the file can be read from disk.
    const std::vector<uint8_t> stored(cursor.GetCurrentRecordData(), cursor.GetCurrentRecordData() + length);
    cursor.CloseCursor(false);

    std::string dataFile;
    for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
        // The table may have other files with the same stem, so the extension from the engine's
        // settings picks out the one with the records.
        if (entry.path().stem() == "Serials" &&
            entry.path().extension() == Database().Engine().Settings().TableDataExtension) {
            dataFile = entry.path().string();
        }
    }
    ASSERT_FALSE(dataFile.empty());
    const TBytes file = ReadFileBytes(dataFile);
    // The record file: its header, the field descriptors, then the record slots.
    const size_t slot = file.size() - static_cast<size_t>(length);
    ASSERT_EQ(number, 1);
    std::vector<uint8_t> raw(file.begin() + static_cast<std::ptrdiff_t>(slot), file.end());
    // Confirms that the right bytes were found before anything is hashed. The comparison starts at
    // the record ID; the header bytes ahead of it are left out.
    ASSERT_EQ(std::vector<uint8_t>(raw.begin() + kRecordIdOffset, raw.end()),
              std::vector<uint8_t>(stored.begin() + kRecordIdOffset, stored.end()))
        << "the last slot of the file is the record";

    // Independently: the fields' bytes from offset 25 with the BLOB field's
    // null byte and slot zeroed.
    TDataCursor& reader = OpenCursor("Serials");
    const TFieldDescriptorBlock& notes = reader.Fields().GetTableFieldDef(4);
    std::vector<uint8_t> bytes(raw.begin() + kRecordHeaderSize, raw.end());
    // Offset() counts from the start of the record, while bytes begins after the header, so the
    // header size is subtracted. The field's null byte comes first and its value follows, hence
    // PhysicalSize() + 1 bytes.
    std::fill_n(bytes.begin() + (notes.Offset() - kRecordHeaderSize), notes.PhysicalSize() + 1, 0);
    TMd5Context context;
    Md5Init(context);
    Md5Update(context, bytes.data(), bytes.size());
    TMd5Digest digest;
    Md5Final(digest, context);
    // Compares the hash kept in the stored record's header with the digest worked out here, so the
    // expected value does not come from the code under test.
    EXPECT_EQ(TDataCursor::GetRecordBufferHash(raw.data()), digest);

    // A record that differs only in its BLOB slot has the same digest.
    std::vector<uint8_t> other = reader.CreateRecordBuffer();
    std::copy(raw.begin(), raw.end(), other.begin());
    // Writes a different BLOB slot value and a set null byte, one byte apart as in the layout
    // above. ComputeRecordHash must ignore both.
    PutI32(other.data() + notes.Offset() + 1, -3);
    other[notes.Offset()] = 1;
    EXPECT_EQ(ComputeRecordHash(reader, other.data()), digest);
}

// A new record started as a copy of the current one: the name and the memo
// come along (the memo as a BLOB of its own), the autoinc fields do not.
TEST_F(IdentityTest, ACopyOfTheCurrentRecordTakesItsValuesButNotItsSerials) {
    TDataCursor& cursor = OpenCursor("Serials");
    std::vector<uint8_t> copy = cursor.CreateRecordBuffer();
    EXPECT_EQ(cursor.CopyCurrentRecordValues(copy.data()), kErrNoCurrentRecord) << "an empty table";

    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    cursor.InitNewRecord(record.data());
    cursor.Fields().PutTableField(3, record.data(), false, "Gouda");
    const std::string memo(3000, 'm');
    // The BLOB has to be opened on this buffer before it is written, and the write has to come
    // before InsertRecord, which stores the record together with its memo.
    cursor.Blobs().OpenBlob(4, record.data(), true, true, 2);
    cursor.Blobs().WriteBlob(4, record.data(), true, static_cast<uint32_t>(memo.size()), memo.data(), 0);
    cursor.InsertRecord(record.data(), {.Reposition = true});
    const int32_t first = Field(cursor, 1);

    // Unlike the check functions above, this call reports by return value: 0 for success, or an
    // error code such as the one for the empty table.
    ASSERT_EQ(cursor.CopyCurrentRecordValues(copy.data()), 0u);
    bool isNull = false;
    int32_t serial = 0;
    // The copied buffer has null autoinc fields, so the insert below treats them like those of any
    // new record and gives both the next value, first + 1.
    cursor.Fields().GetTableField(1, copy.data(), isNull, &serial);
    EXPECT_TRUE(isNull) << "the serial is left for the insert to give";
    cursor.InsertRecord(copy.data(), {.Reposition = true});
    EXPECT_EQ(Field(cursor, 1), first + 1);
    EXPECT_EQ(Field(cursor, 2), first + 1);

    // Both records hold the memo, each in a chain of its own: emptying the
    // copy's leaves the first one's whole.
    auto memoOf = [&](std::vector<uint8_t>& row) {
        // OpenBlob returns the size of the BLOB, which sets the length of the text to read. An
        // empty memo skips the read and gives an empty string.
        const int32_t size = cursor.Blobs().OpenBlob(4, row.data(), true, false, 1);
        std::string text(static_cast<size_t>(size), ' ');
        if (size > 0)
            cursor.Blobs().ReadBlob(4, row.data(), true, static_cast<uint32_t>(size), text.data(), 0);
        // Releases the BLOB opened on this row, so the same buffer can be used for another open
        // later.
        cursor.Blobs().FreeBlob(4, row.data(), true);
        return text;
    };
    // The insert moved the cursor to the copy, so this takes the stored copy rather than the
    // buffer that was handed to InsertRecord.
    std::vector<uint8_t> second(cursor.GetCurrentRecordData(), cursor.GetCurrentRecordData() + copy.size());
    char name[16] = {};
    cursor.Fields().GetTableField(3, second.data(), isNull, name);
    EXPECT_STREQ(name, "Gouda");
    EXPECT_EQ(memoOf(second), memo);
    // Fetches the record again before the edit, because memoOf has opened and freed the BLOB on
    // this buffer. The truncation then reaches the table through ModifyRecord.
    ASSERT_EQ(cursor.Navigation().GetCurrentRecord(second.data(), true), 0u);
    cursor.Blobs().OpenBlob(4, second.data(), true, true, 2);
    cursor.Blobs().TruncateBlob(4, second.data(), true, 0);
    cursor.ModifyRecord(second.data(), true);
    cursor.Navigation().GotoFirst();
    std::vector<uint8_t> original = cursor.CreateRecordBuffer();
    ASSERT_EQ(cursor.Navigation().GetNextRecord(original.data()), 0u);
    // Makes sure the cursor is back on the first record, by its serial, before its memo is
    // compared. Had the two records shared one chain, emptying the copy's memo would have emptied
    // this one too.
    EXPECT_EQ(Field(cursor, 1), first);
    EXPECT_EQ(memoOf(original), memo);
    // A null buffer is accepted while there is a current record, so a caller can ask whether a
    // copy is possible without making one.
    EXPECT_EQ(cursor.CopyCurrentRecordValues(nullptr), 0u);
}

}  // namespace
