// Custom functions: the call of the engine's custom-function hook for a function node (code 98).
//
// What the hook receives, per argument n (1-based, in order):
//   - a 768-byte field descriptor (data_file.h's layout), zero except for
//       number          n
//       name            "Param_<n>", or for a column "<table>_<column>_<n>" (cut to 60 characters),
//                       the table being the column source's table name, else the one written with the
//                       column (empty when none was written)
//       type, subtype   TExpToken::ArgumentType / ArgumentSubType
//       physical size   TExpToken::ArgumentSize
//       scale           the argument's scale
//       record offset   where the argument's indicator byte sits in the argument record
//   - in the argument record: an indicator byte (1 = has a value, 0 = NULL) followed by the
//     argument's physical size of value bytes (TExpToken::StoreArgumentValue). A variable-length
//     string loses its trailing blanks there, and one that is then empty arrives as NULL.
// The record's length is the sum over the arguments of physical size + 1.
//
// The result block becomes the node's value. A string result without a terminator gets one; a
// fixed-size result type keeps its own value size (a shorter block is zero-padded, a longer one cut),
// and an empty block for a fixed-size type is NULL.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_operators.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/field_types.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

std::string ArgumentName(const TExpToken& argument, int32_t number) {
    if (argument.TokenClass != kTokenColumn) return "Param_" + std::to_string(number);
    std::string table = argument.Source != nullptr ? argument.Source->TableName() : std::string();
    if (table.empty()) table = argument.TableName;
    return table + "_" + argument.ColumnName + "_" + std::to_string(number);
}

bool IsVariableText(const TExpToken& argument) {
    return argument.ArgumentType() == kFieldTypeString && argument.ArgumentSubType() != kSubtypeFixedChar;
}

// Zeroes the trailing blanks of the text stored at value (at most size bytes); true when text remains.
bool StripTrailingBlanks(uint8_t* value, size_t size) {
    const void* end = std::memchr(value, 0, size);
    size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - value) : size;
    while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
    return length > 0;
}

bool IsVariableSizeType(uint8_t type) {
    return type == kFieldTypeString || type == kFieldTypeBlob || type == kFieldTypeBytes ||
           type == kFieldTypeVarBytes || type == 0;
}

void StoreResult(TExpToken& token, const std::vector<uint8_t>& block) {
    if (token.Type == kFieldTypeString) {
        const bool terminated = !block.empty() && block.back() == 0;
        const int32_t size = static_cast<int32_t>(block.size()) + (terminated ? 0 : 1);
        token.SetValueSize(size);
        std::memset(token.Value(), 0, static_cast<size_t>(token.BufferSize()));
        if (!block.empty()) std::memcpy(token.Value(), block.data(), block.size());
        return;
    }
    if (IsVariableSizeType(token.Type)) {
        if (block.empty()) {
            ClearToNull(token);
            return;
        }
        token.SetValueSize(static_cast<int32_t>(block.size()));
        std::memcpy(token.Value(), block.data(), block.size());
        return;
    }
    const size_t size = GetFieldTypeValueSize(token.Type, token.SubType);
    if (block.empty() || size == 0) {
        ClearToNull(token);
        return;
    }
    token.SetValueSize(static_cast<int32_t>(size));
    std::memset(token.Value(), 0, size);
    std::memcpy(token.Value(), block.data(), std::min(size, block.size()));
}

}  // namespace

void CallCustomFunction(TExpToken& token, const TEvaluationContext& context) {
    TDataEngine& engine = GetEngine();
    if (token.CustomFunction == nullptr) token.CustomFunction = engine.FindCustomFunction(token.Text);
    if (token.CustomFunction == nullptr) {
        ClearToNull(token);
        return;
    }

    // The parser reads exactly the declared arguments; a hand-made node with fewer passes those it has.
    const int32_t count =
        std::min(static_cast<int32_t>(token.CustomFunction->Params.size()), token.ArgumentCount());
    size_t recordLength = 0;
    for (int32_t i = 0; i < count; ++i) {
        TExpToken* argument = token.GetArgument(i);
        if (argument == nullptr) {
            ClearToNull(token);
            return;
        }
        context.Evaluate(*argument);
        recordLength += static_cast<size_t>(std::max(argument->ArgumentSize(), 0)) + 1;
    }

    std::vector<uint8_t> record(recordLength, 0);
    std::vector<std::vector<uint8_t>> descriptors;
    descriptors.reserve(static_cast<size_t>(count));
    size_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TExpToken& argument = *token.GetArgument(i);
        const int32_t number = i + 1;
        const size_t size = static_cast<size_t>(std::max(argument.ArgumentSize(), 0));
        TFieldDescriptorBlock descriptor;
        descriptor.SetNumber(static_cast<int16_t>(number));
        descriptor.SetName(ArgumentName(argument, number));
        descriptor.SetType(argument.ArgumentType());
        descriptor.SetSubtype(argument.ArgumentSubType());
        descriptor.SetPhysicalSize(static_cast<uint16_t>(size));
        descriptor.SetScale(argument.Scale);
        descriptor.SetOffset(static_cast<uint16_t>(offset));
        descriptors.emplace_back(descriptor.bytes.begin(), descriptor.bytes.end());

        uint8_t* value = record.data() + offset + 1;
        argument.StoreArgumentValue(value);
        if (!argument.IsNull)
            record[offset] = IsVariableText(argument) ? StripTrailingBlanks(value, size) : 1;
        offset += size + 1;
    }

    const std::string name = platform::AsciiUpperCase(token.Text);
    try {
        const std::optional<std::vector<uint8_t>> result =
            engine.DoCustomFunction(TCustomFunctionCall{name, descriptors, record, token.Type});
        if (result.has_value()) {
            StoreResult(token, *result);
        } else {
            ClearToNull(token);
        }
    } catch (...) {
        // A custom function's failure is its value: NULL, and the evaluation goes on.
        ClearToNull(token);
    }
}

}  // namespace korvel
