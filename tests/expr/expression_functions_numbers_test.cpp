// The numeric and mathematical functions, the full-text functions and the system values, evaluated
// over parsed and type-checked trees: one table of expressions with the value each must give (or the
// floating-point error it must raise), the values that stay in range where a narrower computation would
// wrap, NULL results that leave no stale bytes, RAND drawn from a seeded generator, and the full-text
// and autoinc functions answered by fake sources.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_host.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/exceptions.h"
#include "platform/system/random.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace expression_functions_numbers_test {

// The iteration order of this table matters as well as its contents, because the full-text test
// takes a column's field number from its position in that order. The third number of the BCD
// columns is the scale that results report: 4 places for Rate and 2 for Cost.
const testing::TSchema& Schema() {
    static const testing::TSchema schema = {
        {"Qty", {kFieldTypeInteger, 4, 0}},       {"MinQty", {kFieldTypeInteger, 4, 0}},
        {"MinShelf", {kFieldTypeSmallInt, 2, 0}}, {"Shelf", {kFieldTypeSmallInt, 2, 0}},
        {"MinTotal", {kFieldTypeLargeInt, 8, 0}}, {"Huge", {kFieldTypeLargeInt, 8, 0}},
        {"Price", {kFieldTypeFloat, 8, 0}},       {"Rate", {kFieldTypeBcd, 34, 4}},
        {"Cost", {kFieldTypeBcd, 34, 2}},         {"Packs", {kFieldTypeWord, 2, 0}},
        {"Void", {kFieldTypeInteger, 4, 0}},      {"Notes", {kFieldTypeString, 61, 0}},
    };
    return schema;
}

// The record every case reads; a column missing from it (Void) is NULL. Notes is text when set.
struct TRecord {
    // The values are long double because 2^62 + 1 needs 63 significant bits. A double has 53 and
    // would drop the final 1, so the tests on Huge could no longer show that the whole largeint
    // range is kept.
    std::map<std::string, long double> numbers = {
        {"Qty", -5},
        {"MinQty", INT32_MIN},
        {"MinShelf", INT16_MIN},
        {"Shelf", -7},
        {"MinTotal", static_cast<long double>(INT64_MIN)},
        {"Huge", 4611686018427387905.0L},  // 2^62 + 1
        {"Price", 1.25},
        {"Rate", 1.2356},
        {"Cost", -2.5},
        {"Packs", 7},
    };
    std::map<std::string, std::string> texts;
    // Borrowed and not owned. Null means the columns have no source, in which case the full-text
    // functions answer false or 0.
    IExpressionSource* source = nullptr;
};

bool ReadColumn(void* object, const uint8_t*, TExpToken& column) {
    TRecord& record = *static_cast<TRecord*>(object);
    std::memset(column.Value(), 0, static_cast<size_t>(column.BufferSize()));
    // Set before the NULL decision because a NULL column must still reach its source. A source
    // already on the token is left alone, so a tree keeps the first one it was given, and a test
    // that changes the source needs a newly compiled tree.
    if (column.Source == nullptr) column.Source = record.source;
    const auto text = record.texts.find(column.ColumnName);
    const auto number = record.numbers.find(column.ColumnName);
    // A column is NULL only when neither map has it. The buffer was cleared above, so the early
    // return leaves zeros behind the flag.
    column.IsNull = text == record.texts.end() && number == record.numbers.end();
    if (column.IsNull) return true;
    if (text != record.texts.end()) {
        column.SetStringValue(text->second);
        return true;
    }
    testing::PutNumber(column, number->second);
    return true;
}

// The value of an evaluated node as text: null, int:n, small:n, word:n, large:n, float:%.16g,
// bool:n, bcd:<units of 1/10000>/<places>, 'text'.
std::string Render(const TExpToken& node) {
    // Tested before the type, so the bytes of a NULL result never reach the expected text.
    if (node.IsNull) return "null";
    const uint8_t* value = node.Value();
    // The type goes into the text along with the value, so one string comparison checks both.
    // ABS(Shelf) has to give "small:7", and the same 7 returned as an integer would fail.
    switch (node.Type) {
        case kFieldTypeInteger:
            return "int:" + std::to_string(GetI32(value));
        case kFieldTypeSmallInt:
            return "small:" + std::to_string(GetI16(value));
        case kFieldTypeWord:
            return "word:" + std::to_string(GetU16(value));
        case kFieldTypeLargeInt:
            return "large:" + std::to_string(GetI64(value));
        case kFieldTypeBoolean:
            return "bool:" + std::to_string(GetU16(value));
        case kFieldTypeFloat: {
            char text[64];
            // Sixteen significant digits hide differences in the last bits of a double, which
            // keeps the table readable. Where the exact bits matter, as for PI, a test compares
            // them directly.
            std::snprintf(text, sizeof text, "float:%.16g", GetF64(value));
            return text;
        }
        case kFieldTypeBcd: {
            TBcd bcd;
            std::memcpy(bcd.bytes.data(), value, kBcdSize);
            // The scale is printed after the amount because rounding must not change it:
            // ROUND(Rate TO 2) turns 1.2356 into 1.24 but still has four places, hence
            // "bcd:12400/4".
            return "bcd:" + std::to_string(BcdToCurrency(bcd)) + "/" + std::to_string(bcd.Places());
        }
        case kFieldTypeString:
            return "'" + std::string(reinterpret_cast<const char*>(value)) + "'";
        // A type without a case of its own gives a text that matches no expectation, so an
        // unexpected result type shows up as a failed comparison that names the type number.
        default:
            return "type" + std::to_string(node.Type);
    }
}

// A source that answers the full-text and autoinc questions and records what it was asked.
class FakeSource : public IExpressionSource {
public:
    // Records the question before searching, so a search that finds nothing can also be checked
    // for the arguments it was given.
    bool TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                    std::string_view searchText) override {
        Record(fieldNumber, columnName, value, searchText);
        return value.find(searchText) != std::string_view::npos;
    }
    int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                       std::string_view searchText) override {
        Record(fieldNumber, columnName, value, searchText);
        int32_t count = 0;
        // An empty search text would be found again at the same position after advancing by zero
        // characters, and the loop below would never end.
        if (searchText.empty()) return 0;
        // Each search resumes after the end of the previous match, so matches do not overlap: "aa"
        // in "aaaa" is found at 0 and 2 and counts twice.
        for (size_t at = value.find(searchText); at != std::string_view::npos;
             at = value.find(searchText, at + searchText.size())) {
            ++count;
        }
        return count;
    }
    // A fixed answer that differs from the 0 given without a source, so the tests can tell which
    // of the two happened.
    int32_t GetAutoIncCounter() override { return 41; }

    std::string asked;  // "field/column/value/search" of the last question

private:
    // Overwrites the previous question, so only the last one is kept. An empty value shows as two
    // slashes in a row, as in "/Notes//milk".
    void Record(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                std::string_view searchText) {
        asked = std::to_string(fieldNumber) + "/" + std::string(columnName) + "/" + std::string(value) + "/" +
                std::string(searchText);
    }
};

class SchemaResolver : public testing::TSchemaResolver {
public:
    SchemaResolver() : TSchemaResolver(Schema()) {}

    IExpressionSource* autoIncSource = nullptr;  // what a statement makes for LASTAUTOINC; none in a filter
    // Hands out the borrowed pointer and transfers no ownership. The test that sets it has to keep
    // the source alive while compiled trees may use it and must reset the pointer afterwards.
    IExpressionSource* CreateAutoIncSource(std::string_view) override { return autoIncSource; }
};

class NumberFunctionsTest : public ::testing::Test {
protected:
    // The engine has to stay ahead of the parser and verifier, which take a reference to it when
    // they are constructed.
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    SchemaResolver resolver_;
    // The record that Evaluate passes to the callback. Tests change it between evaluations of one
    // tree, and assigning TRecord{} brings back the default columns, drops the texts and clears
    // the source.
    TRecord record_;

    // Runs before each test on a new fixture. Everything Compile needs is set here: the installed
    // engine, the owner the parser reads from, the wording of errors and the resolver that names
    // the columns.
    void SetUp() override {
        InstallEngine(&engine_);
        testing::SetFilterOwner(parser_);
        verifier_.SetErrorCode(kErrFilter);
        verifier_.SetTableName("Items");
        verifier_.SetContext("filter expression");
        verifier_.SetColumnResolver(&resolver_);
    }
    void TearDown() override { InstallEngine(nullptr); }

    // The verifier works on the tree in place, so the tree returned here is both parsed and
    // type-checked. Errors are passed on to the caller, and Result turns them into text.
    std::unique_ptr<TExpToken> Compile(const std::string& text) {
        std::unique_ptr<TExpToken> tree = testing::ParseText(parser_, text, testing::kAllPermissions);
        verifier_.VerifyExpression(*tree, true, true);
        return tree;
    }

    // The record buffer can be null because ReadColumn ignores that argument and takes its values
    // from record_.
    void Evaluate(TExpToken& tree) { EvaluateToken(tree, nullptr, &record_, ReadColumn, 0); }

    // The rendered result, or "raises" for a floating-point error.
    std::string Result(const std::string& text) {
        std::unique_ptr<TExpToken> tree;
        try {
            tree = Compile(text);
        } catch (const std::exception& error) {
            // A failed compile becomes the actual value of the comparison. The table then reports
            // the message beside the expression and goes on with the next case.
            return std::string("compile error: ") + error.what();
        }
        try {
            Evaluate(*tree);
        } catch (const platform::EInvalidOp&) {
            return "raises";
        }
        return Render(*tree);
    }
};

struct TCase {
    const char* expression;
    const char* expected;
};

// Similar faults do not have the same outcome. ACOS(2), LOG(0) and EXP(1000) give NULL, while
// SQRT(-1), POWER(10 TO 400) and DEGREES(1e308) raise. A NULL argument gives NULL, except as the
// number of places in ROUND, where it counts as 0. FLOOR(Huge) keeps its last digit, which a
// detour through a double would lose, and CEILING(1e19) raises because the largeint range ends
// near 9.22e18.
TEST_F(NumberFunctionsTest, ComputesEachFunction) {
    // The low 8 bits of the places can be traced by hand: 256 becomes 0, so 1.25 rounds to 1; 257
    // becomes 1, so Rate 1.2356 becomes 1.2000; 300 becomes 44 and leaves 1.25 as it is. TRUNC
    // cuts toward zero, so Cost -2.5 gives -2. MOD takes the sign of its first argument: -7 MOD 3
    // is -1. ABS of the most negative integer raises because 2147483648 does not fit in 32 signed
    // bits.
    const TCase cases[] = {
        // ABS in the argument's own type.
        {"ABS(-5)", "int:5"},
        {"ABS(Shelf)", "small:7"},
        {"ABS(Huge)", "large:4611686018427387905"},
        {"ABS(-2.75)", "float:2.75"},
        {"ABS(Cost)", "bcd:25000/2"},
        {"ABS(Packs)", "word:7"},
        {"ABS(Void)", "null"},
        // ABS of the most negative value has no absolute value in its type.
        {"ABS(MinQty)", "raises"},
        {"ABS(MinShelf)", "raises"},
        {"ABS(MinTotal)", "raises"},
        // ROUND and TRUNC: halves away from zero, places from the low 8 bits, capped per type.
        {"ROUND(2.5)", "float:3"},
        {"ROUND(-2.5)", "float:-3"},
        {"TRUNC(-2.7)", "float:-2"},
        {"TRUNCATE(2.57 TO 1)", "float:2.5"},
        {"ROUND(1.2345 TO 2)", "float:1.23"},
        {"ROUND(7)", "int:7"},
        {"ROUND(Huge TO 2)", "large:4611686018427387905"},
        {"ROUND(Packs)", "word:7"},
        {"ROUND(1.25 TO 300)", "float:1.25"},
        {"ROUND(1.25 TO 256)", "float:1"},
        {"ROUND(1.25 TO Qty)", "float:1.25"},  // -5 counts as 251, capped at 20
        {"ROUND(2.5 TO Void)", "float:3"},
        {"ROUND(Void TO 2)", "null"},
        {"ROUND(Rate TO 9)", "bcd:12356/4"},
        {"ROUND(Rate TO 2)", "bcd:12400/4"},
        {"ROUND(Rate TO 257)", "bcd:12000/4"},
        {"TRUNC(Rate TO 3)", "bcd:12350/4"},
        {"TRUNC(Cost)", "bcd:-20000/2"},
        // MOD is the MOD operator.
        {"MOD(7, 3)", "int:1"},
        {"MOD(-7, 3)", "int:-1"},
        {"MOD(7, 0)", "null"},
        // One-argument functions: faults give NULL or raise as each function decides.
        {"ACOS(1)", "float:0"},
        {"ACOS(-1)", "float:3.141592653589793"},
        {"ACOS(2)", "null"},
        {"ASIN(1)", "float:1.570796326794897"},
        {"ASIN(-1.5)", "null"},
        {"ATAN(1)", "float:0.7853981633974483"},
        {"COS(0)", "float:1"},
        {"COT(0)", "null"},
        {"COT(1)", "float:0.6420926159343308"},
        {"DEGREES(PI())", "float:180"},
        {"DEGREES(1e308)", "raises"},
        {"EXP(0)", "float:1"},
        {"EXP(1000)", "null"},
        {"LOG(1)", "float:0"},
        {"LOG(0)", "null"},
        {"LOG(-1)", "null"},
        {"LOG10(1000)", "float:3"},
        {"LOG10(0)", "null"},
        {"RADIANS(180)", "float:3.141592653589793"},
        {"SIN(0)", "float:0"},
        {"SQRT(16)", "float:4"},
        {"SQRT(Cost)", "raises"},
        {"SQRT(-1)", "raises"},
        {"TAN(0)", "float:0"},
        {"SQRT(Void)", "null"},
        {"LOG(Void)", "null"},
        // ATAN2 and POWER.
        {"ATAN2(1, -1)", "float:2.356194490192345"},
        {"ATAN2(-1, -1)", "float:-2.356194490192345"},
        {"ATAN2(0, 0)", "float:0"},
        {"ATAN2(Void, 1)", "null"},
        {"POWER(2 TO 10)", "float:1024"},
        {"POWER(0 TO 0)", "float:1"},
        {"POWER(Price TO 2)", "float:1.5625"},
        {"POWER(-8 TO 0.5)", "raises"},
        {"POWER(10 TO 400)", "raises"},
        {"POWER(0 TO -1)", "raises"},
        {"POWER(2 TO Void)", "null"},
        // CEILING and FLOOR as largeint, over the whole largeint range.
        {"CEILING(2.1)", "large:3"},
        {"CEIL(-2.1)", "large:-2"},
        {"FLOOR(-2.1)", "large:-3"},
        {"FLOOR(2.0)", "large:2"},
        {"CEILING(Qty)", "large:-5"},
        {"CEILING(3000000000.5)", "large:3000000001"},
        {"FLOOR(-3000000000.5)", "large:-3000000001"},
        {"FLOOR(Huge)", "large:4611686018427387905"},
        {"FLOOR(MinTotal)", "large:-9223372036854775808"},
        {"CEILING(1e19)", "raises"},
        {"FLOOR(-1e300)", "raises"},
        {"FLOOR(Void)", "null"},
        // PI and SIGN.
        {"PI()", "float:3.141592653589793"},
        {"SIGN(-0.5)", "int:-1"},
        {"SIGN(Price)", "int:1"},
        {"SIGN(0)", "int:0"},
        {"SIGN(Cost)", "int:-1"},
        {"SIGN(Void)", "null"},
        // In a filter no table is named for the autoinc counter.
        {"LASTAUTOINC('Item')", "int:0"},
        {"IDENT_CURRENT('Item')", "int:0"},
    };
    // Evaluation does not change record_, so the cases are independent of each other and of their
    // order. The check is non-fatal, and one run lists each expression that differs.
    for (const TCase& c : cases) EXPECT_EQ(Result(c.expression), c.expected) << c.expression;
}

TEST_F(NumberFunctionsTest, PiHasTheExactDouble) {
    std::unique_ptr<TExpToken> tree = Compile("PI()");
    Evaluate(*tree);
    // Compares the bit pattern of the double nearest to pi. The 16-digit text in the table would
    // also accept a neighbouring value.
    EXPECT_EQ(GetU64(tree->Value()), 0x400921FB54442D18ULL);
}

TEST_F(NumberFunctionsTest, NullResultsLeaveNoValueFromTheRecordBefore) {
    for (const char* text : {"ABS(Qty)", "ROUND(Price TO 1)", "SQRT(Price)", "LOG(Price)", "CEILING(Price)",
                             "ATAN2(Price, Qty)", "SIGN(Qty)"}) {
        // The columns are erased at the end of each round, so the defaults must be restored before
        // the next expression can have a value.
        record_ = TRecord{};
        std::unique_ptr<TExpToken> tree = Compile(text);
        Evaluate(*tree);
        // Without a value from the first evaluation the test would prove nothing, since the buffer
        // might have been zero all along.
        ASSERT_FALSE(tree->IsNull) << text;
        // Both columns go whichever one the expression uses, so ATAN2 sees two NULL arguments. The
        // same tree is then evaluated again with the earlier result still in its buffer.
        record_.numbers.erase("Qty");
        record_.numbers.erase("Price");
        Evaluate(*tree);
        EXPECT_TRUE(tree->IsNull) << text;
        // All bytes of the declared size are compared, so a remnant in the upper bytes of a wide
        // value is caught as well.
        const std::string zeros(static_cast<size_t>(tree->Size), '\0');
        EXPECT_EQ(std::memcmp(tree->Value(), zeros.data(), zeros.size()), 0) << text;
    }
}

TEST_F(NumberFunctionsTest, RandDrawsFromTheSeededGenerator) {
    struct TRandCase {
        const char* expression;
        double low;
        double high;  // exclusive
        bool whole;
    };
    // Without a range, or with a NULL one, RAND gives fractions from 0 up to but not including 1.
    // A range of 10 gives the whole numbers 0 to 9. Ranges of 0 and -3 behave like 1 and can only
    // give 0.
    const TRandCase cases[] = {
        {"RAND()", 0, 1, false},       {"RAND(RANGE Void)", 0, 1, false}, {"RAND(RANGE 10)", 0, 10, true},
        {"RAND(RANGE 1)", 0, 1, true}, {"RAND(RANGE 0)", 0, 1, true},     {"RAND(RANGE -3)", 0, 1, true},
    };
    for (const TRandCase& c : cases) {
        std::unique_ptr<TExpToken> tree = Compile(c.expression);
        // Seeding again for each expression fixes its sequence of draws, so the outcome does not
        // depend on the cases before it.
        platform::RandomSeed(20261212);
        std::set<double> seen;
        for (int i = 0; i < 2000; ++i) {
            Evaluate(*tree);
            ASSERT_FALSE(tree->IsNull) << c.expression;
            const double v = GetF64(tree->Value());
            ASSERT_GE(v, c.low) << c.expression;
            ASSERT_LT(v, c.high) << c.expression;
            if (c.whole) {
                ASSERT_EQ(v, std::floor(v)) << c.expression;
            }
            seen.insert(v);
        }
        if (c.whole) {
            // For whole results, high minus low is the number of possible values. With a range of
            // 10, the 2000 draws must hit all ten, so a generator that never reaches 0 or 9 is
            // noticed.
            EXPECT_EQ(seen.size(), static_cast<size_t>(c.high - c.low)) << c.expression;
        } else {
            // Fractions should hardly ever repeat. More than 1000 different values in 2000 draws
            // rules out a constant or very coarse generator.
            EXPECT_GT(seen.size(), 1000u) << c.expression;
        }
    }
    // The same seed replays the same draws.
    std::unique_ptr<TExpToken> tree = Compile("RAND(RANGE 1000000)");
    // A large range makes the check meaningful: if the seed had no effect, two draws would agree
    // only about once in a million.
    platform::RandomSeed(7);
    Evaluate(*tree);
    const double first = GetF64(tree->Value());
    platform::RandomSeed(7);
    Evaluate(*tree);
    EXPECT_EQ(GetF64(tree->Value()), first);
}

TEST_F(NumberFunctionsTest, TextFunctionsAskTheColumnsSource) {
    FakeSource source;
    // Field numbers start at 1 and follow the table's iteration order, so the number is computed
    // here and stays right when columns are added to the schema.
    const uint16_t notesField =
        static_cast<uint16_t>(std::distance(Schema().begin(), Schema().find("Notes")) + 1);
    const std::string field = std::to_string(notesField);
    struct TTextCase {
        const char* expression;
        bool withSource;
        const char* notes;  // nullptr: a NULL column
        const char* expected;
        std::string asked;  // "" when the source must not be asked
    };
    // A NULL column is still put to the source, with an empty value. Without a source the answer
    // is false or 0 and nothing is asked, so "asked" has to stay empty.
    const TTextCase cases[] = {
        {"TEXTSEARCH('milk' IN Notes)", true, "oat milk, eggs", "bool:1",
         field + "/Notes/oat milk, eggs/milk"},
        {"TEXTSEARCH('rice' IN Notes)", true, "oat milk, eggs", "bool:0",
         field + "/Notes/oat milk, eggs/rice"},
        {"TEXTSEARCH('milk' IN Notes)", true, nullptr, "bool:0", field + "/Notes//milk"},
        {"TEXTSEARCH('milk' IN Notes)", false, "oat milk", "bool:0", ""},
        {"TEXTOCCURS('milk' IN Notes)", true, "milk, milk and milk", "int:3",
         field + "/Notes/milk, milk and milk/milk"},
        {"TEXTOCCURS('milk' IN Notes)", true, nullptr, "int:0", field + "/Notes//milk"},
        {"TEXTOCCURS('milk' IN Notes)", false, "milk", "int:0", ""},
    };
    for (const TTextCase& c : cases) {
        record_ = TRecord{};
        record_.source = c.withSource ? &source : nullptr;
        // Storing nothing is what makes the column NULL. An empty string in the map would be a
        // value.
        if (c.notes != nullptr) record_.texts["Notes"] = c.notes;
        // The source is shared by all cases. Without this, a case that must not ask anything would
        // still show the question of the case before.
        source.asked.clear();
        // A new tree per case is required because the callback sets a token's source only when it
        // has none yet.
        std::unique_ptr<TExpToken> tree = Compile(c.expression);
        Evaluate(*tree);
        EXPECT_EQ(Render(*tree), c.expected) << c.expression << " over " << (c.notes ? c.notes : "NULL");
        EXPECT_EQ(source.asked, c.asked) << c.expression;
    }
}

TEST_F(NumberFunctionsTest, AutoIncFunctionsReadTheNamedTablesCounter) {
    FakeSource source;
    // Set before Result, which compiles as well as evaluates, so the resolver can supply the
    // source whenever it is asked for one. Both spellings then give 41 instead of the 0 expected
    // in the filter cases.
    resolver_.autoIncSource = &source;
    for (const char* text : {"LASTAUTOINC('Item')", "IDENT_CURRENT('Item')"}) {
        EXPECT_EQ(Result(text), "int:41") << text;
    }
    // The source goes with this test; the fixture keeps no pointer to it.
    resolver_.autoIncSource = nullptr;
}

TEST_F(NumberFunctionsTest, CurrentGuidIsABracedGuidText) {
    std::unique_ptr<TExpToken> tree = Compile("CURRENT_GUID");
    Evaluate(*tree);
    const std::string text(reinterpret_cast<const char*>(tree->Value()));
    // One more than the 38 visible characters, because the size counts the terminator.
    EXPECT_EQ(tree->Size, 39);
    // Fatal on a wrong length, since the loop below assigns a meaning to each position: braces at
    // 0 and 37, dashes at 9, 14, 19 and 24, and hexadecimal digits elsewhere, marked 'x'.
    ASSERT_EQ(text.size(), 38u);
    for (size_t i = 0; i < text.size(); ++i) {
        const char expected = i == 0                                      ? '{'
                              : i == 37                                   ? '}'
                              : (i == 9 || i == 14 || i == 19 || i == 24) ? '-'
                                                                          : 'x';
        if (expected == 'x') {
            // The cast keeps the argument in the range isxdigit accepts, as a negative char would
            // be undefined. Both upper and lower case digits pass.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i]))) << text;
        } else {
            EXPECT_EQ(text[i], expected) << text;
        }
    }
}

}  // namespace expression_functions_numbers_test
}  // namespace korvel
