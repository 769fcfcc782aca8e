/*
 * Converts field and index definitions between component values and engine descriptors, in both
 * directions. Fields cross property by property, their types translated through the type map.
 * Indexes also need the field definitions, because components list key fields by name in
 * semicolon-separated text while the engine keeps numbers at positions counted from 1. The names
 * RecordID and RecordHash stand for reserved numbers and are not looked up among the definitions.
 */
#include "engine/components/definitions/definition_descriptors.h"

#include <cctype>
#include <vector>

#include "engine/components/definitions/field_type_map.h"
#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace korvel::components {

using namespace platform;

namespace {

constexpr uint32_t kMaxKeyFields = 128;

// Longer text is shortened without an error; shorter text passes unchanged.
std::string Cut(std::string_view text, size_t length) { return std::string(text.substr(0, length)); }

// Empty parts are dropped: "A;;B;" gives A and B, and an empty list gives no names. Blanks are
// kept, so the second name in "A; B" starts with a space.
std::vector<std::string> SplitFieldList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The reserved names are tested first and without regard to case, so a defined field called
// recordid cannot be reached as a key here.
uint16_t KeyFieldNumber(const std::string& name, const TKORVELFieldDefs& fieldDefs) {
    if (EqualsIgnoringAsciiCase(name, "RecordID")) return kRecordIdFieldNumber;
    if (EqualsIgnoringAsciiCase(name, "RecordHash")) return kRecordHashFieldNumber;
    return static_cast<uint16_t>(fieldDefs.FindByName(name).FieldNo());
}

// The name of a key field number, or empty when there is no such field.
std::string KeyFieldName(uint16_t number, const TKORVELFieldDefs& fieldDefs) {
    if (number == kRecordIdFieldNumber) return "RecordID";
    if (number == kRecordHashFieldNumber) return "RecordHash";
    const TKORVELFieldDef* def = fieldDefs.FindByNumber(number);
    return def != nullptr ? def->Name() : std::string();
}

void AppendName(std::string& list, const std::string& name) {
    if (!list.empty()) list += ';';
    list += name;
}

}  // namespace

TFieldDefValues EngineFieldToFieldDef(const TFieldDescriptorBlock& descriptor) {
    TFieldDefValues values;
    values.fieldNo = static_cast<uint16_t>(descriptor.Number());
    values.name = descriptor.Name();
    uint8_t type = descriptor.Type();
    values.dataType = EngineToFieldType(type, descriptor.Subtype());
    // What size means depends on the engine type: a length for three of them, the decimals for
    // type 8. For the others it keeps its default.
    if (type == 1 || type == 9 || type == 15) {
        values.size = descriptor.Size();
    } else if (type == 8) {
        values.size = descriptor.Decimals();
    }
    values.required = descriptor.Required();
    values.charCase = static_cast<TFieldCharCase>(descriptor.CharCase());
    values.compression = descriptor.CompressionLevel();
    values.defaultValue = descriptor.DefaultText();
    values.minValue = descriptor.MinText();
    values.maxValue = descriptor.MaxText();
    values.description = descriptor.Description();
    values.hidden = descriptor.Hidden();
    return values;
}

TFieldDescriptorBlock FieldDefToEngineField(const TKORVELFieldDef& def) {
    TFieldDescriptorBlock descriptor;
    descriptor.SetName(Cut(def.Name(), kMaxFieldNameLength));
    descriptor.SetNumber(static_cast<int16_t>(def.FieldNo()));
    TEngineFieldType engineType = FieldTypeToEngine(def.DataType());
    descriptor.SetType(engineType.type);
    descriptor.SetSubtype(engineType.subtype);
    // Size feeds two different descriptor values: Size 4 on an ftBCD field sets four decimals and
    // no length, while on ftString it sets a length of 4. A GUID ignores the definition's size and
    // takes the fixed one.
    switch (def.DataType()) {
        case ftString:
        case ftBytes:
        case ftVarBytes:
        case ftFixedChar:
        case ftWideString:
            descriptor.SetSize(static_cast<uint16_t>(def.Size()));
            break;
        case ftBCD:
            descriptor.SetDecimals(static_cast<uint8_t>(def.Size()));
            break;
        case ftGuid:
            descriptor.SetSize(kGuidSize);
            break;
        default:
            break;
    }
    descriptor.SetRequired(def.Required());
    descriptor.SetDefaultText(Cut(def.DefaultValue(), kMaxFieldTextLength));
    descriptor.SetMinText(Cut(def.MinValue(), kMaxFieldTextLength));
    descriptor.SetMaxText(Cut(def.MaxValue(), kMaxFieldTextLength));
    descriptor.SetDescription(Cut(def.Description(), kMaxFieldTextLength));
    descriptor.SetCharCase(def.CharCase());
    descriptor.SetCompressionLevel(def.Compression());
    return descriptor;
}

TIndexDefValues EngineIndexToIndexDef(const TIndexDescriptor& descriptor, int indexNumber,
                                      const TKORVELFieldDefs& fieldDefs) {
    TIndexDefValues values;
    values.name = descriptor.Name();
    // Being primary follows from the index number alone, which is why IndexDefToEngineIndex does
    // not pass ixPrimary on.
    if (indexNumber == 0) values.options.Include(ixPrimary);
    if (descriptor.Descending()) values.options.Include(ixDescending);
    if (descriptor.CaseInsensitive()) values.options.Include(ixCaseInsensitive);
    if (descriptor.Unique()) values.options.Include(ixUnique);
    uint32_t count = std::min<uint32_t>(descriptor.KeyFieldCount(), kMaxKeyFields);
    for (uint32_t position = 1; position <= count; ++position) {
        std::string name = KeyFieldName(static_cast<uint16_t>(descriptor.FieldNumber(position)), fieldDefs);
        // A number without a definition is left out of both lists, so with keys 3, 7 and 5 and no
        // field 7, only the names of 3 and 5 appear.
        if (name.empty()) continue;
        AppendName(values.fields, name);
        if (descriptor.FieldDescending(position)) AppendName(values.descFields, name);
    }
    values.compression = static_cast<TIndexCompression>(descriptor.Compression());
    return values;
}

TIndexDescriptor IndexDefToEngineIndex(const std::string& name, TIndexOptions options,
                                       const std::string& fields, const std::string& descFields,
                                       TIndexCompression compression, bool textIndex,
                                       const TKORVELFieldDefs& fieldDefs) {
    TIndexDescriptor descriptor;
    descriptor.SetName(Cut(name, kMaxFieldNameLength));
    descriptor.SetDescending(options.Contains(ixDescending));
    descriptor.SetCaseInsensitive(options.Contains(ixCaseInsensitive));
    descriptor.SetUnique(options.Contains(ixUnique));
    std::vector<std::string> keyNames = SplitFieldList(fields);
    // Names past the 128th are dropped without an error. The limit also keeps the count within the
    // uint8_t below, where 300 would turn into 44.
    if (keyNames.size() > kMaxKeyFields) keyNames.resize(kMaxKeyFields);
    std::vector<uint16_t> numbers;
    for (const std::string& keyName : keyNames) numbers.push_back(KeyFieldNumber(keyName, fieldDefs));
    descriptor.SetKeyFieldCount(static_cast<uint8_t>(numbers.size()));
    // The vector counts from 0 and the descriptor from 1, so numbers[1] goes to position 2.
    // Numbers above 32767 turn negative in the int16_t; the uint16_t cast in EngineIndexToIndexDef
    // restores them.
    for (uint32_t position = 1; position <= numbers.size(); ++position)
        descriptor.SetFieldNumber(position, static_cast<int16_t>(numbers[position - 1]));
    // Matching goes by number, so the order and letter case of reserved names do not matter. With
    // fields "A;B;C" and descFields "C", only position 3 is marked; a name that resolves to a
    // field outside the key marks nothing.
    for (const std::string& descName : SplitFieldList(descFields)) {
        uint16_t number = KeyFieldNumber(descName, fieldDefs);
        for (uint32_t position = 1; position <= numbers.size(); ++position) {
            if (numbers[position - 1] == number) descriptor.SetFieldDescending(position, true);
        }
    }
    descriptor.SetCompression(compression);
    // The text index is the one index that keeps no subtree counts; its mark
    // shares the byte.
    descriptor.SetNoCounts(textIndex);
    return descriptor;
}

}  // namespace korvel::components
