// Custom functions in the evaluator: what the custom-function hook receives (upper-cased name, one
// field descriptor per argument, the argument record), how its result becomes the node's value, and
// the NULL a failing, missing or silent hook leaves without stopping the evaluation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace custom_function_test {

struct TColumn {
    uint8_t type;
    uint8_t subtype;
    int32_t size;
};

const std::map<std::string, TColumn>& Schema() {
    static const std::map<std::string, TColumn> schema = {
        {"Price", {kFieldTypeFloat, kSubtypeMoney, 8}},
        {"Qty", {kFieldTypeInteger, 0, 4}},
        {"Name", {kFieldTypeString, 0, 31}},
        {"Code", {kFieldTypeString, kSubtypeFixedChar, 11}},
    };
    return schema;
}

class Resolver : public IColumnResolver {
public:
    bool ResolveColumn(TExpToken& column) override {
        const auto found = Schema().find(column.ColumnName);
        if (found == Schema().end()) return false;
        column.Type = found->second.type;
        column.SubType = found->second.subtype;
        column.SetValueSize(found->second.size);
        return true;
    }
};

// One record: Price 2.5, Qty 3, Name "Milk  " (two trailing blanks), Code "AB  " (fixed-length), and
// the count of reads per column.
struct TRecord {
    std::map<std::string, int> reads;
    bool nullPrice = false;
};

bool ReadColumn(void* object, const uint8_t*, TExpToken& column) {
    TRecord& record = *static_cast<TRecord*>(object);
    ++record.reads[column.ColumnName];
    std::memset(column.Value(), 0, static_cast<size_t>(column.BufferSize()));
    column.IsNull = false;
    if (column.ColumnName == "Price") {
        column.IsNull = record.nullPrice;
        if (!column.IsNull) PutF64(column.Value(), 2.5);
    } else if (column.ColumnName == "Qty") {
        PutI32(column.Value(), 3);
    } else if (column.ColumnName == "Name") {
        column.SetStringValue("Milk  ");
    } else {
        column.SetStringValue("AB  ");
    }
    return true;
}

// A source that knows its table's name.
class NamedSource : public IExpressionSource {
public:
    std::string TableName() const override { return "Orders"; }
};

// What the hook saw of one argument.
struct TSeenArgument {
    std::string name;
    int number;
    uint8_t type;
    uint8_t subtype;
    int size;
    int offset;
    uint8_t indicator;
    std::vector<uint8_t> value;

    bool operator==(const TSeenArgument&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSeenArgument& a) {
    out << a.name << " #" << a.number << " type " << int(a.type) << "/" << int(a.subtype) << " size "
        << a.size << " at " << a.offset << " indicator " << int(a.indicator) << " value";
    for (uint8_t b : a.value) out << ' ' << int(b);
    return out;
}

struct TSeenCall {
    std::string name;
    uint8_t resultType = 0;
    size_t recordLength = 0;
    std::vector<TSeenArgument> arguments;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

std::vector<uint8_t> F64Bytes(double v) {
    std::vector<uint8_t> bytes(8);
    PutF64(bytes.data(), v);
    return bytes;
}

std::vector<uint8_t> TextBytes(const std::string& text, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

class CustomFunctionTest : public ::testing::Test {
protected:
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    Resolver resolver_;
    TRecord record_;
    TSeenCall seen_;
    std::function<std::optional<std::vector<uint8_t>>(const TCustomFunctionCall&)> answer_;

    void SetUp() override {
        InstallEngine(&engine_);
        engine_.SetFunctionListHook([](std::vector<TCustomFunctionBlock>& entries, size_t) {
            entries.push_back(EncodeCustomFunctionDefinition(
                {"Tag", {kFieldTypeFloat, kSubtypeMoney}, {{kFieldTypeFloat, 0}, {kFieldTypeInteger, 0}}}));
            entries.push_back(EncodeCustomFunctionDefinition(
                {"Label", {kFieldTypeString, 0}, {{kFieldTypeString, 0}, {kFieldTypeString, 0}}}));
            entries.push_back(
                EncodeCustomFunctionDefinition({"Rank", {kFieldTypeInteger, 0}, {{kFieldTypeInteger, 0}}}));
        });
        engine_.LoadCustomFunctions();
        engine_.SetCustomFunctionHook(
            [this](const TCustomFunctionCall& call, std::optional<std::vector<uint8_t>>& result) {
                Record(call);
                if (answer_) result = answer_(call);
            });
        testing::SetFilterOwner(parser_);
        verifier_.SetErrorCode(kErrFilter);
        verifier_.SetTableName("Items");
        verifier_.SetContext("filter expression");
        verifier_.SetColumnResolver(&resolver_);
    }
    void TearDown() override { InstallEngine(nullptr); }

    void Record(const TCustomFunctionCall& call) {
        seen_ = {};
        seen_.name = std::string(call.Name);
        seen_.resultType = call.ResultType;
        seen_.recordLength = call.ArgumentRecord.size();
        for (const std::vector<uint8_t>& bytes : call.Descriptors) {
            EXPECT_EQ(bytes.size(), kFieldDescriptorSize);
            TFieldDescriptorBlock descriptor;
            std::copy_n(bytes.begin(), kFieldDescriptorSize, descriptor.bytes.begin());
            const size_t offset = descriptor.Offset();
            const auto value = call.ArgumentRecord.begin() + static_cast<ptrdiff_t>(offset) + 1;
            seen_.arguments.push_back({descriptor.Name(), descriptor.Number(), descriptor.Type(),
                                       descriptor.Subtype(), descriptor.PhysicalSize(), descriptor.Offset(),
                                       call.ArgumentRecord[offset],
                                       std::vector<uint8_t>(value, value + descriptor.PhysicalSize())});
            // Everything else in the descriptor is zero: declared size, description, texts, reserved.
            EXPECT_EQ(descriptor.Size(), 0);
            EXPECT_EQ(descriptor.Description(), "");
            EXPECT_EQ(std::count(bytes.begin() + 176, bytes.end(), 0), 768 - 176);
        }
    }

    // Parses and type-checks a value expression, or a condition (whose root becomes a boolean compare).
    std::unique_ptr<TExpToken> Compile(const std::string& text, bool condition = false) {
        std::unique_ptr<TExpToken> tree = testing::ParseText(parser_, text, testing::kAllPermissions);
        verifier_.VerifyExpression(*tree, condition, true);
        return tree;
    }

    void Evaluate(TExpToken& tree) { EvaluateToken(tree, nullptr, &record_, ReadColumn, 0); }
};

TEST_F(CustomFunctionTest, HookReceivesDescriptorsAndArgumentRecord) {
    struct TCase {
        std::string text;
        std::string name;  // as the hook receives it
        std::vector<TSeenArgument> arguments;
    };
    const std::vector<TCase> cases = {
        {"Tag(Price, 2)",
         "TAG",
         {{"_Price_1", 1, kFieldTypeFloat, kSubtypeMoney, 8, 0, 1, F64Bytes(2.5)},
          {"Param_2", 2, kFieldTypeInteger, 0, 4, 9, 1, Bytes({2, 0, 0, 0})}}},
        // A qualified column carries its table; a string's physical size is its value size as read
        // (length + 1); blanks-only text arrives as NULL, trailing blanks go.
        {"label(Items.Name, '  ')",
         "LABEL",
         {{"Items_Name_1", 1, kFieldTypeString, 0, 7, 0, 1, TextBytes("Milk", 7)},
          {"Param_2", 2, kFieldTypeString, 0, 3, 8, 0, TextBytes("", 3)}}},
        // A fixed-length string keeps its blanks; an expression argument is a parameter.
        {"Label(Code, 'a' + 'b ')",
         "LABEL",
         {{"_Code_1", 1, kFieldTypeString, kSubtypeFixedChar, 5, 0, 1, TextBytes("AB  ", 5)},
          {"Param_2", 2, kFieldTypeString, 0, 4, 6, 1, TextBytes("ab", 4)}}},
        {"Rank(Qty * 2)", "RANK", {{"Param_1", 1, kFieldTypeInteger, 0, 4, 0, 1, Bytes({6, 0, 0, 0})}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        Evaluate(*tree);
        EXPECT_EQ(seen_.name, c.name);
        EXPECT_EQ(seen_.resultType, tree->Type);
        EXPECT_EQ(seen_.arguments, c.arguments);
        size_t length = 0;
        for (const TSeenArgument& a : c.arguments) length += static_cast<size_t>(a.size) + 1;
        EXPECT_EQ(seen_.recordLength, length);
    }
}

TEST_F(CustomFunctionTest, NullColumnSourceTableAndLongTextArguments) {
    // A NULL column: indicator 0, value bytes zero.
    record_.nullPrice = true;
    std::unique_ptr<TExpToken> tree = Compile("Tag(Price, 1)");
    Evaluate(*tree);
    ASSERT_EQ(seen_.arguments.size(), 2u);
    EXPECT_EQ(seen_.arguments[0].indicator, 0);
    EXPECT_EQ(seen_.arguments[0].value, Bytes({0, 0, 0, 0, 0, 0, 0, 0}));

    // A column read from a source is named after the source's table, not the written qualifier.
    NamedSource source;
    tree = Compile("Tag(Items.Price, 1)");
    tree->GetArgument(0)->Source = &source;
    Evaluate(*tree);
    EXPECT_EQ(seen_.arguments[0].name, "Orders_Price_1");

    // A text above 512 characters travels as a memo BLOB: its length and the address of its bytes.
    const std::string text(600, 'x');
    tree = Compile("Label('" + text + "', 'y')");
    Evaluate(*tree);
    ASSERT_EQ(seen_.arguments.size(), 2u);
    const TSeenArgument& longText = seen_.arguments[0];
    EXPECT_EQ(longText.type, kFieldTypeBlob);
    EXPECT_EQ(longText.subtype, kSubtypeMemo);
    EXPECT_EQ(longText.size, kLongCustomArgumentSize);
    EXPECT_EQ(longText.indicator, 1);
    EXPECT_EQ(GetU32(longText.value.data()), 600u);
    EXPECT_EQ(GetU64(longText.value.data() + 4),
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tree->GetArgument(0)->Value())));
    EXPECT_EQ(seen_.arguments[1].offset, kLongCustomArgumentSize + 1);
}

TEST_F(CustomFunctionTest, ResultBlockBecomesTheValue) {
    struct TCase {
        std::string text;
        std::optional<std::vector<uint8_t>> block;
        bool isNull;
        int32_t size;
        std::vector<uint8_t> value;  // the first bytes of the value buffer
    };
    const std::vector<TCase> cases = {
        {"Tag(Price, 1)", F64Bytes(7.25), false, 8, F64Bytes(7.25)},
        // A string result gets its terminator when the block has none.
        {"Label(Name, Name)", Bytes({'a', 'b', 'c'}), false, 4, Bytes({'a', 'b', 'c', 0})},
        {"Label(Name, Name)", Bytes({'a', 'b', 0}), false, 3, Bytes({'a', 'b', 0})},
        {"Label(Name, Name)", Bytes({}), false, 1, Bytes({0})},
        // A fixed-size result keeps its size: short blocks are zero-padded, long ones cut.
        {"Rank(1)", Bytes({5, 1}), false, 4, Bytes({5, 1, 0, 0})},
        {"Rank(1)", Bytes({1, 2, 3, 4, 5, 6}), false, 4, Bytes({1, 2, 3, 4})},
        {"Rank(1)", Bytes({}), true, 4, Bytes({0, 0, 0, 0})},
        // No result: NULL with zero value bytes.
        {"Tag(Price, 1)", std::nullopt, true, 8, Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        answer_ = [&](const TCustomFunctionCall&) { return c.block; };
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        std::memset(tree->Value(), 0xEE, static_cast<size_t>(tree->BufferSize()));
        Evaluate(*tree);
        EXPECT_EQ(tree->IsNull, c.isNull);
        EXPECT_EQ(tree->Size, c.size);
        EXPECT_EQ(std::vector<uint8_t>(tree->Value(), tree->Value() + c.value.size()), c.value);
    }
}

TEST_F(CustomFunctionTest, FailuresGiveNullAndTheEvaluationGoesOn) {
    struct TCase {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<TCase> cases = {
        {"hook raises an engine error",
         [&] {
             answer_ = [](const TCustomFunctionCall&) -> std::optional<std::vector<uint8_t>> {
                 GetEngine().RaiseError(kErrSqlExecute, {}, {}, {}, {}, "custom failure", 0, 0);
             };
         }},
        {"hook raises anything else",
         [&] {
             answer_ = [](const TCustomFunctionCall&) -> std::optional<std::vector<uint8_t>> {
                 throw std::runtime_error("custom failure");
             };
         }},
        {"hook gives no result", [&] { answer_ = nullptr; }},
        {"no hook installed", [&] { engine_.SetCustomFunctionHook(nullptr); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        record_.reads.clear();
        std::unique_ptr<TExpToken> tree = Compile("Tag(Price, 1) IS NULL AND Qty = 3", true);
        Evaluate(*tree);
        EXPECT_EQ(GetU16(tree->Value()), 1);
        EXPECT_EQ(record_.reads["Qty"], 1);  // the right of AND was still evaluated
    }
}

TEST_F(CustomFunctionTest, DefinitionIsLookedUpOnceByNameAndAnUnknownNameIsNull) {
    answer_ = [](const TCustomFunctionCall&) { return std::optional(F64Bytes(1.0)); };
    std::unique_ptr<TExpToken> tree = Compile("Tag(Price, 1)");
    ASSERT_EQ(tree->CustomFunction, nullptr);  // the parser leaves it to the evaluator
    Evaluate(*tree);
    EXPECT_EQ(tree->CustomFunction, engine_.FindCustomFunction("TAG"));
    EXPECT_FALSE(tree->IsNull);

    // A node whose name no definition carries (a function list reloaded without it): NULL, no call.
    TExpToken unknown;
    unknown.TokenClass = kTokenFunction;
    unknown.Code = kFnCustom;
    unknown.Text = "Gone";
    unknown.Type = kFieldTypeInteger;
    unknown.SetValueSize(4);
    seen_.name = "not called";
    Evaluate(unknown);
    EXPECT_TRUE(unknown.IsNull);
    EXPECT_EQ(seen_.name, "not called");
    EXPECT_EQ(unknown.CustomFunction, nullptr);
}

}  // namespace custom_function_test
}  // namespace korvel
