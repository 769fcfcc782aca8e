/*
 * Keeps custom function definitions in nested collections and turns them into the blocks the
 * engine loads. A change first asks CheckInactive, which passes from parameter to parameter list,
 * function, function collection and finally the engine; where a link of that chain is absent, the
 * change is allowed. Name and result type are read and written through Reference(), while each
 * function object holds its own parameter list. BuildEngineFunctions reads the definitions back
 * through Items, so it too sees the reference functions.
 */
#include "engine/components/engine/korvel_functions.h"

#include <algorithm>
#include <utility>

#include "engine/components/definitions/field_type_map.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/component_paths.h"
#include "platform/base/exceptions.h"
#include "platform/text/ascii_text.h"

namespace korvel::components {

using platform::DatabaseError;

namespace {

// A result or parameter type as the engine declares it: every BLOB kind is
// the engine's BLOB type, with the subtype of the one type mapping.
TCustomFunctionType FunctionEngineType(platform::TFieldType type) {
    const TEngineFieldType mapped = FieldTypeToEngine(type);
    // This range test relies on the BLOB kinds lying between ftBlob and ftTypedBinary in the
    // enumeration. A kind added outside that range would keep its mapped type instead of becoming
    // kFieldTypeBlob.
    const bool blobKind = type >= platform::ftBlob && type <= platform::ftTypedBinary;
    return {blobKind ? kFieldTypeBlob : mapped.type, mapped.subtype};
}

}  // namespace

// ---- Parameters ----------------------------------------------------------------

void TKORVELFunctionParam::SetDataType(platform::TFieldType type) {
    // Compared before the guard, so setting the type already held passes even while the engine is
    // active.
    if (type == dataType_) return;
    if (auto* params = dynamic_cast<TKORVELFunctionParams*>(Collection())) params->CheckInactive();
    dataType_ = type;
    Changed();
}

void TKORVELFunctionParam::Assign(const platform::TCollectionItem& source) {
    // Checked ahead of the comparison in SetDataType, so assigning raises while the engine is
    // active even if both types are equal.
    if (auto* params = dynamic_cast<TKORVELFunctionParams*>(Collection())) params->CheckInactive();
    const auto* param = dynamic_cast<const TKORVELFunctionParam*>(&source);
    if (param == nullptr) {
        platform::TCollectionItem::Assign(source);
        return;
    }
    SetDataType(param->DataType());
}

void TKORVELFunctionParams::Assign(const platform::TCollection& source) {
    // The guard runs before the base class touches the items, so a refused assignment leaves the
    // list as it was.
    CheckInactive();
    platform::TCollection::Assign(source);
}

void TKORVELFunctionParams::CheckInactive() const { function_.CheckInactive(); }

// ---- Functions -------------------------------------------------------------------

TKORVELFunction::TKORVELFunction() : params_(std::make_unique<TKORVELFunctionParams>(*this)) {}

TKORVELFunctions* TKORVELFunction::Functions() const { return dynamic_cast<TKORVELFunctions*>(Collection()); }

void TKORVELFunction::CheckInactive() const {
    if (const TKORVELFunctions* functions = Functions()) functions->CheckInactive();
}

// Searches from index 0 and stops at the first match: with "Sum" at 1 and "SUM" at 4, the function
// at 4 resolves to the one at 1.
const TKORVELFunction& TKORVELFunction::Reference() const {
    const TKORVELFunctions* functions = Functions();
    if (functions == nullptr || name_.empty()) return *this;
    for (int i = 0; i < functions->Count(); ++i) {
        // Uses the plain Item and the name_ field on purpose: Items() and Name() both call
        // Reference() and would recurse without end.
        const auto& candidate = static_cast<const TKORVELFunction&>(functions->Item(i));
        if (platform::EqualsIgnoringAsciiCase(candidate.name_, name_)) return candidate;
    }
    return *this;
}

TKORVELFunction& TKORVELFunction::Reference() {
    // The as_const picks the const overload; without it this method would call itself.
    return const_cast<TKORVELFunction&>(std::as_const(*this).Reference());
}

const std::string& TKORVELFunction::Name() const { return Reference().name_; }

void TKORVELFunction::SetName(const std::string& name) {
    // This comparison is case-sensitive, unlike the lookup, so going from "sum" to "Sum" counts as
    // a change and needs an inactive engine.
    if (name == Name()) return;
    CheckInactive();
    Reference().name_ = name;
    Changed();
}

platform::TFieldType TKORVELFunction::ResultType() const { return Reference().resultType_; }

void TKORVELFunction::SetResultType(platform::TFieldType type) {
    if (type == ResultType()) return;
    CheckInactive();
    Reference().resultType_ = type;
    Changed();
}

void TKORVELFunction::SetParams(const TKORVELFunctionParams& params) {
    CheckInactive();
    // Copies into the existing list, whose reference back to this function stays valid. The
    // parameters go to this object, not to its reference function.
    params_->Assign(params);
}

std::string TKORVELFunction::DisplayName() const {
    return Name().empty() ? platform::TCollectionItem::DisplayName() : Name();
}

void TKORVELFunction::Assign(const platform::TCollectionItem& source) {
    CheckInactive();
    const auto* function = dynamic_cast<const TKORVELFunction*>(&source);
    if (function == nullptr) {
        platform::TCollectionItem::Assign(source);
        return;
    }
    // The result type is set before the name. A new unnamed function is its own reference, so the
    // type lands on itself; once named "Sum" beside an earlier "Sum", it would write the type into
    // that earlier function instead.
    SetResultType(function->ResultType());
    SetName(function->Name());
    params_->Assign(function->Params());
}

// ---- The collection -------------------------------------------------------------

TKORVELFunction& TKORVELFunctions::Items(int index) const {
    // The cast to const selects the public Reference(), as the non-const one is private to the
    // function class. With one name at 0 and 1, both indexes give the function at 0.
    return const_cast<TKORVELFunction&>(
        static_cast<const TKORVELFunction&>(platform::TCollection::Item(index)).Reference());
}

TKORVELFunction* TKORVELFunctions::FindByName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        TKORVELFunction& function = Items(i);
        if (platform::EqualsIgnoringAsciiCase(function.Name(), name)) return &function;
    }
    return nullptr;
}

TKORVELFunction& TKORVELFunctions::ByName(std::string_view name) const {
    TKORVELFunction* function = FindByName(name);
    // DatabaseError must not return, since the null pointer would be dereferenced next.
    if (function == nullptr) DatabaseError("Function '" + std::string(name) + "' not found");
    return *function;
}

void TKORVELFunctions::Assign(const platform::TCollection& source) {
    CheckInactive();
    platform::TCollection::Assign(source);
}

void TKORVELFunctions::CheckInactive() const {
    if (engine_ != nullptr) engine_->CheckInactive();
}

std::vector<TCustomFunctionBlock> TKORVELFunctions::BuildEngineFunctions(size_t capacity) const {
    // A count equal to the capacity passes: with a capacity of 10, ten functions are built and an
    // eleventh raises before any block is made.
    if (static_cast<size_t>(Count()) > capacity) {
        DatabaseError("Too many custom functions (" + std::to_string(Count()) + "); at most " +
                      std::to_string(capacity));
    }
    std::vector<TCustomFunctionBlock> blocks;
    blocks.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        // Functions sharing a name each yield a block, built from the reference function's result
        // type and parameters.
        const TKORVELFunction& function = Items(i);
        TCustomFunctionDefinition definition;
        // Only the engine's copy of the name is cut to the limit; the error messages below show it
        // in full.
        definition.Name = function.Name().substr(0, kMaxCustomFunctionNameLength);
        definition.Result = FunctionEngineType(function.ResultType());
        // Type 0 means that the mapping found no engine type. One such result or parameter raises
        // and drops the whole list, so no partial list is returned.
        if (definition.Result.Type == 0)
            DatabaseError("No function result type for function '" + function.Name() + "'");
        const TKORVELFunctionParams& params = function.Params();
        for (int p = 0; p < params.Count(); ++p) {
            const TCustomFunctionType type = FunctionEngineType(params.Items(p).DataType());
            if (type.Type == 0)
                DatabaseError("Function parameter data type missing for function '" + function.Name() + "'");
            definition.Params.push_back(type);
        }
        blocks.push_back(EncodeCustomFunctionDefinition(definition));
    }
    return blocks;
}

}  // namespace korvel::components
