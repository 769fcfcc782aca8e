/*
 * Drives the field classes through an in-memory dataset: a test writes a value as text, as a typed
 * value or as a Variant, then compares both the raw bytes in the record and the value read back.
 * The fixture opens a dataset with one record, already in edit, and pins the format settings the
 * texts depend on. The tests also fix the rounding of halves to the even neighbour, what clears a
 * field, which exception class a refused value raises, and when the text and validation events
 * run.
 */
#include "platform/data/field_classes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/locale/format_settings.h"
#include "vector_dataset.h"

namespace platform::test {
namespace {

// The expected texts in this file follow from these values, so a change here means changing the
// tables too.
TFormatSettings PinnedSettings() {
    TFormatSettings s;
    s.CurrencyString = "$";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 1;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 2;
    // Replaces the "/" of the short date pattern, which is why dates read and print as 2000-01-01.
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy/mm/dd";
    s.LongDateFormat = "dddd, d mmmm yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortTimeFormat = "hh:nn";
    // The milliseconds are part of the long time, so "00:00" reads back as "00:00:00.000".
    s.LongTimeFormat = "hh:nn:ss.zzz";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return s;
}

// Gives the bytes of a value as it lies in memory, in the machine's own byte order. T must be
// trivially copyable, and its width must equal the field's DataSize, since the vectors are
// compared whole: a date needs int32_t, a boolean int16_t.
template <typename T>
std::vector<uint8_t> Bytes(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Builds the stored form of a string field: size characters and one terminating zero, with unused
// places zeroed. For "ab" and size 5 that is 'a', 'b' and four zeros. The text must not be longer
// than size, as the copy does not check it.
std::vector<uint8_t> Text(std::string_view text, size_t size) {
    std::vector<uint8_t> bytes(size + 1, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// One record with a column of each field class, in edit.
class FieldConversionTest : public testing::Test {
protected:
    FieldConversionTest()
        : settings_(PinnedSettings()),
          data_({{"S", ftString, 5},
                 {"I", ftInteger},
                 {"SI", ftSmallint},
                 {"W", ftWord},
                 {"L", ftLargeint},
                 {"F", ftFloat},
                 {"C", ftCurrency},
                 {"BC", ftBCD, 4},
                 {"D", ftDate},
                 {"T", ftTime},
                 {"DT", ftDateTime},
                 {"BO", ftBoolean},
                 {"BY", ftBytes, 3}}) {
        // The empty row goes in before Open, and Edit must follow Open, because the setters need a
        // record in edit. Fields not yet set by a test are null.
        data_.AddRow({});
        data_.Open();
        data_.Edit();
    }

    TField& Field(const char* name) { return data_.FieldByName(name); }

    // Reads the raw record bytes, bypassing the text and number conversions. The field must hold a
    // value, since GetData is expected to return true.
    std::vector<uint8_t> Stored(TField& field) {
        std::vector<uint8_t> bytes(static_cast<size_t>(field.DataSize()));
        EXPECT_TRUE(field.GetData(bytes.data()));
        return bytes;
    }

    // Declared before data_, so it is constructed first and destroyed last; the dataset lives
    // entirely within its lifetime.
    TScopedFormatSettings settings_;
    TVectorDataSet data_;
};

TEST_F(FieldConversionTest, TextsStoreTheClassFormAndReadBack) {
    struct TCase {
        const char* field;
        const char* text;
        std::vector<uint8_t> stored;
        const char* readBack;
    };
    // A date is stored as its day number, a time as milliseconds since midnight, and a date with
    // time as a double of total milliseconds. So 2000-01-01 12:30 is 730120 * 86'400'000 +
    // 45'000'000. At midnight the text of such a field leaves out the time.
    const TCase cases[] = {
        {"D", "2000-01-01", Bytes<int32_t>(730120), "2000-01-01"},
        {"D", "0001-01-01", Bytes<int32_t>(1), "0001-01-01"},
        {"D", "1999-12-31", Bytes<int32_t>(730119), "1999-12-31"},
        {"T", "23:59:59.999", Bytes<int32_t>(86'399'999), "23:59:59.999"},
        {"T", "00:00", Bytes<int32_t>(0), "00:00:00.000"},
        {"T", "1:05 PM", Bytes<int32_t>(13 * 3'600'000 + 5 * 60'000), "13:05:00.000"},
        {"DT", "2000-01-01", Bytes<double>(63'082'368'000'000.0), "2000-01-01"},
        {"DT", "2000-01-01 12:30", Bytes<double>(63'082'368'000'000.0 + 45'000'000),
         "2000-01-01 12:30:00.000"},
        // A half ten-thousandth rounds to the even neighbour.
        {"BC", "0.00005",
         [] {
             // Units are ten-thousandths, so 0.00005 is half a unit and goes to the even 0.
             TBcd bcd = CurrencyToBcd(Currency::FromUnits(0), 4);
             return std::vector<uint8_t>(bcd.bytes.begin(), bcd.bytes.end());
         }(),
         "0"},
        {"BC", "0.00015",
         [] {
             // 0.00015 is 1.5 units, which goes to the even 2, so a plain cut would fail here.
             TBcd bcd = CurrencyToBcd(Currency::FromUnits(2), 4);
             return std::vector<uint8_t>(bcd.bytes.begin(), bcd.bytes.end());
         }(),
         "0.0002"},
        {"BC", "-12.34565",
         [] {
             // -123456.5 units go to -123456; rounding halves away from zero would give -123457.
             TBcd bcd = CurrencyToBcd(Currency::FromUnits(-123456), 4);
             return std::vector<uint8_t>(bcd.bytes.begin(), bcd.bytes.end());
         }(),
         "-12.3456"},
        {"BO", "f", Bytes<int16_t>(0), "False"},
        {"BO", "TRUE", Bytes<int16_t>(1), "True"},
        // A text longer than the field's size is cut to it.
        {"S", "abcdefgh", Text("abcde", 5), "abcde"},
        {"S", "ab", Text("ab", 5), "ab"},
        {"I", " -42 ", Bytes<int32_t>(-42), "-42"},
        {"SI", "-32768", Bytes<int16_t>(-32768), "-32768"},
        {"W", "65535", Bytes<uint16_t>(65535), "65535"},
        {"L", "9223372036854775807", Bytes<int64_t>(INT64_MAX), "9223372036854775807"},
        {"F", "1.5E3", Bytes<double>(1500.0), "1500"},
        {"F", "0.1", Bytes<double>(0.1), "0.1"},
        {"C", "12.5", Bytes<double>(12.5), "12.5"},
        {"BY", "xy", std::vector<uint8_t>{'x', 'y', 0}, "xy"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " := \"" << c.text << "\"");
        TField& field = Field(c.field);
        field.SetAsString(c.text);
        // Comparing the bytes as well as the text catches a wrong stored form that the field's own
        // reader would undo.
        EXPECT_EQ(Stored(field), c.stored);
        if (std::string(c.field) != "BY") {
            EXPECT_EQ(field.AsString(), c.readBack);
        }
    }
}

TEST_F(FieldConversionTest, TypedSettersStoreTheClassForm) {
    // Any nonzero integer means true, but the stored form is 1, not the 5 passed in.
    Field("BO").SetAsInteger(5);
    EXPECT_EQ(Stored(Field("BO")), Bytes<int16_t>(1));
    EXPECT_TRUE(Field("BO").AsBoolean());
    EXPECT_EQ(Field("BO").AsInteger(), 1);

    // Day 36526 is 693594 + 36526 = 730120 in the record, and the 0.75 is gone when read back.
    Field("D").SetAsDateTime(36526.75);  // the time of day is dropped
    EXPECT_EQ(Stored(Field("D")), Bytes<int32_t>(730120));
    EXPECT_DOUBLE_EQ(Field("D").AsDateTime(), 36526.0);

    Field("T").SetAsDateTime(36526.5);  // the date is dropped
    EXPECT_EQ(Stored(Field("T")), Bytes<int32_t>(43'200'000));
    EXPECT_DOUBLE_EQ(Field("T").AsDateTime(), 0.5);

    // The stored total is 693593 whole days plus 6 hours, because the fraction of a negative value
    // still counts forward in time.
    Field("DT").SetAsDateTime(-1.25);  // 1899-12-29 06:00
    EXPECT_EQ(Stored(Field("DT")), Bytes<double>(693593.0 * 86'400'000 + 6 * 3'600'000));
    EXPECT_DOUBLE_EQ(Field("DT").AsDateTime(), -1.25);

    // Halves go to the even integer, 2.5 to 2 and 3.5 to 4, and the 25000 currency units below are
    // 2.5 again.
    Field("I").SetAsFloat(2.5);
    EXPECT_EQ(Field("I").AsInteger(), 2);
    Field("I").SetAsFloat(3.5);
    EXPECT_EQ(Field("I").AsInteger(), 4);
    Field("I").SetAsCurrency(Currency::FromUnits(25000));
    EXPECT_EQ(Field("I").AsInteger(), 2);

    // 1234.565 fits into four decimals, so it arrives as exactly 12345650 units.
    Field("BC").SetAsFloat(1234.565);
    EXPECT_EQ(Field("BC").AsCurrency(), Currency::FromUnits(12345650));
    // DisplayText rounds to the two CurrencyDecimals with halves to even: 1234.565 shows .56 and
    // 1234.575 shows .58.
    Field("C").SetAsCurrency(Currency::FromUnits(-12345650));
    EXPECT_EQ(Field("C").DisplayText(), "-$1,234.56");
    Field("C").SetAsFloat(1234.575);
    EXPECT_EQ(Field("C").DisplayText(), "$1,234.58");
    // Text is the form for editing: it keeps the decimals DisplayText rounds away and has no
    // symbol or grouping.
    EXPECT_EQ(Field("C").Text(), "1234.575");

    // The field is three bytes wide, so the fourth byte is cut without an error.
    Field("BY").SetValue(Variant::FromBytes({1, 2, 3, 4}));
    EXPECT_EQ(Stored(Field("BY")), (std::vector<uint8_t>{1, 2, 3}));

    Field("S").SetValue(Variant(7));
    EXPECT_EQ(Field("S").AsInteger(), 7);
    // A string field stores true as "T", whereas a boolean field reads as "True".
    Field("S").SetAsBoolean(true);
    EXPECT_EQ(Field("S").AsString(), "T");
}

TEST_F(FieldConversionTest, NullsAndEmptyTexts) {
    // The time sample "1" is an hour on its own, which is accepted. The string field is handled
    // apart, after the loop.
    const std::pair<const char*, const char*> samples[] = {
        {"I", "1"}, {"F", "1"},           {"BC", "1"}, {"D", "2000-01-01"},
        {"T", "1"}, {"DT", "2000-01-01"}, {"BO", "T"}};
    for (const auto& [name, sample] : samples) {
        SCOPED_TRACE(name);
        TField& field = Field(name);
        EXPECT_TRUE(field.IsNull());
        EXPECT_TRUE(field.Value().IsNull());
        EXPECT_EQ(field.AsString(), "");
        field.SetAsString(sample);
        EXPECT_FALSE(field.IsNull());
        field.SetAsString("  ");  // an empty text clears the value
        EXPECT_TRUE(field.IsNull());
    }
    Field("S").SetAsString("x");
    Field("S").SetValue(Variant::Null());
    EXPECT_TRUE(Field("S").IsNull());
}

TEST(StringFieldTest, TextsOfEveryWidthReadBackWholeAndCutAtTheirSize) {
    // Widths on both sides of the buffer a read copies through on the stack, up to the widest.
    const int sizes[] = {1, 254, 255, 256, 257, 8192};
    for (const int size : sizes) {
        SCOPED_TRACE(size);
        TVectorDataSet data({{"S", ftString, size}});
        data.AddRow({});
        data.Open();
        data.Edit();
        TField& field = data.FieldByName("S");
        std::string full(static_cast<size_t>(size), 'a');
        // The repeating alphabet makes a shifted or skipped stretch visible, which a run of one
        // letter would hide.
        for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('a' + i % 26);
        // The eight extra characters must be cut at each size, leaving exactly full.
        field.SetAsString(full + "overflow");
        EXPECT_EQ(field.AsString(), full);
        field.SetAsString("b");
        EXPECT_EQ(field.AsString(), "b");  // nothing of the longer text before it is left behind
        field.SetAsString("");
        EXPECT_EQ(field.AsString(), "");
    }
}

TEST_F(FieldConversionTest, BadValuesRaiseTheErrorClassTheApplicationCatches) {
    struct TCase {
        const char* field;
        Variant value;
    };
    // Text that is no value of the class: a conversion error.
    const TCase conversions[] = {
        {"I", "abc"},
        {"I", "12x"},
        {"I", "1.5"},
        {"L", "99999999999999999999"},
        {"F", "1,5"},
        {"F", "e3"},
        {"BC", "1.2.3"},
        {"D", "2001-02-29"},
        {"D", "date"},
        {"T", "24:00"},
        {"DT", "2000-01-01 x"},
        {"BO", "maybe"},
        {"I", Variant::ArrayOf({1})},
    };
    for (const TCase& c : conversions) {
        // AsString on an array Variant raises an error itself, so the trace leaves the text out
        // for that case.
        SCOPED_TRACE(testing::Message() << c.field << " := " << VarTypeName(c.value.VarType()) << " "
                                        << (c.value.IsArray() ? "" : c.value.AsString()));
        EXPECT_THROW(Field(c.field).SetValue(c.value), EConvertError);
        // The string cases go in a second time through SetAsString, as both routes must raise the
        // same class. The array has no text to pass.
        if (c.value.VarType() == varString) {
            EXPECT_THROW(Field(c.field).SetAsString(c.value.AsString()), EConvertError);
        }
    }
    // "AsInteger" of a text that is no number.
    Field("S").SetAsString("abc");
    // A string field accepts any text, so the error comes on reading it as a number.
    EXPECT_THROW(Field("S").AsInteger(), EConvertError);
    EXPECT_THROW(Field("S").AsFloat(), EConvertError);

    // A value outside the field's range: a database error naming the field.
    try {
        // The largest smallint is 32767. Without an exception, FAIL reports the missing error; the
        // message must carry both the field's name and the refused value.
        Field("SI").SetAsInteger(40000);
        FAIL() << "stored 40000 in a smallint";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Value of field 'SI' out of range (40000)");
    }
    EXPECT_THROW(Field("W").SetAsInteger(-1), EDatabaseError);
    // This text is a valid number that only exceeds 32 bits, so it is a range error. The
    // twenty-digit text for "L" above does not even fit 64 bits and is a conversion error.
    EXPECT_THROW(Field("I").SetAsString("3000000000"), EDatabaseError);
    // The cast is unchecked and relies on an ftInteger column being served by a TIntegerField.
    auto& limited = static_cast<TIntegerField&>(Field("I"));
    limited.SetMinValue(1);
    limited.SetMaxValue(10);
    // Both limits are inclusive: 11 is refused and the maximum 10 is stored.
    EXPECT_THROW(limited.SetAsInteger(11), EDatabaseError);
    limited.SetAsInteger(10);
    // A kind the class does not offer.
    EXPECT_THROW(Field("D").AsInteger(), EDatabaseError);
}

TEST_F(FieldConversionTest, TextEventsAndValidation) {
    TField& field = Field("I");
    // DisplayText arrives here with display true and Text with display false. The handler builds
    // on AsString, which returns the value without coming through this event.
    field.OnGetText = [](TField& f, std::string& text, bool display) {
        text = (display ? "#" : "") + f.AsString();
    };
    // SetText hands over the raw text, and the handler drops its first character, so "x12" stores
    // 12. The text needs at least one character, or substr throws.
    field.OnSetText = [](TField& f, std::string_view text) { f.SetAsString(text.substr(1)); };
    field.SetText("x12");
    EXPECT_EQ(field.DisplayText(), "#12");
    EXPECT_EQ(field.Text(), "12");

    int seen = 0;
    // While the handler runs, AsInteger gives the value being set. Throwing refuses it: after -3
    // the field still reads 12, whereas 4 passes and is stored.
    field.OnValidate = [&seen](TField& f) {
        seen = f.AsInteger();  // the new value, before it is stored
        if (seen < 0) throw EDatabaseError("negative");
    };
    EXPECT_THROW(field.SetAsInteger(-3), EDatabaseError);
    EXPECT_EQ(seen, -3);
    EXPECT_EQ(field.AsInteger(), 12);
    field.SetAsInteger(4);
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(field.AsInteger(), 4);
}

}  // namespace
}  // namespace platform::test
