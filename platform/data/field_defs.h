// Field and index definitions: what a dataset knows of its record before any
// field object exists. A dataset owns one TFieldDefs and one TIndexDefs; the
// dataset fills them when asked (Update) and is told of every change.
#pragma once

#include <string>
#include <string_view>

#include "platform/data/collection.h"
#include "platform/data/field_types.h"

namespace platform {

class TDataSet;
class TField;

// A definition collection bound to its dataset: Update asks the dataset to fill it when it is out
// of date, and each change is reported to the dataset.
class TDefCollection {
public:
    TDataSet* DataSet() const { return dataSet_; }
    bool Updated() const { return updated_; }
    void SetUpdated(bool value) { updated_ = value; }

protected:
    explicit TDefCollection(TDataSet* dataSet) : dataSet_(dataSet) {}
    ~TDefCollection() = default;

private:
    TDataSet* dataSet_;
    bool updated_ = false;
};

class TFieldDef : public TNamedItem {
public:
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type);
    // Characters of a string, decimals of a BCD value, bytes of a byte field; 0 for other types.
    int Size() const { return size_; }
    void SetSize(int size);
    int Precision() const { return precision_; }
    void SetPrecision(int precision);
    TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFieldAttributes attributes);
    bool Required() const { return attributes_.Contains(faRequired); }
    void SetRequired(bool required);
    // The record's number of the field, 1-based; 0 for none.
    int FieldNo() const { return fieldNo_; }
    void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
    bool InternalCalcField() const { return internalCalcField_; }
    void SetInternalCalcField(bool value);

    // A field object of the class the dataset chooses for the type, with name, size, required flag
    // and field number from the definition, added to the dataset's fields. Raises EDatabaseError
    // "Field '%s' is of an unsupported type" when the dataset has no class for the type.
    TField& CreateField(TDataSet& dataSet) const;

    void Assign(const TCollectionItem& source) override;

protected:
    const char* ClassName() const override { return "TFieldDef"; }

private:
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    TFieldAttributes attributes_;
    int fieldNo_ = 0;
    bool internalCalcField_ = false;
};

class TFieldDefs : public TOwnedCollection<TFieldDef>, public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}

    // Appends a definition numbered Count (after adding).
    TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
    // Raises EDatabaseError "Field '%s' not found".
    TFieldDef& Find(std::string_view name) const;
    int IndexOf(std::string_view name) const { return IndexOfName(name); }
    // Fills the definitions from the dataset (its InitFieldDefs) unless they are up to date.
    void Update();

protected:
    void Update(TCollectionItem* item) override;
};

class TIndexDef : public TNamedItem {
public:
    // Field names separated by ";" (an expression when Options holds ixExpression).
    const std::string& Fields() const { return fields_; }
    void SetFields(std::string fields);
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(std::string fields);
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(std::string fields);
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options);

    void Assign(const TCollectionItem& source) override;

protected:
    const char* ClassName() const override { return "TIndexDef"; }

private:
    std::string fields_;
    std::string descFields_;
    std::string caseInsFields_;
    TIndexOptions options_;
};

class TIndexDefs : public TOwnedCollection<TIndexDef>, public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}

    TIndexDef& Add(std::string name, std::string fields, TIndexOptions options);
    // Raises EDatabaseError "Index '%s' not found".
    TIndexDef& Find(std::string_view name) const;
    int IndexOf(std::string_view name) const { return IndexOfName(name); }
    // The first index (expression and descending ones skipped) whose fields are exactly the list,
    // else the first whose fields begin with the list followed by ";"; names compare without regard
    // to case. Null when none.
    TIndexDef* FindIndexForFields(std::string_view fields) const;
    // FindIndexForFields, or EDatabaseError "No index for fields '%s'".
    TIndexDef& GetIndexForFields(std::string_view fields) const;
    // Fills the definitions from the dataset (its UpdateIndexDefs).
    void Update();

protected:
    void Update(TCollectionItem* item) override;
};

}  // namespace platform
