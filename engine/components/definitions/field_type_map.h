// The one mapping between the data model's field types and the engine's
// field type and subtype bytes, with the default and permitted sizes of a
// definition. Table definitions, dataset fields, query parameters and custom
// functions all go through here, so a type reaches the engine the same way
// from every side.
#pragma once
#include <cstdint>

#include "platform/data/field_types.h"

namespace korvel::components {

// Engine subtypes that refine a type.
constexpr uint8_t kSubtypeCurrency = 21;
constexpr uint8_t kSubtypeMemo = 22;
constexpr uint8_t kSubtypeGraphic = 26;
constexpr uint8_t kSubtypeAutoInc = 29;
constexpr uint8_t kSubtypeFixedChar = 31;
constexpr uint8_t kSubtypeWideString = 32;
constexpr uint8_t kSubtypeGuid = 50;
// A GUID travels as its 38-character text with braces.
constexpr int kGuidSize = 38;

struct TEngineFieldType {
    uint8_t type = 0;
    uint8_t subtype = 0;
    bool operator==(const TEngineFieldType&) const = default;
};

// Engine type and subtype of a field type; 0/0 for types the engine lacks.
TEngineFieldType FieldTypeToEngine(platform::TFieldType type);
// The field type of an engine type, refined by its subtype; ftUnknown for
// type codes the data model has no type for.
platform::TFieldType EngineToFieldType(uint8_t type, uint8_t subtype);

// The size a definition takes when its type is set.
int DefaultFieldSize(platform::TFieldType type);
// Raises EDatabaseError "Invalid field size" unless the size fits the type:
// 1 to 512 for string-like and byte types and GUIDs, at most 32 decimals for
// BCD, 0 for every other type.
void CheckFieldSize(platform::TFieldType type, int size);

}  // namespace korvel::components
