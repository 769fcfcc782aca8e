/*
 * Runs SQL text with string parameters and reads rows back by field name. TSqlStatement prepares
 * its text once, and Execute packs the values into one buffer described by a descriptor each.
 * TRowReader steps a cursor into its own record buffer, and its typed getters go through Read,
 * which finds the field, copies its bytes and reports null. Next must have returned true before a
 * value is read. TTableReader puts the same reader on a table cursor that it opens and closes
 * itself.
 */
#include "app/data/sql_statement.h"

#include <algorithm>

#include "engine/components/types/field_values.h"

namespace marketly {

using namespace korvel;

namespace {

// Only A to Z are folded, so letters outside ASCII must match byte for byte.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

TSqlStatement::TSqlStatement(TDataDirectory& database, std::string_view text)
    : statement_(std::make_unique<TQueryStatement>(database)) {
    statement_->SetMaxRowCount(-1);  // every row
    statement_->Prepare(text);
}

TDataCursor* TSqlStatement::Execute(const std::vector<std::string>& params) {
    // Each value is a string parameter: the present byte, the text and its
    // terminator, laid one after the other.
    std::vector<TFieldDescriptorBlock> descriptors;
    std::vector<uint8_t> buffer;
    for (const std::string& value : params) {
        TFieldDescriptorBlock descriptor;
        descriptor.SetType(kFieldTypeString);
        descriptor.SetPhysicalSize(static_cast<uint16_t>(value.size() + 1));
        // The offset points at the present byte, which the size leaves out. For "ab" and "" the
        // buffer is 1 a b 0 1 0, with offsets 0 and 4 and sizes 3 and 1.
        descriptor.SetOffset(static_cast<uint16_t>(buffer.size()));
        descriptors.push_back(descriptor);
        buffer.push_back(1);
        buffer.insert(buffer.end(), value.begin(), value.end());
        buffer.push_back(0);
    }
    return statement_->Execute(static_cast<uint16_t>(descriptors.size()), descriptors.data(), buffer.data(),
                               false);
}

TRowReader::TRowReader(TDataCursor& cursor) : cursor_(cursor) {}

bool TRowReader::Next() {
    if (!started_) {
        // The record buffer is made here and not in the constructor, because TTableReader builds
        // its reader before it opens the cursor.
        record_ = cursor_.CreateRecordBuffer();
        cursor_.GotoFirst();
        started_ = true;
    }
    return cursor_.GetNextRecord(record_.data()) == 0;
}

std::optional<int32_t> TRowReader::Read(std::string_view field, std::vector<uint8_t>& value) const {
    int32_t number = 0;
    // Fields count from 1, so 0 means no match yet, and the first match ends the loop.
    for (int32_t n = 1; n <= cursor_.GetCursorFieldCount() && number == 0; ++n) {
        if (SameName(cursor_.GetCursorFieldDef(n).Name(), field)) number = n;
    }
    if (number == 0) cursor_.FindFieldByName(field);  // raises the cursor's error for an unknown name
    const TFieldDescriptorBlock& def = cursor_.GetCursorFieldDef(number);
    // The eight spare zero bytes keep the widest fixed read, GetI64 or GetF64, inside the buffer
    // however short the field is.
    value.assign(def.PhysicalSize() + 8u, 0);
    bool isNull = false;
    cursor_.GetField(number, record_.data(), isNull, value.data());
    if (isNull) return std::nullopt;
    return def.Type();
}

std::optional<std::string> TRowReader::String(std::string_view field) const {
    std::vector<uint8_t> value;
    if (!Read(field, value)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.data()));
}

std::optional<int64_t> TRowReader::Integer(std::string_view field) const {
    std::vector<uint8_t> value;
    const std::optional<int32_t> type = Read(field, value);
    if (!type) return std::nullopt;
    switch (*type) {
        case kFieldTypeSmallInt:
            return GetI16(value.data());
        case kFieldTypeWord:
            return GetU16(value.data());
        case kFieldTypeLargeInt:
            return GetI64(value.data());
        default:
            return GetI32(value.data());
    }
}

// The type is not checked: the bytes are taken as a double, so the field must hold one. Money
// relies on this too.
std::optional<double> TRowReader::Float(std::string_view field) const {
    std::vector<uint8_t> value;
    if (!Read(field, value)) return std::nullopt;
    return GetF64(value.data());
}

std::optional<platform::Currency> TRowReader::Money(std::string_view field) const {
    const std::optional<double> value = Float(field);
    if (!value) return std::nullopt;
    return platform::Currency::FromDouble(*value);
}

std::optional<int32_t> TRowReader::Date(std::string_view field) const {
    std::vector<uint8_t> value;
    if (!Read(field, value)) return std::nullopt;
    return GetI32(value.data());
}

std::optional<bool> TRowReader::Boolean(std::string_view field) const {
    std::vector<uint8_t> value;
    if (!Read(field, value)) return std::nullopt;
    return GetU16(value.data()) != 0;
}

TTableReader::TTableReader(TDataDirectory& database, std::string_view tableName)
    : cursor_(database), rows_(cursor_) {
    cursor_.SetTableName(tableName);
    cursor_.Options().ReadOnly = true;
    cursor_.OpenCursor();
}

TTableReader::~TTableReader() { cursor_.CloseCursor(false); }

}  // namespace marketly
