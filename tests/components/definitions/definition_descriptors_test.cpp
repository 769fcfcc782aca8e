/*
 * Pins the byte layout of the engine's field and index descriptors and checks that definitions
 * survive the way to those bytes and back. The golden tests build an expected image by hand in a
 * zeroed array and compare it with what the conversion wrote, so a byte no test line sets must
 * come out as zero. The round-trip tests cover the reading direction by comparing values instead
 * of bytes. Index conversions also take a field definition list, because a descriptor holds its
 * key fields as numbers while an index definition holds them as names.
 */
#include "engine/components/definitions/definition_descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/base/exceptions.h"

namespace korvel::components {
namespace {

using namespace platform;
using TImage = std::array<uint8_t, 768>;

// Writes a length byte and then the characters, without a terminator: "Item" at offset 2 puts 4
// there and the letters at 3 to 6. The length must fit one byte, and what lies behind the text is
// left as it was.
void PutShortString(TImage& image, size_t offset, const std::string& text) {
    image[offset] = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) image[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

// Low byte first, whatever the byte order of the host: 30 becomes 30, 0.
void PutU16(TImage& image, size_t offset, uint16_t value) {
    image[offset] = static_cast<uint8_t>(value & 0xFF);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Returns the first mismatch as text, or an empty string when the images agree. Comparing the
// result with "" makes a failure name the offset and both values instead of dumping two whole
// images.
std::string FirstDifference(const TImage& expected, std::span<const uint8_t, 768> actual) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i])
            return "offset " + std::to_string(i) + ": expected " + std::to_string(expected[i]) + ", got " +
                   std::to_string(actual[i]);
    }
    return "";
}

// The field "Item" numbered 2, of each type with its default size: the
// engine's type and subtype bytes, and where the size lands.
TEST(DefinitionDescriptorsTest, GoldenFieldImageOfEveryType) {
    struct Case {
        TFieldType type;
        uint8_t engineType, subtype;
        uint16_t size;     // at 166
        uint8_t decimals;  // at 168
    };
    // Only the string and byte types and ftGuid put a size at 166. For ftBCD the default size 4 is
    // a count of decimals and lands at 168. ftArray has a default size too, but none of it reaches
    // the image.
    const Case cases[] = {
        {ftUnknown, 0, 0, 0, 0},      {ftString, 1, 0, 20, 0},    {ftSmallint, 5, 0, 0, 0},
        {ftInteger, 6, 0, 0, 0},      {ftWord, 12, 0, 0, 0},      {ftBoolean, 4, 0, 0, 0},
        {ftFloat, 7, 0, 0, 0},        {ftCurrency, 7, 21, 0, 0},  {ftBCD, 8, 0, 0, 4},
        {ftDate, 2, 0, 0, 0},         {ftTime, 10, 0, 0, 0},      {ftDateTime, 11, 0, 0, 0},
        {ftBytes, 9, 0, 16, 0},       {ftVarBytes, 15, 0, 16, 0}, {ftAutoInc, 6, 29, 0, 0},
        {ftBlob, 3, 0, 0, 0},         {ftMemo, 3, 22, 0, 0},      {ftGraphic, 3, 26, 0, 0},
        {ftFmtMemo, 3, 22, 0, 0},     {ftParadoxOle, 3, 0, 0, 0}, {ftDBaseOle, 3, 0, 0, 0},
        {ftTypedBinary, 3, 0, 0, 0},  {ftCursor, 17, 0, 0, 0},    {ftFixedChar, 1, 31, 20, 0},
        {ftWideString, 1, 32, 20, 0}, {ftLargeint, 18, 0, 0, 0},  {ftADT, 20, 0, 0, 0},
        {ftArray, 21, 0, 0, 0},       {ftReference, 22, 0, 0, 0}, {ftDataSet, 23, 0, 0, 0},
        {ftOraBlob, 3, 0, 0, 0},      {ftOraClob, 3, 0, 0, 0},    {ftVariant, 0, 0, 0, 0},
        {ftInterface, 0, 0, 0, 0},    {ftIDispatch, 0, 0, 0, 0},  {ftGuid, 1, 50, 38, 0},
        {ftTimeStamp, 0, 0, 0, 0},    {ftFMTBcd, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TKORVELFieldDefs defs;
        TKORVELFieldDef& def = defs.Add();
        def.SetFieldNo(2);
        def.SetName("Item");
        // No size is set after this, so the image shows the default that comes with the type.
        def.SetDataType(c.type);
        TImage expected{};
        PutU16(expected, 0, 2);
        PutShortString(expected, 2, "Item");
        expected[164] = c.engineType;
        expected[165] = c.subtype;
        PutU16(expected, 166, c.size);
        expected[168] = c.decimals;
        EXPECT_EQ(FirstDifference(expected, FieldDefToEngineField(def).bytes), "") << "type " << int(c.type);
    }
}

// Texts too long for their slot are cut. The name keeps 60 of its 70 letters and with its length
// byte fills 2 to 62, so the description starts at 63. That one keeps 100 of 120 letters and ends
// at 163, just before the type byte at 164.
TEST(DefinitionDescriptorsTest, GoldenFieldImageWithTextsAndFlags) {
    TKORVELFieldDefs defs;
    TKORVELFieldDef& def = defs.AddDefinition(7, std::string(70, 'N'), ftString, 30, true, "'none'", "'a'",
                                              "'zz'", std::string(120, 'd'), fcLowerCase, 6);
    TImage expected{};
    PutU16(expected, 0, 7);
    PutShortString(expected, 2, std::string(60, 'N'));
    PutShortString(expected, 63, std::string(100, 'd'));
    expected[164] = 1;
    PutU16(expected, 166, 30);
    expected[174] = 1;
    expected[175] = 1;
    // The image holds minimum, maximum and default in this order, unlike the arguments above,
    // which begin with the default. Each slot is 101 bytes, a length byte and 100 characters, so
    // 176, 277 and 378 lead to the compression byte at 479.
    PutShortString(expected, 176, "'a'");
    PutShortString(expected, 277, "'zz'");
    PutShortString(expected, 378, "'none'");
    expected[479] = 6;
    EXPECT_EQ(FirstDifference(expected, FieldDefToEngineField(def).bytes), "");

    // A GUID reaches the engine as 38 characters whatever its size says.
    TKORVELFieldDef& guid = defs.AddDefinition(8, "Key", ftGuid, 12, false, "", "", "", "", fcNoChange, 0);
    EXPECT_EQ(FieldDefToEngineField(guid).Size(), 38);
}

// Definition to engine to definition for every type the engine reads back
// as itself.
TEST(DefinitionDescriptorsTest, FieldRoundTripOfEveryMappedType) {
    // Types that come back as something else are left out. ftFmtMemo, for one, is written as 3
    // with subtype 22 and would be read as ftMemo.
    const TFieldType types[] = {ftString,   ftSmallint, ftInteger,   ftWord,       ftBoolean,
                                ftFloat,    ftCurrency, ftBCD,       ftDate,       ftTime,
                                ftDateTime, ftBytes,    ftVarBytes,  ftAutoInc,    ftBlob,
                                ftMemo,     ftGraphic,  ftFixedChar, ftWideString, ftLargeint,
                                ftADT,      ftArray,    ftReference, ftDataSet,    ftGuid};
    for (TFieldType type : types) {
        TKORVELFieldDefs defs;
        TKORVELFieldDef& def = defs.Add();
        def.SetFieldNo(4);
        def.SetName("Value");
        def.SetDataType(type);
        // The sizes differ from the defaults (20 or 16, and 4 for ftBCD), so a lost size would
        // show. They must be set after the type, since setting the type resets the size.
        if (type == ftString || type == ftFixedChar || type == ftBytes) def.SetSize(77);
        if (type == ftBCD) def.SetSize(2);
        def.SetRequired(true);
        def.SetDefaultValue("1");
        def.SetMinValue("0");
        def.SetMaxValue("9");
        def.SetDescription("A value");
        def.SetCharCase(fcUpperCase);
        def.SetCompression(3);

        TFieldDefValues back = EngineFieldToFieldDef(FieldDefToEngineField(def));
        SCOPED_TRACE("type " + std::to_string(int(type)));
        EXPECT_EQ(back.dataType, type);
        // Types without a declared size read back 0; the engine sizes them.
        int expectedSize = (type == ftArray) ? 0 : def.Size();
        // The ftArray definition itself holds its default 10, which is why def.Size() cannot be
        // the expected value there.
        EXPECT_EQ(back.size, expectedSize);
        EXPECT_EQ(back.fieldNo, 4);
        EXPECT_EQ(back.name, "Value");
        EXPECT_TRUE(back.required);
        EXPECT_EQ(back.defaultValue, "1");
        EXPECT_EQ(back.minValue, "0");
        EXPECT_EQ(back.maxValue, "9");
        EXPECT_EQ(back.description, "A value");
        EXPECT_EQ(back.charCase, fcUpperCase);
        EXPECT_EQ(back.compression, 3);
        EXPECT_FALSE(back.hidden);
    }
}

// One list shared by the index tests, filled on the first call only. It is handed out by mutable
// reference, so a test that changed it would change it for the tests that run later.
TKORVELFieldDefs& ItemFields() {
    static TKORVELFieldDefs defs;
    if (defs.Count() == 0) {
        defs.AddDefinition(1, "ID", ftAutoInc, 0, false, "", "", "", "", fcNoChange, 0);
        // Field 2 is a hidden column that has no definition.
        defs.AddDefinition(3, "Name", ftString, 40, false, "", "", "", "", fcNoChange, 0);
        defs.AddDefinition(4, "Size", ftString, 10, false, "", "", "", "", fcNoChange, 0);
    }
    return defs;
}

TEST(DefinitionDescriptorsTest, GoldenIndexImageWithDescendingName) {
    TIndexDescriptor descriptor = IndexDefToEngineIndex("ByName", {ixCaseInsensitive}, "Name;RecordID",
                                                        "Name", icDuplicateByte, false, ItemFields());
    TImage expected{};
    PutShortString(expected, 0, "ByName");
    expected[126] = 0;  // the index itself: only some fields descend
    expected[127] = 1;
    expected[128] = 0;
    expected[129] = 1;
    // Two key fields. Their direction flags follow from 131 with one byte each, and their numbers
    // start at 259 with two bytes each.
    expected[130] = 2;
    expected[131] = 1;  // Name descends
    expected[132] = 0;  // RecordID ascends
    // Name is stored under its definition's number 3. RecordID has no definition in the list and
    // gets the reserved number 65535.
    PutU16(expected, 259, 3);
    PutU16(expected, 261, 65535);
    expected[515] = 0;
    EXPECT_EQ(FirstDifference(expected, descriptor.Bytes()), "");

    // An empty field list is accepted and gives a key field count of 0. The true argument is what
    // turns byte 515 from 0 to 1.
    TIndexDescriptor text = IndexDefToEngineIndex("Sys Text", {}, "", "", icFull, true, ItemFields());
    EXPECT_EQ(text.Bytes()[515], 1);
    EXPECT_EQ(text.Bytes()[130], 0);
}

TEST(DefinitionDescriptorsTest, IndexRoundTripNamesFieldsByNumber) {
    // Size is field 4 and Name is field 3, so the key order must survive as given and not follow
    // the definitions. RecordHash has no definition either, yet its name comes back.
    TIndexDescriptor descriptor =
        IndexDefToEngineIndex("BySize", {ixUnique, ixDescending}, "Size;Name;RecordHash",
                              "Size;Name;RecordHash", icTrailingByte, false, ItemFields());
    TIndexDefValues back = EngineIndexToIndexDef(descriptor, 2, ItemFields());
    EXPECT_EQ(back.name, "BySize");
    EXPECT_EQ(back.fields, "Size;Name;RecordHash");
    EXPECT_EQ(back.descFields, "Size;Name;RecordHash");
    EXPECT_EQ(back.options, (TIndexOptions{ixUnique, ixDescending}));
    EXPECT_EQ(back.compression, icTrailingByte);

    TIndexDefValues primary = EngineIndexToIndexDef(TIndexDescriptor::BuiltInPrimary(), 0, ItemFields());
    EXPECT_EQ(primary.fields, "RecordID");
    EXPECT_EQ(primary.options, (TIndexOptions{ixPrimary, ixUnique}));

    // A key field number without a definition (the hidden field 2) is left out.
    TIndexDescriptor hidden;
    hidden.SetKeyFieldCount(2);
    // Key positions count from 1: the first key field is number 2, the second number 4. Only 4 has
    // a definition, and the result carries no stray separator for the skipped one.
    hidden.SetFieldNumber(1, 2);
    hidden.SetFieldNumber(2, 4);
    EXPECT_EQ(EngineIndexToIndexDef(hidden, 1, ItemFields()).fields, "Size");

    // From names to numbers an unknown field is an error, while an unknown number in the other
    // direction is just skipped.
    EXPECT_THROW(IndexDefToEngineIndex("Bad", {}, "Price", "", icNone, false, ItemFields()), EDatabaseError);
}

}  // namespace
}  // namespace korvel::components
