/*
 * Checks the mapping between field types and the engine's type and subtype codes in both
 * directions, and the size limits and default sizes that go with the types. The two directions do
 * not mirror each other: several field types are written with the same code, and some codes are
 * read although no field type is written with them. The mapping functions are called directly,
 * without definitions or descriptors in between.
 */
#include "engine/components/definitions/field_type_map.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace korvel::components {
namespace {

using namespace platform;

// Engine type codes the data model reads back, refined by subtype.
TEST(FieldTypeMapTest, EngineTypesAndSubtypesGiveTheirFieldType) {
    struct Case {
        uint8_t type, subtype;
        TFieldType expected;
    };
    // A subtype counts only beside a type it belongs to: 29 turns type 6 into ftAutoInc but leaves
    // 5 as ftSmallint. A subtype that does not fit falls back to the plain type, as 1 with 22
    // gives ftString. Type codes without a field type, up to 255, give ftUnknown and no error.
    const Case cases[] = {
        {0, 0, ftUnknown},    {1, 0, ftString},    {1, 31, ftFixedChar}, {1, 32, ftWideString},
        {1, 50, ftGuid},      {1, 22, ftString},   {2, 0, ftDate},       {3, 0, ftBlob},
        {3, 22, ftMemo},      {3, 23, ftBlob},     {3, 24, ftMemo},      {3, 26, ftGraphic},
        {3, 27, ftBlob},      {3, 33, ftMemo},     {3, 36, ftBlob},      {3, 37, ftBlob},
        {4, 0, ftBoolean},    {5, 0, ftSmallint},  {6, 0, ftInteger},    {6, 29, ftAutoInc},
        {7, 0, ftFloat},      {7, 21, ftCurrency}, {8, 0, ftBCD},        {9, 0, ftBytes},
        {9, 31, ftFixedChar}, {10, 0, ftTime},     {11, 0, ftDateTime},  {12, 0, ftWord},
        {13, 0, ftInteger},   {14, 0, ftUnknown},  {15, 0, ftVarBytes},  {15, 50, ftGuid},
        {16, 0, ftUnknown},   {17, 0, ftUnknown},  {18, 0, ftLargeint},  {19, 0, ftLargeint},
        {20, 0, ftADT},       {21, 0, ftArray},    {22, 0, ftReference}, {23, 0, ftDataSet},
        {24, 0, ftUnknown},   {255, 0, ftUnknown}, {5, 29, ftSmallint},  {6, 21, ftInteger},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EngineToFieldType(c.type, c.subtype), c.expected)
            << "type " << int(c.type) << " subtype " << int(c.subtype);
    }
}

// Every type the engine stores comes back as itself, except the ones that
// share their engine form with another type.
TEST(FieldTypeMapTest, MappedTypesRoundTrip) {
    const TFieldType shared[] = {ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary,
                                 ftOraBlob, ftOraClob,    ftCursor};
    // Walks the enum by ordinal, so it relies on values without gaps from 0. A type placed behind
    // ftFMTBcd would not be visited until this bound moves.
    for (int ordinal = 0; ordinal <= ftFMTBcd; ++ordinal) {
        auto type = static_cast<TFieldType>(ordinal);
        TEngineFieldType engine = FieldTypeToEngine(type);
        // Engine type 0 means the field type has no engine form, so there is nothing to read back.
        // Of the listed types, ftCursor is written as 17, which reads back as ftUnknown.
        if (engine.type == 0 || std::find(std::begin(shared), std::end(shared), type) != std::end(shared))
            continue;
        EXPECT_EQ(EngineToFieldType(engine.type, engine.subtype), type) << "type ordinal " << ordinal;
    }
    EXPECT_EQ(FieldTypeToEngine(ftFmtMemo), (TEngineFieldType{3, 22}));
    EXPECT_EQ(FieldTypeToEngine(ftOraClob), (TEngineFieldType{3, 0}));
    for (TFieldType none : {ftVariant, ftInterface, ftIDispatch, ftTimeStamp, ftFMTBcd})
        EXPECT_EQ(FieldTypeToEngine(none), (TEngineFieldType{0, 0}));
}

TEST(FieldTypeMapTest, SizeCheckTable) {
    struct Case {
        TFieldType type;
        int size;
        bool valid;
    };
    // The rows sit on both sides of each limit: 1 to 512 for strings and bytes, 0 to 32 for ftBCD,
    // and nothing but 0 for the other types listed.
    const Case cases[] = {
        {ftString, 0, false}, {ftString, 1, true},      {ftString, 512, true},  {ftString, 513, false},
        {ftBytes, 512, true}, {ftVarBytes, 513, false}, {ftFixedChar, 1, true}, {ftWideString, 0, false},
        {ftGuid, 38, true},   {ftGuid, 513, false},     {ftBCD, 0, true},       {ftBCD, 32, true},
        {ftBCD, 33, false},   {ftBCD, -1, false},       {ftInteger, 0, true},   {ftInteger, 4, false},
        {ftMemo, 1, false},   {ftArray, 10, false},     {ftDate, 0, true},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(CheckFieldSize(c.type, c.size)) << int(c.type) << " size " << c.size;
        } else {
            EXPECT_THROW(CheckFieldSize(c.type, c.size), EDatabaseError) << int(c.type) << " size " << c.size;
        }
    }
}

TEST(FieldTypeMapTest, DefaultSizes) {
    EXPECT_EQ(DefaultFieldSize(ftString), 20);
    EXPECT_EQ(DefaultFieldSize(ftWideString), 20);
    EXPECT_EQ(DefaultFieldSize(ftBCD), 4);
    EXPECT_EQ(DefaultFieldSize(ftVarBytes), 16);
    EXPECT_EQ(DefaultFieldSize(ftGuid), 38);
    // The size check refuses this very value for ftArray, so a default must not be run through
    // CheckFieldSize.
    EXPECT_EQ(DefaultFieldSize(ftArray), 10);
    EXPECT_EQ(DefaultFieldSize(ftInteger), 0);
}

}  // namespace
}  // namespace korvel::components
