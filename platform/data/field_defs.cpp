/*
 * Holds the field and index descriptions of a dataset and turns a field description into a live
 * field object. Setters store a value and then call Changed, and the collections' Update overrides
 * pass a change on to the owning dataset through DefChanged. In the other direction, the
 * parameterless Update asks the dataset to fill a collection. Both Update forms do nothing for a
 * collection without a dataset.
 */
#include "platform/data/field_defs.h"

#include <cctype>

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"
#include "platform/data/field_classes.h"
#include "platform/text/ascii_text.h"

namespace platform {

// ---- TFieldDef

void TFieldDef::SetDataType(TFieldType type) {
    dataType_ = type;
    Changed();
}

void TFieldDef::SetSize(int size) {
    size_ = size;
    Changed();
}

void TFieldDef::SetPrecision(int precision) {
    precision_ = precision;
    Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
    attributes_ = attributes;
    Changed();
}

void TFieldDef::SetRequired(bool required) {
    if (required) {
        attributes_.Include(faRequired);
    } else {
        attributes_.Exclude(faRequired);
    }
    Changed();
}

void TFieldDef::SetInternalCalcField(bool value) {
    internalCalcField_ = value;
    Changed();
}

TField& TFieldDef::CreateField(TDataSet& dataSet) const {
    const TFieldClass make = dataSet.GetFieldClass(dataType_);
    // The class is looked up before anything is built, so an unsupported type leaves the dataset's
    // fields as they were.
    if (make == nullptr) DatabaseError("Field '" + Name() + "' is of an unsupported type");
    std::unique_ptr<TField> field = make();
    // Ownership moves to the dataset in AddField, so the plain pointer is taken first for the
    // settings that follow.
    TField* made = field.get();
    dataSet.AddField(std::move(field), Name(),
                     internalCalcField_ ? TFieldKind::fkInternalCalc : TFieldKind::fkData);
    // The cast is unchecked: a dataset's class for ftFixedChar must be TStringField or derive from
    // it.
    if (dataType_ == ftFixedChar) static_cast<TStringField*>(made)->SetFixedChar(true);
    // Size 0 keeps the field class's own default, such as 20 for TStringField. BCD is the
    // exception, because 0 decimals is a real choice there and must replace the default of 4.
    if (size_ != 0 || dataType_ == ftBCD) made->SetSize(size_);
    made->SetRequired(attributes_.Contains(faRequired));
    made->SetReadOnly(attributes_.Contains(faReadonly));
    if (attributes_.Contains(faHiddenCol)) made->SetVisible(false);
    return *made;
}

void TFieldDef::Assign(const TCollectionItem& source) {
    const auto* def = dynamic_cast<const TFieldDef*>(&source);
    if (def == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    SetName(def->Name());
    // The members are copied directly rather than through the setters, so one Changed call after
    // the last of them covers the whole copy.
    dataType_ = def->dataType_;
    size_ = def->size_;
    precision_ = def->precision_;
    attributes_ = def->attributes_;
    fieldNo_ = def->fieldNo_;
    internalCalcField_ = def->internalCalcField_;
    Changed();
}

// ---- TFieldDefs

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
    // Checked before BeginUpdate, so a rejected name neither adds an item nor leaves an update
    // open.
    if (name.empty()) DatabaseError("Field name missing");
    BeginUpdate();
    TFieldDef& def = TOwnedCollection<TFieldDef>::Add();
    def.SetName(std::move(name));
    def.SetDataType(type);
    def.SetSize(size);
    def.SetRequired(required);
    // Count already includes the new item, which makes numbers 1-based: the third definition gets
    // 3.
    def.SetFieldNo(Count());
    EndUpdate();
    return def;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
    const int index = IndexOf(name);
    if (index < 0) DatabaseError("Field '" + std::string(name) + "' not found");
    return Items(index);
}

void TFieldDefs::Update() {
    // The flag is only read here; while it stays false, each call asks the dataset again.
    if (!Updated() && DataSet() != nullptr) DataSet()->InitFieldDefs();
}

void TFieldDefs::Update(TCollectionItem* item) {
    if (DataSet() != nullptr) DataSet()->DefChanged(*this);
}

// ---- TIndexDef

void TIndexDef::SetFields(std::string fields) {
    fields_ = std::move(fields);
    Changed();
}

void TIndexDef::SetDescFields(std::string fields) {
    descFields_ = std::move(fields);
    Changed();
}

void TIndexDef::SetCaseInsFields(std::string fields) {
    caseInsFields_ = std::move(fields);
    Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
    options_ = options;
    Changed();
}

void TIndexDef::Assign(const TCollectionItem& source) {
    const auto* def = dynamic_cast<const TIndexDef*>(&source);
    if (def == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    SetName(def->Name());
    fields_ = def->fields_;
    descFields_ = def->descFields_;
    caseInsFields_ = def->caseInsFields_;
    options_ = def->options_;
    Changed();
}

// ---- TIndexDefs

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
    BeginUpdate();
    TIndexDef& def = TOwnedCollection<TIndexDef>::Add();
    def.SetName(std::move(name));
    def.SetFields(std::move(fields));
    def.SetOptions(options);
    EndUpdate();
    return def;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
    const int index = IndexOf(name);
    if (index < 0) DatabaseError("Index '" + std::string(name) + "' not found");
    return Items(index);
}

// Two passes let an exact match win over an earlier longer index: with "Id;Date" before "Id", a
// search for "Id" returns the second.
TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < Count(); ++i) {
            TIndexDef& def = Items(i);
            if (def.Options().Contains(ixExpression) || def.Options().Contains(ixDescending)) continue;
            const std::string& own = def.Fields();
            if (pass == 0 && EqualsIgnoringAsciiCase(own, fields)) return &def;
            // The length test keeps the subscript inside the text, and the ";" test accepts whole
            // names only: "Id" matches "Id;Date" but not "IdCode;Date".
            if (pass == 1 && own.size() > fields.size() && own[fields.size()] == ';' &&
                EqualsIgnoringAsciiCase(std::string_view(own).substr(0, fields.size()), fields)) {
                return &def;
            }
        }
    }
    return nullptr;
}

TIndexDef& TIndexDefs::GetIndexForFields(std::string_view fields) const {
    TIndexDef* def = FindIndexForFields(fields);
    if (def == nullptr) DatabaseError("No index for fields '" + std::string(fields) + "'");
    return *def;
}

void TIndexDefs::Update() {
    // Unlike the field definitions, this does not consult Updated, so each call reaches the
    // dataset.
    if (DataSet() != nullptr) DataSet()->UpdateIndexDefs();
}

void TIndexDefs::Update(TCollectionItem* item) {
    if (DataSet() != nullptr) DataSet()->DefChanged(*this);
}

}  // namespace platform
