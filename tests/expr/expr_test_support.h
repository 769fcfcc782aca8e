// Helpers shared by the expression tests: parsing a text the way a cursor filter or a statement does,
// a compact dump of a tree to compare with shapes written by hand, a table of columns to resolve names
// against, and writing a number into a column's value as its type stores it.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"

namespace korvel::testing {

// Every permission: what the widest SQL clause may contain.
constexpr uint8_t kAllPermissions = 0x3F;

// One parse of one text, with the owner settings of a filter on the table Items unless changed.
inline std::unique_ptr<TExpToken> ParseText(TExpressionParser& parser, const std::string& text, uint8_t flags,
                                            bool complete = true) {
    parser.SetExpressionText(text);
    parser.NextToken();
    return complete ? parser.ParseCompleteExpression(flags) : parser.ParseExpression(flags);
}

inline void SetFilterOwner(TExpressionParser& parser) {
    parser.SetErrorCode(kErrFilter);
    parser.SetTableName("Items");
    parser.SetContext("filter expression");
}

// The dump: columns by name (t.c when qualified), constants as int:5, large:5, float:1.5, bool:1,
// 'text', null (untyped NULL) and str:null (the empty string literal); operators and functions as
// (name children...), functions by code as (fn31 ...); an absent child as nil.
inline std::string Dump(const TExpToken* node) {
    if (node == nullptr) return "nil";
    static const std::map<int, std::string> kBinary = {
        {3, "="},   {4, "<>"}, {5, ">"},  {6, "<"},  {7, ">="}, {8, "<="},  {10, "AND"},
        {11, "OR"}, {17, "+"}, {18, "-"}, {19, "*"}, {20, "/"}, {72, "MOD"}};
    static const std::map<int, std::string> kExtended = {
        {28, "LIKE"},     {35, "NOTLIKE"},     {29, "IN"},      {36, "NOTIN"},
        {30, "INSELECT"}, {37, "NOTINSELECT"}, {33, "BETWEEN"}, {34, "NOTBETWEEN"}};
    auto name = [](const std::map<int, std::string>& names, int code) {
        auto found = names.find(code);
        return found != names.end() ? found->second : "?" + std::to_string(code);
    };
    switch (node->TokenClass) {
        case kTokenUnary: {
            const std::string op = node->Code == kOpNot ? "NOT" : node->Code == kOpNegate ? "neg" : "pos";
            return "(" + op + " " + Dump(node->FirstOperand()) + ")";
        }
        case kTokenBinary:
        case kTokenCompare:
            return "(" + name(kBinary, node->Code) + " " + Dump(node->FirstOperand()) + " " +
                   Dump(node->SecondOperand()) + ")";
        case kTokenExtended:
        case kTokenFunction: {
            std::string text = "(" + (node->TokenClass == kTokenExtended ? name(kExtended, node->Code)
                                                                         : "fn" + std::to_string(node->Code));
            for (int32_t i = 0; i < node->ArgumentCount(); ++i) text += " " + Dump(node->GetArgument(i));
            return text + ")";
        }
        case kTokenColumn:
            return node->TableName.empty() ? node->ColumnName : node->TableName + "." + node->ColumnName;
        case kTokenConstant: {
            if (node->Type == 0) return "null";
            const uint8_t* value = node->Value();
            switch (node->Type) {
                case kFieldTypeString:
                    return node->IsNull ? "str:null"
                                        : "'" + std::string(reinterpret_cast<const char*>(value)) + "'";
                case kFieldTypeInteger:
                    return "int:" + std::to_string(GetI32(value));
                case kFieldTypeLargeInt:
                    return "large:" + std::to_string(GetI64(value));
                case kFieldTypeBoolean:
                    return "bool:" + std::to_string(GetU16(value));
                case kFieldTypeFloat: {
                    char text[64];
                    std::snprintf(text, sizeof text, "float:%.17g", GetF64(value));
                    return text;
                }
                default:
                    return "type" + std::to_string(node->Type);
            }
        }
        default:
            return "class" + std::to_string(node->TokenClass);
    }
}

// One column as a cursor would describe it. A field number of 0 means the column's place in the
// schema, counted from 1 in name order.
struct TColumnType {
    uint8_t type;
    int32_t size;
    uint8_t scale = 0;
    uint8_t subtype = 0;
    uint16_t fieldNumber = 0;
};

using TSchema = std::map<std::string, TColumnType>;

// Resolves column names against a schema the test owns; a name it lacks is no column.
class TSchemaResolver : public IColumnResolver {
public:
    explicit TSchemaResolver(const TSchema& schema) : schema_(schema) {}

    bool ResolveColumn(TExpToken& column) override {
        const auto found = schema_.find(column.ColumnName);
        if (found == schema_.end()) return false;
        const TColumnType& described = found->second;
        column.FieldNumber = described.fieldNumber != 0
                                 ? described.fieldNumber
                                 : static_cast<uint16_t>(std::distance(schema_.begin(), found) + 1);
        column.Type = described.type;
        column.SubType = described.subtype;
        column.SetValueSize(described.size);
        column.Scale = described.scale;
        return true;
    }

private:
    const TSchema& schema_;
};

// Stores `v` in the column's value buffer in its type's own form: 16, 32 or 64-bit integers
// (truncated), a BCD at the column's scale (rounded to 1/10000), or a double for the rest.
inline void PutNumber(TExpToken& column, long double v) {
    uint8_t* value = column.Value();
    switch (column.Type) {
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeBoolean:
            PutI16(value, static_cast<int16_t>(v));
            break;
        case kFieldTypeInteger:
        case kFieldTypeDate:
        case kFieldTypeTime:
            PutI32(value, static_cast<int32_t>(v));
            break;
        case kFieldTypeLargeInt:
            PutI64(value, static_cast<int64_t>(v));
            break;
        case kFieldTypeBcd: {
            TBcd bcd;
            CurrencyToBcd(column.Scale, bcd, static_cast<TCurrency>(std::llround(v * kCurrencyUnit)));
            std::memcpy(value, bcd.bytes.data(), kBcdSize);
            break;
        }
        default:
            PutF64(value, static_cast<double>(v));
            break;
    }
}

}  // namespace korvel::testing
