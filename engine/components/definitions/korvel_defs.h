// The table component's field and index definitions: the data model's
// definitions plus what the engine keeps per field (default, minimum and
// maximum value texts, description, character case, BLOB compression) and
// per index (descending fields, key compression). Items are owned by their
// collection; a collection is owned by its table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/collection.h"
#include "platform/data/field_defs.h"
#include "platform/data/field_types.h"

namespace korvel::components {

enum TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };
enum TIndexCompression : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

class TKORVELFieldDef : public platform::TNamedItem {
public:
    platform::TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(platform::TFieldAttributes attributes);
    bool Required() const { return attributes_.Contains(platform::faRequired); }
    void SetRequired(bool required);
    platform::TFieldType DataType() const { return dataType_; }
    // Also sets Size to the type's default size, unchecked.
    void SetDataType(platform::TFieldType type);
    int Size() const { return size_; }
    // The size is stored first; then, for a known type and a size other than
    // 0, CheckFieldSize raises for a size the type does not allow.
    void SetSize(int size);
    const std::string& DefaultValue() const { return defaultValue_; }
    void SetDefaultValue(std::string text);
    const std::string& MinValue() const { return minValue_; }
    void SetMinValue(std::string text);
    const std::string& MaxValue() const { return maxValue_; }
    void SetMaxValue(std::string text);
    const std::string& Description() const { return description_; }
    void SetDescription(std::string text);
    TFieldCharCase CharCase() const { return charCase_; }
    void SetCharCase(TFieldCharCase charCase);
    uint8_t Compression() const { return compression_; }
    void SetCompression(uint8_t level);
    // The field's 1-based number in the table; 0 for none.
    int FieldNo() const { return fieldNo_; }
    void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }

    // From a platform TFieldDef: number, name, type, size and attributes;
    // from a TKORVELFieldDef: everything. Anything else is refused.
    void Assign(const platform::TCollectionItem& source) override;
    // Into a platform TFieldDef: number, name, type, size, precision 0,
    // attributes, not internally calculated.
    void AssignTo(platform::TFieldDef& dest) const;

protected:
    const char* ClassName() const override { return "TKORVELFieldDef"; }

private:
    platform::TFieldAttributes attributes_;
    platform::TFieldType dataType_ = platform::ftUnknown;
    int size_ = 0;
    std::string defaultValue_;
    std::string minValue_;
    std::string maxValue_;
    std::string description_;
    TFieldCharCase charCase_ = fcNoChange;
    uint8_t compression_ = 0;
    int fieldNo_ = 0;
};

// Bound to its table (the dataset), when it has one: the table fills it
// from the engine together with its data-model definitions, and is told of
// each change.
class TKORVELFieldDefs : public platform::TOwnedCollection<TKORVELFieldDef>, public platform::TDefCollection {
public:
    explicit TKORVELFieldDefs(platform::TDataSet* dataSet = nullptr) : TDefCollection(dataSet) {}

    // Brings the definitions up to date through the dataset: its data-model
    // definitions take this collection's updated mark and update (reading
    // the definitions again when the mark is not set), and the mark comes
    // back. Nothing without a dataset.
    void Refresh();
    // Raises "Field name missing" for an empty name. A setter that refuses a
    // value (an invalid size) leaves no item behind.
    TKORVELFieldDef& AddDefinition(int fieldNo, const std::string& name, platform::TFieldType dataType,
                                   int size, bool required, const std::string& defaultValue,
                                   const std::string& minValue, const std::string& maxValue,
                                   const std::string& description, TFieldCharCase charCase,
                                   uint8_t compression);
    // Case-insensitive; raises "Field '%s' not found".
    TKORVELFieldDef& FindByName(std::string_view name) const;
    // The definition numbered fieldNo, or null.
    TKORVELFieldDef* FindByNumber(int fieldNo) const;

protected:
    // Tells the dataset of the change.
    void Update(platform::TCollectionItem* item) override;
};

class TKORVELIndexDef : public platform::TNamedItem {
public:
    const std::string& DescFields() const { return descFields_; }
    // A non-empty value adds ixDescending.
    void SetDescFields(std::string fields);
    // Empty while ixExpression is set.
    std::string Fields() const;
    // Clears ixExpression.
    void SetFields(std::string fields);
    platform::TIndexOptions Options() const { return options_; }
    // With ixDescending and no descending fields, every key field sorts
    // descending: DescFields takes Fields.
    void SetOptions(platform::TIndexOptions options);
    TIndexCompression Compression() const { return compression_; }
    void SetCompression(TIndexCompression compression);
    // The name; "<Primary>" for an unnamed primary index.
    std::string DisplayName() const override;

    // From a platform TIndexDef (compression icNone) or a TKORVELIndexDef.
    void Assign(const platform::TCollectionItem& source) override;
    void AssignTo(platform::TIndexDef& dest) const;

protected:
    const char* ClassName() const override { return "TKORVELIndexDef"; }

private:
    std::string descFields_;
    std::string fields_;
    platform::TIndexOptions options_;
    TIndexCompression compression_ = icNone;
};

class TKORVELIndexDefs : public platform::TOwnedCollection<TKORVELIndexDef>, public platform::TDefCollection {
public:
    explicit TKORVELIndexDefs(platform::TDataSet* dataSet = nullptr) : TDefCollection(dataSet) {}

    // The dataset fills the definitions again (its UpdateIndexDefs).
    // Nothing without a dataset.
    void Refresh();
    // Raises "Duplicate index name '%s'" (names compare without case).
    TKORVELIndexDef& AddDefinition(const std::string& name, const std::string& fields,
                                   platform::TIndexOptions options, const std::string& descFields,
                                   TIndexCompression compression);
    // Refreshes first. Descending and expression indexes never qualify;
    // with caseInsensitive only case-insensitive ones do. The first index whose fields equal the
    // list, else the first whose fields start with the list and ";". Null
    // when none.
    TKORVELIndexDef* LookupIndexForFields(std::string_view fields, bool caseInsensitive);
    // Raises "No index for fields '%s'".
    TKORVELIndexDef& IndexForFields(std::string_view fields);
    // Raises "Index '%s' not found".
    TKORVELIndexDef& FindByName(std::string_view name) const;

protected:
    // Tells the dataset of the change.
    void Update(platform::TCollectionItem* item) override;
};

}  // namespace korvel::components
