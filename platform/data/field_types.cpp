/*
 * Answers two questions about a field type from its ordinal: its printable name and whether it
 * counts as a BLOB type.
 */
#include "platform/data/field_types.h"

#include <cstddef>

namespace platform {

const char* FieldTypeName(TFieldType type) {
    // Indexed by ordinal, so the order must follow TFieldType, from 0 to 37; a new type needs its
    // name at the matching place.
    static constexpr const char* kNames[] = {
        "Unknown",     "String",    "Smallint",  "Integer",    "Word",     "Boolean",    "Float",
        "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
        "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
        "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
        "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
        "Guid",        "TimeStamp", "FMTBcd",
    };
    const size_t index = static_cast<size_t>(type);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
    // Ordinals 15 to 21 are contiguous; the Ora types, 30 and 31, lie apart and are tested singly.
    return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

}  // namespace platform
