/*
 * Fills one record buffer field by field and inserts it through a cursor that stays open for the
 * object's life. Begin prepares the buffer, the setters convert a value to the bytes of the field
 * and write them into it, and Post hands the whole buffer to the cursor. Number and IsNull read
 * the same buffer, so they show the record being filled, not what the table stores.
 */
#include "engine/components/transfer/typed_insert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/components/session/korvel_database.h"
#include "engine/components/transfer/field_name_fold.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel::components {

TTypedInsert::TTypedInsert(TDataDirectory& database, const std::string& table)
    : cursor_(std::make_unique<TDataCursor>(database)) {
    cursor_->SetTableName(table);
    cursor_->OpenCursor();
    // The buffer is created only after the cursor is open, and every later call works on this one
    // buffer.
    record_ = cursor_->CreateRecordBuffer();
}

namespace {

TDataDirectory& ConnectedDirectory(const TKORVELDatabase& database) {
    // The check comes first so that an unconnected database raises its error before the directory
    // pointer is dereferenced.
    database.CheckOpen();
    return *database.CoreDirectory();
}

}  // namespace

TTypedInsert::TTypedInsert(const TKORVELDatabase& database, const std::string& table)
    : TTypedInsert(ConnectedDirectory(database), table) {}

TTypedInsert::~TTypedInsert() {
    try {
        // A failing close is swallowed, since an exception must not leave a destructor.
        cursor_->CloseCursor(false);
    } catch (const std::exception&) {
    }
}

void TTypedInsert::Begin() { cursor_->InitNewRecord(record_.data()); }

const TFieldDescriptorBlock& TTypedInsert::Field(const std::string& name) const {
    // Field numbers start at 1, and the first field whose folded name matches wins. A name without
    // a match falls through to FindFieldByName, which raises the error for it.
    for (int32_t n = 1; n <= cursor_->GetCursorFieldCount(); ++n) {
        const TFieldDescriptorBlock& field = cursor_->Fields().GetCursorFieldDef(n);
        if (FoldFieldName(field.Name()) == FoldFieldName(name)) return field;
    }
    return cursor_->Fields().FindFieldByName(name);
}

// One byte of the physical size is not available to text: a size of 21 gives a width of 20.
size_t TTypedInsert::TextWidth(const std::string& field) const { return Field(field).PhysicalSize() - 1u; }

void TTypedInsert::SetString(const std::string& name, const std::string& text) {
    const TFieldDescriptorBlock& field = Field(name);
    // Zero-filled, so a short text is followed by zeros up to the field's size. With a physical
    // size of 21, a text of 30 characters gets a 31-byte buffer of which only 20 characters are
    // filled.
    std::vector<char> value(std::max<size_t>(field.PhysicalSize(), text.size()) + 1, '\0');
    std::memcpy(value.data(), text.data(), std::min(text.size(), TextWidth(name)));
    cursor_->Fields().WriteFieldValue(field, record_.data(), false, false, value.data());
}

void TTypedInsert::SetNumber(const std::string& name, platform::Currency amount) {
    const TFieldDescriptorBlock& field = Field(name);
    uint8_t value[16] = {};
    switch (field.Type()) {
        case kFieldTypeSmallInt:
        case kFieldTypeInteger:
        case kFieldTypeLargeInt: {
            const int64_t units = amount.Units();
            int64_t whole = units / platform::Currency::kUnit;
            const int64_t rest = units % platform::Currency::kUnit;
            const int64_t half = platform::Currency::kUnit / 2;
            // The division truncates toward zero, so the rest carries the amount's sign. An exact
            // half moves only an odd whole: 2.5 stays 2, 3.5 becomes 4 and -3.5 becomes -4.
            if (std::llabs(rest) > half || (std::llabs(rest) == half && whole % 2 != 0))
                whole += rest > 0 ? 1 : -1;
            if (field.Type() == kFieldTypeSmallInt) {
                // Clamped before the narrowing cast, which would otherwise wrap: 40000 is stored
                // as 32767.
                PutI16(value, static_cast<int16_t>(std::clamp<int64_t>(whole, INT16_MIN, INT16_MAX)));
            } else if (field.Type() == kFieldTypeInteger) {
                PutI32(value, static_cast<int32_t>(std::clamp<int64_t>(whole, INT32_MIN, INT32_MAX)));
            } else {
                // No clamp is needed, because the rounded whole already fits 64 bits.
                PutI64(value, whole);
            }
            break;
        }
        default:
            PutF64(value, amount.ToDouble());
            break;
    }
    cursor_->Fields().WriteFieldValue(field, record_.data(), false, false, value);
}

void TTypedInsert::SetFloat(const std::string& name, double number) {
    uint8_t value[8] = {};
    PutF64(value, number);
    cursor_->Fields().WriteFieldValue(Field(name), record_.data(), false, false, value);
}

std::optional<platform::Currency> TTypedInsert::Number(const std::string& name) const {
    const TFieldDescriptorBlock& field = Field(name);
    uint8_t value[16] = {};
    bool isNull = true;
    cursor_->Fields().ReadFieldValue(field, record_.data(), isNull, value);
    if (isNull) return std::nullopt;
    // The bytes are decoded as a double whatever the field's type, so calling this for an integer
    // field would give a meaningless amount.
    return platform::Currency::FromDouble(GetF64(value));
}

bool TTypedInsert::IsNull(const std::string& name) const {
    const TFieldDescriptorBlock& field = Field(name);
    // The value itself is thrown away; the buffer only gives the read somewhere to write, sized
    // from the field so that wide strings fit.
    std::vector<uint8_t> value(field.PhysicalSize() + 8u, 0);
    bool isNull = true;
    cursor_->Fields().ReadFieldValue(field, record_.data(), isNull, value.data());
    return isNull;
}

// Nothing here resets the buffer after the insert, so call Begin before filling the next record,
// or values from this one may carry over.
void TTypedInsert::Post() { cursor_->InsertRecord(record_.data()); }

}  // namespace korvel::components
