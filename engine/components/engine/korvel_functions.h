// The custom functions a program adds to the expression language of filters
// and SQL statements: each a name, a result type and the types of its
// parameters, kept by the engine component and handed to the engine as its
// 260-byte function definitions every time the engine starts.
//
// Definitions cannot change while the engine is active: every setter and
// Assign raises "Cannot perform this operation when the engine is active"
// then, except for a value equal to the one held.
//
// Functions of one name share one definition: every function reads and
// writes the name and result type of the first function of its collection
// with its name (its reference function), and the collection's Items gives
// that reference function.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/field_types.h"
#include "platform/data/collection.h"
#include "platform/data/field_types.h"

namespace korvel::components {

class TKORVELEngine;
class TKORVELFunction;
class TKORVELFunctions;

class TKORVELFunctionParam : public platform::TCollectionItem {
public:
    platform::TFieldType DataType() const { return dataType_; }
    void SetDataType(platform::TFieldType type);
    // From another parameter: its data type.
    void Assign(const platform::TCollectionItem& source) override;

protected:
    const char* ClassName() const override { return "TKORVELFunctionParam"; }

private:
    platform::TFieldType dataType_ = platform::ftUnknown;
};

class TKORVELFunctionParams : public platform::TOwnedCollection<TKORVELFunctionParam> {
public:
    explicit TKORVELFunctionParams(const TKORVELFunction& function) : function_(function) {}
    void Assign(const platform::TCollection& source) override;
    // Raises while the engine of the function's collection is active.
    void CheckInactive() const;

private:
    const TKORVELFunction& function_;
};

class TKORVELFunction : public platform::TCollectionItem {
public:
    TKORVELFunction();

    const std::string& Name() const;
    void SetName(const std::string& name);
    platform::TFieldType ResultType() const;
    void SetResultType(platform::TFieldType type);
    TKORVELFunctionParams& Params() { return *params_; }
    const TKORVELFunctionParams& Params() const { return *params_; }
    void SetParams(const TKORVELFunctionParams& params);
    // The name; the class name while it has none.
    std::string DisplayName() const override;
    // From another function: result type, name and parameters.
    void Assign(const platform::TCollectionItem& source) override;

    // The first function of the collection with this function's name,
    // ignoring case; this function when it has no name or no collection.
    const TKORVELFunction& Reference() const;
    TKORVELFunctions* Functions() const;
    // Raises while the collection's engine is active.
    void CheckInactive() const;

protected:
    const char* ClassName() const override { return "TKORVELFunction"; }

private:
    TKORVELFunction& Reference();

    std::string name_;
    platform::TFieldType resultType_ = platform::ftUnknown;
    std::unique_ptr<TKORVELFunctionParams> params_;
};

class TKORVELFunctions : public platform::TOwnedCollection<TKORVELFunction> {
public:
    // The engine whose active state guards the definitions; none for a
    // free-standing copy.
    explicit TKORVELFunctions(const TKORVELEngine* engine = nullptr) : engine_(engine) {}

    // The reference function of the function at index.
    TKORVELFunction& Items(int index) const;
    // Ignoring case; null when none.
    TKORVELFunction* FindByName(std::string_view name) const;
    // Raises "Function '%s' not found".
    TKORVELFunction& ByName(std::string_view name) const;
    void Assign(const platform::TCollection& source) override;
    void CheckInactive() const;

    // One engine definition per function, in order, at most capacity.
    // Raises "No function result type for function '%s'" for a result type
    // the engine has no type for, "Function parameter data type missing for
    // function '%s'" for such a parameter, "Too many parameters for function
    // '%s'" beyond 64 and "Too many custom functions" beyond capacity.
    std::vector<TCustomFunctionBlock> BuildEngineFunctions(size_t capacity) const;

private:
    const TKORVELEngine* engine_;
};

}  // namespace korvel::components
