// The evaluator over parsed and type-checked filter trees: the order in which columns are read (a
// counting column callback shows what AND, OR and IN skip and what BETWEEN always reads), the NULL
// rules of LIKE and IN, results without a value, re-evaluation over a second record, and the errors
// for a missing column callback and for functions the evaluator does not compute.
#include "engine/expr/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/exceptions.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace expression_evaluator_test {

// The static table is built once and then handed out by reference, so the resolver in each fixture
// can use it without owning it. Each entry gives a type, a size and a third number, which for Cost
// is the number of decimal places: the product Cost * 3 below is expected to report 2.
const testing::TSchema& Schema() {
    static const testing::TSchema schema = {
        {"Name", {kFieldTypeString, 31, 0}},   {"Aisle", {kFieldTypeString, 21, 0}},
        {"Qty", {kFieldTypeInteger, 4, 0}},    {"Shelf", {kFieldTypeSmallInt, 2, 0}},
        {"Total", {kFieldTypeLargeInt, 8, 0}}, {"Price", {kFieldTypeFloat, 8, 0}},
        {"Cost", {kFieldTypeBcd, 34, 2}},      {"Paid", {kFieldTypeBoolean, 2, 0}},
        {"ShipDate", {kFieldTypeDate, 4, 0}},  {"Stamp", {kFieldTypeTimestamp, 8, 0}},
    };
    return schema;
}

// One record: column values as numbers or texts; a column missing from the record is NULL. Counts the
// callback's calls per column.
struct TRecord {
    // Columns are looked up by name in both maps. The cases rely on leaving a name out of both to
    // get NULL, because a stored 0 is a value: Qty 0 satisfies IS NOT NULL.
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> reads;
};

// The evaluator calls this for a column token it has to read, and the object it passes back is the
// TRecord given to EvaluateToken. The answer is written into the token itself: its value buffer,
// its IsNull flag and, for text, whatever SetStringValue maintains.
bool ReadColumn(void* object, const uint8_t* recordBuffer, TExpToken& column) {
    EXPECT_EQ(recordBuffer, reinterpret_cast<const uint8_t*>("record"));
    TRecord& record = *static_cast<TRecord*>(object);
    // Counted before the NULL decision, so reading a NULL column still counts as a read. A column
    // that is never read gets no entry at all, which is why the expected maps can simply leave it
    // out.
    ++record.reads[column.ColumnName];
    // The whole buffer is cleared before the value is looked up. The early return for NULL then
    // leaves zeros and not the value of the record evaluated before.
    std::memset(column.Value(), 0, static_cast<size_t>(column.BufferSize()));
    const auto text = record.texts.find(column.ColumnName);
    const auto number = record.numbers.find(column.ColumnName);
    column.IsNull = text == record.texts.end() && number == record.numbers.end();
    // NULL travels in IsNull alone. The return value is true on every path here, so it says
    // nothing about whether the column had a value.
    if (column.IsNull) return true;
    if (text != record.texts.end()) {
        column.SetStringValue(text->second);
        return true;
    }
    testing::PutNumber(column, number->second);
    return true;
}

const uint8_t* kRecordBuffer = reinterpret_cast<const uint8_t*>("record");

// The engine is declared first because the parser and verifier are constructed with a reference to
// it. Members are built in declaration order and destroyed in reverse, so both stay inside the
// engine's lifetime.
class ExpressionEvaluatorTest : public ::testing::Test {
protected:
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    testing::TSchemaResolver resolver_{Schema()};

    // Installing the engine comes first, ahead of any parsing or checking. The verifier gets a
    // pointer to the resolver, which is a member of the same fixture and so lives as long as the
    // verifier needs it.
    void SetUp() override {
        InstallEngine(&engine_);
        testing::SetFilterOwner(parser_);
        verifier_.SetErrorCode(kErrFilter);
        verifier_.SetTableName("Items");
        verifier_.SetContext("filter expression");
        verifier_.SetColumnResolver(&resolver_);
    }
    // Runs before the fixture's members are destroyed, so the installed pointer is withdrawn while
    // the engine still exists.
    void TearDown() override { InstallEngine(nullptr); }

    // Parses the text and then checks the tree in place. The checked tree is what the tests
    // evaluate and whose Type they read. The caller owns it and may evaluate it again over other
    // records.
    std::unique_ptr<TExpToken> Compile(const std::string& text) {
        std::unique_ptr<TExpToken> tree = testing::ParseText(parser_, text, testing::kAllPermissions);
        verifier_.VerifyExpression(*tree, true, true);
        return tree;
    }

    // The filter's answer for the record: the root's 16-bit value, which must be a normalised boolean.
    bool Matches(const std::string& text, TRecord& record) {
        std::unique_ptr<TExpToken> tree = Compile(text);
        EvaluateToken(*tree, kRecordBuffer, &record, ReadColumn, 0);
        const uint16_t value = GetU16(tree->Value());
        // A non-fatal check, so the function still returns. A root value of 2 would mark the test
        // as failed and yet be returned as true, because the result only asks whether the value is
        // nonzero.
        EXPECT_LE(value, 1) << text;
        return value != 0;
    }
};

TEST_F(ExpressionEvaluatorTest, ConditionsReadOnlyTheColumnsTheyNeed) {
    struct Case {
        const char* text;
        std::map<std::string, double> numbers;
        bool expected;
        std::map<std::string, int> reads;  // columns not listed must not be read
    };
    // With Qty 1, "Qty > 5" already settles the AND as false, so Price stays unread, and with Qty
    // 9 it settles the OR as true. In the IN list, Qty 3 differs from 1 and 2, so Total is read
    // and 2 + 1 = 3 matches. NOT IN stops at the first match in the same way. BETWEEN has no such
    // shortcut: Qty 1 lies below Total 5, yet Shelf is still read. In the last row the false AND
    // skips Price, but the OR must go on to Shelf.
    const Case cases[] = {
        {"Qty > 5 AND Price > 1", {{"Qty", 1}, {"Price", 2}}, false, {{"Qty", 1}}},
        {"Qty > 5 AND Price > 1", {{"Qty", 9}, {"Price", 2}}, true, {{"Qty", 1}, {"Price", 1}}},
        {"Qty > 5 OR Price > 1", {{"Qty", 9}, {"Price", 2}}, true, {{"Qty", 1}}},
        {"Qty > 5 OR Price > 1", {{"Qty", 1}, {"Price", 0}}, false, {{"Qty", 1}, {"Price", 1}}},
        {"Qty IN (1, 2, Total + 1)", {{"Qty", 1}, {"Total", 0}}, true, {{"Qty", 1}}},
        {"Qty IN (1, 2, Total + 1)", {{"Qty", 3}, {"Total", 2}}, true, {{"Qty", 1}, {"Total", 1}}},
        {"Qty NOT IN (1, Total, Shelf)", {{"Qty", 1}, {"Total", 1}, {"Shelf", 1}}, false, {{"Qty", 1}}},
        {"Qty NOT IN (Total, Shelf)",
         {{"Qty", 1}, {"Total", 2}, {"Shelf", 3}},
         true,
         {{"Qty", 1}, {"Total", 1}, {"Shelf", 1}}},
        {"Qty BETWEEN Total AND Shelf",
         {{"Qty", 1}, {"Total", 5}, {"Shelf", 9}},
         false,
         {{"Qty", 1}, {"Total", 1}, {"Shelf", 1}}},
        {"Qty BETWEEN Total AND Shelf",
         {{"Qty", 5}, {"Total", 5}, {"Shelf", 9}},
         true,
         {{"Qty", 1}, {"Total", 1}, {"Shelf", 1}}},
        {"Qty NOT BETWEEN Total AND Shelf",
         {{"Qty", 10}, {"Total", 5}, {"Shelf", 9}},
         true,
         {{"Qty", 1}, {"Total", 1}, {"Shelf", 1}}},
        {"(Qty > 5 AND Price > 1) OR Shelf = 2",
         {{"Qty", 1}, {"Shelf", 2}},
         true,
         {{"Qty", 1}, {"Shelf", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh record per case starts the counts at zero, so reads from one expression cannot
        // leak into the next.
        TRecord record;
        record.numbers = c.numbers;
        EXPECT_EQ(Matches(c.text, record), c.expected);
        // Must follow the call to Matches, which fills the counts. Comparing whole maps catches a
        // column read needlessly, one skipped and one read twice.
        EXPECT_EQ(record.reads, c.reads);
    }
}

// The evaluator has no third "unknown" truth value. A comparison that involves NULL gives plain
// true or false, and NOT simply turns it round, so "NOT (Qty > 1)" is true for a NULL Qty.
TEST_F(ExpressionEvaluatorTest, NullRulesOfLikeInAndComparisons) {
    struct Case {
        const char* text;
        std::map<std::string, double> numbers;
        std::map<std::string, std::string> texts;
        bool expected;
    };
    // NULL equals NULL: "Qty = NULL", "Qty IN (NULL)" and "Qty >= Total" hold when the columns are
    // NULL, while "Qty > Total" does not. Order depends on the type: a NULL Name sorts before 'a',
    // but a NULL Qty is not less than 1. LIKE with a NULL text or pattern is false and NOT LIKE
    // true. In 'a!%%' the escape makes the first percent sign literal and leaves the second as the
    // wildcard, so "a%pple" matches and "apple" does not. A NULL operand of a concatenation adds
    // nothing.
    const Case cases[] = {
        {"Name LIKE 'a%'", {}, {}, false},
        {"Name NOT LIKE 'a%'", {}, {}, true},
        {"Name LIKE Aisle", {}, {{"Name", "apple"}}, false},
        {"Name NOT LIKE Aisle", {}, {{"Name", "apple"}}, true},
        {"Name LIKE 'a%'", {}, {{"Name", "apple"}}, true},
        {"Name LIKE 'a!%%' ESCAPE '!'", {}, {{"Name", "a%pple"}}, true},
        {"Name LIKE 'a!%%' ESCAPE '!'", {}, {{"Name", "apple"}}, false},
        {"Qty IN (NULL)", {}, {}, true},
        {"Qty IN (1, NULL)", {{"Qty", 2}}, {}, false},
        {"Qty NOT IN (NULL)", {}, {}, false},
        {"Qty = NULL", {}, {}, true},
        {"Qty IS NULL", {}, {}, true},
        {"Qty IS NOT NULL", {{"Qty", 0}}, {}, true},
        {"Qty >= Total", {}, {}, true},
        {"Qty > Total", {}, {}, false},
        {"Qty < 1", {}, {}, false},
        {"Name < 'a'", {}, {}, true},
        {"Qty BETWEEN 1 AND Total", {{"Qty", 1}}, {}, false},
        {"NOT (Qty > 1)", {}, {}, true},
        {"Paid", {{"Paid", 1}}, {}, true},
        {"Name + Aisle = 'ab'", {}, {{"Name", "ab"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRecord record;
        record.numbers = c.numbers;
        record.texts = c.texts;
        EXPECT_EQ(Matches(c.text, record), c.expected);
    }
}

TEST_F(ExpressionEvaluatorTest, ArithmeticResultsWithoutAValue) {
    TRecord record;
    // Shelf is left out on purpose, so "Qty + Shelf" has a NULL operand. Price is large enough for
    // its square, 1e600, to lie far outside the range of a double.
    record.numbers = {{"Qty", 7}, {"Total", 0}, {"Price", 1e300}, {"Cost", 2.5}};
    for (const char* text : {"Qty / Total", "Qty MOD Total", "Cost / Total", "Qty + Shelf"}) {
        SCOPED_TRACE(text);
        std::unique_ptr<TExpToken> tree = Compile(text);
        // Fills the result buffer with a nonzero pattern, so the zeros checked afterwards must
        // have been written by the evaluation. The buffer has to hold at least these 16 bytes.
        std::memset(tree->Value(), 0x77, 16);
        EvaluateToken(*tree, kRecordBuffer, &record, ReadColumn, 0);
        EXPECT_TRUE(tree->IsNull);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(tree->Value()[i], 0) << "byte " << i;
    }
    // Overflow is treated differently from division by zero: it raises where the other gives NULL.
    // It also raises from inside a larger expression, before the comparison with 0 or 1 can turn
    // it into a boolean. The quotient overflows too, since 1e300 / 1e-300 is 1e600.
    for (const char* text : {"Price * Price", "Price * Price > 0", "Price / 1e-300 = 1"}) {
        SCOPED_TRACE(text);
        std::unique_ptr<TExpToken> tree = Compile(text);
        EXPECT_THROW(EvaluateToken(*tree, kRecordBuffer, &record, ReadColumn, 0), platform::EInvalidOp);
    }
}

TEST_F(ExpressionEvaluatorTest, ValuesOfTypedExpressions) {
    TRecord record;
    record.numbers = {{"Qty", 7}, {"Shelf", 2}, {"Cost", 1.5}, {"ShipDate", 738000}};
    record.texts = {{"Name", "milk"}, {"Aisle", "dairy"}};

    // Dividing an integer by a smallint gives a float, so 7 / 2 keeps its half instead of being
    // cut to 3.
    std::unique_ptr<TExpToken> quotient = Compile("Qty / Shelf");
    EvaluateToken(*quotient, kRecordBuffer, &record, ReadColumn, 0);
    EXPECT_EQ(quotient->Type, kFieldTypeFloat);
    EXPECT_DOUBLE_EQ(GetF64(quotient->Value()), 3.5);

    std::unique_ptr<TExpToken> cost = Compile("Cost * 3");
    EvaluateToken(*cost, kRecordBuffer, &record, ReadColumn, 0);
    TBcd bcd;
    // The value buffer is raw bytes, so the decimal is copied out before it is used. 1.5 * 3 = 4.5
    // reads as 45000 because the currency form counts units of 1/10000.
    std::memcpy(bcd.bytes.data(), cost->Value(), kBcdSize);
    EXPECT_EQ(BcdToCurrency(bcd), 45000);
    EXPECT_EQ(bcd.Places(), 2);

    // A date is held as a whole day number, so adding 1 moves 738000 to 738001 and the result is
    // read back as a 32-bit integer.
    std::unique_ptr<TExpToken> nextDay = Compile("ShipDate + 1");
    EvaluateToken(*nextDay, kRecordBuffer, &record, ReadColumn, 0);
    EXPECT_EQ(GetI32(nextDay->Value()), 738001);

    std::unique_ptr<TExpToken> label = Compile("Name || ' / ' || Aisle");
    EvaluateToken(*label, kRecordBuffer, &record, ReadColumn, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(label->Value()), "milk / dairy");
    // Sized from the operands' values as read: 5 + 4 - 1, then + 6 - 1.
    EXPECT_EQ(label->Size, 13);
    EXPECT_FALSE(label->IsNull);

    std::unique_ptr<TExpToken> negated = Compile("-Qty");
    EvaluateToken(*negated, kRecordBuffer, &record, ReadColumn, 0);
    EXPECT_EQ(GetI32(negated->Value()), -7);
}

TEST_F(ExpressionEvaluatorTest, SecondEvaluationLeavesOnlyTheSecondRecordsValues) {
    std::unique_ptr<TExpToken> tree = Compile("Qty / Total > 1 AND Name = 'milk'");
    // Sets the flag by hand as if left over from earlier work. Evaluation must clear it, which is
    // checked after the first record.
    tree->Overflow = true;
    TRecord first;
    first.numbers = {{"Qty", 6}, {"Total", 3}};
    first.texts = {{"Name", "milk"}};
    EvaluateToken(*tree, kRecordBuffer, &first, ReadColumn, 0);
    EXPECT_EQ(GetU16(tree->Value()), 1);
    EXPECT_FALSE(tree->Overflow);

    // Total 0 turns the quotient into NULL where the first record gave 6 / 3 = 2. The comparison
    // is then false, and so is the AND.
    TRecord second;
    second.numbers = {{"Qty", 6}, {"Total", 0}};
    EvaluateToken(*tree, kRecordBuffer, &second, ReadColumn, 0);
    EXPECT_EQ(GetU16(tree->Value()), 0);
    // These references walk down the tree: the AND's first operand is the comparison, and the
    // first operand of that is the division. They point into nodes the tree owns and are valid
    // only while it lives.
    const TExpToken& greater = *tree->FirstOperand();
    const TExpToken& quotient = *greater.FirstOperand();
    EXPECT_TRUE(quotient.IsNull);
    // The inner node must hold 0 and not the 2 from the first record. Checking the root alone
    // would miss a stale value further down.
    EXPECT_EQ(GetF64(quotient.Value()), 0.0);
    EXPECT_EQ(GetI64(quotient.SecondOperand()->Value()), 0);
    // Name was not read this time: the AND stopped at its first operand.
    EXPECT_EQ(second.reads.count("Name"), 0u);
}

TEST_F(ExpressionEvaluatorTest, ColumnWithoutCallbackRaisesNamingTheColumn) {
    std::unique_ptr<TExpToken> tree = Compile("Name = 'x'");
    // Caught by hand because the code, the full text and the position are all examined. An
    // exception of another type is not caught here and fails the test.
    try {
        EvaluateToken(*tree, nullptr, nullptr, nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), 11949);
        EXPECT_EQ(error.MessageText(), "Internal error: Column \"Name\" specified illegally");
        EXPECT_EQ(error.Line(), 0);
        EXPECT_EQ(error.Column(), 0);
    }
    // Without columns a tree folds without a callback.
    std::unique_ptr<TExpToken> constant = Compile("(2 + 3) * 4 = 20");
    // Nothing in this tree asks for a column, so null may stand for the buffer, the object and the
    // callback alike: 2 + 3 = 5, 5 * 4 = 20, and the comparison gives 1.
    EvaluateToken(*constant, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(GetU16(constant->Value()), 1);
}

TEST_F(ExpressionEvaluatorTest, FunctionsOutsideTheEvaluatorRaiseInsteadOfGuessing) {
    // A function code that neither function library computes (a hand-made or damaged tree).
    TRecord record;
    // Built directly rather than through Compile, so neither the parser nor the verifier sees this
    // node and the evaluator has to reject it by itself.
    TExpToken tree;
    tree.TokenClass = kTokenFunction;
    tree.Code = 103;
    tree.Text = "UNKNOWN";
    try {
        EvaluateToken(tree, kRecordBuffer, &record, ReadColumn, 0);
        ADD_FAILURE() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), 11950);
        // Only part of the message is matched, so the rest of its wording can change without
        // breaking the test.
        EXPECT_NE(error.MessageText().find("not available"), std::string::npos) << error.MessageText();
    }
}

}  // namespace expression_evaluator_test
}  // namespace korvel
