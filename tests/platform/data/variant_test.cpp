/*
 * Pins down the Variant type: the kind each way of building one yields, the conversions between
 * kinds, the errors for impossible ones, and equality. Conversions to and from text use the
 * current format settings, which the fixture fixes for each test. Numbers round halves to even,
 * and a conversion that fails raises EConvertError or its descendant EVariantError.
 */
#include "platform/data/variant.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

// Holds the pinned settings as a member, so they last for the whole test body. Only the settings
// needed for decimal numbers, dates and times are filled in.
class VariantTest : public testing::Test {
protected:
    VariantTest() : settings_(Pinned()) {}
    static TFormatSettings Pinned() {
        TFormatSettings s;
        s.DecimalSeparator = '.';
        s.DateSeparator = '-';
        s.ShortDateFormat = "yyyy-mm-dd";
        s.TimeSeparator = ':';
        s.LongTimeFormat = "hh:nn:ss";
        return s;
    }
    TScopedFormatSettings settings_;
};

TEST_F(VariantTest, KindsOfEachConstructor) {
    struct TCase {
        Variant value;
        TVarType kind;
        const char* name;
    };
    // The constructor argument's exact C++ type picks the kind, hence the braces with fixed-width
    // types. An array's kind is varArray combined with the kind of its elements.
    const TCase cases[] = {
        {Variant(), varEmpty, "Empty"},
        {Variant::Null(), varNull, "Null"},
        {Variant(int16_t{1}), varSmallint, "Smallint"},
        {Variant(1), varInteger, "Integer"},
        {Variant(int64_t{1}), varInt64, "Int64"},
        {Variant(uint8_t{1}), varByte, "Byte"},
        {Variant(uint16_t{1}), varWord, "Word"},
        {Variant(uint32_t{1}), varLongWord, "LongWord"},
        {Variant(1.5f), varSingle, "Single"},
        {Variant(1.5), varDouble, "Double"},
        {Variant(Currency::FromUnits(1)), varCurrency, "Currency"},
        {Variant::FromDateTime(1.0), varDate, "Date"},
        {Variant(true), varBoolean, "Boolean"},
        {Variant("x"), varString, "String"},
        {Variant::FromBytes({1}), varArray | varByte, "Array of Byte"},
        {Variant::ArrayOf({1, "x"}), varArray | varVariant, "Array of Variant"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.VarType(), c.kind);
        EXPECT_EQ(VarTypeName(c.value.VarType()), c.name);
    }
}

TEST_F(VariantTest, ConversionsBetweenKinds) {
    EXPECT_EQ(Variant("  42 ").AsInteger(), 42);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
    EXPECT_EQ(Variant(-3.5).AsInt64(), -4);
    EXPECT_EQ(Variant(Currency::FromUnits(25000)).AsInteger(), 2);
    EXPECT_EQ(Variant(true).AsInteger(), 1);
    // An empty Variant reads as 0, unlike a null one, which raises an error.
    EXPECT_EQ(Variant().AsInteger(), 0);
    EXPECT_DOUBLE_EQ(Variant("1.5E-3").AsDouble(), 0.0015);
    // Half of a ten-thousandth goes to the even 0. On the next line, 7 becomes 7 * 10000 units.
    EXPECT_EQ(Variant("0.00005").AsCurrency().Units(), 0);
    EXPECT_EQ(Variant(7).AsCurrency().Units(), 70000);
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_FALSE(Variant("0").AsBoolean());
    EXPECT_EQ(Variant(1.0 / 3).AsString(), "0.333333333333333");
    EXPECT_EQ(Variant(1e20).AsString(), "1E20");
    EXPECT_EQ(Variant(false).AsString(), "False");
    EXPECT_EQ(Variant(Currency::FromUnits(-5)).AsString(), "-0.0005");
    // The quarter day is 6 hours, written with the long time pattern.
    EXPECT_EQ(Variant::FromDateTime(36526.25).AsString(), "2000-01-01 06:00:00");
    EXPECT_DOUBLE_EQ(Variant("2000-01-01").AsDateTime(), 36526.0);
    // A time without a date gives only the fraction of a day: 18 / 24 = 0.75.
    EXPECT_DOUBLE_EQ(Variant("18:00").AsDateTime(), 0.75);
    EXPECT_EQ(Variant::FromBytes({'a', 'b'}).AsString(), "ab");
}

TEST_F(VariantTest, ImpossibleConversionsRaiseConversionErrors) {
    EXPECT_THROW(Variant("abc").AsInteger(), EConvertError);
    // The text is a valid number but exceeds 2147483647, the largest 32-bit integer.
    EXPECT_THROW(Variant("3000000000").AsInteger(), EConvertError);
    EXPECT_THROW(Variant("x").AsDateTime(), EConvertError);
    EXPECT_THROW(Variant("maybe").AsBoolean(), EConvertError);
    // Numeric values too large for the target raise EVariantError: 1e300 does not fit 64 bits, and
    // 2 to the power 40 does not fit 32.
    EXPECT_THROW(Variant(1e300).AsInt64(), EVariantError);
    EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantError);
    try {
        Variant::Null().AsInteger();
        FAIL() << "a null read as an integer";
    } catch (const EConvertError& e) {  // EVariantError is a conversion error
        EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
    }
    EXPECT_THROW(Variant::ArrayOf({1}).AsString(), EVariantError);
    // Indexing needs an array, and the index must be below its length: a one-element array has
    // only index 0.
    EXPECT_THROW(Variant(1)[0], EVariantError);
    EXPECT_THROW(Variant::ArrayOf({1})[1], EVariantError);
}

TEST_F(VariantTest, EqualityByValue) {
    // Numbers of different kinds compare by value, so 10000 currency units equal the integer 1. A
    // string never equals a number here, even when its text reads the same.
    EXPECT_EQ(Variant(1), Variant(int64_t{1}));
    EXPECT_EQ(Variant(1), Variant(1.0));
    EXPECT_EQ(Variant(Currency::FromUnits(10000)), Variant(1));
    EXPECT_NE(Variant("1"), Variant(1));
    EXPECT_EQ(Variant::Null(), Variant::Null());
    // Null and empty are distinct values, although neither holds data.
    EXPECT_NE(Variant::Null(), Variant());
    // Arrays compare element by element, so one differing element makes them unequal.
    EXPECT_EQ(Variant::ArrayOf({1, "a"}), Variant::ArrayOf({1, "a"}));
    EXPECT_NE(Variant::ArrayOf({1, "a"}), Variant::ArrayOf({1, "b"}));
}

}  // namespace
}  // namespace platform
