// The string, date and time, conditional and CAST functions, evaluated over parsed and type-checked
// trees: one table of expressions with the value each gives (or NULL), the columns each reads and in
// which order (conditionals and COALESCE stop early, REPLACE reads its text first), conditions read
// over their whole width, results that leave nothing of an earlier record, long values that neither
// overrun a work buffer nor allocate beyond what the text holds, and the conversions of BLOB values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_operators.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/value_text.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace expression_functions_text_test {

// These entries leave out the third number. The size of a string column includes the terminator:
// Note has 601 so that it can hold the 600 characters StandardRecord stores in it.
const testing::TSchema& Schema() {
    static const testing::TSchema schema = {
        {"Name", {kFieldTypeString, 31}},    {"Aisle", {kFieldTypeString, 21}},
        {"Note", {kFieldTypeString, 601}},   {"Missing", {kFieldTypeString, 21}},
        {"Qty", {kFieldTypeInteger, 4}},     {"Wide", {kFieldTypeInteger, 4}},
        {"Void", {kFieldTypeInteger, 4}},    {"Big", {kFieldTypeLargeInt, 8}},
        {"Shelf", {kFieldTypeSmallInt, 2}},  {"Price", {kFieldTypeFloat, 8}},
        {"Day", {kFieldTypeDate, 4}},        {"Clock", {kFieldTypeTime, 4}},
        {"Stamp", {kFieldTypeTimestamp, 8}},
    };
    return schema;
}

// One record: values as numbers or texts; a column missing from the record is NULL. Keeps the names of
// the columns read, in order.
struct TRecord {
    // A double holds each of the values used here exactly, including 2^32 and the encoded dates,
    // times and timestamps.
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    // A list and not a count, because the order of reads is part of what is tested. A column that
    // is read twice appears twice.
    std::vector<std::string> reads;
};

bool ReadColumn(void* object, const uint8_t*, TExpToken& column) {
    TRecord& record = *static_cast<TRecord*>(object);
    // Noted before it is known whether the column has a value, so NULL arguments show up in the
    // order as well.
    record.reads.push_back(column.ColumnName);
    // Clears the whole buffer, so a NULL or short value leaves nothing behind from a longer one
    // read earlier into the same token.
    std::memset(column.Value(), 0, static_cast<size_t>(column.BufferSize()));
    const auto text = record.texts.find(column.ColumnName);
    const auto number = record.numbers.find(column.ColumnName);
    column.IsNull = text == record.texts.end() && number == record.numbers.end();
    if (column.IsNull) return true;
    if (text != record.texts.end()) {
        column.SetStringValue(text->second);
        return true;
    }
    testing::PutNumber(column, number->second);
    return true;
}

// The record most cases read: Wide and Big have their low 16 bits zero, 3 January 2021 is a Sunday.
TRecord StandardRecord() {
    // Returned by value, so each caller gets its own copy with an empty list of reads and can
    // change it freely.
    TRecord record;
    record.texts = {{"Name", "Milk"}, {"Aisle", "a"}, {"Note", std::string(600, 'n')}};
    // Missing and Void are absent and therefore NULL, while Shelf is a real 0. The cases need
    // both, because a NULL and a zero condition are different inputs even though both choose the
    // ELSE branch.
    record.numbers = {
        {"Qty", 3},
        {"Wide", 65536},
        {"Big", 4294967296.0},
        {"Shelf", 0},
        {"Price", 2.5},
        {"Day", EncodeDate(2021, 1, 3)},
        {"Clock", EncodeTime(10, 20, 30, 400)},
        {"Stamp", MakeTimestamp(EncodeDate(2021, 1, 1), EncodeTime(13, 45, 30, 250))},
    };
    return record;
}

// The value of a node as text, "NULL" for a NULL.
std::string Render(const TExpToken& node) {
    // A text value "NULL" would look the same as a NULL result here, so a case that must tell the
    // two apart has to check IsNull itself.
    if (node.IsNull) return "NULL";
    const uint8_t* value = node.Value();
    // Only the value is rendered, without its type. IF(Qty > 5 THEN Price ELSE Qty) can therefore
    // expect "3" whether the result is an integer or a float.
    switch (node.Type) {
        case kFieldTypeString:
        case kFieldTypeBlob:
            // Reads up to the first zero byte, for BLOBs as well as strings, so the value must be
            // terminated inside its buffer.
            return std::string(reinterpret_cast<const char*>(value));
        case kFieldTypeBoolean:
            return GetU16(value) != 0 ? "TRUE" : "FALSE";
        case kFieldTypeSmallInt:
            return std::to_string(GetI16(value));
        case kFieldTypeInteger:
            return std::to_string(GetI32(value));
        case kFieldTypeLargeInt:
            return std::to_string(GetI64(value));
        case kFieldTypeFloat:
            return FloatToSQLText(GetF64(value));
        case kFieldTypeDate:
            return DateToSQLText(GetI32(value));
        case kFieldTypeTime:
            return TimeToSQLText(1, GetI32(value));
        case kFieldTypeTimestamp:
            return TimeStampToSQLText(1, GetF64(value));
        // A type that is not listed gives a text that no case expects, so the comparison fails and
        // shows the type number.
        default:
            return "type " + std::to_string(node.Type);
    }
}

class ExpressionFunctionsTextTest : public ::testing::Test {
protected:
    // Declared before the parser and verifier, which hold references to it, and therefore
    // destroyed after them.
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    testing::TSchemaResolver resolver_{Schema()};

    // Sets the error context to a SELECT statement with the parse error code. Errors raised while
    // evaluating are expected to carry the execution code instead, as the REPEAT test checks.
    void SetUp() override {
        InstallEngine(&engine_);
        testing::SetFilterOwner(parser_);
        verifier_.SetErrorCode(kErrSqlParse);
        verifier_.SetTableName("Items");
        verifier_.SetContext("SELECT SQL statement");
        verifier_.SetColumnResolver(&resolver_);
    }
    // Withdraws the pointer before the engine is destroyed together with the fixture's other
    // members.
    void TearDown() override { InstallEngine(nullptr); }

    // Parsing gives the tree and verification completes it in place. The caller owns the result
    // and can evaluate it over several records.
    std::unique_ptr<TExpToken> Compile(const std::string& text) {
        std::unique_ptr<TExpToken> tree = testing::ParseText(parser_, text, testing::kAllPermissions);
        verifier_.VerifyExpression(*tree, false, true);
        return tree;
    }

    // Needs nothing from the fixture, so it is static. The record is passed to the callback as the
    // object, and ReadColumn ignores the buffer argument.
    static void Evaluate(TExpToken& tree, TRecord& record) {
        EvaluateToken(tree, reinterpret_cast<const uint8_t*>("record"), &record, ReadColumn, 0);
    }

    // Compiles the text anew and evaluates it over a fresh StandardRecord, so no case can see
    // values or reads left by another.
    std::string Result(const std::string& text) {
        std::unique_ptr<TExpToken> tree = Compile(text);
        TRecord record = StandardRecord();
        Evaluate(*tree, record);
        return Render(*tree);
    }
};

// A string function with nothing left gives NULL and not an empty text: ALLTRIM of blanks, LEFT
// for 0 and a REPLACE that removes everything. Counting functions go the other way and give 0 for
// NULL. SUBSTRING treats a start below 1 as 1. REPLACE continues behind each match, so 'aa' in
// 'aaaaa' is replaced at two places and one letter remains: "bba". TRIM with 'xy' removes only x
// from "xyx", so just the first trim character counts.
TEST_F(ExpressionFunctionsTextTest, FunctionsGiveTheirValues) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Weeks follow ISO rules: 1 January 2021 is a Friday and still in week 53 of 2020, while 29
    // December 2014 already opens week 1. Days of the week run from Monday 1 to Sunday 7. The
    // millisecond functions give what remains after the larger units: 34560000000 is 400 days, so
    // 1 year of 365 days and 35 days; 90000000 is 25 hours, so 1 day and 1 hour. Negative amounts
    // keep their sign in each part, and fractions of a millisecond are dropped. A time alone has
    // year and week 0.
    const Case cases[] = {
        // Strings
        {"UPPER(Name)", "MILK"},
        {"UCASE('aBc')", "ABC"},
        {"LOWER('AbC')", "abc"},
        {"LCASE(Name)", "milk"},
        {"UPPER(Missing)", "NULL"},
        {"SUBSTRING('abcdef' FROM 3 FOR 2)", "cd"},
        {"SUBSTRING('abcdef' FROM 3)", "cdef"},
        {"SUBSTRING('abcdef' FROM -5)", "abcdef"},
        {"SUBSTRING('abcdef' FROM 0)", "abcdef"},
        {"SUBSTRING('abcdef' FROM 7)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR 0)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
        {"SUBSTRING('abcdef' FROM 5 FOR 100)", "ef"},
        {"SUBSTRING(Missing FROM 1)", "NULL"},
        {"REPLACE('a' WITH 'xy' IN 'banana')", "bxynxynxy"},
        {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
        {"REPLACE('' WITH 'x' IN 'abc')", "abc"},
        {"REPLACE('aa' WITH 'b' IN 'aaaaa')", "bba"},
        {"POSITION('c' IN 'abcabc')", "3"},
        {"POS('z' IN 'abc')", "0"},
        {"POSITION('' IN 'abc')", "0"},
        {"POSITION('a' IN NULL)", "0"},
        {"POSITION('a' IN Missing)", "0"},
        {"OCCURS('aa' IN 'aaaa')", "2"},
        {"OCCURS('' IN 'aaaa')", "0"},
        {"OCCURS('a' IN NULL)", "0"},
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
        {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
        {"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
        {"LTRIM('  a  ')", "a  "},
        {"RTRIM('  a  ')", "  a"},
        {"ALLTRIM('  a  ')", "a"},
        {"ALLTRIM('   ')", "NULL"},
        {"TRIM(BOTH 'xy' FROM 'xyx')", "y"},
        {"LENGTH('abc')", "3"},
        {"LENGTH(Name)", "4"},
        {"LENGTH(NULL)", "0"},
        {"LENGTH(Missing)", "0"},
        {"LEFT('abc' FOR 2)", "ab"},
        {"LEFT('abc' FOR 5)", "abc"},
        {"LEFT('abc' FOR 0)", "NULL"},
        {"LEFT('abc' FOR -3)", "NULL"},
        {"RIGHT('abc' FOR 2)", "bc"},
        {"RIGHT('abc' FOR 5)", "abc"},
        {"RIGHT('abc' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR 3)", "ababab"},
        {"REPEAT('ab' FOR 0)", "NULL"},
        {"REPEAT('ab' FOR -2)", "NULL"},
        {"REPEAT(Missing FOR 3)", "NULL"},
        {"REPEAT(Name FOR Qty)", "MilkMilkMilk"},
        {"CONCAT('ab' WITH 'cd')", "abcd"},
        {"CONCAT(Name WITH Aisle)", "Milka"},
        {"UPPER(CONCAT(LEFT(Name FOR 2) WITH RIGHT('xyz' FOR 1)))", "MIZ"},
        // Dates and times
        {"EXTRACT(WEEK FROM '2021-01-01')", "53"},
        {"EXTRACT(WEEK FROM '2014-12-29')", "1"},
        {"EXTRACT(WEEK FROM '2024-12-31')", "1"},
        {"EXTRACT(DAYOFWEEK FROM Day)", "7"},
        {"EXTRACT(DAYOFYEAR FROM '2021-03-01')", "60"},
        {"EXTRACT(DAYOFYEAR FROM '2020-12-31')", "366"},
        {"EXTRACT(HOUR FROM Day)", "0"},
        {"EXTRACT(YEAR FROM Day)", "2021"},
        {"EXTRACT(MONTH FROM '2021-07-14')", "7"},
        {"EXTRACT(DAY FROM Day)", "3"},
        {"EXTRACT(YEAR FROM NULL)", "NULL"},
        {"EXTRACT(YEAR FROM Stamp)", "2021"},
        {"EXTRACT(WEEK FROM Stamp)", "53"},
        {"EXTRACT(DAYOFWEEK FROM Stamp)", "5"},
        {"EXTRACT(HOUR FROM Stamp)", "13"},
        {"EXTRACT(MINUTE FROM Stamp)", "45"},
        {"EXTRACT(SECOND FROM Stamp)", "30"},
        {"EXTRACT(MSECOND FROM Stamp)", "250"},
        {"EXTRACT(YEAR FROM Clock)", "0"},
        {"EXTRACT(WEEK FROM Clock)", "0"},
        {"EXTRACT(HOUR FROM Clock)", "10"},
        {"EXTRACT(MINUTE FROM Clock)", "20"},
        {"EXTRACT(SECOND FROM Clock)", "30"},
        {"EXTRACT(MSECOND FROM Clock)", "400"},
        {"YEARSFROMMSECS(34560000000)", "1"},
        {"DAYSFROMMSECS(34560000000)", "35"},
        {"HOURSFROMMSECS(90000000)", "1"},
        {"MINSFROMMSECS(3723000)", "2"},
        {"SECSFROMMSECS(3723000)", "3"},
        {"MSECSFROMMSECS(1234)", "234"},
        {"MSECSFROMMSECS(1234.9)", "234"},
        {"DAYSFROMMSECS(-90000000)", "-1"},
        {"HOURSFROMMSECS(-90000000)", "-1"},
        {"YEARSFROMMSECS(Void)", "NULL"},
        // Counts beyond 64 bits are held at the 64-bit bound instead of overflowing.
        {"YEARSFROMMSECS(1.0E300)", "292471208"},
        {"YEARSFROMMSECS(-1.0E300)", "-292471208"},
        // Conditionals
        {"IF(NULL THEN 1 ELSE 2)", "2"},
        {"IF(Qty > 1 THEN 'yes' ELSE 'no')", "yes"},
        {"IF(Qty > 5 THEN 'yes' ELSE 'no')", "no"},
        {"IF(Qty > 1 THEN Price ELSE Qty)", "2.5"},
        {"IF(Qty > 5 THEN Price ELSE Qty)", "3"},
        {"IF(Void THEN 1 ELSE 2)", "2"},
        {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
        {"IFNULL(Void, 1, 2)", "1"},
        {"IFNULL(Qty, 1, 2)", "2"},
        {"COALESCE(Void, Void)", "NULL"},
        {"COALESCE(Void, Qty, 7)", "3"},
        {"COALESCE(Missing, Name)", "Milk"},
        {"NULLIF(1, 1)", "NULL"},
        {"NULLIF(1, 2)", "1"},
        {"NULLIF(Void, Void)", "NULL"},
        {"NULLIF(Name, 'Bread')", "Milk"},
        {"CASE WHEN FALSE THEN 1 END", "NULL"},
        {"CASE WHEN Qty > 5 THEN 'big' WHEN Qty > 1 THEN 'some' ELSE 'few' END", "some"},
        {"CASE WHEN Void > 1 THEN 'a' ELSE 'b' END", "b"},
        {"CASE Qty WHEN 1 THEN 'a' WHEN 3 THEN 'c' ELSE 'z' END", "c"},
        {"CASE Qty WHEN 1 THEN 'a' END", "NULL"},
        // CAST
        {"CAST('12x' AS INTEGER)", "NULL"},
        {"CAST('12' AS INTEGER)", "12"},
        {"CAST(Price AS INTEGER)", "2"},
        {"CAST(Qty AS VARCHAR(10))", "3"},
        {"CAST(Qty AS FLOAT)", "3"},
        {"CAST('abcdef' AS VARCHAR(3))", "abc"},
        {"CAST(Day AS VARCHAR(20))", "2021-01-03"},
        {"CAST(Stamp AS DATE)", "2021-01-01"},
        {"CAST(Day AS TIMESTAMP)", "2021-01-03 00:00"},
        {"CAST(Missing AS INTEGER)", "NULL"},
        {"CAST(NULL AS DATE)", "NULL"},
        {"CAST(Qty AS BOOLEAN)", "TRUE"},
        {"CAST(Shelf AS BOOLEAN)", "FALSE"},
        {"CAST('2021-02-03' AS DATE)", "2021-02-03"},
        {"CAST('tomorrow' AS DATE)", "NULL"},
    };
    // The last groups of the table follow two rules. Conditionals treat NULL as false, and without
    // a matching branch or an ELSE they give NULL. CAST gives NULL for text it cannot convert,
    // such as '12x' or 'tomorrow', cuts 2.5 down to 2, and shortens text to the declared length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Result(c.text), c.expected);
    }
}

// Each expression is evaluated once over the standard record, in which Qty is 3, Shelf is 0 and
// Void is NULL. Those values decide which branch is taken and so which columns may appear.
TEST_F(ExpressionFunctionsTextTest, ArgumentsAreReadInOrderAndOnlyWhenNeeded) {
    struct Case {
        const char* text;
        std::vector<std::string> reads;
    };
    // A column named twice is read twice, once per token, as COALESCE(Void, Void, Shelf) shows.
    // NULLIF reads both arguments, since it has to compare them. REPLACE works backwards from its
    // written order: the text, then the replacement, then the search string. In a CASE a later
    // condition is read only after the earlier ones have failed, and just one result is read.
    const Case cases[] = {
        {"COALESCE(Qty, Void, Shelf)", {"Qty"}},
        {"COALESCE(Void, Qty, Shelf)", {"Void", "Qty"}},
        {"COALESCE(Void, Void, Shelf)", {"Void", "Void", "Shelf"}},
        {"IF(Qty > 1 THEN Price ELSE Shelf)", {"Qty", "Price"}},
        {"IF(Qty > 5 THEN Price ELSE Shelf)", {"Qty", "Shelf"}},
        {"IFNULL(Void THEN Qty ELSE Shelf)", {"Void", "Qty"}},
        {"IFNULL(Qty THEN Void ELSE Shelf)", {"Qty", "Shelf"}},
        {"CASE WHEN Qty > 1 THEN Price WHEN Shelf = 0 THEN Big ELSE Wide END", {"Qty", "Price"}},
        {"CASE WHEN Qty > 5 THEN Price WHEN Shelf = 0 THEN Big ELSE Wide END", {"Qty", "Shelf", "Big"}},
        {"CASE WHEN Qty > 5 THEN Price WHEN Shelf > 0 THEN Big ELSE Wide END", {"Qty", "Shelf", "Wide"}},
        {"NULLIF(Qty, Shelf)", {"Qty", "Shelf"}},
        {"REPLACE(Aisle WITH Note IN Name)", {"Name", "Note", "Aisle"}},
        {"SUBSTRING(Name FROM Qty FOR Shelf)", {"Name", "Qty", "Shelf"}},
        {"POSITION(Aisle IN Name)", {"Aisle", "Name"}},
        {"TRIM(BOTH 'x' FROM Name)", {"Name"}},
        {"LEFT(Name FOR Qty)", {"Name", "Qty"}},
        {"CAST(Qty AS VARCHAR(4))", {"Qty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        TRecord record = StandardRecord();
        Evaluate(*tree, record);
        // Vectors compare by position and length, so a wrong order, an extra read and a missing
        // read all fail.
        EXPECT_EQ(record.reads, c.reads);
    }
}

// A condition may be a number of any width, and reading it through the 16-bit boolean form would
// look only at its lowest two bytes. 65,536 is 0x10000, so such a read would see 0 and choose
// "no". Big has its low 32 bits clear too and also catches a 32-bit read. Shelf, a real zero, is
// the counter-check that must still choose "no".
TEST_F(ExpressionFunctionsTextTest, ConditionsReadTheirWholeValue) {
    // Wide (65,536) and Big (2^32) have no bit set in their low 16 bits.
    const std::pair<const char*, const char*> cases[] = {
        {"IF(Wide THEN 'yes' ELSE 'no')", "yes"},          {"IF(Big THEN 'yes' ELSE 'no')", "yes"},
        {"IF(Shelf THEN 'yes' ELSE 'no')", "no"},          {"CASE WHEN Wide THEN 'yes' ELSE 'no' END", "yes"},
        {"CASE WHEN Big THEN 'yes' ELSE 'no' END", "yes"}, {"CASE WHEN Shelf THEN 'yes' ELSE 'no' END", "no"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Result(text), expected);
    }
}

TEST_F(ExpressionFunctionsTextTest, NullResultsKeepNothingOfTheRecordBefore) {
    // Each expression must have a value over the standard record and be NULL once only Price is
    // left. The conditionals test Price, so they take the same branch both times and it is the
    // branch's value that becomes NULL. IFNULL and CASE name the same column in both branches.
    const char* const cases[] = {
        "UPPER(Name)",
        "SUBSTRING(Name FROM 2)",
        "LEFT(Name FOR 3)",
        "RIGHT(Name FOR 3)",
        "REPEAT(Name FOR 2)",
        "REPLACE('x' WITH 'y' IN Name)",
        "TRIM(BOTH ' ' FROM Name)",
        "EXTRACT(YEAR FROM Stamp)",
        "DAYSFROMMSECS(Qty)",
        "CAST(Name AS VARCHAR(10))",
        "CAST(Qty AS VARCHAR(10))",
        "IF(Price > 1 THEN Name ELSE Aisle)",
        "IFNULL(Price, Name, Name)",
        "COALESCE(Name, Aisle)",
        "NULLIF(Name, 'x')",
        "CASE WHEN Price > 1 THEN Qty ELSE Qty END",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::unique_ptr<TExpToken> tree = Compile(text);
        TRecord full = StandardRecord();
        Evaluate(*tree, full);
        // Fatal because the second half depends on it: only if the first record left a value in
        // the buffer does finding zeros afterwards show that it was cleared.
        ASSERT_FALSE(tree->IsNull);
        TRecord empty;
        // Price stays so that the conditions keep their outcome, while the columns that supply the
        // results are gone and read as NULL.
        empty.numbers = {{"Price", 2.5}};
        Evaluate(*tree, empty);
        EXPECT_TRUE(tree->IsNull);
        const uint8_t* value = tree->Value();
        // Checks the full buffer and not just the current size, so the tail of a longer earlier
        // text cannot remain behind a shorter or NULL result.
        EXPECT_TRUE(std::all_of(value, value + tree->BufferSize(), [](uint8_t b) { return b == 0; }));
    }
}

// The counts of two billion must not turn into allocations of that size. The text checks the value
// and the buffer size checks the cost.
TEST_F(ExpressionFunctionsTextTest, LongValuesStayWithinTheirText) {
    const std::string note(600, 'n');
    struct Case {
        const char* text;
        std::string expected;
        // An upper bound and not an exact size. The standard buffer is enough wherever the final
        // result is short, even if an intermediate value was longer.
        int32_t maxBufferSize;
    };
    // Joining Note to itself gives 1200 characters, so 1201 bytes with the terminator. The bound
    // allows twice that, which leaves the buffer room to grow beyond the exact need. The COALESCE
    // case builds the same long text inside an argument, but its own result is only the number
    // 1200.
    const Case cases[] = {
        // A count far beyond the text is held at the text's length.
        {"LEFT(Name FOR 2000000000)", "Milk", kStandardValueBufferSize},
        {"RIGHT(Name FOR 2000000000)", "Milk", kStandardValueBufferSize},
        {"SUBSTRING(Name FROM 2 FOR 2000000000)", "ilk", kStandardValueBufferSize},
        {"LEFT(Note FOR 2000000000)", note, kStandardValueBufferSize},
        // Values longer than any stored string go through CAST and the conditionals whole.
        {"CAST(Note AS INTEGER)", "NULL", kStandardValueBufferSize},
        {"CAST(Note AS VARCHAR(5))", "nnnnn", kStandardValueBufferSize},
        {"IF(Qty > 1 THEN Note || Note ELSE 'x')", note + note, 2 * 1201},
        {"COALESCE(Void, LENGTH(CONCAT(Note WITH Note)))", "1200", kStandardValueBufferSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<TExpToken> tree = Compile(c.text);
        TRecord record = StandardRecord();
        Evaluate(*tree, record);
        EXPECT_EQ(Render(*tree), c.expected);
        EXPECT_LE(tree->BufferSize(), c.maxBufferSize);
    }
}

// Four characters repeated two billion times would take 8,000,000,000 bytes, more than a 32-bit
// size can express. The limit therefore has to be checked before the buffer grows.
TEST_F(ExpressionFunctionsTextTest, RepeatBeyondTheLimitRaisesInsteadOfAllocating) {
    std::unique_ptr<TExpToken> tree = Compile("REPEAT(Name FOR 2000000000)");
    TRecord record = StandardRecord();
    try {
        Evaluate(*tree, record);
        // FAIL ends the test at once if no error comes, so the check after the handler runs only
        // when the expected exception was caught.
        FAIL() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrSqlExecute);
    }
    // Shows that the refusal came before any growth: after the exception the node still has a
    // buffer no larger than the standard one.
    EXPECT_LE(tree->BufferSize(), kStandardValueBufferSize);
}

// Calls EvaluateCast directly on hand-built nodes, without the parser or verifier, so the types
// and sizes on both sides can be set freely.
TEST_F(ExpressionFunctionsTextTest, CastMovesBlobValuesByteForByte) {
    struct Case {
        uint8_t sourceType;
        std::string source;
        uint8_t targetType;
        int32_t targetSize;
        std::string expected;
        int32_t expectedSize;
    };
    // A string target keeps its declared size and cuts the text to fit: size 5 leaves four
    // characters and the terminator, so "memo text" becomes "memo". A BLOB target takes its size
    // from the value, which is the length plus one: "short" gives 6, and "memo text" gives 10
    // although the target started with 8.
    const Case cases[] = {
        {kFieldTypeBlob, "memo text", kFieldTypeString, 5, "memo", 5},
        {kFieldTypeBlob, "memo", kFieldTypeString, 21, "memo", 21},
        {kFieldTypeString, "short", kFieldTypeBlob, 8, "short", 6},
        {kFieldTypeBlob, "memo text", kFieldTypeBlob, 8, "memo text", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TExpToken source;
        source.Type = c.sourceType;
        source.SetStringValue(c.source);
        TExpToken target;
        target.Type = c.targetType;
        target.SetValueSize(c.targetSize);
        // Fills the target with letters first. If the cast forgot the terminator, the rendered
        // text would run on into the z characters and the comparison would fail.
        std::memset(target.Value(), 'z', static_cast<size_t>(target.BufferSize()));
        EvaluateCast(target, source);
        EXPECT_FALSE(target.IsNull);
        EXPECT_EQ(Render(target), c.expected);
        EXPECT_EQ(target.Size, c.expectedSize);
    }
    // The NULL case for a BLOB target: the size shrinks from 8 to 1, which is just the terminator,
    // and the byte written beforehand must be cleared.
    TExpToken source;
    source.Type = kFieldTypeString;
    source.IsNull = true;
    TExpToken target;
    target.Type = kFieldTypeBlob;
    target.SetValueSize(8);
    target.Value()[0] = 'z';
    EvaluateCast(target, source);
    EXPECT_TRUE(target.IsNull);
    EXPECT_EQ(target.Size, 1);
    EXPECT_EQ(target.Value()[0], 0);
}

TEST_F(ExpressionFunctionsTextTest, ClockFunctionsReadTodayWhenEvaluated) {
    const int32_t today = EncodeDate(2025, 6, 30);
    // A named object, because the fixed date holds only during its lifetime. It has to outlive all
    // the evaluations below, including those inside Result.
    const TScopedCurrentDate pinned(today);
    EXPECT_EQ(Result("CURRENT_DATE"), "2025-06-30");
    // The timestamp takes its date from the same pinned day, so its day part can be checked
    // exactly even though its time cannot.
    EXPECT_EQ(Result("EXTRACT(DAY FROM CURRENT_TIMESTAMP)"), "30");
    const std::unique_ptr<TExpToken> time = Compile("CURRENT_TIME");
    // Left empty because the expression names no column. The time of day is not pinned, so only
    // its range is checked: from midnight up to, but not including, a full day in milliseconds.
    TRecord record;
    Evaluate(*time, record);
    EXPECT_FALSE(time->IsNull);
    EXPECT_GE(GetI32(time->Value()), 0);
    EXPECT_LT(GetI32(time->Value()), kMSecsPerDay);
}

TEST_F(ExpressionFunctionsTextTest, ExtractAgreesWithTheCalendarFrom1900To2100) {
    using namespace std::chrono;
    // Compiled once outside the loop and evaluated again for each date, which saves the parsing
    // for more than 73,000 days and also exercises the reuse of one tree over many records.
    const std::unique_ptr<TExpToken> week = Compile("EXTRACT(WEEK FROM Day)");
    const std::unique_ptr<TExpToken> dayOfWeek = Compile("EXTRACT(DAYOFWEEK FROM Day)");
    const std::unique_ptr<TExpToken> yearDay = Compile("EXTRACT(DAYOFYEAR FROM Day)");
    // The range includes 1900 and 2100, which are not leap years, and 2000, which is one, so all
    // the century rules of the calendar are covered.
    for (sys_days day = sys_days{1900y / January / 1}; day <= sys_days{2100y / December / 31};
         day += days{1}) {
        const year_month_day date{day};
        const int y = static_cast<int>(date.year());
        // ISO week: the week of the date's Thursday, counted from the first Thursday of that year.
        const std::chrono::weekday wd{day};
        const int isoWeekday = wd.iso_encoding();
        // Works because iso_encoding numbers Monday as 1 and Sunday as 7. For Friday 1 January
        // 2021 the shift is 4 - 5 = -1, so the Thursday is 31 December 2020. It lies 365 days
        // after 1 January of that year, and 365 / 7 + 1 gives week 53.
        const sys_days thursday = day + days{4 - isoWeekday};
        const year thursdayYear = year_month_day{thursday}.year();
        const int isoWeek =
            static_cast<int>((thursday - sys_days{thursdayYear / January / 1}).count() / 7 + 1);
        // The difference counts from 0 on 1 January, so 1 is added to match the function's
        // numbering, where the first day is 1.
        const int dayOfYear = static_cast<int>((day - sys_days{date.year() / January / 1}).count() + 1);

        TRecord record;
        // The chrono month and day convert explicitly only to unsigned, so each needs a second
        // cast to the int passed to EncodeDate.
        record.numbers = {{"Day", EncodeDate(y, static_cast<int>(static_cast<unsigned>(date.month())),
                                             static_cast<int>(static_cast<unsigned>(date.day())))}};
        Evaluate(*week, record);
        Evaluate(*dayOfWeek, record);
        Evaluate(*yearDay, record);
        // Fatal checks stop at the first date that disagrees. Otherwise one calendar error could
        // print thousands of failures.
        ASSERT_EQ(GetI32(week->Value()), isoWeek) << Render(*week);
        ASSERT_EQ(GetI32(dayOfWeek->Value()), isoWeekday);
        ASSERT_EQ(GetI32(yearDay->Value()), dayOfYear);
    }
}

}  // namespace expression_functions_text_test
}  // namespace korvel
