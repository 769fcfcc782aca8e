/*
 * Implements the field and index definitions a table component holds, and their exchange with the
 * platform's own definition classes. Setters store a value and call Changed, while operations that
 * touch several members hold an update bracket on the collection around the whole group. The
 * collections pass changes on to the dataset through Update and fetch current definitions from it
 * through Refresh. Some setters affect each other, such as type and size or descending fields and
 * options, so the order in which AddDefinition calls them matters.
 */
#include "engine/components/definitions/korvel_defs.h"

#include <cctype>
#include <memory>

#include "engine/components/definitions/field_type_map.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"
#include "platform/text/ascii_text.h"

namespace korvel::components {

using namespace platform;

namespace {

// Holds a collection's update bracket for the lifetime of the guard.
class TUpdateGuard {
public:
    // The collection may be null, since an item need not belong to one; the guard then does
    // nothing.
    explicit TUpdateGuard(TCollection* collection) : collection_(collection) {
        if (collection_ != nullptr) collection_->BeginUpdate();
    }
    ~TUpdateGuard() {
        if (collection_ != nullptr) collection_->EndUpdate();
    }
    // A copy would call EndUpdate a second time for a single BeginUpdate.
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    TCollection* collection_;
};

}  // namespace

void TKORVELFieldDef::SetAttributes(TFieldAttributes attributes) {
    attributes_ = attributes;
    Changed();
}

// Edits a copy of the whole set so that the other attributes survive, then stores it through
// SetAttributes, which reports the change.
void TKORVELFieldDef::SetRequired(bool required) {
    TFieldAttributes attributes = attributes_;
    if (required) {
        attributes.Include(faRequired);
    } else {
        attributes.Exclude(faRequired);
    }
    SetAttributes(attributes);
}

// Discards the previous size, so a caller that wants its own must call SetSize afterwards.
void TKORVELFieldDef::SetDataType(TFieldType type) {
    dataType_ = type;
    size_ = DefaultFieldSize(type);
    Changed();
}

void TKORVELFieldDef::SetSize(int size) {
    size_ = size;
    Changed();
    if (dataType_ != ftUnknown && size != 0) CheckFieldSize(dataType_, size);
}

void TKORVELFieldDef::SetDefaultValue(std::string text) {
    defaultValue_ = std::move(text);
    Changed();
}

void TKORVELFieldDef::SetMinValue(std::string text) {
    minValue_ = std::move(text);
    Changed();
}

void TKORVELFieldDef::SetMaxValue(std::string text) {
    maxValue_ = std::move(text);
    Changed();
}

void TKORVELFieldDef::SetDescription(std::string text) {
    description_ = std::move(text);
    Changed();
}

void TKORVELFieldDef::SetCharCase(TFieldCharCase charCase) {
    charCase_ = charCase;
    Changed();
}

void TKORVELFieldDef::SetCompression(uint8_t level) {
    compression_ = level;
    Changed();
}

void TKORVELFieldDef::Assign(const TCollectionItem& source) {
    if (const auto* own = dynamic_cast<const TKORVELFieldDef*>(&source)) {
        TUpdateGuard guard(Collection());
        fieldNo_ = own->fieldNo_;
        SetName(own->Name());
        // Members are written directly here: SetDataType would replace the size with the type's
        // default, and each setter would report its own change.
        dataType_ = own->dataType_;
        size_ = own->size_;
        attributes_ = own->attributes_;
        defaultValue_ = own->defaultValue_;
        minValue_ = own->minValue_;
        maxValue_ = own->maxValue_;
        description_ = own->description_;
        charCase_ = own->charCase_;
        compression_ = own->compression_;
        Changed();
    } else if (const auto* def = dynamic_cast<const TFieldDef*>(&source)) {
        // A platform definition has none of the engine's extras, so the value texts, description,
        // character case and compression keep what this item already held.
        TUpdateGuard guard(Collection());
        fieldNo_ = def->FieldNo();
        SetName(def->Name());
        dataType_ = def->DataType();
        size_ = def->Size();
        attributes_ = def->Attributes();
        Changed();
    } else {
        TNamedItem::Assign(source);
    }
}

void TKORVELFieldDef::AssignTo(TFieldDef& dest) const {
    // The bracket is on the destination's collection, because that is the side being changed.
    TUpdateGuard guard(dest.Collection());
    dest.SetFieldNo(fieldNo_);
    dest.SetName(Name());
    dest.SetDataType(dataType_);
    dest.SetSize(size_);
    dest.SetPrecision(0);
    dest.SetAttributes(attributes_);
    dest.SetInternalCalcField(false);
}

TKORVELFieldDef& TKORVELFieldDefs::AddDefinition(int fieldNo, const std::string& name, TFieldType dataType,
                                                 int size, bool required, const std::string& defaultValue,
                                                 const std::string& minValue, const std::string& maxValue,
                                                 const std::string& description, TFieldCharCase charCase,
                                                 uint8_t compression) {
    // Checked before Add, so an empty name never creates an item.
    if (name.empty()) DatabaseError("Field name missing");
    // Declared before the exit action and therefore destroyed after it: when a setter raises, the
    // new item is deleted while the update bracket is still open.
    TUpdateGuard guard(this);
    TKORVELFieldDef& def = Add();
    // A refused value must not leave the half-made item in the collection.
    platform::TOnExit dropItem([&] { Delete(def.Index()); });
    {
        def.SetFieldNo(fieldNo);
        def.SetName(name);
        // Type comes before size because it resets the size. For a string of 50, this call sets 20
        // and the next one sets 50; in reverse order the field would end up with 20.
        def.SetDataType(dataType);
        def.SetSize(size);
        def.SetRequired(required);
        def.SetDefaultValue(defaultValue);
        def.SetMinValue(minValue);
        def.SetMaxValue(maxValue);
        def.SetDescription(description);
        def.SetCharCase(charCase);
        def.SetCompression(compression);
    }
    // Every setter has accepted its value, so the item stays.
    dropItem.Dismiss();
    return def;
}

TKORVELFieldDef& TKORVELFieldDefs::FindByName(std::string_view name) const {
    int index = IndexOfName(name);
    if (index < 0) DatabaseError("Field '" + std::string(name) + "' not found");
    return Items(index);
}

// Searches by stored number, as an item's position can differ from it. If a number occurs twice,
// the first item wins.
TKORVELFieldDef* TKORVELFieldDefs::FindByNumber(int fieldNo) const {
    for (int i = 0; i < Count(); ++i) {
        if (Items(i).FieldNo() == fieldNo) return &Items(i);
    }
    return nullptr;
}

std::string TKORVELIndexDef::Fields() const {
    return options_.Contains(ixExpression) ? std::string() : fields_;
}

void TKORVELIndexDef::SetFields(std::string fields) {
    // Equal text alone is not enough to return early: with ixExpression set, the flag still has to
    // be cleared.
    if (fields == fields_ && !options_.Contains(ixExpression)) return;
    options_.Exclude(ixExpression);
    fields_ = std::move(fields);
    Changed();
}

void TKORVELIndexDef::SetDescFields(std::string fields) {
    if (fields == descFields_) return;
    // Works one way only: an empty list leaves ixDescending as it was.
    if (!fields.empty()) options_.Include(ixDescending);
    descFields_ = std::move(fields);
    Changed();
}

void TKORVELIndexDef::SetOptions(TIndexOptions options) {
    if (options == options_) return;
    options_ = options;
    // Reads the key fields as they are now, so they must be set before the options. With fields
    // "A;B" and no descending list, the list becomes "A;B".
    if (options_.Contains(ixDescending) && descFields_.empty()) descFields_ = fields_;
    Changed();
}

void TKORVELIndexDef::SetCompression(TIndexCompression compression) {
    compression_ = compression;
    Changed();
}

std::string TKORVELIndexDef::DisplayName() const {
    if (Name().empty() && options_.Contains(ixPrimary)) return "<Primary>";
    return TNamedItem::DisplayName();
}

void TKORVELIndexDef::Assign(const TCollectionItem& source) {
    const auto* own = dynamic_cast<const TKORVELIndexDef*>(&source);
    const auto* def = dynamic_cast<const TIndexDef*>(&source);
    if (own == nullptr && def == nullptr) {
        TNamedItem::Assign(source);
        return;
    }
    TUpdateGuard guard(Collection());
    if (own != nullptr) {
        SetName(own->Name());
        // Copies the stored members rather than calling the setters, since SetFields would clear
        // ixExpression and SetDescFields could add ixDescending before the options are taken over.
        fields_ = own->fields_;
        descFields_ = own->descFields_;
        options_ = own->options_;
        compression_ = own->compression_;
    } else {
        SetName(def->Name());
        fields_ = def->Fields();
        descFields_ = def->DescFields();
        options_ = def->Options();
        compression_ = icNone;
    }
    Changed();
}

void TKORVELIndexDef::AssignTo(TIndexDef& dest) const {
    TUpdateGuard guard(dest.Collection());
    dest.SetName(Name());
    // Passes the stored text, not Fields(), which would be empty for an expression index.
    // Compression is not passed on.
    dest.SetFields(fields_);
    dest.SetDescFields(descFields_);
    dest.SetOptions(options_);
}

TKORVELIndexDef& TKORVELIndexDefs::AddDefinition(const std::string& name, const std::string& fields,
                                                 TIndexOptions options, const std::string& descFields,
                                                 TIndexCompression compression) {
    if (IndexOfName(name) >= 0) DatabaseError("Duplicate index name '" + name + "'");
    TUpdateGuard guard(this);
    TKORVELIndexDef& def = Add();
    def.SetName(name);
    def.SetFields(fields);
    def.SetDescFields(descFields);
    // SetOptions replaces the whole set, so the flag that SetDescFields may just have added is
    // carried over first. With descending list "B" and empty options, ixDescending would otherwise
    // be lost.
    if (def.Options().Contains(ixDescending)) options.Include(ixDescending);
    def.SetOptions(options);
    def.SetCompression(compression);
    return def;
}

// Makes two passes so that an exact match beats a longer index listed earlier: for "City", an
// index on "City" is chosen even if "City;Name" precedes it.
TKORVELIndexDef* TKORVELIndexDefs::LookupIndexForFields(std::string_view fields, bool caseInsensitive) {
    Refresh();
    auto qualifies = [&](const TKORVELIndexDef& def) {
        TIndexOptions options = def.Options();
        if (options.Contains(ixDescending) || options.Contains(ixExpression)) return false;
        return !caseInsensitive || options.Contains(ixCaseInsensitive);
    };
    for (int i = 0; i < Count(); ++i) {
        TKORVELIndexDef& def = Items(i);
        if (qualifies(def) && EqualsIgnoringAsciiCase(def.Fields(), fields)) return &def;
    }
    for (int i = 0; i < Count(); ++i) {
        TKORVELIndexDef& def = Items(i);
        if (!qualifies(def)) continue;
        std::string keys = def.Fields();
        // Requiring ";" right after the prefix keeps "City" from matching "CityCode". The length
        // test comes first so that the character read exists.
        if (keys.size() > fields.size() && keys[fields.size()] == ';' &&
            EqualsIgnoringAsciiCase(std::string_view(keys).substr(0, fields.size()), fields))
            return &def;
    }
    return nullptr;
}

TKORVELIndexDef& TKORVELIndexDefs::IndexForFields(std::string_view fields) {
    // Passing false does not exclude case-insensitive indexes; it merely stops requiring them.
    TKORVELIndexDef* def = LookupIndexForFields(fields, false);
    if (def == nullptr) DatabaseError("No index for fields '" + std::string(fields) + "'");
    return *def;
}

TKORVELIndexDef& TKORVELIndexDefs::FindByName(std::string_view name) const {
    int index = IndexOfName(name);
    if (index < 0) DatabaseError("Index '" + std::string(name) + "' not found");
    return Items(index);
}

void TKORVELFieldDefs::Refresh() {
    if (DataSet() == nullptr) return;
    platform::TFieldDefs& defs = DataSet()->FieldDefs();
    // The mark goes in before Update, which uses it to decide whether to read again, and is
    // fetched back afterwards so both collections agree.
    defs.SetUpdated(Updated());
    defs.Update();
    SetUpdated(defs.Updated());
}

// The changed item is ignored; the dataset is handed the whole collection.
void TKORVELFieldDefs::Update(platform::TCollectionItem*) {
    if (DataSet() != nullptr) DataSet()->DefChanged(*this);
}

void TKORVELIndexDefs::Update(platform::TCollectionItem*) {
    if (DataSet() != nullptr) DataSet()->DefChanged(*this);
}

void TKORVELIndexDefs::Refresh() {
    if (DataSet() != nullptr) DataSet()->UpdateIndexDefs();
}

}  // namespace korvel::components
