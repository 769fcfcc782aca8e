// Query parameters: the value rules (type from the variant, null, shared names), the engine records
// byte for byte for every type, the refusals, parameters bound into statements that run on a
// database on disk, and table and query components given and taken as values.
#include "engine/components/query/korvel_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/query/korvel_query.h"
#include "engine/components/table/korvel_table.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/stream.h"
#include "platform/data/string_list.h"
#include "tests/components/dataset/dataset_fixture.h"
#include "tests/platform/data/vector_dataset.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace korvel::components {
namespace {

using namespace platform;

// Writes bytes as two-digit hex with a blank between them, so {1, 2} gives "01 02" and no bytes
// give an empty text. The buffer of 4 holds exactly a blank, two digits and the end mark.
std::string Hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += buffer;
    }
    return text;
}

// Gives zero bytes in the same form as Hex, so that long expected values can be put together from
// pieces.
std::string Zeros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i == 0 ? "00" : " 00";
    return text;
}

// Catches the platform's base exception, so refusals of different classes are covered. An empty
// result means that nothing was thrown, which a test can compare with just like a message.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& error) {
        return error.Message();
    }
    return {};
}

// One parameter and the record entry it must give. For a BLOB the value column is the length and the
// block's bytes ("len 3: 61 62 63"), as the address differs from run to run.
struct TRecordCase {
    const char* label;
    // Gives the parameter its type and value; it runs after the parameter has been named.
    std::function<void(TKORVELParam&)> set;
    uint8_t type;
    uint8_t subtype;
    // The bytes of the value alone. The entry in the record is one byte longer, as the presence
    // byte stands before it.
    uint16_t size;
    uint8_t scale;
    // The byte in front of the value: 1 for a value, 0 for NULL. A NULL still takes up its full
    // size, filled with zeros.
    uint8_t present;
    std::string value;
};

// A BLOB entry has 12 bytes: four for the length and, from offset 4, eight for the address of the
// block. The block is read only when the length is above zero, so a NULL memo gives "len 0:"
// without touching the address. The engine parameters must still exist when this is called.
std::string BlobText(const uint8_t* value) {
    const uint32_t length = GetU32(value);
    const auto* block = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(GetU64(value + 4)));
    return "len " + std::to_string(length) + ":" + (length > 0 ? " " + Hex(block, length) : "");
}

// Puts one parameter of each kind into a single list, builds the engine's record from it, and then
// walks through the record entry by entry.
TEST(KORVELParamsTest, EngineRecordsOfEveryType) {
    // The amount 12.3456 as 34 bytes: 2 in front, 13 zeros, the three bytes with the digits 12 34
    // 56, and 16 zeros.
    const std::string bcd = "20 04 " + Zeros(13) + " 12 34 56 " + Zeros(16);
    const TDateTime newYear = 36526.0;  // 2000-01-01, day 730120
    const std::string longText(600, 'a');
    // 512 characters and the end mark, which makes the 513 bytes in the size column of that case.
    const std::string text512 = Hex(std::vector<uint8_t>(512, 'b').data(), 512) + " 00";
    // Numbers are stored with the lowest byte first: 730120 is 0B2408 in hex and appears as 08 24
    // 0B 00. A time is held in milliseconds, so 06:30:00.250 is 23,400,250. A currency of 22500
    // units is 2.25 and travels as a double, while a BCD keeps its digits and its scale of 4.
    const std::vector<TRecordCase> cases = {
        {"smallint", [](auto& p) { p.SetAsSmallInt(-2); }, 5, 0, 2, 0, 1, "FE FF"},
        {"word", [](auto& p) { p.SetAsWord(65535); }, 12, 0, 2, 0, 1, "FF FF"},
        {"integer", [](auto& p) { p.SetAsInteger(730120); }, 6, 0, 4, 0, 1, "08 24 0B 00"},
        {"autoinc",
         [](auto& p) {
             // The type has to be set before the value. While it is unknown, SetValue would take
             // it from the variant and make this a plain integer; set afterwards, it would clear
             // the value again.
             p.SetDataType(ftAutoInc);
             p.SetValue(Variant(int32_t{7}));
         },
         6, 29, 4, 0, 1, "07 00 00 00"},
        {"boolean", [](auto& p) { p.SetAsBoolean(true); }, 4, 0, 2, 0, 1, "01 00"},
        {"float", [](auto& p) { p.SetAsFloat(1.5); }, 7, 0, 8, 0, 1, "00 00 00 00 00 00 F8 3F"},
        {"currency", [](auto& p) { p.SetAsCurrency(Currency::FromUnits(22500)); }, 7, 21, 8, 0, 1,
         "00 00 00 00 00 00 02 40"},
        {"bcd", [](auto& p) { p.SetAsBCD(Currency::FromUnits(123456)); }, 8, 0, 34, 4, 1, bcd},
        {"date", [=](auto& p) { p.SetAsDate(newYear); }, 2, 0, 4, 0, 1, "08 24 0B 00"},
        {"time", [](auto& p) { p.SetAsTime(23400250.0 / 86400000.0); }, 10, 0, 4, 0, 1, "3A 0F 65 01"},
        {"datetime", [=](auto& p) { p.SetAsDateTime(newYear + 0.5); }, 11, 0, 8, 0, 1,
         "00 00 07 5B C2 AF CC 42"},
        {"largeint", [](auto& p) { p.SetAsLargeInt(-2); }, 18, 0, 8, 0, 1, "FE FF FF FF FF FF FF FF"},
        {"bytes",
         [](auto& p) {
             // A byte array gives the parameter no type of its own, so it must be stated here.
             p.SetDataType(ftBytes);
             p.SetValue(Variant::FromBytes({1, 2, 3}));
         },
         9, 0, 3, 0, 1, "01 02 03"},
        {"varbytes that are no array take no bytes",
         [](auto& p) {
             // A text is no byte array, so the entry is present but has size 0 and consists of its
             // presence byte alone.
             p.SetDataType(ftVarBytes);
             p.SetValue(Variant("xyz"));
         },
         15, 0, 0, 0, 1, ""},
        {"string", [](auto& p) { p.SetValue(Variant("ab")); }, 1, 0, 3, 0, 1, "61 62 00"},
        {"string loses trailing blanks",
         [](auto& p) {
             // The size counts the text as given, 4 characters and the end mark. The two trailing
             // blanks are overwritten with zeros, but the entry does not get shorter.
             p.SetDataType(ftString);
             p.SetValue(Variant("ab  "));
         },
         1, 0, 5, 0, 1, "61 62 00 00 00"},
        {"blank string is NULL",
         [](auto& p) {
             // Once its trailing blanks are gone nothing is left, and an ordinary string without
             // characters goes to the engine as NULL. The size is still 3 + 1.
             p.SetDataType(ftString);
             p.SetValue(Variant("   "));
         },
         1, 0, 4, 0, 0, "00 00 00 00"},
        {"empty string is NULL",
         [](auto& p) {
             p.SetDataType(ftString);
             p.SetValue(Variant(""));
         },
         1, 0, 1, 0, 0, "00"},
        {"blank fixed chars keep their blanks",
         [](auto& p) {
             // Fixed characters follow the opposite rule: blanks are part of the value, so a blank
             // or even an empty text is present and not NULL.
             p.SetDataType(ftFixedChar);
             p.SetValue(Variant("   "));
         },
         1, 31, 4, 0, 1, "20 20 20 00"},
        {"empty fixed chars are present",
         [](auto& p) {
             p.SetDataType(ftFixedChar);
             p.SetValue(Variant(""));
         },
         1, 31, 1, 0, 1, "00"},
        {"wide string",
         [](auto& p) {
             p.SetDataType(ftWideString);
             p.SetValue(Variant("x"));
         },
         1, 32, 2, 0, 1, "78 00"},
        {"guid",
         [](auto& p) {
             // The text is passed on as it stands; "{A}" goes through without being checked for
             // the form of a GUID.
             p.SetDataType(ftGuid);
             p.SetValue(Variant("{A}"));
         },
         1, 50, 4, 0, 1, "7B 41 7D 00"},
        {"string over 512 characters goes as a memo",
         [&](auto& p) {
             // Above 512 characters the entry changes its kind: the descriptor says type 3 with
             // subtype 22, and the record holds a length and an address instead of the text.
             p.SetDataType(ftString);
             p.SetValue(Variant(longText));
         },
         3, 22, 12, 0, 1, "len 600: " + Hex(reinterpret_cast<const uint8_t*>(longText.data()), 600)},
        {"string of 512 characters stays a string",
         [](auto& p) {
             // Exactly at the limit the text still lies in the record itself.
             p.SetDataType(ftString);
             p.SetValue(Variant(std::string(512, 'b')));
         },
         1, 0, 513, 0, 1, text512},
        {"memo", [](auto& p) { p.SetAsMemo("hi"); }, 3, 22, 12, 0, 1, "len 2: 68 69"},
        {"blob keeps zero bytes", [](auto& p) { p.SetAsBlob(std::string("\0\1", 2)); }, 3, 0, 12, 0, 1,
         "len 2: 00 01"},
        {"graphic",
         [](auto& p) {
             p.SetDataType(ftGraphic);
             p.SetValue(Variant("G"));
         },
         3, 26, 12, 0, 1, "len 1: 47"},
        {"null integer", [](auto& p) { p.SetDataType(ftInteger); }, 6, 0, 4, 0, 0, "00 00 00 00"},
        {"null memo", [](auto& p) { p.SetDataType(ftMemo); }, 3, 22, 12, 0, 0, "len 0:"},
    };

    // All in one list, so that the offsets of the record are checked too.
    TKORVELParams params;
    for (size_t i = 0; i < cases.size(); ++i) {
        TKORVELParam& param = params.Add();
        // The names must differ, since parameters of one name share one value and the cases would
        // overwrite each other.
        param.SetName("P" + std::to_string(i + 1));
        cases[i].set(param);
    }
    // Kept in a local for the rest of the test, as the checks below read its record and the BLOB
    // addresses in it.
    const TEngineParams engine = params.BuildEngineParams();
    ASSERT_EQ(engine.Count(), cases.size());
    // Follows the place where the next entry should start. The first three cases take 3, 3 and 5
    // bytes, so the entries begin at 0, 3 and 6 and the fourth at 11.
    size_t offset = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TRecordCase& c = cases[i];
        SCOPED_TRACE(c.label);
        const TFieldDescriptorBlock& d = engine.descriptors[i];
        // Parameter numbers start at 1, not at 0.
        EXPECT_EQ(d.Number(), static_cast<int16_t>(i + 1));
        EXPECT_EQ(d.Name(), "P" + std::to_string(i + 1));
        EXPECT_EQ(d.Type(), c.type);
        EXPECT_EQ(d.Subtype(), c.subtype);
        EXPECT_EQ(d.PhysicalSize(), c.size);
        EXPECT_EQ(d.Scale(), c.scale);
        EXPECT_EQ(d.Offset(), offset);
        const uint8_t* at = engine.record.data() + offset;
        EXPECT_EQ(at[0], c.present);
        // Type 3 is compared through its address by BlobText; the other types are compared byte
        // for byte as they lie in the record.
        EXPECT_EQ(c.type == 3 ? BlobText(at + 1) : Hex(at + 1, c.size), c.value);
        offset += c.size + 1u;
    }
    // The entries fill the record completely, with no gaps between them and nothing after the
    // last.
    EXPECT_EQ(engine.record.size(), offset);
}

TEST(KORVELParamsTest, ValueTakesItsTypeFromTheVariantWhileTheTypeIsUnknown) {
    struct TCase {
        Variant value;
        TFieldType type;
        bool bound;
        bool null;
    };
    // A few kinds do not map to their own name: a currency becomes BCD, and an unsigned 32-bit
    // integer becomes Integer. Null counts as bound though it brings no type, while an empty
    // variant leaves the parameter unbound. A byte array is a value without a known type.
    const std::vector<TCase> cases = {
        {Variant(uint8_t{1}), ftSmallint, true, false},
        {Variant(int16_t{1}), ftSmallint, true, false},
        {Variant(uint16_t{1}), ftWord, true, false},
        {Variant(int32_t{1}), ftInteger, true, false},
        {Variant(uint32_t{1}), ftInteger, true, false},
        {Variant(int64_t{1}), ftLargeint, true, false},
        {Variant(1.0f), ftFloat, true, false},
        {Variant(1.0), ftFloat, true, false},
        {Variant(Currency()), ftBCD, true, false},
        {Variant::FromDateTime(1.0), ftDateTime, true, false},
        {Variant("x"), ftString, true, false},
        {Variant(true), ftBoolean, true, false},
        {Variant::Null(), ftUnknown, true, true},
        {Variant(), ftUnknown, false, true},
        {Variant::FromBytes({1}), ftUnknown, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(VarTypeName(c.value.VarType()));
        // A new list for each case, because a type taken from one value would stay for the next.
        TKORVELParams params;
        TKORVELParam& param = params.Add();
        param.SetValue(c.value);
        EXPECT_EQ(param.DataType(), c.type);
        EXPECT_EQ(param.Bound(), c.bound);
        EXPECT_EQ(param.IsNull(), c.null);
    }

    // A known type stays; setting the type again clears the value.
    TKORVELParams params;
    TKORVELParam& param = params.Add();
    param.SetAsSmallInt(3);
    // The parameter remains a Smallint although a text is put in; the text is converted when it is
    // read as a number.
    param.SetValue(Variant("12"));
    EXPECT_EQ(param.DataType(), ftSmallint);
    EXPECT_EQ(param.AsInteger(), 12);
    // Setting a type drops the old value, so the parameter is NULL again and reads as 0 or as an
    // empty text.
    param.SetDataType(ftInteger);
    EXPECT_TRUE(param.IsNull());
    EXPECT_TRUE(param.Value().IsEmpty());
    EXPECT_EQ(param.AsInteger(), 0);
    EXPECT_EQ(param.AsString(), "");
    param.SetAsBoolean(false);
    EXPECT_EQ(param.AsString(), "False");
}

TEST(KORVELParamsTest, ParametersOfOneNameShareOneValue) {
    TKORVELParams params;
    TKORVELParam& first = params.Add();
    first.SetName("TripID");
    TKORVELParam& other = params.Add();
    other.SetName("Other");
    TKORVELParam& second = params.Add();
    // Matches "TripID" without regard to case, which ties the two parameters together. "Other"
    // lies between them to show that their positions need not be adjacent.
    second.SetName("tripid");

    second.SetAsInteger(42);
    EXPECT_EQ(first.DataType(), ftInteger);
    EXPECT_EQ(first.AsInteger(), 42);
    EXPECT_TRUE(first.Bound());
    // Access by index gives the parameter that holds the shared value, here the one at position 0.
    EXPECT_EQ(&params.Items(2), &first);
    EXPECT_TRUE(other.IsNull());
    // NULL is shared in the same way as a value, whichever of the two it is set through.
    first.MakeNull();
    EXPECT_TRUE(second.IsNull());
    first.SetAsInteger(7);
    other.SetAsInteger(1);

    // The engine gets the value at both places.
    const TEngineParams engine = params.BuildEngineParams();
    ASSERT_EQ(engine.Count(), 3);
    // One presence byte and the four bytes of the 7. The value is stored twice, once for each
    // marker in the statement.
    EXPECT_EQ(Hex(engine.record.data() + engine.descriptors[0].Offset(), 5), "01 07 00 00 00");
    EXPECT_EQ(Hex(engine.record.data() + engine.descriptors[2].Offset(), 5), "01 07 00 00 00");
    // Sharing concerns the value; the descriptor keeps the spelling of its own parameter.
    EXPECT_EQ(engine.descriptors[2].Name(), "tripid");

    // A renamed parameter stops sharing.
    second.SetName("Own");
    EXPECT_TRUE(second.IsNull());
    EXPECT_EQ(first.AsInteger(), 7);
}

TEST(KORVELParamsTest, RefusalsLeaveNothingBuilt) {
    const auto one = [](const std::function<void(TKORVELParam&)>& set) {
        // The name given to the list is put in front of some of its messages. The refusals about
        // field types and values come without it.
        TKORVELParams params("Query1");
        TKORVELParam& param = params.Add();
        param.SetName("X");
        set(param);
        // Only the build is wrapped here. The setup runs outside, so an exception from a setter
        // would fail the test and not pass for the expected refusal.
        return ErrorOf([&] { params.BuildEngineParams(); });
    };
    EXPECT_EQ(one([](auto&) {}), "Query1: No parameter type for parameter 'X'");
    EXPECT_EQ(one([](auto& p) { p.SetDataType(ftVariant); }), "Query1: No parameter type for parameter 'X'");
    EXPECT_EQ(one([](auto& p) { p.SetDataType(ftCursor); }), "Field 'X' is of an unsupported type");
    EXPECT_EQ(one([](auto& p) { p.SetDataType(ftADT); }), "Field 'X' is of an unsupported type");
    // SetValue takes the text without complaint; the conversion to an integer fails when the
    // record is built.
    EXPECT_EQ(one([](auto& p) {
                  p.SetDataType(ftInteger);
                  p.SetValue(Variant("twelve"));
              }),
              "'twelve' is not a valid integer value");
    // 40000 fits the 32-bit variant it comes in but not a Smallint, which ends at 32767. It is
    // refused rather than cut down to 16 bits.
    EXPECT_EQ(one([](auto& p) {
                  p.SetDataType(ftSmallint);
                  p.SetValue(Variant(int32_t{40000}));
              }),
              "Value 40000 of parameter 'X' is out of the range of type Smallint");
    // Asking for the size needs a known type, and this parameter has been given nothing but a
    // name.
    EXPECT_EQ(ErrorOf([] {
                  TKORVELParams params;
                  params.Add().SetName("X");
                  params.Items(0).EngineSize();
              }),
              "Field 'X' is of an unknown type");
    EXPECT_EQ(ErrorOf([] {
                  TKORVELParams params("Query1");
                  params.ByName("Missing");
              }),
              "Query1: Parameter 'Missing' not found");
}

TEST(KORVELParamsTest, MoreThan1024ParametersOrAFullRecordAreRefused) {
    TKORVELParams params;
    // Integers take 5 bytes each, 5120 for 1024 of them. That is far below the limit for the
    // record, so the number of parameters is what decides here.
    for (int i = 0; i < 1024; ++i) params.Add().SetAsInteger(i);
    EXPECT_EQ(params.BuildEngineParams().Count(), 1024);
    params.Add().SetAsInteger(1024);
    EXPECT_EQ(ErrorOf([&] { params.BuildEngineParams(); }),
              "Too many parameters (1025); a statement takes at most 1024");

    // The record's offsets are 16-bit: 65,535 bytes fit, one more does not.
    TKORVELParams large;
    TKORVELParam& bytes = large.Add();
    bytes.SetDataType(ftBytes);
    // 65534 bytes and the presence byte give exactly 65535.
    bytes.SetValue(Variant::FromBytes(std::vector<uint8_t>(65534, 7)));
    EXPECT_EQ(large.BuildEngineParams().record.size(), 65535u);
    // A boolean adds one presence byte and two bytes of value, hence the 65538 in the message.
    large.Add().SetAsBoolean(true);
    EXPECT_EQ(ErrorOf([&] { large.BuildEngineParams(); }),
              "Parameter values too large (65538 bytes); at most 65535 bytes");
}

TEST(KORVELParamsTest, CopyValuesByNameAndSameAs) {
    TKORVELParams source;
    source.Add().SetName("A");
    source.Add().SetName("B");
    source.Items(0).SetAsInteger(5);
    source.Items(1).SetAsMemo("text");
    // Setting a value marks the parameter as bound, so the mark has to be taken away afterwards.
    source.Items(1).SetBound(false);

    TKORVELParams target;
    target.Add().SetName("B");
    target.Add().SetName("C");
    target.Items(1).SetAsFloat(2.5);
    // B is found in both lists and takes over type, value and the missing bound mark. C has no
    // counterpart in the source and keeps its 2.5.
    target.CopyValuesByName(source);
    EXPECT_EQ(target.Items(0).DataType(), ftMemo);
    EXPECT_EQ(target.Items(0).AsString(), "text");
    EXPECT_FALSE(target.Items(0).Bound());
    EXPECT_EQ(target.Items(1).AsFloat(), 2.5);

    TKORVELParams copy;
    // From here one thing at a time is changed and put back, so that each comparison fails for a
    // single reason: first the bound mark, then the value, and at the end the name.
    copy.Assign(source);
    EXPECT_TRUE(copy.SameAs(source));
    copy.Items(1).SetBound(true);
    EXPECT_FALSE(copy.SameAs(source));
    copy.Items(1).SetBound(false);
    copy.Items(0).SetAsInteger(6);
    EXPECT_FALSE(copy.SameAs(source));
    copy.Items(0).SetAsInteger(5);
    // SameAs tells "a" from "A", although a lookup by name would take them as equal.
    static_cast<TKORVELParam&>(copy.Item(0)).SetName("a");
    EXPECT_FALSE(copy.SameAs(source));
}

TEST(KORVELParamsTest, TheStoredFormKeepsEveryTypeNullsAndBoundMarks) {
    // One parameter of each kind the stored form treats apart, written and read back.
    TKORVELParams params;
    // Longer than the 512 characters a string may have in the engine's record; the stored form
    // must still give it back as it was.
    const std::string longText(700, 'x');
    // The length is given explicitly, since the text contains zero bytes that would otherwise end
    // it early.
    const std::string bytes("a\0b\0", 4);
    params.Add().SetName("Int");
    params.Add().SetName("Money");
    params.Add().SetName("Day");
    params.Add().SetName("Long");
    params.Add().SetName("Memo");
    params.Add().SetName("Raw");
    params.Add().SetName("Gone");
    params.Add().SetName("Int");  // shares the first one's value
    params.Add().SetName("Open");
    params.Add().SetName("Bytes");
    params.Items(0).SetAsInteger(-7);
    params.Items(1).SetAsBCD(Currency::FromDouble(12.3456));
    params.Items(2).SetAsDate(36526.0);
    params.Items(3).SetValue(Variant(longText));
    params.Items(4).SetAsMemo("two\r\nlines");
    params.Items(5).SetAsBlob(bytes);
    // Has a type and a bound mark but no value, so the three must be stored independently of each
    // other.
    params.Items(6).SetDataType(ftFloat);
    params.Items(6).SetBound(true);
    params.Items(9).SetDataType(ftVarBytes);
    params.Items(9).SetValue(Variant::FromBytes({0, 7, 255}));
    TMemoryStream stream;
    params.WriteData(stream);

    TKORVELParams read;
    // A parameter already in the list must go when the stored ones are read; the count of 10 below
    // would show it.
    read.Add().SetName("Stale");
    // Writing has left the position at the end, so the stream is wound back before it is read.
    stream.SetPosition(0);
    read.ReadData(stream);
    EXPECT_TRUE(read.SameAs(params));
    ASSERT_EQ(read.Count(), 10);
    EXPECT_EQ(read.Items(0).AsInteger(), -7);
    EXPECT_EQ(read.Items(1).DataType(), ftBCD);
    EXPECT_EQ(read.Items(1).AsCurrency(), Currency::FromDouble(12.3456));
    EXPECT_EQ(read.Items(2).AsDateTime(), 36526.0);
    EXPECT_EQ(read.Items(3).AsString(), longText);
    EXPECT_EQ(read.Items(4).DataType(), ftMemo);
    EXPECT_EQ(read.Items(5).AsString(), bytes);
    EXPECT_TRUE(read.Items(6).IsNull());
    EXPECT_EQ(read.Items(6).DataType(), ftFloat);
    EXPECT_TRUE(read.Items(6).Bound());
    // The second "Int" was never set itself. It gives -7 because the sharing of equal names is in
    // place again after reading.
    EXPECT_EQ(read.Items(7).AsInteger(), -7);
    // "Open" was given a name and nothing more, and it must not come back with a type or as bound.
    EXPECT_EQ(read.Items(8).DataType(), ftUnknown);
    EXPECT_FALSE(read.Items(8).Bound());
    EXPECT_EQ(read.Items(9).DataType(), ftVarBytes);
    EXPECT_EQ(read.Items(9).Value().AsBytes(), (std::vector<uint8_t>{0, 7, 255}));

    // A stream cut anywhere is refused and leaves the list as it was.
    const std::string whole(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(const_cast<char*>(whole.data()), whole.size());
    // The cuts go from the first bytes of the stream to one byte before its end, so that even a
    // single missing byte at the very end is noticed.
    for (size_t cut : {size_t{2}, size_t{9}, size_t{20}, whole.size() - 1}) {
        TMemoryStream shortStream;
        shortStream.WriteBuffer(whole.data(), cut);
        shortStream.SetPosition(0);
        EXPECT_EQ(ErrorOf([&] { read.ReadData(shortStream); }), "Invalid parameter data") << "cut " << cut;
        // The list still holds what the complete stream gave it, so nothing of the short stream
        // may have been taken over before the error.
        EXPECT_TRUE(read.SameAs(params)) << "cut " << cut;
    }
}

TEST(KORVELParamsTest, TheOlderStoredFormGivesMemosBackAsBlobs) {
    // Written byte for byte: a bound memo and an unbound, null integer.
    const uint8_t older[] = {2, 0, 0, 0,                                    // two parameters
                             4, 0, 0, 0, 'N', 'o',       't', 'e', ftMemo,  // name, type
                             5, 0, 0, 0, 'h', 'e',       'l', 'l', 'o',     // the BLOB's bytes
                             0, 1,                                          // not null, bound
                             1, 0, 0, 0, 'N', ftInteger,                    // name, type
                             4, 0, 0, 0, 7,   0,         0,   0,            // value
                             1, 0};                                         // null, not bound
    TMemoryStream stream;
    stream.WriteBuffer(older, sizeof older);
    stream.SetPosition(0);
    TKORVELParams params;
    // The false selects the older form. In it each name and each value is preceded by a four-byte
    // length, and the two flags for null and bound follow the value.
    params.ReadData(stream, false);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Items(0).Name(), "Note");
    // The type byte written above says memo, but the parameter comes out as a BLOB.
    EXPECT_EQ(params.Items(0).DataType(), ftBlob);
    EXPECT_EQ(params.Items(0).AsString(), "hello");
    EXPECT_TRUE(params.Items(0).Bound());
    EXPECT_EQ(params.Items(1).DataType(), ftInteger);
    // The stored bytes contain a 7, but the null flag after them counts, and the value is dropped.
    EXPECT_TRUE(params.Items(1).IsNull());
    EXPECT_FALSE(params.Items(1).Bound());
}

TEST(KORVELParamsTest, StreamsStringListsAndFields) {
    TKORVELParams params;
    TKORVELParam& param = params.Add();
    TMemoryStream stream;
    stream.WriteBuffer("ab\0cd", 5);
    // The position stands at the end after writing, yet all five bytes arrive: the stream is read
    // from its start. The type passed in becomes the parameter's type.
    param.ReadFromStream(stream, ftGraphic);
    EXPECT_EQ(param.DataType(), ftGraphic);
    EXPECT_EQ(param.AsString(), std::string("ab\0cd", 5));

    param.SetAsMemo("xyz");
    // The stream held five bytes before. Afterwards it holds just the three new ones, so its old
    // content is replaced and not added to.
    param.WriteToStream(stream);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "xyz");

    TStringList lines;
    lines.Add("one");
    lines.Add("two");
    // The lines are joined into one memo, with a line break after the last one as well.
    param.AssignStrings(lines);
    EXPECT_EQ(param.DataType(), ftMemo);
    EXPECT_EQ(param.AsString(), "one\r\ntwo\r\n");

    test::TVectorDataSet data({{"Store", ftString, 10}, {"Qty", ftInteger}, {"Code", ftFixedChar, 4}});
    data.AddRow({Variant("North"), Variant(int32_t{4}), Variant("AB")});
    data.Open();
    // The fields are written below, so the dataset has to be in edit mode first.
    data.Edit();
    param.SetValue(Variant("South"));
    param.AssignTo(data.FieldByName("Store"));
    param.MakeNull();
    // A NULL parameter clears the field, which held 4.
    param.AssignTo(data.FieldByName("Qty"));
    EXPECT_EQ(data.FieldByName("Store").AsString(), "South");
    EXPECT_TRUE(data.FieldByName("Qty").IsNull());

    // A field's type and value, and its name; a fixed-length text field gives fixed characters.
    param.TakeField(data.FieldByName("Store"));
    // The name is taken along with the value, so the parameter now answers to "Store".
    EXPECT_EQ(param.Name(), "Store");
    EXPECT_EQ(param.DataType(), ftString);
    EXPECT_EQ(param.AsString(), "South");
    EXPECT_TRUE(param.Bound());
    // The field is NULL at this point, but its type is still passed on.
    param.TakeField(data.FieldByName("Qty"));
    EXPECT_EQ(param.DataType(), ftInteger);
    EXPECT_TRUE(param.IsNull());
    param.TakeField(data.FieldByName("Code"));
    EXPECT_EQ(param.DataType(), ftFixedChar);
    // Gives up the edit, since the changed row is not needed any more.
    data.Cancel();
}

// ---- Bound into statements on a database on disk ----

class ParamsOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parameter list for this statement is empty: a statement without markers goes the
        // same way as one with them.
        Run("CREATE TABLE SHOP (ShopID INTEGER, TripID INTEGER, Item VARCHAR(30), Code CHAR(4), Qty "
            "SMALLINT, "
            "Price MONEY, Cost DECIMAL(10, 2), Bought DATE, Opens TIME, Stamped TIMESTAMP, Taxed BOOLEAN, "
            "Stock LARGEINT, Notes MEMO, PRIMARY KEY (ShopID))",
            TKORVELParams());
    }

    // Runs the statement with the list bound to it; the result lines of a SELECT.
    std::vector<std::string> Run(const std::string& sql, const TKORVELParams& params,
                                 int32_t* rows = nullptr) {
        // Statement and engine parameters are locals that live until the result has been turned
        // into lines, because the cursor is read while both still exist.
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(sql);
        // The record is built anew for each run, so a list can be changed and used again with the
        // same statement.
        const TEngineParams engine = params.BuildEngineParams();
        TDataCursor* cursor = statement.Execute(engine.Count(), engine.Descriptors(), engine.Record(), false);
        if (rows != nullptr) *rows = statement.RowsAffected();
        // A statement without a result set gives no cursor, and then the list of lines is empty.
        return cursor != nullptr ? testing_support::ResultLines(*cursor) : std::vector<std::string>{};
    }

    std::string Notes(int32_t shopId) {
        auto cursor = db_.OpenCursor("SHOP");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->Navigation().GotoFirst();
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            bool isNull = false;
            int32_t id = 0;
            cursor->Fields().GetField(1, record.data(), isNull, &id);
            if (id == shopId) return testing_support::BlobContent(*cursor, 13, record.data());
        }
        return "<none>";
    }

    testing_support::TSqlDatabase db_;
};

TEST_F(ParamsOnDiskTest, EveryTypeReachesTheTableAndTripIDSelects) {
    TKORVELParams params;
    std::string sql;
    // One marker per column, named after it; the list is made by the splitter as the query makes it.
    TScanState scan;
    // Replaces the list with one parameter for each marker and returns the text the engine is to
    // run. The markers appear in column order, which is what binds each parameter to its column.
    sql = params.ExtractStatement(
        "INSERT INTO SHOP VALUES (:ShopID, :TripID, :Item, :Code, :Qty, :Price, :Cost, :Bought, :Opens, "
        ":Stamped, :Taxed, :Stock, :Notes)",
        scan, true);
    ASSERT_EQ(params.Count(), 13);
    params.ByName("ShopID").SetAsInteger(1);
    params.ByName("TripID").SetAsInteger(7);
    // No type has been set, so the value makes it a String, and the trailing blanks are lost on
    // the way: the SELECT shows "Milk".
    params.ByName("Item").SetValue(Variant("Milk  "));
    // As fixed characters the two blanks are kept, and they appear between the tabs of the
    // expected line.
    params.ByName("Code").SetDataType(ftFixedChar);
    params.ByName("Code").SetValue(Variant("  "));
    params.ByName("Qty").SetAsSmallInt(-3);
    // Units are ten-thousandths: 12500 is 1.25 and the 30100 on the next line is 3.01.
    params.ByName("Price").SetAsCurrency(Currency::FromUnits(12500));
    params.ByName("Cost").SetAsBCD(Currency::FromUnits(30100));
    params.ByName("Bought").SetAsDate(36526.0);
    // A time is a part of a day, so 0.25 is 06:00; in the same way the .75 below gives 18:00.
    params.ByName("Opens").SetAsTime(0.25);
    params.ByName("Stamped").SetAsDateTime(36526.75);
    params.ByName("Taxed").SetAsBoolean(true);
    params.ByName("Stock").SetAsLargeInt(5000000000);
    params.ByName("Notes").SetAsMemo(std::string(600, 'n'));
    int32_t rows = 0;
    Run(sql, params, &rows);
    EXPECT_EQ(rows, 1);

    // The same list again: blanks as a string are NULL, and a long string goes as a memo.
    params.ByName("ShopID").SetAsInteger(2);
    params.ByName("TripID").SetAsInteger(8);
    // Setting the type drops the "Milk" of the first run, and the blanks that follow go to the
    // engine as NULL.
    params.ByName("Item").SetDataType(ftString);
    params.ByName("Item").SetValue(Variant("   "));
    params.ByName("Code").MakeNull();
    params.ByName("Notes").SetDataType(ftString);
    // 515 characters in all, above the limit of 512, so the string travels as a memo. On that way
    // its two trailing blanks survive, as the check on Notes(2) shows.
    params.ByName("Notes").SetValue(Variant(std::string(513, 'x') + "  "));
    Run(sql, params);

    TKORVELParams select;
    // The scan state is set back before it is used for another statement.
    scan = TScanState{};
    const std::string query = select.ExtractStatement(
        "SELECT ShopID, Item, Code, Qty, Price, Cost, Bought, Opens, Stamped, Taxed, Stock FROM SHOP "
        "WHERE SHOP.TripID =:TripID",
        scan, true);
    select.ByName("TripID").SetAsInteger(7);
    EXPECT_EQ(Run(query, select),
              (std::vector<std::string>{"1\tMilk\t  \t-3\t1.25\t3.01\t2000-01-01\t06:00\t2000-01-01 18:00\t"
                                        "True\t5000000000"}));
    // The statement text stays the same and just the value changes; the other row is selected.
    select.ByName("TripID").SetAsInteger(8);
    EXPECT_EQ(Run(query, select), (std::vector<std::string>{"2\t\\N\t\\N\t-3\t1.25\t3.01\t2000-01-01\t06:00\t"
                                                            "2000-01-01 18:00\tTrue\t5000000000"}));
    EXPECT_EQ(Notes(1), std::string(600, 'n'));
    EXPECT_EQ(Notes(2), std::string(513, 'x') + "  ");
}

TEST_F(ParamsOnDiskTest, SharedNamesAndNullsInAWhereClause) {
    TKORVELParams insert;
    TScanState scan;
    const std::string sql = insert.ExtractStatement(
        "INSERT INTO SHOP (ShopID, TripID, Item) VALUES (:id, :id, :item)", scan, true);
    // One list serves three inserts. Setting "id" once fills both of its markers, so ShopID and
    // TripID are equal in each row.
    for (int id = 1; id <= 3; ++id) {
        insert.ByName("id").SetAsInteger(id);
        // The empty string is stored as NULL, which gives the second row the missing Item that the
        // query below looks for.
        insert.ByName("item").SetValue(Variant(id == 2 ? "" : "Bread"));
        Run(sql, insert);
    }
    TKORVELParams select;
    scan = TScanState{};
    const std::string query = select.ExtractStatement(
        "SELECT ShopID FROM SHOP WHERE ShopID = :n OR TripID = :n OR Item IS NULL ORDER BY ShopID", scan,
        true);
    // The list has one entry per marker, not per name, so ":n" counts twice.
    ASSERT_EQ(select.Count(), 2);
    // Set through the second marker, the 3 applies to both. Row 3 matches by its number, and row 2
    // because its Item is NULL.
    select.Items(1).SetAsInteger(3);
    EXPECT_EQ(Run(query, select), (std::vector<std::string>{"2", "3"}));
    // A NULL parameter matches nothing.
    select.Items(0).MakeNull();
    EXPECT_EQ(Run(query, select), (std::vector<std::string>{"2"}));
}

// The parameter as the custom-function test shows it: name, type and value.
std::string Describe(const TKORVELParam& param) {
    std::string text = param.Name() + " " + FieldTypeName(param.DataType()) + " ";
    // NULL is dealt with first, because reading it as a number would give 0 and hide the
    // difference.
    if (param.IsNull()) return text + "null";
    char number[32];
    switch (param.DataType()) {
        case ftDate:
        case ftTime:
        case ftDateTime:
            // The format keeps six significant digits, so 36526.75 is shown as 36526.8.
            std::snprintf(number, sizeof number, "%g", param.AsDateTime());
            return text + number;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            std::snprintf(number, sizeof number, "%g", param.AsFloat());
            return text + number;
        case ftBlob:
            // A BLOB is shown by its length, to keep the expected lines short.
            return text + "len " + std::to_string(param.AsString().size());
        default:
            return text + param.AsString();
    }
}

TEST_F(ParamsOnDiskTest, CustomFunctionArgumentsComeBackAsParameters) {
    TKORVELParams insert;
    TScanState scan;
    const std::string sql = insert.ExtractStatement(
        "INSERT INTO SHOP VALUES (:ShopID, 7, :Item, 'AB', -3, :Price, :Cost, :Bought, :Opens, :Stamped, "
        "TRUE, :Stock, :Notes)",
        scan, true);
    insert.ByName("ShopID").SetAsInteger(1);
    insert.ByName("Item").SetValue(Variant("Milk"));
    insert.ByName("Price").SetAsCurrency(Currency::FromUnits(12500));
    insert.ByName("Cost").SetAsBCD(Currency::FromUnits(30100));
    insert.ByName("Bought").SetAsDate(36526.0);
    insert.ByName("Opens").SetAsTime(0.25);
    insert.ByName("Stamped").SetAsDateTime(36526.75);
    insert.ByName("Stock").SetAsLargeInt(5000000000);
    insert.ByName("Notes").SetAsMemo(std::string(600, 'n'));
    Run(sql, insert);
    insert.ByName("ShopID").SetAsInteger(2);
    // A single blank goes as NULL, so the second row tests a NULL argument.
    insert.ByName("Item").SetValue(Variant(" "));
    Run(sql, insert);

    // The evaluator reaches the engine of the process, as the engine component installs it.
    TDataEngine& engine = db_.Engine();
    InstallEngine(&engine);
    // Takes the engine out again however the test ends, including a return from a failed ASSERT.
    platform::TOnExit uninstall([] { InstallEngine(nullptr); });
    // The thirteen types stand in the order of the arguments in the SELECT below, and the last is
    // for the constant 'x'. A wrong place here would pair an argument with another column's type.
    const std::vector<TCustomFunctionType> types = {{1, 0},  {1, 31}, {5, 0},  {7, 21}, {8, 0},
                                                    {2, 0},  {10, 0}, {11, 0}, {4, 0},  {18, 0},
                                                    {3, 22}, {6, 0},  {1, 0}};
    // The engine asks this hook for its function definitions. It has to be in place before
    // LoadCustomFunctions is called.
    engine.SetFunctionListHook([&](std::vector<TCustomFunctionBlock>& entries, size_t) {
        entries.push_back(EncodeCustomFunctionDefinition({"Echo", {6, 0}, types}));
    });
    engine.LoadCustomFunctions();
    std::vector<std::vector<std::string>> calls;
    engine.SetCustomFunctionHook(
        [&](const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
            TKORVELParams arguments;
            // Turns the raw descriptors and the record of the call back into parameters, the
            // reverse of what BuildEngineParams does.
            arguments.LoadEngineArguments(call.Descriptors, call.ArgumentRecord);
            calls.emplace_back();
            for (int i = 0; i < arguments.Count(); ++i) calls.back().push_back(Describe(arguments.Items(i)));
            // The number 1 as four bytes, lowest first, to fit the integer result that was
            // declared for Echo.
            result = std::vector<uint8_t>{1, 0, 0, 0};
        });
    Run("SELECT ShopID, Echo(Item, Code, Qty, Price, Cost, Bought, Opens, Stamped, Taxed, Stock, Notes, "
        "ShopID, 'x') "
        "FROM SHOP ORDER BY ShopID",
        TKORVELParams());
    // The hook refers to locals of this test, so it is removed once the statement has run.
    engine.SetCustomFunctionHook(nullptr);
    // One call for each of the two rows. An ASSERT, since both entries are read below.
    ASSERT_EQ(calls.size(), 2u);
    // The arguments carry the types they were declared with, except for the memo, which comes back
    // as a plain BLOB.
    EXPECT_EQ(calls[0], (std::vector<std::string>{
                            "SHOP_Item_1 String Milk", "SHOP_Code_2 FixedChar AB", "SHOP_Qty_3 Smallint -3",
                            "SHOP_Price_4 Currency 1.25", "SHOP_Cost_5 BCD 3.01", "SHOP_Bought_6 Date 36526",
                            "SHOP_Opens_7 Time 0.25", "SHOP_Stamped_8 DateTime 36526.8",
                            "SHOP_Taxed_9 Boolean True", "SHOP_Stock_10 Largeint 5000000000",
                            "SHOP_Notes_11 Blob len 600", "SHOP_ShopID_12 Integer 1", "Param_13 String x"}));
    EXPECT_EQ(calls[1][0], "SHOP_Item_1 String null");
}

TEST(KORVELParamsTest, EngineArgumentsOutsideTheirRecordAreRefused) {
    TFieldDescriptorBlock descriptor;
    descriptor.SetName("A");
    descriptor.SetType(6);
    descriptor.SetPhysicalSize(4);
    // The entry takes a presence byte and 4 bytes of value from offset 2, so it ends at byte 7.
    // The record below has 6 bytes, one too few.
    descriptor.SetOffset(2);
    const std::vector<std::vector<uint8_t>> descriptors = {
        {descriptor.bytes.begin(), descriptor.bytes.end()}};
    std::vector<uint8_t> record(6, 0);
    record[2] = 1;
    TKORVELParams params;
    EXPECT_EQ(ErrorOf([&] { params.LoadEngineArguments(descriptors, record); }),
              "The argument 'A' lies outside its record of 6 bytes");
    // The seventh byte makes the entry fit. Byte 2 is the presence byte and byte 3 the lowest byte
    // of the value, hence the 5.
    record.push_back(0);
    record[3] = 5;
    params.LoadEngineArguments(descriptors, record);
    EXPECT_EQ(params.Items(0).DataType(), ftInteger);
    EXPECT_EQ(params.Items(0).AsInteger(), 5);
    // The record is fine now, but the descriptor is too short. Its size is checked before anything
    // is read from it.
    EXPECT_EQ(ErrorOf([&] { params.LoadEngineArguments({{std::vector<uint8_t>(10)}}, record); }),
              "An argument descriptor of 10 bytes, not 768");

    // A BCD that is no valid value reads as 0; binary bytes keep their zero bytes.
    TKORVELParam& param = params.Add();
    param.SetDataType(ftBCD);
    std::vector<uint8_t> bad(34, 0xFF);
    param.LoadValueBuffer(bad.data(), bad.size());
    EXPECT_EQ(param.AsCurrency(), Currency());
    param.SetDataType(ftGraphic);
    const uint8_t bytes[] = {'a', 0, 'b'};
    param.LoadValueBuffer(bytes, 3);
    // Loading from a buffer turns the Graphic type set above into a plain BLOB.
    EXPECT_EQ(param.DataType(), ftBlob);
    EXPECT_EQ(param.AsString(), std::string("a\0b", 3));
}

// ---- Table and query components as values ----

class ParamsAndDataSetsTest : public DataSetFixture {
protected:
    void SetUp() override {
        // The base class goes first, since the statements below need the database it provides.
        DataSetFixture::SetUp();
        // Both tables have the same columns, so a stream written from one fits the other. KEPT
        // starts out empty and is the target of the assignments.
        for (const char* sql : {
                 "CREATE TABLE SHOP (ShopID INTEGER, Item VARCHAR(20), PRIMARY KEY (ShopID))",
                 "CREATE TABLE KEPT (ShopID INTEGER, Item VARCHAR(20), PRIMARY KEY (ShopID))",
                 "INSERT INTO SHOP VALUES (1, 'Tea')",
                 "INSERT INTO SHOP VALUES (2, 'Jam')",
                 "INSERT INTO SHOP VALUES (3, 'Milk')",
             })
            Pantry().RunSQL(sql);
    }

    // "id item" per row of the table, in ShopID order.
    std::vector<std::string> Rows(const std::string& table) {
        // Uses a query of its own, so that the rows are read back from the database and not from
        // the component that has just been loaded.
        TKORVELQuery query;
        query.SetDatabaseName("Pantry");
        query.SetSQL("SELECT ShopID, Item FROM " + table + " ORDER BY ShopID");
        query.Open();
        std::vector<std::string> rows;
        for (; !query.Eof(); query.Next()) {
            rows.push_back(query.FieldByName("ShopID").AsString() + " " +
                           query.FieldByName("Item").AsString());
        }
        return rows;
    }

    static std::string Bytes(const TMemoryStream& stream) {
        return std::string(stream.Bytes().begin(), stream.Bytes().end());
    }
};

// A table or an open query gives a parameter its binary table stream as a BLOB value, and the value
// loads into a table, or into the table of a live query, as new records. What the dataset refuses
// leaves the parameter or the table as it was.
TEST_F(ParamsAndDataSetsTest, TablesAndQueriesGiveAndTakeTheBinaryTableStream) {
    TKORVELParams params;
    TKORVELParam& param = params.Add();
    TKORVELTable shop;
    Bind(shop, "SHOP");
    TMemoryStream saved;
    // The same table saved directly gives the expected bytes for the parameter's value.
    shop.SaveToStream(saved);
    param.Assign(shop);
    EXPECT_EQ(param.DataType(), ftBlob);
    EXPECT_TRUE(param.Bound());
    EXPECT_EQ(param.AsString(), Bytes(saved));

    TKORVELTable kept;
    Bind(kept, "KEPT");
    param.AssignTo(kept);
    EXPECT_EQ(Rows("KEPT"), (std::vector<std::string>{"1 Tea", "2 Jam", "3 Milk"}));

    TKORVELQuery query;
    query.SetDatabaseName("Pantry");
    query.SetSQL("SELECT ShopID, Item FROM SHOP WHERE ShopID > 1 ORDER BY ShopID");
    // A query must be open to be taken. After the refusal the parameter still holds the stream of
    // the table.
    EXPECT_EQ(ErrorOf([&] { param.Assign(query); }), "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(param.AsString(), Bytes(saved));
    query.Open();
    param.Assign(query);
    // Saved while the query is still open. The new content replaces that of the table, so the next
    // comparison is against the two rows of the query.
    query.SaveToStream(saved);
    query.Close();
    EXPECT_EQ(param.DataType(), ftBlob);
    EXPECT_EQ(param.AsString(), Bytes(saved));

    // ShopID is the primary key, and the loaded rows are added as new records. The old rows 2 and
    // 3 would clash with those in the stream.
    Pantry().RunSQL("DELETE FROM KEPT");
    TKORVELQuery live;
    live.SetDatabaseName("Pantry");
    // The query has to be live to take the rows: they are written through it into KEPT.
    live.SetRequestLive(true);
    live.SetSQL("SELECT ShopID, Item FROM KEPT");
    live.Open();
    param.AssignTo(live);
    live.Close();
    EXPECT_EQ(Rows("KEPT"), (std::vector<std::string>{"2 Jam", "3 Milk"}));

    // Bytes that are no table stream.
    param.SetAsBlob("no stream");
    // Asks for some refusal without fixing its text; the rows on the next line are what must not
    // have changed.
    EXPECT_NE(ErrorOf([&] { param.AssignTo(kept); }), "");
    EXPECT_EQ(Rows("KEPT"), (std::vector<std::string>{"2 Jam", "3 Milk"}));
}

}  // namespace
}  // namespace korvel::components
