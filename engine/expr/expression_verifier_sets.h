// The named type sets of the type checker, shared by its two source files. Internal to engine/expr.
#pragma once

#include "engine/expr/expression_verifier.h"
#include "engine/storage/values/field_types.h"

namespace korvel::verifier_sets {

// Each set holds a list of field types followed by a list of subtypes. This one is the widest: the
// types and subtypes listed by the sets below all appear here too.
inline constexpr TTypeSet kAny{
    {kFieldTypeString, kFieldTypeDate, kFieldTypeBlob, kFieldTypeBoolean, kFieldTypeSmallInt,
     kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd, kFieldTypeBytes, kFieldTypeTime, kFieldTypeTimestamp,
     kFieldTypeWord, kFieldTypeVarBytes, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeMemo, kSubtypeGraphic, kSubtypeAutoInc, kSubtypeFixedChar,
     kSubtypeGuid}};
inline constexpr TTypeSet kNumeric{{kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd,
                                    kFieldTypeWord, kFieldTypeLargeInt},
                                   {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc}};
// The types match IsIntegralType below, so a change to one needs the same change to the other.
// Money is left out, although kNumeric admits it.
inline constexpr TTypeSet kIntegral{
    {kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};
// A condition may be a boolean or a whole number; float and BCD are not in the list.
inline constexpr TTypeSet kCondition{
    {kFieldTypeBoolean, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeAutoInc}};
inline constexpr TTypeSet kTextString{{kFieldTypeString}, {kSubtypeNone, kSubtypeFixedChar, kSubtypeGuid}};
// Only the memo subtype counts as text here, while kBlob also takes plain and graphic blobs.
inline constexpr TTypeSet kTextBlob{{kFieldTypeBlob}, {kSubtypeMemo}};
inline constexpr TTypeSet kBlob{{kFieldTypeBlob}, {kSubtypeNone, kSubtypeMemo, kSubtypeGraphic}};
// Booleans, blobs and the two byte types are left out of the ordered types.
inline constexpr TTypeSet kOrdered{
    {kFieldTypeString, kFieldTypeDate, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd,
     kFieldTypeTime, kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc, kSubtypeFixedChar, kSubtypeGuid}};
// The numeric types plus date, time and timestamp; strings are ordered but have no place here.
inline constexpr TTypeSet kAverage{
    {kFieldTypeDate, kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd, kFieldTypeTime,
     kFieldTypeTimestamp, kFieldTypeWord, kFieldTypeLargeInt},
    {kSubtypeNone, kSubtypeMoney, kSubtypeAutoInc}};
inline constexpr TTypeSet kDateTime{{kFieldTypeDate, kFieldTypeTime, kFieldTypeTimestamp}, {kSubtypeNone}};
inline constexpr TTypeSet kBoolean{{kFieldTypeBoolean}, {kSubtypeNone}};
// Both lists are empty, so no type belongs to it.
inline constexpr TTypeSet kNothing{};

inline constexpr bool IsIntegralType(uint8_t type) {
    return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord ||
           type == kFieldTypeLargeInt;
}
// Looks at the field type alone, so a money or auto-increment subtype makes no difference. The
// types are those of kNumeric.
inline constexpr bool IsNumericType(uint8_t type) {
    return IsIntegralType(type) || type == kFieldTypeFloat || type == kFieldTypeBcd;
}
inline constexpr bool IsTemporalType(uint8_t type) {
    return type == kFieldTypeDate || type == kFieldTypeTime || type == kFieldTypeTimestamp;
}

}  // namespace korvel::verifier_sets
