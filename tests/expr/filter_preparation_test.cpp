// Filter preparation over parsed and type-checked conditions: the shapes the prepared tree takes
// (prefix compares, constant compares, case-insensitive flags, folded constants), the answers those
// shapes give record by record, the constants that keep their own type where converting them would
// change their value, integers and booleans used as conditions and NOT over NULLs answering alike
// prepared and unprepared, frozen clock and generator values, errors while folding, rejected trailing
// text, and, over generated records with NULLs, prepared filters selecting exactly what unprepared ones
// do.
#include "engine/expr/filter_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_operators.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "tests/expr/expr_test_support.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace filter_preparation_test {

using testing_support::TestSeed;

// One record of the items table; an absent value is NULL.
struct TRow {
    std::optional<std::string> name{};
    std::optional<std::string> aisle{};
    std::optional<int32_t> qty{};
    std::optional<int16_t> shelf{};
    std::optional<int64_t> total{};
    std::optional<double> price{};
    // Hundredths of the column's unit, unlike the other numeric fields: 1.25 in Cost is 125 here.
    // ReadRow turns it into packed decimal.
    std::optional<int64_t> costCents{};
    std::optional<bool> paid{};
    std::optional<int32_t> shipDate{};
};

// These numbers tie the schema to the record reader. Schema() stores one with each column and
// ReadRow switches on it as FieldNumber, so a new column needs an entry here, a schema line, a
// field in TRow and a case in ReadRow.
enum TColumnId : uint16_t { kName = 1, kAisle, kQty, kShelf, kTotal, kPrice, kCost, kPaid, kShipDate };

// Built once and kept for the whole run, so the reference handed to each fixture's resolver stays
// valid from test to test.
const testing::TSchema& Schema() {
    static const testing::TSchema schema = {
        {"Name", {kFieldTypeString, 31, 0, 0, kName}},      {"Aisle", {kFieldTypeString, 21, 0, 0, kAisle}},
        {"Qty", {kFieldTypeInteger, 4, 0, 0, kQty}},        {"Shelf", {kFieldTypeSmallInt, 2, 0, 0, kShelf}},
        {"Total", {kFieldTypeLargeInt, 8, 0, 0, kTotal}},   {"Price", {kFieldTypeFloat, 8, 0, 0, kPrice}},
        {"Cost", {kFieldTypeBcd, 34, 2, 0, kCost}},         {"Paid", {kFieldTypeBoolean, 2, 0, 0, kPaid}},
        {"ShipDate", {kFieldTypeDate, 4, 0, 0, kShipDate}},
    };
    return schema;
}

// Stands in for a record buffer and holds no field data. ReadRow checks that this same address
// reaches it and takes the values from the object pointer instead.
const uint8_t* const kRecordBuffer = reinterpret_cast<const uint8_t*>("record");

// Column callback handed to the evaluator: object is the TRow passed to Matches, and the value of
// the column named by FieldNumber is written into the token's own buffer.
bool ReadRow(void* object, const uint8_t* recordBuffer, TExpToken& column) {
    EXPECT_EQ(recordBuffer, kRecordBuffer);
    const TRow& row = *static_cast<const TRow*>(object);
    // One tree is evaluated over many records, so the buffer still holds the previous record's
    // value. Clearing it first gives a NULL column zero bytes rather than stale ones, and clears
    // what a shorter text would not overwrite.
    std::memset(column.Value(), 0, static_cast<size_t>(column.BufferSize()));
    uint8_t* value = column.Value();
    auto text = [&column](const std::optional<std::string>& field) {
        column.IsNull = !field.has_value();
        if (field) column.SetStringValue(*field);
    };
    // Sets the NULL flag in one place and leaves the write to the caller, since each column type
    // has its own width. An absent field writes nothing, so the zeroed buffer stays.
    auto put = [&column](const auto& field, auto write) {
        column.IsNull = !field.has_value();
        if (field) write(*field);
    };
    switch (column.FieldNumber) {
        case kName:
            text(row.name);
            break;
        case kAisle:
            text(row.aisle);
            break;
        case kQty:
            put(row.qty, [&](int32_t v) { PutI32(value, v); });
            break;
        case kShelf:
            put(row.shelf, [&](int16_t v) { PutI16(value, v); });
            break;
        case kTotal:
            put(row.total, [&](int64_t v) { PutI64(value, v); });
            break;
        case kPrice:
            put(row.price, [&](double v) { PutF64(value, v); });
            break;
        case kCost:
            put(row.costCents, [&](int64_t cents) {
                TBcd bcd;
                // The currency value counts ten-thousandths, hence the factor of 100 on cents:
                // 1.25 is 125 cents and becomes 12500. The column's scale is passed on to the
                // conversion.
                CurrencyToBcd(column.Scale, bcd, static_cast<TCurrency>(cents * 100));
                std::memcpy(value, bcd.bytes.data(), kBcdSize);
            });
            break;
        case kPaid:
            // Booleans are two bytes wide, the same width Matches reads from the root of a
            // condition.
            put(row.paid, [&](bool v) { PutU16(value, v ? 1 : 0); });
            break;
        case kShipDate:
            put(row.shipDate, [&](int32_t v) { PutI32(value, v); });
            break;
        default:
            // A non-fatal failure: the evaluation goes on with the zeroed buffer, and the test is
            // still reported as failed.
            ADD_FAILURE() << "unknown column " << column.ColumnName;
    }
    return true;
}

// A record with one column set from a number; every other column NULL.
TRow RowWith(std::string_view column, double value) {
    // A column name that matches none of the lines below leaves the whole record NULL without any
    // failure, so a misspelt name in a case table shows up only as a wrong answer.
    TRow row;
    if (column == "Qty") row.qty = static_cast<int32_t>(value);
    if (column == "Shelf") row.shelf = static_cast<int16_t>(value);
    if (column == "Total") row.total = static_cast<int64_t>(value);
    if (column == "Price") row.price = value;
    // Rounded, not truncated, because a decimal fraction times 100 can land just under the whole
    // number: 1.15 * 100 gives 114.99999999999999 in a double, which truncation would turn into
    // 114.
    if (column == "Cost") row.costCents = std::llround(value * 100);
    if (column == "ShipDate") row.shipDate = static_cast<int32_t>(value);
    return row;
}

// Searches the tree for a node of the class; the kept source expressions of constants are not searched.
bool ContainsClass(const TExpToken* node, uint8_t tokenClass) {
    // Ends the recursion: a node without a first or second operand hands a null pointer down here.
    if (node == nullptr) return false;
    if (node->TokenClass == tokenClass) return true;
    // Operands and function arguments are reached through separate accessors, so both have to be
    // walked. Looking at the operands alone would miss a node inside a CASE or an IN list.
    if (ContainsClass(node->FirstOperand(), tokenClass) || ContainsClass(node->SecondOperand(), tokenClass))
        return true;
    for (int32_t i = 0; i < node->ArgumentCount(); ++i)
        if (ContainsClass(node->GetArgument(i), tokenClass)) return true;
    return false;
}

// Names the two flags so that case tables can set one with a designated initializer. PrepareFilter
// takes them as adjacent bool parameters, where a swap would compile unnoticed.
struct TOptions {
    bool noPartialCompare = false;
    bool caseInsensitive = false;
};

class FilterPreparationTest : public ::testing::Test {
protected:
    // Must stay ahead of the parser and the verifier, which are constructed from it. Members are
    // destroyed in reverse order, so the engine also outlives them.
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    testing::TSchemaResolver resolver_{Schema()};

    // Runs before each test on a fresh fixture. The engine is installed and the parser and
    // verifier are set up here, so Compile can be called straight away in a test body.
    void SetUp() override {
        InstallEngine(&engine_);
        testing::SetFilterOwner(parser_);
        verifier_.SetErrorCode(kErrFilter);
        verifier_.SetTableName("Items");
        verifier_.SetContext("filter expression");
        verifier_.SetColumnResolver(&resolver_);
    }
    // Runs before the fixture's members are destroyed, so the installed pointer is cleared while
    // engine_ still exists.
    void TearDown() override { InstallEngine(nullptr); }

    // Parses and type-checks into a new tree on each call, so two calls with the same text share
    // no nodes. Errors in the text come out as exceptions.
    std::unique_ptr<TExpToken> Compile(const std::string& text) {
        return ParseFilterCondition(parser_, verifier_, text);
    }

    // The compiled tree is local and is destroyed on return, so the tree handed back must not
    // point into it. Tests that also need the input call PrepareFilter themselves.
    std::unique_ptr<TExpToken> Prepared(const std::string& text, TOptions options = {}) {
        std::unique_ptr<TExpToken> tree = Compile(text);
        return PrepareFilter(*tree, nullptr, ReadRow, options.noPartialCompare, options.caseInsensitive, 0);
    }

    // Evaluates the tree in place and reads the root's value as a two-byte boolean. The root's
    // NULL flag is not consulted, so the value bytes alone decide whether a record is selected.
    // The const_cast is needed for the untyped callback argument; ReadRow casts it back to const.
    static bool Matches(TExpToken& tree, const TRow& row) {
        EvaluateToken(tree, kRecordBuffer, const_cast<TRow*>(&row), ReadRow, 0);
        return GetU16(tree.Value()) != 0;
    }
};

TEST_F(FilterPreparationTest, PreparedShapes) {
    struct Case {
        const char* text;
        TOptions options;
        // The expected tree in prefix form: operator first, constants tagged with their type,
        // functions by number. UPPER shows as fn31 and LOWER as fn32.
        const char* shape;
        // Tells apart trees that dump alike: = stays kTokenBinary as an ordinary comparison and
        // becomes kTokenCompare when it carries a prefix length or the case-insensitive option
        // applies.
        uint8_t rootClass;
        // Number of leading characters to compare, zero when the whole value counts. It is the
        // length after wildcards and escapes are removed: 'Smi**' gives 3, and 'ab\%%' with escape
        // '\' becomes 'ab%', also 3.
        int32_t partialLength;
        // Set by the option, or by the same case function standing on both sides. UPPER against
        // LOWER, or UPPER against a bare constant, leaves it false, and so does an IN list with a
        // single element not wrapped in UPPER.
        bool caseInsensitive;
    };
    // A pattern made of wildcards alone goes two ways. Name = '*' turns into a comparison of two
    // true constants and so holds for NULL too, while Name LIKE '%' stays a LIKE because it must
    // reject NULL. A folded filter also keeps its comparison at the root: 1 + 1 = 2 becomes int:2
    // = int:2, not a single constant.
    const Case cases[] = {
        // = and <> against a constant ending in '*'.
        {"Name = 'Smi*'", {}, "(= Name 'Smi')", kTokenCompare, 3, false},
        {"Name = 'Smi**'", {}, "(= Name 'Smi')", kTokenCompare, 3, false},
        {"Name = 'Smi*'", {.noPartialCompare = true}, "(= Name 'Smi*')", kTokenCompare, 0, false},
        {"Name = 'S*i*'", {}, "(= Name 'S*i*')", kTokenBinary, 0, false},
        {"Name = '*'", {}, "(= bool:1 bool:1)", kTokenBinary, 0, false},
        {"Name <> '**'", {}, "(<> bool:1 bool:1)", kTokenBinary, 0, false},
        {"Name = 'smith'", {.caseInsensitive = true}, "(= Name 'smith')", kTokenCompare, 0, true},
        {"Name = 'smi*'", {.caseInsensitive = true}, "(= Name 'smi')", kTokenCompare, 3, true},
        {"Name = 'smith'", {}, "(= Name 'smith')", kTokenBinary, 0, false},
        {"Name > 'Smi*'", {}, "(> Name 'Smi*')", kTokenBinary, 0, false},
        // LIKE patterns whose only wildcards end them.
        {"Name LIKE 'Sm%'", {}, "(= Name 'Sm')", kTokenCompare, 2, false},
        {"Name NOT LIKE 'Sm%%'", {}, "(<> Name 'Sm')", kTokenCompare, 2, false},
        {"Name LIKE 'S_m%'", {}, "(LIKE Name 'S_m%')", kTokenExtended, 0, false},
        {"Name LIKE '%mith'", {}, "(LIKE Name '%mith')", kTokenExtended, 0, false},
        {"Name LIKE 'Smith'", {}, "(LIKE Name 'Smith')", kTokenExtended, 0, false},
        {"Name LIKE '%'", {}, "(LIKE Name '%')", kTokenExtended, 0, false},
        {"Name NOT LIKE '%%'", {}, "(NOTLIKE Name '%%')", kTokenExtended, 0, false},
        {"Name LIKE 'ab\\%%' ESCAPE '\\'", {}, "(= Name 'ab%')", kTokenCompare, 3, false},
        {"Name LIKE 'ab\\%' ESCAPE '\\'", {}, "(LIKE Name 'ab\\%' '\\')", kTokenExtended, 0, false},
        {"Name LIKE '\\%' ESCAPE '\\'", {}, "(LIKE Name '\\%' '\\')", kTokenExtended, 0, false},
        {"Name LIKE 'a\\bc%' ESCAPE '\\'", {}, "(= Name 'abc')", kTokenCompare, 3, false},
        {"Name LIKE 'ab\\\\%' ESCAPE '\\'", {}, "(= Name 'ab\\')", kTokenCompare, 3, false},
        {"Name LIKE 'ab\\_%' ESCAPE '\\'", {}, "(= Name 'ab_')", kTokenCompare, 3, false},
        {"Name LIKE 'ab\\' ESCAPE '\\'", {}, "(LIKE Name 'ab\\' '\\')", kTokenExtended, 0, false},
        // UPPER and LOWER on both sides.
        {"UPPER(Name) = UPPER('smith')", {}, "(= (fn31 Name) 'SMITH')", kTokenBinary, 0, true},
        {"LOWER(Name) = LOWER('Smith')", {}, "(= (fn32 Name) 'smith')", kTokenBinary, 0, true},
        {"UPPER(Name) = LOWER('smith')", {}, "(= (fn31 Name) 'smith')", kTokenBinary, 0, false},
        {"UPPER(Name) = 'SMITH'", {}, "(= (fn31 Name) 'SMITH')", kTokenBinary, 0, false},
        {"UPPER(Name) LIKE UPPER('sm%')", {}, "(= (fn31 Name) 'SM')", kTokenCompare, 2, true},
        {"UPPER(Name) IN (UPPER('a'), UPPER('b'))", {}, "(IN (fn31 Name) 'A' 'B')", kTokenExtended, 0, true},
        {"UPPER(Name) IN (UPPER('a'), 'B')", {}, "(IN (fn31 Name) 'A' 'B')", kTokenExtended, 0, false},
        // Column-free sub-trees folded into constants of the compared type.
        {"Qty > 1 + 1", {}, "(> Qty int:2)", kTokenBinary, 0, false},
        {"-5 < Qty", {}, "(< int:-5 Qty)", kTokenBinary, 0, false},
        {"Qty * (2 + 3) > 10", {}, "(> (* Qty int:5) int:10)", kTokenBinary, 0, false},
        {"Total > 1 + 1", {}, "(> Total large:2)", kTokenBinary, 0, false},
        {"Qty BETWEEN 1 + 1 AND 2 * 3", {}, "(BETWEEN Qty int:2 int:6)", kTokenExtended, 0, false},
        {"Qty IN (1, 1 + 1)", {}, "(IN Qty int:1 int:2)", kTokenExtended, 0, false},
        {"Qty > 5 AND 1 = 1", {}, "(AND (> Qty int:5) bool:1)", kTokenBinary, 0, false},
        {"CASE WHEN Qty > 5 THEN 'b' || 'ig' ELSE 'small' END = 'big'",
         {},
         "(= (fn106 (fn107 (> Qty int:5)) (fn108 'big' 'small')) 'big')",
         kTokenBinary,
         0,
         false},
        {"CASE WHEN 1 = 0 THEN Name ELSE 'x' END = 'x'",
         {},
         "(= (fn106 (fn107 bool:0) (fn108 Name 'x')) 'x')",
         kTokenBinary,
         0,
         false},
        {"1 + 1 = 2", {}, "(= int:2 int:2)", kTokenBinary, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        // Taken before preparing, so that the last check of the loop can show that preparation
        // worked on a copy and did not rewrite the caller's tree.
        const std::string before = testing::Dump(tree.get());
        std::unique_ptr<TExpToken> prepared =
            PrepareFilter(*tree, nullptr, ReadRow, c.options.noPartialCompare, c.options.caseInsensitive, 0);
        // The lines below dereference the result, so a null ends the test here, skipping the
        // remaining cases as well.
        ASSERT_NE(prepared, nullptr);
        EXPECT_EQ(testing::Dump(prepared.get()), c.shape);
        EXPECT_EQ(prepared->TokenClass, c.rootClass);
        EXPECT_EQ(prepared->PartialLength, c.partialLength);
        EXPECT_EQ(prepared->CaseInsensitive, c.caseInsensitive);
        // The input keeps its shape.
        EXPECT_EQ(testing::Dump(tree.get()), before);
    }
}

// Complements the shape test: a tree may look right and still select the wrong records, so each
// shape is evaluated against single names, including NULL and values shorter than the prefix.
TEST_F(FilterPreparationTest, PreparedAnswersPerRecord) {
    struct Case {
        const char* text;
        TOptions options;
        // No value means the Name column is NULL, which is different from the empty string: LIKE
        // '%' accepts "" and rejects NULL.
        std::optional<std::string> name;
        bool expected;
        // false where the option deliberately gives the prepared filter another meaning: '*' as a
        // trailing wildcard of = and <>, and the case-insensitive compare.
        bool sameAsUnprepared;
    };
    // Escaped wildcards show why the prefix is unescaped before comparing: 'ab\%%' becomes the
    // three characters ab%, so "ab%cd" matches while "abcd" fails at its third character. A NULL
    // name fails LIKE and passes NOT LIKE, and the rewrite into = or <> has to keep both answers.
    const Case cases[] = {
        {"Name = 'Smi*'", {}, "Smith", true, false},
        {"Name = 'Smi*'", {}, "Smithers", true, false},
        {"Name = 'Smi*'", {}, "Smyth", false, true},
        {"Name = 'Smi*'", {}, "Sm", false, true},
        {"Name = 'Smi*'", {}, std::nullopt, false, true},
        {"Name <> 'Smi*'", {}, "Smith", false, false},
        {"Name = 'Smi*'", {.noPartialCompare = true}, "Smith", false, true},
        {"Name = 'Smi*'", {.noPartialCompare = true}, "Smi*", true, true},
        {"Name = '*'", {}, "anything", true, false},
        {"Name = '*'", {}, std::nullopt, true, false},
        {"Name <> '**'", {}, "anything", false, false},
        {"Name <> '**'", {}, std::nullopt, false, false},
        {"Name = 'smith'", {.caseInsensitive = true}, "SMITH", true, false},
        {"Name = 'smith'", {.caseInsensitive = true}, "SMITHS", false, true},
        {"Name = 'smi*'", {.caseInsensitive = true}, "SMITHS", true, false},
        {"Name LIKE 'Sm%'", {}, "Smith", true, true},
        {"Name LIKE 'Sm%'", {}, "sMith", false, true},
        {"Name LIKE 'Sm%'", {}, std::nullopt, false, true},
        {"Name NOT LIKE 'Sm%'", {}, std::nullopt, true, true},
        {"Name NOT LIKE 'Sm%'", {}, "Smith", false, true},
        {"Name LIKE '%'", {}, "", true, true},
        {"Name LIKE '%'", {}, std::nullopt, false, true},
        {"Name NOT LIKE '%'", {}, "x", false, true},
        {"Name NOT LIKE '%'", {}, std::nullopt, true, true},
        {"Name LIKE 'ab\\%%' ESCAPE '\\'", {}, "ab%cd", true, true},
        {"Name LIKE 'ab\\%%' ESCAPE '\\'", {}, "abcd", false, true},
        {"Name LIKE 'a\\bc%' ESCAPE '\\'", {}, "abcd", true, true},
        {"Name LIKE 'a\\bc%' ESCAPE '\\'", {}, "a\\bcd", false, true},
        {"Name LIKE 'ab\\\\%' ESCAPE '\\'", {}, "ab\\x", true, true},
        {"Name LIKE 'ab\\_%' ESCAPE '\\'", {}, "ab_x", true, true},
        {"Name LIKE 'ab\\_%' ESCAPE '\\'", {}, "abcx", false, true},
        {"UPPER(Name) = UPPER('smith')", {}, "Smith", true, true},
        {"UPPER(Name) LIKE UPPER('sm%')", {}, "sMITHERS", true, true},
        {"CASE WHEN 1 = 0 THEN Name ELSE 'x' END = 'x'", {}, "y", true, true},
        {"CASE WHEN 1 = 0 THEN Name ELSE 'x' END = 'x'", {}, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + c.name.value_or("NULL"));
        TRow row;
        row.name = c.name;
        std::unique_ptr<TExpToken> prepared = Prepared(c.text, c.options);
        EXPECT_EQ(Matches(*prepared, row), c.expected);
        // Where this is false the unprepared answer is not checked, since it is meant to differ:
        // unprepared, Name = 'Smi*' compares the star literally and rejects "Smith".
        if (c.sameAsUnprepared) {
            // Compiled again because Prepared does not hand back the tree it started from.
            std::unique_ptr<TExpToken> plain = Compile(c.text);
            EXPECT_EQ(Matches(*plain, row), c.expected);
        }
    }
}

// A constant moves to the compared column's type only when its value survives the move; otherwise it
// keeps its own type and the comparison answers as the unprepared one does.
TEST_F(FilterPreparationTest, ConstantsKeepTheirValueAgainstNarrowerColumns) {
    struct Case {
        const char* text;
        // Type the constant must have after preparation: the column's own type when the value fits
        // it exactly, otherwise the type the constant had before.
        uint8_t constantType;
        long double constantValue;
        const char* column;  // the record has this column set to value
        double value;
        bool expected;
    };
    // The record values sit where a careless conversion would flip the answer. Truncating 2.9 to 2
    // would make Qty = 2.9 select 2. Keeping the low 16 bits of 70000 would give 4464, and Shelf <
    // 70000 would then reject 32767. Rounding 1.257 to two decimals gives 1.26, which would make
    // Cost = 1.257 select 1.26. Folding comes first: 10 / 5 is a whole 2 and becomes an integer,
    // while 10 / 4 stays the float 2.5.
    const Case cases[] = {
        {"Qty = 2.9", kFieldTypeFloat, 2.9L, "Qty", 2, false},
        {"Qty < 2.9", kFieldTypeFloat, 2.9L, "Qty", 2, true},
        {"Qty > 2.9", kFieldTypeFloat, 2.9L, "Qty", 2, false},
        {"Qty = 10 / 4", kFieldTypeFloat, 2.5L, "Qty", 2, false},
        {"Qty = 10 / 5", kFieldTypeInteger, 2.0L, "Qty", 2, true},
        {"Shelf < 70000", kFieldTypeInteger, 70000.0L, "Shelf", 32767, true},
        {"Shelf > -70000", kFieldTypeInteger, -70000.0L, "Shelf", -32768, true},
        {"Shelf = 1 + 1", kFieldTypeSmallInt, 2.0L, "Shelf", 2, true},
        {"Total > 2.5", kFieldTypeFloat, 2.5L, "Total", 2, false},
        {"Price = 1 + 2", kFieldTypeFloat, 3.0L, "Price", 3.0, true},
        {"Cost = 1.25", kFieldTypeBcd, 1.25L, "Cost", 1.25, true},
        {"Cost < 1.257", kFieldTypeFloat, 1.257L, "Cost", 1.25, true},
        {"Cost > 1.257", kFieldTypeFloat, 1.257L, "Cost", 1.26, true},
        {"Cost = 1.257", kFieldTypeFloat, 1.257L, "Cost", 1.26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        std::unique_ptr<TExpToken> prepared = PrepareFilter(*tree, nullptr, ReadRow, false, false, 0);
        // Each condition in the table has its column on the left, so the constant is the second
        // operand.
        const TExpToken& constant = *prepared->SecondOperand();
        ASSERT_EQ(constant.TokenClass, kTokenConstant);
        EXPECT_EQ(constant.Type, c.constantType);
        // Float constants such as 2.9 have no exact binary form, so the long double literal is
        // narrowed to double and compared with a small tolerance. The values of the other types
        // are exact and are compared for equality.
        if (c.constantType == kFieldTypeFloat) {
            EXPECT_DOUBLE_EQ(GetF64(constant.Value()), static_cast<double>(c.constantValue));
        } else {
            EXPECT_EQ(ValueAsFloat(constant.Type, constant.Value()), c.constantValue);
        }
        // Must be clear whichever way the constant went, converted or left in its own type.
        EXPECT_FALSE(constant.Overflow);
        const TRow row = RowWith(c.column, c.value);
        EXPECT_EQ(Matches(*prepared, row), c.expected);
        // Evaluates the very tree that was given to PrepareFilter, so this also shows that the
        // input can still be used afterwards.
        EXPECT_EQ(Matches(*tree, row), c.expected);
    }
}

// Integers and booleans used as conditions, and NOT over untyped NULLs, evaluated unprepared and
// prepared over the same records, each answer worked out by hand. A bare integer or boolean condition
// means "= TRUE": it holds for any non-zero value and not for zero or NULL; an integer compared with a
// boolean compares truth, not the number 1. NOT reads a NULL as zero, so NOT NULL holds.
TEST_F(FilterPreparationTest, ConditionsAnswerAlikePreparedAndUnprepared) {
    // Chosen to separate truth from the number 1: 7 and -1 are true without being 1, and 2^32 is
    // true only if all 64 bits are looked at. Paid is NULL in the last two records.
    const TRow rows[] = {
        {.qty = 7, .shelf = -1, .total = int64_t{1} << 32, .paid = true},
        {.qty = 1, .shelf = 0, .total = 1, .paid = false},
        {.qty = 0, .shelf = 2, .total = 0},
        {},  // NULL throughout
    };
    struct Case {
        const char* text;
        const char* answers;  // one per record: T the record is selected, F it is not
    };
    // With NULL, <> TRUE and = FALSE part ways: Qty <> TRUE selects the record whose Qty is NULL,
    // Qty = FALSE does not. In Qty IN (TRUE, 3) a Qty of 7 is selected through TRUE, by truth. The
    // conversion works in both directions, so in Paid = 5 the 5 counts as true.
    const Case cases[] = {
        {"Qty", "TTFF"},
        {"Qty AND TRUE", "TTFF"},
        {"Qty OR FALSE", "TTFF"},
        {"NOT Qty", "FFTT"},
        {"Qty = TRUE", "TTFF"},
        {"Qty <> TRUE", "FFTT"},
        {"Qty = FALSE", "FFTF"},
        {"Qty IN (TRUE, 3)", "TTFF"},
        {"Qty NOT IN (TRUE, 3)", "FFTT"},
        {"Qty IN (FALSE, 3)", "FFTF"},
        {"Qty IN ((1 = 1), 3)", "TTFF"},
        {"Qty AND Paid", "TFFF"},
        {"Shelf", "TFTF"},
        {"Total", "TTFF"},  // 2^32 is true though its low 32 bits are zero
        {"Total <> TRUE", "FFTT"},
        {"Paid", "TFFF"},
        {"NOT Paid", "FTTT"},
        {"Paid = 5", "TFFF"},
        {"Paid <> 5", "FTTT"},
        {"IF(Qty > 5, 2, 0)", "TFFF"},
        {"IF(NOT NULL, 2, 0)", "TTTT"},
        {"IF(NOT NULL, 1, 2) = 1", "TTTT"},
        {"NOT NULL", "TTTT"},
        {"NOT (NULL)", "TTTT"},
        {"NOT (Qty + NULL)", "TTTT"},
        {"NOT NULL AND Qty > 5", "TFFF"},
        {"CASE WHEN NOT NULL THEN Qty ELSE 0 END = 7", "TFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> plain = Compile(c.text);
        std::unique_ptr<TExpToken> prepared = Prepared(c.text);
        std::string unpreparedAnswers;
        std::string preparedAnswers;
        // Answers are collected over all the records and compared as one string, so a failure
        // shows at a glance which records went wrong.
        for (const TRow& row : rows) {
            unpreparedAnswers += Matches(*plain, row) ? 'T' : 'F';
            preparedAnswers += Matches(*prepared, row) ? 'T' : 'F';
        }
        EXPECT_EQ(unpreparedAnswers, c.answers);
        EXPECT_EQ(preparedAnswers, c.answers);
    }
}

TEST_F(FilterPreparationTest, FoldedConstantsKeepTheirSourceExpression) {
    std::unique_ptr<TExpToken> tree = Compile("Qty > (1 + 2) * 3");
    std::unique_ptr<TExpToken> prepared = PrepareFilter(*tree, nullptr, ReadRow, false, false, 0);
    const TExpToken& constant = *prepared->SecondOperand();
    // Checked fatally because the next line uses it.
    ASSERT_NE(constant.SourceExpression(), nullptr);
    EXPECT_TRUE(SameExpression(constant.SourceExpression(), tree->SecondOperand()));
    // Equal in structure but a different node: the constant holds its own copy, so the prepared
    // tree can outlive the input, as it does in Prepared.
    EXPECT_NE(constant.SourceExpression(), tree->SecondOperand());
    EXPECT_EQ(GetI32(tree->SecondOperand()->Value()), 9);  // the input's sub-tree holds the folded value
}

TEST_F(FilterPreparationTest, ClockAndGeneratorValuesAreFrozenAtPreparation) {
    std::unique_ptr<TExpToken> today = Compile("CURRENT_DATE");
    // The expression has no column, so it needs neither a record nor a callback.
    EvaluateToken(*today, nullptr, nullptr, nullptr, 0);
    const int32_t before = GetI32(today->Value());
    std::unique_ptr<TExpToken> filter = Prepared("ShipDate = CURRENT_DATE");
    // The date is read before and after preparing. If midnight fell in between, the frozen value
    // could be either day, so the test is skipped instead of failing by chance.
    EvaluateToken(*today, nullptr, nullptr, nullptr, 0);
    if (before != GetI32(today->Value())) GTEST_SKIP() << "the date changed while preparing";
    const TExpToken& constant = *filter->SecondOperand();
    ASSERT_EQ(constant.TokenClass, kTokenConstant);
    EXPECT_EQ(constant.Type, kFieldTypeDate);
    EXPECT_EQ(GetI32(constant.Value()), before);
    EXPECT_TRUE(Matches(*filter, RowWith("ShipDate", before)));
    // The following day must be rejected, which rules out a filter that simply accepts any date.
    EXPECT_FALSE(Matches(*filter, RowWith("ShipDate", before + 1)));

    std::unique_ptr<TExpToken> drawn = Prepared("Price < RAND() AND Price >= 0");
    // A RAND left in the tree would draw anew for each record, and there would be no single value
    // to test against. The check is fatal because the next line relies on finding a constant.
    ASSERT_FALSE(ContainsClass(drawn.get(), kTokenFunction));
    // The root is AND, its first operand is Price < constant, and the second operand of that
    // comparison is the number drawn.
    const double draw = GetF64(drawn->FirstOperand()->SecondOperand()->Value());
    // The draw differs from run to run, so the prices are derived from it: half of it lies below,
    // the draw itself tests that < is strict, and the midpoint between it and 1 lies above. None
    // is negative, so Price >= 0 holds throughout and the frozen value alone decides.
    for (double price : {0.0, draw / 2, draw, (draw + 1) / 2, 0.999999}) {
        SCOPED_TRACE(price);
        EXPECT_EQ(Matches(*drawn, RowWith("Price", price)), price < draw);
    }
}

TEST_F(FilterPreparationTest, TrailingWildcardPatterns) {
    struct Case {
        const char* pattern;
        char wildcard;
        // A zero character means the pattern has no escape.
        char escape;
        bool expected;
    };
    // The pattern must be non-empty and end in at least one unescaped wildcard, with no unescaped
    // wildcard before that final run. In "ab\%%" the first percent sign is a literal and the
    // second is the wildcard, so it qualifies; in "ab\%" the only one is escaped, so it does not.
    // Wildcards alone, as in "***", also qualify.
    const Case cases[] = {
        {"", '*', '\0', false},      {"*", '*', '\0', true},    {"***", '*', '\0', true},
        {"*a", '*', '\0', false},    {"a*", '*', '\0', true},   {"a**", '*', '\0', true},
        {"a*b*", '*', '\0', false},  {"a", '*', '\0', false},   {"ab\\%%", '%', '\\', true},
        {"ab\\%", '%', '\\', false}, {"\\%", '%', '\\', false}, {"a\\%b%", '%', '\\', true},
        {"%%", '%', '\\', true},     {"%a%", '%', '\\', false}, {"a%%b", '%', '\\', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(IsTrailingWildcardPattern(c.pattern, c.wildcard, c.escape), c.expected);
    }
}

TEST_F(FilterPreparationTest, TrailingTextIsRejected) {
    // Each text starts with a complete, valid condition. A parser that stopped there would accept
    // it and silently ignore the rest.
    const char* texts[] = {"Qty > 1 Name", "Qty > 1)", "Name = 'a' 'b'", "Qty > 1 ORDER"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
            Compile(text);
            // Reached only when Compile did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            // The message is checked as well, so that an error raised for some other reason does
            // not pass for the rejection of trailing text.
            EXPECT_NE(std::string(error.what()).find("Expected end of expression"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(FilterPreparationTest, FoldingReadsNoColumnAndPassesErrorsOn) {
    // Only column-free sub-trees are evaluated while preparing, so no column callback is needed.
    std::unique_ptr<TExpToken> tree =
        Compile("Qty > 1 + 1 AND Name = CASE WHEN Qty > 0 THEN Name ELSE 'a' END");
    // The null callback is the check itself: reading Qty or Name during preparation would have
    // nothing to call. The CASE mixes columns with the constant 'a', so it cannot be folded as a
    // whole.
    EXPECT_NE(PrepareFilter(*tree, nullptr, nullptr, false, false, 0), nullptr);
    // A fault while folding reaches the caller, and the input keeps its shape.
    std::unique_ptr<TExpToken> failing = Compile("Price > SQRT(0 - 1)");
    const std::string before = testing::Dump(failing.get());
    // The argument folds to -1, whose square root is the fault. Preparation must let the error out
    // rather than return a filter that fails later, on each record.
    EXPECT_ANY_THROW(PrepareFilter(*failing, nullptr, ReadRow, false, false, 0));
    EXPECT_EQ(testing::Dump(failing.get()), before);
}

// The filters of the comparison run; none holds a '*' in = or <>, so both settings of partial compare
// must leave their meaning unchanged.
const char* const kEquivalenceFilters[] = {
    "Qty > 1 + 1",
    "-5 < Qty",
    "Qty = 2.9",
    "Qty <= 2.9",
    "Qty >= -2.5",
    "Qty = 10 / 5",
    "Shelf < 70000",
    "Shelf > -70000",
    "Shelf = 32767",
    "Total > 2.5",
    "Total = 3 * 4",
    "Price > 1",
    "Price = 1 + 1",
    "Cost = 1.25",
    "Cost > 1.257",
    "Name LIKE 'Sm%'",
    "Name NOT LIKE 'Sm%'",
    "Name LIKE 'S_m%'",
    "Name LIKE '%mith'",
    "Name LIKE '%'",
    "Name NOT LIKE '%'",
    "Name LIKE 'ab\\%%' ESCAPE '\\'",
    "Name LIKE 'a\\bc%' ESCAPE '\\'",
    "Name LIKE 'ab\\_%' ESCAPE '\\'",
    "UPPER(Name) = UPPER('smith')",
    "UPPER(Name) LIKE UPPER('sm%')",
    "Name = 'Smith'",
    "Name <> 'Smith'",
    "Name IS NULL",
    "Qty IS NOT NULL AND Qty IN (1, 1 + 1, 2.5)",
    "Qty BETWEEN 1 + 1 AND 10 / 2",
    "Qty NOT BETWEEN -2.5 AND 2.5",
    "CASE WHEN Qty > 5 THEN 'big' ELSE 'small' END = 'big'",
    "CASE WHEN 1 = 0 THEN Name ELSE 'x' END = 'x'",
    "Paid AND Qty > 0",
    "NOT Paid OR Price < 0.5",
    "ShipDate + 1 > '2024-01-15'",
    "Qty + Shelf > 2 * 3",
    "COALESCE(Name, 'none') = 'no' || 'ne'",
    "Aisle IN ('A' || 'B', 'C') OR Name LIKE Aisle",
    "Qty",
    "Shelf AND TRUE",
    "Total <> TRUE",
    "Qty IN (TRUE, 3)",
    "Qty BETWEEN TRUE AND 9",
};

// Values are drawn close to the constants in kEquivalenceFilters, so that both answers turn up
// often. The same seed gives the same records only while the draws keep their order and number;
// adding or moving one changes everything generated after it.
TRow GenerateRow(std::mt19937& random) {
    static const char* const kNames[] = {"Smith", "Smithers", "smith", "SMITH", "Sm", "S",   "ab%cd",
                                         "abcd",  "ab_x",     "a\\bc", "abc",   "",   "Zed", "Smyth"};
    // Also used as patterns, by Name LIKE Aisle, which is why some entries hold wildcards. A
    // pattern taken from a column cannot be turned into a prefix compare during preparation.
    static const char* const kAisles[] = {"A", "AB", "C", "Sm%", "%", "ab_x", ""};
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    // Both ends are included: pick(-8, 8) takes a remainder by 17, giving 0 to 16, and adds it to
    // -8.
    auto pick = [&random](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
    TRow row;
    // Each column is NULL on its own in about 15 percent of the records, so NULLs meet non-NULL
    // values within one condition.
    if (!chance(15)) row.name = kNames[random() % std::size(kNames)];
    if (!chance(15)) row.aisle = kAisles[random() % std::size(kAisles)];
    if (!chance(15)) row.qty = pick(-8, 8);
    // About a fifth of the non-NULL values are the limits of a 16-bit integer, where a constant
    // like 70000 would do harm if it were cut down to the column's type.
    if (!chance(15))
        row.shelf = static_cast<int16_t>(chance(20) ? (chance(50) ? 32767 : -32768) : pick(-5, 5));
    if (!chance(15)) row.total = pick(-20, 20);
    // Quarters are exact in a double, so equality such as Price = 1 + 1 really is met, and the
    // range from -2 to 2 covers both signs.
    if (!chance(15)) row.price = pick(-8, 8) / 4.0;
    // 1.00 to 1.40 in steps of one cent, on both sides of the constants 1.25 and 1.257.
    if (!chance(15)) row.costCents = pick(100, 140);
    if (!chance(15)) row.paid = chance(50);
    if (!chance(15)) row.shipDate = 738900 + pick(0, 60);
    return row;
}

TEST_F(FilterPreparationTest, PreparedFiltersSelectWhatUnpreparedOnesSelect) {
    const uint32_t seed = TestSeed();
    // Printed at the start and attached to each failure, because the records follow from the seed
    // alone: std::mt19937 yields the same sequence for the same seed.
    std::cout << "KORVEL_TEST_SEED=" << seed << "\n";
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<TRow> rows;
    // Generated once and shared by all the filters, so a record number in a failure message means
    // the same record whichever filter reported it.
    for (int i = 0; i < 10000; ++i) rows.push_back(GenerateRow(random));

    for (const char* text : kEquivalenceFilters) {
        SCOPED_TRACE(text);
        std::unique_ptr<TExpToken> plain = Compile(text);
        std::vector<bool> expected;
        // The unprepared answers are the reference. They are worked out once per filter and serve
        // both settings of partial compare.
        for (const TRow& row : rows) expected.push_back(Matches(*plain, row));
        for (bool noPartialCompare : {false, true}) {
            std::unique_ptr<TExpToken> prepared = Prepared(text, {.noPartialCompare = noPartialCompare});
            int differences = 0;
            for (size_t i = 0; i < rows.size(); ++i) {
                // The counter goes up for each mismatch, but only the first three are reported one
                // by one, so a broken filter does not print thousands of lines. The check after
                // the loop gives the full count.
                if (Matches(*prepared, rows[i]) != expected[i] && ++differences <= 3)
                    ADD_FAILURE() << "record " << i << " unprepared " << expected[i];
            }
            EXPECT_EQ(differences, 0) << "noPartialCompare " << noPartialCompare;
        }
    }
}

}  // namespace filter_preparation_test
}  // namespace korvel
