// Conversions between definitions and the engine's 768-byte field and index
// descriptors, the forms in which a table's layout is created and read back.
#pragma once
#include <string>

#include "engine/components/definitions/korvel_defs.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/formats/index_file.h"

namespace korvel::components {

// Key field numbers that name the record's own columns.
constexpr uint16_t kRecordIdFieldNumber = 65535;
constexpr uint16_t kRecordHashFieldNumber = 65534;

// The definition values a field descriptor holds. Size is the declared size
// for string and byte types, the decimals for BCD, 0 otherwise.
struct TFieldDefValues {
    int fieldNo = 0;
    std::string name;
    platform::TFieldType dataType = platform::ftUnknown;
    int size = 0;
    bool required = false;
    std::string defaultValue;
    std::string minValue;
    std::string maxValue;
    std::string description;
    TFieldCharCase charCase = fcNoChange;
    uint8_t compression = 0;
    // Auxiliary result-table column; such fields get no definition.
    bool hidden = false;
};

TFieldDefValues EngineFieldToFieldDef(const TFieldDescriptorBlock& descriptor);
// A zeroed descriptor with name, number, type, subtype, size (a GUID is
// always 38), required flag, texts, case and compression; names are cut to
// 60 characters and texts to 100. The engine computes the physical sizes.
TFieldDescriptorBlock FieldDefToEngineField(const TKORVELFieldDef& def);

struct TIndexDefValues {
    std::string name;
    std::string fields;
    std::string descFields;
    platform::TIndexOptions options;
    TIndexCompression compression = icNone;
};

// Index number 0 is the primary index. Key field numbers are looked up by
// number among fieldDefs (not by position: definitions skip hidden fields
// and unknown types, so positions and numbers can differ); a number with
// no definition is left out.
TIndexDefValues EngineIndexToIndexDef(const TIndexDescriptor& descriptor, int indexNumber,
                                      const TKORVELFieldDefs& fieldDefs);
// Raises "Field '%s' not found" for a key field that is neither RecordID,
// RecordHash nor a definition of fieldDefs; at most 128 key fields are kept.
TIndexDescriptor IndexDefToEngineIndex(const std::string& name, platform::TIndexOptions options,
                                       const std::string& fields, const std::string& descFields,
                                       TIndexCompression compression, bool textIndex,
                                       const TKORVELFieldDefs& fieldDefs);

}  // namespace korvel::components
