// Record buffers of a cursor: the calculated fields of a record, and a new
// record made as a copy of the current one (its BLOBs copied too).

#include <algorithm>
#include <cstring>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/core/engine_error.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// ---- Calculated fields ----------------------------------------------------------------

void TDataCursor::ComputeCalculatedFields(uint8_t* buffer) {
    if (!fieldList_.HasCalculatedFields || fieldList_.InCalculatedFields) return;
    for (size_t i = 0; i < fieldList_.Fields.size(); ++i) {
        const TCursorField& field = fieldList_.Fields[i];
        if (!field.Descriptor.Calculated() || field.Expression == nullptr) continue;
        TExpToken& root = *field.Expression;
        EvaluateToken(root, buffer, this, &TDataCursor::FetchCalcColumnValue, fieldList_.LocaleId);
        fields_.WriteFieldValue(field.Descriptor, buffer, false, true, root.IsNull ? nullptr : root.Value());
    }
}

bool TDataCursor::FetchCalcColumnValue(void* cursorObject, const uint8_t* buffer, TExpToken& column) {
    auto& cursor = *static_cast<TDataCursor*>(cursorObject);
    if (cursor.fieldList_.InCalculatedFields) return true;
    cursor.fieldList_.InCalculatedFields = true;
    platform::TOnExit clearFlag([&cursor] { cursor.fieldList_.InCalculatedFields = false; });

    cursor.filters_.ReadColumnValue(buffer, column);
    return true;
}

// ---- A new record from the current one ---------------------------------------------------------------

uint16_t TDataCursor::CopyCurrentRecordValues(uint8_t* buffer) {
    TReadOperation operation(changeDetection_);
    navigation_.LoadCurrentRecord(0);
    navigation_.SkipRejectedRecords(0);
    if (at_.BeginningOfTable && at_.EndOfTable) {
        operation.Finish();
        return kErrNoCurrentRecord;
    }
    if (buffer != nullptr) {
        std::memset(buffer, 0, GetRecordBufferLength());
        // BLOBs are opened on a copy: opening one puts its handle into the
        // record buffer, and the current record must stay as stored.
        std::vector<uint8_t> source(buffers_.Current.begin(),
                                    buffers_.Current.begin() + GetRecordBufferLength());
        std::vector<uint8_t> value;
        for (int32_t number = 1; number <= GetCursorFieldCount(); ++number) {
            const TFieldDescriptorBlock& field = Fields().GetCursorFieldDef(number);
            bool isNull = false;
            value.assign(static_cast<size_t>(field.PhysicalSize()) + 8, 0);
            Fields().GetField(number, source.data(), isNull, value.data());
            if (isNull) continue;
            if (field.Type() == kFieldTypeBlob) {
                const int32_t size = blobs_.OpenBlob(number, source.data(), false, true, 1);
                std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
                {
                    platform::TOnExit free([&] { blobs_.FreeBlob(number, source.data(), false); });
                    if (size > 0)
                        blobs_.ReadBlob(number, source.data(), false, static_cast<uint32_t>(size),
                                        content.data(), 0);
                }
                // A new temporary BLOB in the new buffer takes the whole value.
                blobs_.OpenBlob(number, buffer, false, true, 2);
                if (!content.empty())
                    blobs_.WriteBlob(number, buffer, false, static_cast<uint32_t>(content.size()),
                                     content.data(), 0);
            } else if (field.Type() == kFieldTypeInteger && field.Subtype() == kSubtypeAutoInc) {
                // The new record takes the next counter value when it is inserted.
                continue;
            } else {
                Fields().PutField(number, buffer, false, true, value.data());
            }
        }
    }
    const uint16_t code = 0;
    operation.Finish();
    return code;
}

}  // namespace korvel
