// The image of a new record: the table's default values.

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/changes/field_text.h"
#include "engine/cursor/handle/data_cursor.h"

namespace korvel {

void TDataCursor::InitNewRecord(uint8_t* buffer) {
    // Clears first, since the early return and the fields skipped below leave their bytes at zero;
    // the buffer must hold at least RecordLength bytes.
    std::memset(buffer, 0, fieldList_.RecordLength);
    if (!fieldList_.HasDefaults) return;
    const int32_t count = GetFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDescriptorBlock& field = fields_.GetTableFieldDef(number);
        const std::string text = field.DefaultText();
        if (text.empty() || field.Type() == kFieldTypeBlob) continue;
        // Converted before anything is stored, so a text that fails leaves this field zeroed and
        // later ones unvisited.
        const std::vector<uint8_t> value = ValueFromText(field, text, true);
        fields_.PutTableField(number, buffer, false, value.data());
    }
}

}  // namespace korvel
