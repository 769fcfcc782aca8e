// Record buffers of a cursor: their header fields, the record counts,
// calculated fields and the loading of the current record.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/changes/blob_chains.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/navigation/read_operation.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_tree.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/base/scope_exit.h"

namespace korvel {

// ---- Header fields of a record buffer ------------------------------------------

// ---- Record counts --------------------------------------------------------------------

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

    cursor.ReadColumnValue(buffer, column);
    return true;
}

void TDataCursor::ReadColumnValue(const uint8_t* buffer, TExpToken& column) {
    // RecordID and RecordHash are fields -1 and -2.
    const TFieldDescriptorBlock& field = fields_.GetTableFieldDef(static_cast<int16_t>(column.FieldNumber));
    bool isNull = false;
    if (field.Type() == kFieldTypeBlob) {
        const bool memo = field.Subtype() == kSubtypeMemo;
        fields_.ReadFieldValue(field, buffer, isNull, nullptr);
        std::vector<uint8_t> value;
        if (!isNull) blobs_.ReadValue(field, buffer, value);
        const int32_t size = static_cast<int32_t>(value.size()) + (memo ? 1 : 0);
        column.SetValueSize(size);
        if (size > 0) {
            std::memset(column.Value(), 0, static_cast<size_t>(size));
            if (!value.empty()) std::memcpy(column.Value(), value.data(), value.size());
        }
    } else if (field.Type() == kFieldTypeString) {
        // A join reads its outer row's key column this way for every row: a short text takes no heap.
        constexpr size_t kStackText = 256;
        std::array<uint8_t, kStackText> stack;
        std::vector<uint8_t> heap;
        const size_t room = field.PhysicalSize() + 2u;
        uint8_t* value = stack.data();
        if (room > kStackText) {
            heap.resize(room);
            value = heap.data();
        }
        std::memset(value, 0, room);
        fields_.ReadFieldValue(field, buffer, isNull, value);
        const size_t length = strnlen(reinterpret_cast<const char*>(value), field.PhysicalSize());
        column.SetValueSize(static_cast<int32_t>(length + 1));
        std::memcpy(column.Value(), value, length);
        column.Value()[length] = 0;
    } else {
        column.SetValueSize(field.PhysicalSize());
        fields_.ReadFieldValue(field, buffer, isNull, column.Value());
    }
    column.IsNull = isNull;
}

// ---- The current record ---------------------------------------------------------------

void TDataCursor::LoadCurrentRecord(int direction) {
    TRecord* record = nullptr;
    if (at_.PhysicalRecord > 0 && !slots_.ReadRecord(at_.PhysicalRecord, true, true, record, direction)) {
        // Another process changed the table since the position was found, and the read lock the cache
        // took for the read now keeps the table as it is until the operation ends: in an index the
        // position is found again before the second read.
        navigation_.SeekCurrentKeyAgain(direction);
        if (at_.PhysicalRecord > 0 && !slots_.ReadRecord(at_.PhysicalRecord, true, true, record, direction)) {
            RaiseEngineError(kErrRecordChanged);
        }
    }
    if (record != nullptr) {
        platform::TOnExit release([this, record] { slots_.ReleaseRecord(record); });
        std::memcpy(buffers_.Current.data(), record->Data(),
                    std::min<size_t>(record->DataSize(), fieldList_.RecordLength));
    } else {
        ClearRecordBuffer(buffers_.Current.data());
    }
    ComputeCalculatedFields(buffers_.Current.data());
}

void TDataCursor::LoadRecordByNumber(int32_t number, bool readAhead) {
    // The read is the cursor's: a read lock the cache takes for it is given
    // back here, on every path.
    TReadOperation operation(*this, false);
    if (number < 1 || static_cast<uint32_t>(number) > table_->GetAllocatedRecords()) {
        ClearRecordBuffer(buffers_.Current.data());
    } else {
        navigation_.StandOnRecord(number, false);
        TRecord* record = nullptr;
        if (!slots_.ReadRecord(number, readAhead, true, record, 1) &&
            !slots_.ReadRecord(number, readAhead, true, record, 1)) {
            RaiseEngineError(kErrRecordChanged);
        }
        platform::TOnExit release([this, record] { slots_.ReleaseRecord(record); });
        std::memcpy(buffers_.Current.data(), record->Data(),
                    std::min<size_t>(record->DataSize(), fieldList_.RecordLength));
        navigation_.SetEndFlags(false, false);
    }
    ComputeCalculatedFields(buffers_.Current.data());
    operation.Finish();
}

}  // namespace korvel
