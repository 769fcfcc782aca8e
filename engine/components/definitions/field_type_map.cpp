/*
 * Translates between the data model's field types and the engine's type and subtype byte pairs,
 * and holds the size rules for definitions. Going to the engine, one switch yields the pair.
 * Coming back, the type byte picks a base type from a table and the subtype may then refine it.
 * The two directions are not exact inverses, because several field types share one pair. No state
 * is kept, so calls may come in any order.
 */
#include "engine/components/definitions/field_type_map.h"

#include "platform/base/exceptions.h"

namespace korvel::components {

using namespace platform;

TEngineFieldType FieldTypeToEngine(TFieldType type) {
    switch (type) {
        case ftString:
            return {1, 0};
        case ftSmallint:
            return {5, 0};
        case ftInteger:
            return {6, 0};
        case ftWord:
            return {12, 0};
        case ftBoolean:
            return {4, 0};
        case ftFloat:
            return {7, 0};
        case ftCurrency:
            return {7, kSubtypeCurrency};
        case ftBCD:
            return {8, 0};
        case ftDate:
            return {2, 0};
        case ftTime:
            return {10, 0};
        case ftDateTime:
            return {11, 0};
        case ftBytes:
            return {9, 0};
        case ftVarBytes:
            return {15, 0};
        case ftAutoInc:
            return {6, kSubtypeAutoInc};
        case ftBlob:
            return {3, 0};
        case ftMemo:
            return {3, kSubtypeMemo};
        case ftGraphic:
            return {3, kSubtypeGraphic};
        // Shares the memo pair, so a formatted memo comes back from EngineToFieldType as ftMemo.
        case ftFmtMemo:
            return {3, kSubtypeMemo};
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
            return {3, 0};
        case ftCursor:
            return {17, 0};
        case ftFixedChar:
            return {1, kSubtypeFixedChar};
        case ftWideString:
            return {1, kSubtypeWideString};
        case ftLargeint:
            return {18, 0};
        case ftADT:
            return {20, 0};
        case ftArray:
            return {21, 0};
        case ftReference:
            return {22, 0};
        case ftDataSet:
            return {23, 0};
        case ftOraBlob:
        case ftOraClob:
            return {3, 0};
        case ftGuid:
            return {1, kSubtypeGuid};
        default:
            return {0, 0};
    }
}

namespace {

// The position in the table is the engine's type code, so entries must not be reordered or
// dropped. Codes 13 and 19 read back as ftInteger and ftLargeint although FieldTypeToEngine writes
// 6 and 18 for those. Codes of 24 and above fall outside the table and give ftUnknown.
TFieldType BaseFieldType(uint8_t type) {
    static constexpr TFieldType kByType[] = {
        ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean, ftSmallint, ftInteger,   ftFloat,
        ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,   ftVarBytes,
        ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet};
    return type < std::size(kByType) ? kByType[type] : ftUnknown;
}

}  // namespace

TFieldType EngineToFieldType(uint8_t type, uint8_t subtype) {
    TFieldType result = BaseFieldType(type);
    // String and byte types share these refinements: 1 with subtype 50 gives ftGuid, while 9 with
    // subtype 0 stays ftBytes.
    if (type == 1 || type == 9 || type == 15) {
        if (subtype == kSubtypeFixedChar) return ftFixedChar;
        if (subtype == kSubtypeWideString) return ftWideString;
        if (subtype == kSubtypeGuid) return ftGuid;
    } else if (type == 3) {
        if (subtype == 22 || subtype == 24 || subtype == 33) return ftMemo;
        if (subtype == kSubtypeGraphic) return ftGraphic;
    } else if (type == 6 && subtype == kSubtypeAutoInc) {
        return ftAutoInc;
    } else if (type == 7 && subtype == kSubtypeCurrency) {
        return ftCurrency;
    }
    // A subtype not handled above leaves the base type standing, so 7 with subtype 0 is ftFloat
    // and 7 with subtype 21 is ftCurrency.
    return result;
}

int DefaultFieldSize(TFieldType type) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
            return 20;
        case ftBCD:
            return 4;
        case ftBytes:
        case ftVarBytes:
            return 16;
        case ftArray:
            return 10;
        case ftGuid:
            return kGuidSize;
        default:
            return 0;
    }
}

// Both bounds are inclusive: a string of 512 passes and 513 raises, BCD passes with 0 or 32 and
// raises with 33.
void CheckFieldSize(TFieldType type, int size) {
    bool valid;
    switch (type) {
        case ftString:
        case ftBytes:
        case ftVarBytes:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            valid = size >= 1 && size <= 512;
            break;
        case ftBCD:
            valid = size >= 0 && size <= 32;
            break;
        default:
            valid = size == 0;
            break;
    }
    if (!valid) DatabaseError("Invalid field size");
}

}  // namespace korvel::components
