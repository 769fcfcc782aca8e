// The type checker: result types, sizes and scales over a small fake schema, the exact messages and
// positions of ill-typed expressions, the in-place rewrites, the length and scale limits of type names
// and the column resolver seam (including the tables LASTAUTOINC names).
#include "engine/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "tests/expr/expr_test_support.h"

namespace korvel {
namespace {

using testing::Dump;
using testing::kAllPermissions;
using testing::ParseText;

// Checks how parsed expressions are typed: text is parsed into a tree, the verifier annotates and
// rewrites that tree in place, and the tests then read types, sizes, values and shape from its
// nodes. Columns are looked up through a fake resolver over a fixed schema, which also records
// what it was asked for. The fixture sets error code, table and context once, so a failure can be
// compared field by field. Two switches steer a check: whether bare conditions become comparisons
// with TRUE, and whether untyped operands may pass.
constexpr const char* kLongWideName = "WideDescriptionOfTheProductInTheStoreCatalogue";

// The columns of a grocery list as a cursor would describe them.
const testing::TSchema& Schema() {
    // Each entry gives type, size, scale and, where needed, a subtype. String sizes include a
    // terminator, so Store at 31 holds 30 characters, while bytes columns have none. The static
    // object is built once, and a later test derives an expected field number from a column's
    // place in its iteration order.
    static const testing::TSchema schema = {
        {"Store", {kFieldTypeString, 31, 0}},
        {"Aisle", {kFieldTypeString, 21, 0}},
        {"Name", {kFieldTypeString, 31, 0}},
        {"Code", {kFieldTypeString, 11, 0, kSubtypeFixedChar}},
        {"WideName", {kFieldTypeString, 21, 0, kSubtypeWideChar}},
        {kLongWideName, {kFieldTypeString, 21, 0, kSubtypeWideChar}},
        {"Notes", {kFieldTypeBlob, 8, 0, kSubtypeMemo}},
        {"Photo", {kFieldTypeBlob, 8, 0, kSubtypeGraphic}},
        {"Price", {kFieldTypeFloat, 8, 0, kSubtypeMoney}},
        {"Weight", {kFieldTypeFloat, 8, 0}},
        {"Qty", {kFieldTypeInteger, 4, 0}},
        {"Quantity", {kFieldTypeInteger, 4, 0}},
        {"Shelf", {kFieldTypeSmallInt, 2, 0}},
        {"Bin", {kFieldTypeWord, 2, 0}},
        {"Id", {kFieldTypeInteger, 4, 0, kSubtypeAutoInc}},
        {"Total", {kFieldTypeLargeInt, 8, 0}},
        {"Cost", {kFieldTypeBcd, 34, 2}},
        {"Rate", {kFieldTypeBcd, 34, 4}},
        {"ShipDate", {kFieldTypeDate, 4, 0}},
        {"OpenTime", {kFieldTypeTime, 4, 0}},
        {"Stamp", {kFieldTypeTimestamp, 8, 0}},
        {"Paid", {kFieldTypeBoolean, 2, 0}},
        {"Tag", {kFieldTypeBytes, 16, 0}},
        {"Blobby", {kFieldTypeVarBytes, 32, 0}},
    };
    return schema;
}

// Has no behaviour of its own; tests need only its address, to see which source a node was given.
class FakeSource : public IExpressionSource {};

// A resolver over Schema(); as a statement it also makes the source tables LASTAUTOINC names.
class FakeResolver : public testing::TSchemaResolver {
public:
    FakeResolver() : TSchemaResolver(Schema()) {}

    // False stands for a cursor, which makes no sources, and is the default so that other tests
    // are unaffected.
    bool makesSources = false;
    // Names in the order the verifier asked for them. They are logged before the lookup, so a name
    // that is not in the schema appears as well.
    std::vector<std::string> resolved;
    std::vector<std::string> sourceNames;
    // Owns the sources while nodes hold plain pointers to them. The objects sit behind unique
    // pointers, so growth of the vector does not move them and addresses handed out earlier stay
    // valid.
    std::vector<std::unique_ptr<FakeSource>> sources;

    bool ResolveColumn(TExpToken& column) override {
        resolved.push_back(column.ColumnName);
        return TSchemaResolver::ResolveColumn(column);
    }
    IExpressionSource* CreateAutoIncSource(std::string_view tableName) override {
        if (!makesSources) return nullptr;
        // Copies the name, because a string view does not own the characters it refers to.
        sourceNames.emplace_back(tableName);
        sources.push_back(std::make_unique<FakeSource>());
        return sources.back().get();
    }
};

// Copies what the tests compare out of a caught error, so that it can be examined after the
// handler has ended. The defaults, such as code 0, are what a test sees when no error was raised.
struct TFailure {
    uint16_t code = 0;
    std::string table;
    std::string message;
    int32_t line = 0;
    int32_t column = 0;
};

class ExpressionVerifierTest : public ::testing::Test {
protected:
    // Must come first: parser and verifier are both constructed from it, and members are built in
    // declaration order.
    TDataEngine engine_;
    TExpressionParser parser_{engine_};
    TExpressionVerifier verifier_{engine_};
    FakeResolver resolver_;

    void SetUp() override {
        testing::SetFilterOwner(parser_);
        // The code, table name and context set here come back in the errors: the context is
        // appended to messages as " in filter expression", and the table is reported beside them.
        verifier_.SetErrorCode(kErrFilter);
        verifier_.SetTableName("Items");
        verifier_.SetContext("filter expression");
        // The verifier is given the address of the fixture's resolver, so flags a test sets on the
        // resolver later take effect on the next check.
        verifier_.SetColumnResolver(&resolver_);
    }

    // Returns the tree after the check, with its annotations and rewrites. An error is not caught
    // here and reaches the caller. By default bare conditions are rewritten and NULLs may stand
    // where a type is expected.
    std::unique_ptr<TExpToken> Verify(const std::string& text, bool makeBooleanCompares = true,
                                      bool allowUntyped = true) {
        std::unique_ptr<TExpToken> tree = ParseText(parser_, text, kAllPermissions);
        verifier_.VerifyExpression(*tree, makeBooleanCompares, allowUntyped);
        return tree;
    }

    TFailure VerifyError(const std::string& text, bool allowUntyped = true) {
        // Parsing stays outside the try block, so an error from the parser is not mistaken for one
        // from the type check.
        std::unique_ptr<TExpToken> tree = ParseText(parser_, text, kAllPermissions);
        try {
            verifier_.VerifyExpression(*tree, true, allowUntyped);
            // Records a failure without leaving the function; the default result is then returned
            // and the caller's comparisons fail too, each with its trace.
            ADD_FAILURE() << "no error for " << text;
        } catch (const EKORVELEngineError& error) {
            return {error.ErrorCode(), error.TableName(), error.MessageText(), error.Line(), error.Column()};
        }
        return {};
    }
};

// Only the root of each tree is compared, so a nested expression is judged by the type its parts
// pass upward: in SUM(Shelf) the SmallInt argument yields a 4-byte Integer, while SUM(Qty) widens
// an Integer to a LargeInt.
TEST_F(ExpressionVerifierTest, ExpressionsGetTheirResultTypes) {
    struct Case {
        const char* text;
        uint8_t type;
        uint8_t subtype;
        // For strings the characters plus one terminator: Store || 'x' || Code gives 30 + 1 + 10 +
        // 1 = 42. A memo result adds the other side's characters to the memo's own size, so Store
        // + Notes gives 30 + 8 = 38. Bytes types have no terminator.
        int32_t size;
        // Decimal results take the larger scale of the two sides: Cost with 2 and Rate with 4 give
        // 4, for a product as well as for COALESCE. An integer beside Cost leaves its scale at 2.
        uint8_t scale;
    };
    constexpr uint8_t S = kFieldTypeString, B = kFieldTypeBlob, BOOL = kFieldTypeBoolean;
    constexpr uint8_t SI = kFieldTypeSmallInt, I = kFieldTypeInteger, F = kFieldTypeFloat,
                      BCD = kFieldTypeBcd;
    constexpr uint8_t D = kFieldTypeDate, T = kFieldTypeTime, TS = kFieldTypeTimestamp;
    constexpr uint8_t W = kFieldTypeWord, L = kFieldTypeLargeInt, BY = kFieldTypeBytes,
                      VB = kFieldTypeVarBytes;
    // Money is a Float and a memo is a Blob, told apart by subtype alone, so a check of the type
    // without the subtype would miss a lost one.
    constexpr uint8_t MONEY = kSubtypeMoney, MEMO = kSubtypeMemo;
    // REPEAT with a constant count is sized as characters times count plus one: 'ab' 3 times gives
    // 7, and 32767 times gives 65535. At 32768 the product would be 65537, and the size falls back
    // to the argument's own 3. A count known only at run time, such as Qty, likewise keeps the
    // argument's size.
    const Case cases[] = {
        // concatenation: the two lengths, one terminator
        {"'ab' + 'cde'", S, 0, 6, 0},
        {"Store + Aisle", S, 0, 51, 0},
        {"Store || 'x' || Code", S, 0, 42, 0},
        {"CONCAT(Store WITH 'ab')", S, 0, 33, 0},
        {"Store + Notes", B, MEMO, 38, 0},
        // integer and money arithmetic
        {"Qty + 1.5", F, 0, 8, 0},
        {"Qty * 2", I, 0, 4, 0},
        {"Qty / 2", F, 0, 8, 0},
        {"Price * 2", F, MONEY, 8, 0},
        {"2 - Price", F, MONEY, 8, 0},
        {"-Price", F, MONEY, 8, 0},
        {"Shelf + Bin", I, 0, 4, 0},
        {"Shelf * Total", L, 0, 8, 0},
        {"Total / Qty", F, 0, 8, 0},
        {"Total MOD 3", L, 0, 8, 0},
        {"Qty MOD Shelf", I, 0, 4, 0},
        {"Cost + Qty", BCD, 0, 34, 2},
        {"Cost * Rate", BCD, 0, 34, 4},
        {"Cost / 3", BCD, 0, 34, 2},
        {"Cost + Weight", F, 0, 8, 0},
        // dates, times and timestamps
        {"ShipDate - ShipDate", I, 0, 4, 0},
        {"OpenTime - OpenTime", I, 0, 4, 0},
        {"Stamp - ShipDate", F, 0, 8, 0},
        {"Stamp - OpenTime", F, 0, 8, 0},
        {"Stamp - Stamp", F, 0, 8, 0},
        {"ShipDate + 1", D, 0, 4, 0},
        {"1 + ShipDate", D, 0, 4, 0},
        {"ShipDate - Shelf", D, 0, 4, 0},
        {"OpenTime + Total", T, 0, 4, 0},
        {"Stamp - 1", TS, 0, 8, 0},
        // comparisons and logic
        {"Qty > 3", BOOL, 0, 2, 0},
        {"Tag < 'x'", BOOL, 0, 2, 0},
        {"NOT Paid", BOOL, 0, 2, 0},
        {"NOT NULL", BOOL, 0, 2, 0},
        {"NOT (Qty + NULL)", BOOL, 0, 2, 0},
        {"Name LIKE 'Mi%'", BOOL, 0, 2, 0},
        {"Qty IN (1, 2, 3)", BOOL, 0, 2, 0},
        // aggregates over each numeric type
        {"SUM(Shelf)", I, 0, 4, 0},
        {"SUM(Bin)", I, 0, 4, 0},
        {"SUM(Qty)", L, 0, 8, 0},
        {"SUM(Id)", L, 0, 8, 0},
        {"SUM(Total)", L, 0, 8, 0},
        {"SUM(Weight)", F, 0, 8, 0},
        {"RUNSUM(Price)", F, MONEY, 8, 0},
        {"SUM(Cost)", BCD, 0, 34, 2},
        {"SUM(NULL)", F, 0, 8, 0},
        {"AVG(Shelf)", I, 0, 4, 0},
        {"AVG(Qty)", L, 0, 8, 0},
        {"AVG(ShipDate)", D, 0, 4, 0},
        {"MIN(Id)", I, 0, 4, 0},
        {"MAX(Store)", S, 0, 31, 0},
        {"MAX(Rate)", BCD, 0, 34, 4},
        {"MIN(NULL)", F, 0, 8, 0},
        {"COUNT(*)", I, 0, 4, 0},
        {"COUNT(WideName)", I, 0, 4, 0},
        {"STDDEV(Shelf)", F, 0, 8, 0},
        // choices among values
        {"COALESCE(Name, 'x')", S, 0, 31, 0},
        {"COALESCE('x', Name)", S, 0, 31, 0},
        {"COALESCE(NULL, Qty, 5)", I, 0, 4, 0},
        {"COALESCE(Qty, Total)", L, 0, 8, 0},
        {"COALESCE(Total, 2.5)", F, 0, 8, 0},
        {"COALESCE(Cost, Rate)", BCD, 0, 34, 4},
        {"IFNULL(Qty THEN Name ELSE 'none')", S, 0, 31, 0},
        {"IF(Paid THEN 1 ELSE 2.5)", F, 0, 8, 0},
        {"NULLIF(Qty, 0)", I, 0, 4, 0},
        {"CASE WHEN Qty > 1 THEN Name ELSE 'x' END", S, 0, 31, 0},
        {"CASE Qty WHEN 1 THEN Price END", F, MONEY, 8, 0},
        // text functions
        {"UPPER(Name)", S, 0, 31, 0},
        {"LOWER(Notes)", B, MEMO, 8, 0},
        {"SUBSTRING(Name FROM 2 FOR 3)", S, 0, 31, 0},
        {"REPLACE('a' WITH 'b' IN Code)", S, kSubtypeFixedChar, 11, 0},
        {"TRIM(BOTH ' ' FROM Aisle)", S, 0, 21, 0},
        {"LENGTH(Notes)", I, 0, 4, 0},
        {"POSITION('a' IN Name)", I, 0, 4, 0},
        {"LEFT(Name FOR 2)", S, 0, 31, 0},
        {"REPEAT('ab' FOR 3)", S, 0, 7, 0},
        {"REPEAT(Store FOR 2)", S, 0, 61, 0},
        {"REPEAT(Store FOR Qty)", S, 0, 31, 0},
        {"REPEAT('ab' FOR 0)", S, 0, 1, 0},
        {"REPEAT('ab' FOR 32767)", S, 0, 65535, 0},
        {"REPEAT('ab' FOR 32768)", S, 0, 3, 0},
        {"REPEAT('ab' FOR 2000000000)", S, 0, 3, 0},
        // date parts and numbers
        {"EXTRACT(YEAR FROM ShipDate)", I, 0, 4, 0},
        {"EXTRACT(MSECOND FROM Stamp)", I, 0, 4, 0},
        {"DAYSFROMMSECS(Total)", I, 0, 4, 0},
        {"ABS(Shelf)", SI, 0, 2, 0},
        {"ROUND(Price TO 2)", F, MONEY, 8, 0},
        {"TRUNCATE(Cost)", BCD, 0, 34, 2},
        {"MOD(Total, 2)", L, 0, 8, 0},
        {"MOD(Bin, Shelf)", I, 0, 4, 0},
        {"CEILING(Weight)", L, 0, 8, 0},
        {"SIGN(Weight)", I, 0, 4, 0},
        {"SQRT(Qty)", F, 0, 8, 0},
        {"POWER(Qty TO 2)", F, 0, 8, 0},
        {"PI()", F, 0, 8, 0},
        {"RAND(RANGE 10)", F, 0, 8, 0},
        // CAST to every type
        {"CAST(Qty AS SMALLINT)", SI, 0, 2, 0},
        {"CAST(Qty AS WORD)", W, 0, 2, 0},
        {"CAST(Name AS INTEGER)", I, 0, 4, 0},
        {"CAST(Qty AS AUTOINC)", I, kSubtypeAutoInc, 4, 0},
        {"CAST(Qty AS LARGEINT)", L, 0, 8, 0},
        {"CAST(Weight AS DECIMAL(10, 2))", BCD, 0, 34, 2},
        {"CAST(Qty AS FLOAT)", F, 0, 8, 0},
        {"CAST(Qty AS MONEY)", F, MONEY, 8, 0},
        {"CAST(Qty AS BOOLEAN)", BOOL, 0, 2, 0},
        {"CAST(Qty AS CHAR(5))", S, kSubtypeFixedChar, 6, 0},
        {"CAST(Qty AS VARCHAR(12))", S, 0, 13, 0},
        {"CAST(Name AS WIDECHAR(10))", S, kSubtypeWideChar, 11, 0},
        {"CAST(WideName AS VARCHAR(10))", S, 0, 11, 0},
        {"CAST(Name AS GUID)", S, kSubtypeGuid, 39, 0},
        {"CAST(Name AS BYTES(16))", BY, 0, 16, 0},
        {"CAST(Tag AS VARBYTES(20))", VB, 0, 20, 0},
        {"CAST(Stamp AS DATE)", D, 0, 4, 0},
        {"CAST('10:30' AS TIME)", T, 0, 4, 0},
        {"CAST(ShipDate AS TIMESTAMP)", TS, 0, 8, 0},
        {"CAST(Name AS MEMO)", B, MEMO, 31, 0},
        {"CAST(Photo AS BLOB)", B, 0, 8, 0},
        {"CAST(NULL AS DATE)", D, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rewrite of bare conditions is off so that the root stays the node under test. With
        // it on, CAST(Qty AS BOOLEAN) would end up below a comparison and the size and type read
        // here would be the comparison's.
        const std::unique_ptr<TExpToken> tree = Verify(c.text, false);
        EXPECT_EQ(tree->Type, c.type);
        EXPECT_EQ(tree->SubType, c.subtype);
        EXPECT_EQ(tree->Size, c.size);
        EXPECT_EQ(tree->Scale, c.scale);
    }
}

// The error names the operand that does not fit, which is not always the second. In Price > 'abc'
// the text is blamed at column 9, but in Paid > FALSE the Boolean at column 1 is, because Booleans
// may be compared for equality and not for order.
TEST_F(ExpressionVerifierTest, IllTypedExpressionsRaiseAtTheOffendingNode) {
    struct Case {
        const char* text;
        const char* message;  // without the context, which every message ends with
        int32_t line;
        int32_t column;
    };
    // What is allowed often depends on an earlier sibling: the first branch of an IF sets the
    // types for the second, so after Name the 5 is refused. Dates accept whole numbers only, so
    // adding 1 works in the test above while 1.5 fails here.
    const Case cases[] = {
        {"Price > 'abc'",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found 'abc'",
         1, 9},
        {"ShipDate = '2024-13-01'",
         "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-13-01'", 1, 12},
        {"Nope = 1", "Expected column name but instead found Nope", 1, 1},
        {"Qty - ShipDate",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found ShipDate",
         1, 7},
        {"ShipDate - Stamp",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but instead found "
         "Stamp",
         1, 12},
        {"OpenTime - Stamp",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Time expression but instead found "
         "Stamp",
         1, 12},
        {"ShipDate + 1.5",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 1.5", 1,
         12},
        {"Weight + ShipDate",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found ShipDate",
         1, 10},
        {"Paid AND Name", "Expected NULL, Boolean expression but instead found Name", 1, 10},
        {"Paid > FALSE",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
         "LargeInt, "
         "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found Paid",
         1, 1},
        {"Photo = Photo", "Expected NULL expression but instead found Photo", 1, 9},
        {"Qty IN (1, 'a')",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
         "expression "
         "but instead found 'a'",
         1, 12},
        {"Qty BETWEEN 1 AND\n   ShipDate",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
         "expression "
         "but instead found ShipDate",
         2, 4},
        {"Name LIKE 5", "Expected NULL, Memo expression but instead found 5", 1, 11},
        {"UPPER(Qty) = 'A'", "Expected NULL, Memo expression but instead found Qty", 1, 7},
        {"MOD(Weight, 2) = 1",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Weight",
         1, 5},
        {"IF(Name THEN 1 ELSE 2) = 1",
         "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
         "Name",
         1, 4},
        {"IF(Paid THEN Name ELSE 5) = 'a'",
         "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 5", 1, 24},
        {"COALESCE(NULL, NULL) = 1",
         "At least one of the COALESCE expression arguments must be a non-NULL value", 1, 10},
        {"CASE WHEN Paid THEN NULL END = 1",
         "At least one of the CASE..THEN expression arguments must be a non-NULL value", 1, 21},
        {"EXTRACT(YEAR FROM 'x') = 1",
         "Expected NULL, Date, Time, or Timestamp expression but instead found 'x'", 1, 19},
        {"SUM(Name) > 1",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
         "instead found Name",
         1, 5},
        {"MIN(Paid)",
         "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
         "Float, "
         "BCD, Date, Time, or Timestamp expression but instead found Paid",
         1, 5},
        {"TEXTSEARCH('milk' IN 'Name')", "Expected column name but instead found 'Name'", 1, 22},
        {"LASTAUTOINC(Name) > 1", "Expected constant value but instead found Name", 1, 13},
        {"CAST(ShipDate AS TIME) = '10:00'",
         "Expected NULL, FixedChar, String, Bytes, VarBytes, Time, or Timestamp expression but instead found "
         "ShipDate",
         1, 6},
        {"WideName = 'a'",
         "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
         "Integer, "
         "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but "
         "instead "
         "found WideName",
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TFailure failure = VerifyError(c.text);
        EXPECT_EQ(failure.code, kErrFilter);
        EXPECT_EQ(failure.table, "Items");
        // The table leaves out the common ending, which is joined on here, so the comparison still
        // covers the complete message.
        EXPECT_EQ(failure.message, std::string(c.message) + " in filter expression");
        EXPECT_EQ(failure.line, c.line);
        EXPECT_EQ(failure.column, c.column);
    }
}

TEST_F(ExpressionVerifierTest, MessagesAreCutTo255Characters) {
    // The long name is what takes the message over the limit. The text before the name has 207
    // characters, the name 46 and the context 21, which makes 274. The same error for WideName,
    // with 8 characters, is 236 long and fits uncut.
    const TFailure failure = VerifyError(std::string(kLongWideName) + " = 'a'");
    const std::string full =
        "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
        "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but "
        "instead "
        "found " +
        std::string(kLongWideName) + " in filter expression";
    // Guards the test itself: if the wording became shorter, the full text could fit and the next
    // check would no longer prove any cutting.
    ASSERT_GT(full.size(), 255u);
    // The end is dropped with no mark in its place. Here 207 + 46 = 253 characters come before the
    // context, so just its first two survive.
    EXPECT_EQ(failure.message, full.substr(0, 255));
}

TEST_F(ExpressionVerifierTest, UntypedOperandsPassOnlyWhenAllowed) {
    // With untyped operands allowed, a NULL may stand on one side of a comparison or inside
    // arithmetic, and the whole is still typed as Boolean.
    EXPECT_EQ(Verify("Qty = NULL AND Name + NULL = 'a'", true, true)->Type, kFieldTypeBoolean);
    // With the permission withdrawn, the same kind of NULL is an error. The list in the message
    // begins with NULL all the same, because that text does not depend on the setting.
    const TFailure failure = VerifyError("Qty = NULL", false);
    EXPECT_EQ(failure.message,
              "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
              "expression but instead found NULL in filter expression");
    // The NULL of IS NULL has no text of its own; the message names it all the same.
    const TFailure isNull = VerifyError("Qty IS NOT NULL", false);
    EXPECT_EQ(isNull.message,
              "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
              "expression but instead found NULL in filter expression");
    // A bytes column orders against anything: the second operand is not checked.
    EXPECT_NO_THROW(Verify("Tag < 5 AND Blobby >= Photo"));
}

// Asked to, a NULL beside a typed operand of arithmetic counts as a NULL of the type that operand
// pairs with; by default the result stays untyped. Over NULLs alone it stays untyped either way.
TEST_F(ExpressionVerifierTest, NullsBesideTypedOperandsTakeTheirTypesWhenAsked) {
    struct Case {
        const char* text;
        uint8_t type;
        uint8_t subtype;
        int32_t size;
        uint8_t scale;
    };
    // The NULL is typed by what the operation needs, not as a copy of its neighbour: beside a date
    // it counts as a number, so ShipDate + NULL remains a Date. Beside text it adds no characters,
    // so Store || NULL keeps 31. Division still yields a Float, as Qty / 2 does.
    const Case cases[] = {
        {"Qty + NULL", kFieldTypeInteger, 0, 4, 0},
        {"NULL - Price", kFieldTypeFloat, kSubtypeMoney, 8, 0},
        {"Cost * NULL", kFieldTypeBcd, 0, 34, 2},
        {"Qty / NULL", kFieldTypeFloat, 0, 8, 0},
        {"NULL MOD Total", kFieldTypeLargeInt, 0, 8, 0},
        {"Store || NULL", kFieldTypeString, 0, 31, 0},
        {"NULL + Notes", kFieldTypeBlob, kSubtypeMemo, 8, 0},
        {"ShipDate + NULL", kFieldTypeDate, 0, 4, 0},
        {"NULL - Stamp", kFieldTypeTimestamp, 0, 8, 0},
        {"OpenTime - NULL", kFieldTypeTime, 0, 4, 0},
        {"-(Shelf * NULL)", kFieldTypeInteger, 0, 4, 0},
        {"CONCAT(NULL WITH Aisle)", kFieldTypeString, 0, 21, 0},
        {"MOD(Bin, NULL)", kFieldTypeInteger, 0, 4, 0},
        {"NULL + NULL", 0, 0, 0, 0},
        {"-NULL", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A first check with the default setting shows that the type found below is due to the
        // switch and not to the expression.
        EXPECT_EQ(Verify(c.text, false)->Type, 0);
        verifier_.SetNullsTakeOperandTypes(true);
        const std::unique_ptr<TExpToken> tree = Verify(c.text, false);
        // The setting stays in the fixture's verifier between checks. It has to go back to false
        // here, or the default check of the next case would already see typed NULLs.
        verifier_.SetNullsTakeOperandTypes(false);
        EXPECT_EQ(tree->Type, c.type);
        EXPECT_EQ(tree->SubType, c.subtype);
        EXPECT_EQ(tree->Size, c.size);
        EXPECT_EQ(tree->Scale, c.scale);
    }
}

TEST(ExpressionVerifierTextTest, TypeNamesAndKindsReadInTheirFixedOrder) {
    // A set pairs a list of types with a list of subtypes. Currency appears in the text because
    // both Float and the money subtype are present, and AutoInc because of Integer with its
    // subtype. The types are listed out of order on purpose: Word comes after BCD here but third
    // in the text.
    const TTypeSet numeric{{kFieldTypeSmallInt, kFieldTypeInteger, kFieldTypeFloat, kFieldTypeBcd,
                            kFieldTypeWord, kFieldTypeLargeInt},
                           {0, kSubtypeMoney, kSubtypeAutoInc}};
    EXPECT_EQ(TExpressionVerifier::TypeNamesText(numeric),
              "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression");
    // The text begins with NULL even for an empty set. One further name follows after a comma, and
    // "or" appears only once there are more.
    EXPECT_EQ(TExpressionVerifier::TypeNamesText(TTypeSet{{kFieldTypeBoolean}, {0}}),
              "NULL, Boolean expression");
    EXPECT_EQ(TExpressionVerifier::TypeNamesText(TTypeSet{}), "NULL expression");
    // A wide-character string has no name and is in no set.
    EXPECT_EQ(TExpressionVerifier::TypeNamesText(TTypeSet{{kFieldTypeString}, {kSubtypeWideChar}}),
              "NULL expression");

    // Token kinds form a bit mask with one name for each bit. 0x20 alone is the column; 0x60 adds
    // the bit 0x40 for constants; 0x10A has three bits set and gives three names. Here two names
    // are already joined with "or", unlike in the type list.
    EXPECT_EQ(TExpressionVerifier::TokenKindsText(0x20), "column name");
    EXPECT_EQ(TExpressionVerifier::TokenKindsText(0x60), "column name, or constant value");
    EXPECT_EQ(TExpressionVerifier::TokenKindsText(0x10A),
              "unary operator, compare operator, or function name");
}

TEST_F(ExpressionVerifierTest, ExpectColumnOrConstantNamesBothKinds) {
    // The tree serves both outcomes: its root is an operator and must be refused, while its two
    // operands are a column and a constant and must pass.
    const std::unique_ptr<TExpToken> tree = Verify("Qty + 1", false);
    try {
        verifier_.ExpectColumnOrConstant(*tree);
        FAIL() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.MessageText(),
                  "Expected column name, or constant value but instead found + in filter expression");
        // The plus sign stands at column 5, after the three letters of Qty and a blank, so the
        // error points at the node that was passed in and not at its first operand.
        EXPECT_EQ(error.Column(), 5);
    }
    EXPECT_NO_THROW(verifier_.ExpectColumnOrConstant(*tree->FirstOperand()));
    EXPECT_NO_THROW(verifier_.ExpectColumnOrConstant(*tree->SecondOperand()));
}

TEST_F(ExpressionVerifierTest, BareConditionsBecomeComparisonsWithTrue) {
    struct Case {
        const char* text;
        const char* tree;
    };
    // The rewrite reaches bare columns, constants and function results of Boolean type, and
    // integer columns under AND or OR, each on its own. It leaves alone arithmetic, text columns
    // and comparisons already made. The condition inside an IF stays bare as well, so Paid appears
    // there without a comparison.
    const Case cases[] = {
        {"Paid", "(= Paid bool:1)"},
        {"NOT Paid", "(NOT (= Paid bool:1))"},
        {"Qty AND Paid OR Shelf", "(OR (AND (= Qty bool:1) (= Paid bool:1)) (= Shelf bool:1))"},
        {"TRUE", "(= bool:1 bool:1)"},
        {"IF(Paid THEN 1 ELSE 2) = 1", "(= (fn67 Paid int:1 int:2) int:1)"},
        {"IF(Paid THEN TRUE ELSE FALSE)", "(= (fn67 Paid bool:1 bool:0) bool:1)"},
        {"CAST(Qty AS BOOLEAN) AND Paid = TRUE", "(AND (= (fn50 Qty) bool:1) (= Paid bool:1))"},
        {"Qty + 1", "(+ Qty int:1)"},
        {"Name", "Name"},
        {"Paid = FALSE", "(= Paid bool:0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Dump(Verify(c.text).get()), c.tree);
    }
    // Switched off, a bare column stays as it is, and an integer is no condition.
    EXPECT_EQ(Dump(Verify("Paid", false).get()), "Paid");
    EXPECT_EQ(Dump(Verify("NOT (Paid AND Paid)", false).get()), "(NOT (AND Paid Paid))");
    // The rewrite is what lets an integer act as a condition. Without it the operands of AND have
    // to be Boolean, so Qty is refused where Paid in the line above passes.
    EXPECT_THROW(Verify("Paid AND Qty", false), EKORVELEngineError);
}

TEST_F(ExpressionVerifierTest, RewriteKeepsTheRootAndLinksTheMovedNode) {
    std::unique_ptr<TExpToken> tree =
        ParseText(parser_, "\n  IF(Paid THEN TRUE ELSE FALSE)", kAllPermissions);
    // The verifier gets a reference to the node and cannot replace the caller's pointer. To put a
    // comparison on top, the old contents therefore move into a new child and the root object
    // itself becomes the comparison; its address must not change.
    const TExpToken* root = tree.get();
    verifier_.VerifyExpression(*tree, true, true);
    ASSERT_EQ(tree.get(), root);
    EXPECT_EQ(tree->TokenClass, kTokenBinary);
    EXPECT_EQ(tree->Code, kOpEqual);
    EXPECT_EQ(tree->Text, "=");
    EXPECT_EQ(tree->Type, kFieldTypeBoolean);
    EXPECT_EQ(tree->Size, 2);
    // The three arguments went along with the function. Had they been left behind, the comparison
    // would carry arguments as well as operands.
    EXPECT_EQ(tree->ArgumentCount(), 0);
    EXPECT_EQ(tree->Parent, nullptr);

    const TExpToken* moved = tree->FirstOperand();
    EXPECT_EQ(moved->Code, kFnIf);
    EXPECT_EQ(moved->Parent, root);
    EXPECT_EQ(moved->ArgumentCount(), 3);
    // The function now lives at another address, so the parent links of its arguments have to be
    // set anew; otherwise they would still point at the root.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(moved->GetArgument(i)->Parent, moved);
    // The moved node keeps its place in the text, so later messages still point at it.
    EXPECT_EQ(moved->Line, 2);
    EXPECT_EQ(moved->Column, 3);

    const TExpToken* trueConstant = tree->SecondOperand();
    EXPECT_EQ(trueConstant->TokenClass, kTokenConstant);
    EXPECT_EQ(trueConstant->Text, "TRUE");
    // A Boolean value takes two bytes and is read as such; 1 stands for TRUE.
    EXPECT_EQ(GetU16(trueConstant->Value()), 1);
    EXPECT_EQ(trueConstant->Parent, root);

    // A rewritten column keeps its binding in the moved node; the comparison holds none.
    tree = Verify("Paid");
    EXPECT_TRUE(tree->ColumnName.empty());
    EXPECT_EQ(tree->FirstOperand()->ColumnName, "Paid");
    EXPECT_EQ(tree->FirstOperand()->Type, kFieldTypeBoolean);
}

TEST_F(ExpressionVerifierTest, TextConstantsBecomeDatesAndTimesWhereAColumnAsksForOne) {
    struct Case {
        const char* text;
        bool constantFirst;
        uint8_t type;
        int64_t value;  // day number, milliseconds, or the timestamp's whole milliseconds
    };
    // Dates become day numbers: 2024-01-01 is 738886, and 59 days later 2024-02-29 is 738945.
    // Times become milliseconds of the day: 13:45 is 49,500 seconds, so 49,500,000. A timestamp
    // combines them as days times 86,400,000 plus the milliseconds of the day, here 1000 for one
    // second past midnight.
    const Case cases[] = {
        {"ShipDate = '2024-02-29'", false, kFieldTypeDate, 738945},
        {"'2024-02-29' < ShipDate", true, kFieldTypeDate, 738945},
        {"OpenTime > '13:45'", false, kFieldTypeTime, 49'500'000},
        {"Stamp <> '2024-01-01 00:00:01'", false, kFieldTypeTimestamp, 738886LL * 86'400'000 + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<TExpToken> tree = Verify(c.text);
        // The constant is looked for on the side where it was written: conversion works in both
        // directions and does not swap the operands.
        const TExpToken* constant = c.constantFirst ? tree->FirstOperand() : tree->SecondOperand();
        EXPECT_EQ(constant->Type, c.type);
        EXPECT_EQ(constant->TokenClass, kTokenConstant);
        // A timestamp is stored as an 8-byte floating-point number, a date or time as a 4-byte
        // integer. Reading with the wrong width would give a meaningless value, so the type
        // decides which is used.
        if (c.type == kFieldTypeTimestamp) {
            EXPECT_EQ(constant->Size, 8);
            EXPECT_EQ(GetF64(constant->Value()), static_cast<double>(c.value));
        } else {
            EXPECT_EQ(constant->Size, 4);
            EXPECT_EQ(GetI32(constant->Value()), c.value);
        }
    }

    // Every bound of a BETWEEN and every item of an IN list is converted.
    std::unique_ptr<TExpToken> tree = Verify("ShipDate BETWEEN '2024-01-01' AND '2024-01-31'");
    // Argument 0 is the value being tested, so the bounds are arguments 1 and 2. January 31 lies
    // 30 days after January 1, giving 738916.
    EXPECT_EQ(GetI32(tree->GetArgument(1)->Value()), 738886);
    EXPECT_EQ(GetI32(tree->GetArgument(2)->Value()), 738916);
    tree = Verify("ShipDate IN ('2024-01-01', '2024-02-29')");
    // The list items start at argument 1 as well, so this is the second item. Checking it shows
    // that conversion does not stop after the first.
    EXPECT_EQ(GetI32(tree->GetArgument(2)->Value()), 738945);
    // So are the values a COALESCE chooses among.
    tree = Verify("COALESCE(ShipDate, '2024-02-29') = ShipDate");
    EXPECT_EQ(tree->FirstOperand()->Type, kFieldTypeDate);
    EXPECT_EQ(GetI32(tree->FirstOperand()->GetArgument(1)->Value()), 738945);

    // The empty literal is NULL and stays NULL, now of the column's type.
    tree = Verify("ShipDate = ''");
    EXPECT_EQ(tree->SecondOperand()->Type, kFieldTypeDate);
    EXPECT_TRUE(tree->SecondOperand()->IsNull);

    // A string compared with a string is left as text.
    tree = Verify("Name = '2024-02-29'");
    EXPECT_EQ(tree->SecondOperand()->Type, kFieldTypeString);
}

TEST_F(ExpressionVerifierTest, ExtractConvertsATextToTheFirstTypeItReadsAs) {
    struct Case {
        const char* text;
        uint8_t type;
        int32_t size;
    };
    const Case cases[] = {
        {"EXTRACT(YEAR FROM '2024-05-01')", kFieldTypeDate, 4},
        {"EXTRACT(HOUR FROM '13:45')", kFieldTypeTime, 4},
        {"EXTRACT(HOUR FROM '2024-05-01 13:45')", kFieldTypeTimestamp, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<TExpToken> tree = Verify(c.text, false);
        // The date part is not counted among the arguments, so the text to be converted is
        // argument 0.
        const TExpToken* argument = tree->GetArgument(0);
        EXPECT_EQ(argument->Type, c.type);
        EXPECT_EQ(argument->Size, c.size);
    }
    // May 1 is day 121 after January 1 in a leap year, and 738886 + 121 = 739007. The tree is a
    // temporary that lasts until the value has been read, at the end of the statement.
    EXPECT_EQ(GetI32(Verify("EXTRACT(YEAR FROM '2024-05-01')", false)->GetArgument(0)->Value()), 739007);
    EXPECT_EQ(GetF64(Verify("EXTRACT(HOUR FROM '2024-05-01 13:45')", false)->GetArgument(0)->Value()),
              739007.0 * 86'400'000 + 49'500'000);
}

TEST_F(ExpressionVerifierTest, RepeatWithANegativeConstantCountIsSizedAsEmpty) {
    // The grammar writes -5 as a sign over 5; a folded or hand-built tree holds the negative constant.
    std::unique_ptr<TExpToken> tree = ParseText(parser_, "REPEAT(Store FOR 0)", kAllPermissions);
    PutI32(tree->GetArgument(1)->Value(), -5);
    verifier_.VerifyExpression(*tree, false, true);
    // Just the terminator is left. Used as it is, the count would give 30 * -5 + 1 = -149, so a
    // negative count has to be treated as zero.
    EXPECT_EQ(tree->Size, 1);
}

TEST_F(ExpressionVerifierTest, NullIfReceivesItsBooleanWorkNode) {
    const std::unique_ptr<TExpToken> tree = Verify("NULLIF(Qty, 0) = 1");
    const TExpToken* nullIf = tree->FirstOperand();
    // The text has two arguments, and the third is the work node. Later lines index it directly,
    // so a wrong count must end the test here.
    ASSERT_EQ(nullIf->ArgumentCount(), 3);
    const TExpToken* work = nullIf->GetArgument(2);
    // The node carries no token class, which keeps it apart from the written operands; its type
    // and its two bytes are what a Boolean result needs.
    EXPECT_EQ(work->TokenClass, kTokenNone);
    EXPECT_EQ(work->Type, kFieldTypeBoolean);
    EXPECT_EQ(work->Size, 2);
    // Checking the same tree again keeps one work node and the same type.
    verifier_.VerifyExpression(*tree, true, true);
    // Adding the work node has to be repeatable: a second check that appended again would leave 4
    // arguments.
    EXPECT_EQ(nullIf->ArgumentCount(), 3);
    EXPECT_EQ(nullIf->Type, kFieldTypeInteger);
}

TEST_F(ExpressionVerifierTest, TypeNamesAreLimitedInLengthAndScale) {
    const std::string lengthError =
        "Length argument must be greater than 0 and less than or equal to 512 in filter expression";
    const std::string scaleError =
        "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter "
        "expression";
    struct Case {
        const char* type;
        // One field serves two purposes, which works because no accepted type has size 0. When it
        // is 0, the flag below decides whether the length or the scale message is expected.
        int32_t size;  // expected value size, or 0 for the error
        uint8_t scale;
        bool lengthFails;
    };
    // The large numbers test for early narrowing. 4294967297 is 2^32 + 1 and would become a valid
    // 1 in 32 bits; 260 would become a valid 4 in one byte. Both must be judged before they are
    // shortened. Wide characters are limited to 256, half the limit of the other text types. FLOAT
    // accepts a scale of 7 but the result reports 0, so the limit concerns DECIMAL.
    const Case cases[] = {
        {"VARCHAR(1)", 2, 0, false},         {"VARCHAR(512)", 513, 0, false},
        {"VARCHAR(0)", 0, 0, true},          {"VARCHAR(513)", 0, 0, true},
        {"VARCHAR(4294967297)", 0, 0, true}, {"CHAR(512)", 513, 0, false},
        {"WIDECHAR(256)", 257, 0, false},    {"WIDECHAR(257)", 0, 0, true},
        {"WIDECHAR(0)", 0, 0, true},         {"BYTES(1)", 1, 0, false},
        {"BYTES(512)", 512, 0, false},       {"BYTES(0)", 0, 0, true},
        {"VARBYTES(513)", 0, 0, true},       {"DECIMAL(10, 0)", 34, 0, false},
        {"DECIMAL(10, 4)", 34, 4, false},    {"DECIMAL", 34, 0, false},
        {"DECIMAL(10, 5)", 0, 0, false},     {"DECIMAL(10, 260)", 0, 0, false},
        {"FLOAT(10, 7)", 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The fixed beginning has 13 characters, so the type starts at column 14. "DECIMAL(10, "
        // adds 12 more, which puts the scale at column 26. A length error points at the CAST
        // itself, at column 1.
        const std::string text = std::string("CAST(Name AS ") + c.type + ")";
        if (c.size != 0) {
            const std::unique_ptr<TExpToken> tree = Verify(text, false);
            EXPECT_EQ(tree->Size, c.size);
            EXPECT_EQ(tree->Scale, c.scale);
        } else if (c.lengthFails) {
            const TFailure failure = VerifyError(text);
            EXPECT_EQ(failure.message, lengthError);
            EXPECT_EQ(failure.column, 1);  // the CAST
        } else {
            const TFailure failure = VerifyError(text);
            EXPECT_EQ(failure.message, scaleError);
            EXPECT_EQ(failure.column, 26);  // the scale
        }
    }
    // A length must be an integer.
    EXPECT_EQ(
        VerifyError("CAST(Name AS VARCHAR(1.5))").message,
        "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 1.5 in "
        "filter expression");
}

TEST_F(ExpressionVerifierTest, ColumnsAreBoundThroughTheResolver) {
    // COUNT(*) is included to show that its star never reaches the resolver. The other columns are
    // asked for from left to right, which fixes the order expected below.
    const std::unique_ptr<TExpToken> tree = Verify("COUNT(*) > 0 AND Price * Quantity > 10.5", false);
    EXPECT_EQ(resolver_.resolved, (std::vector<std::string>{"Price", "Quantity"}));  // "*" is not a column
    // Goes from AND to its second comparison, then to the product on that comparison's left, and
    // from there to Price.
    const TExpToken* price = tree->SecondOperand()->FirstOperand()->FirstOperand();
    // Field numbers start at 1 and follow the iteration order of the schema, so the expected
    // number is worked out from it and survives a change to the list of columns.
    EXPECT_EQ(price->FieldNumber, std::distance(Schema().begin(), Schema().find("Price")) + 1);
    EXPECT_EQ(price->Parent, tree->SecondOperand()->FirstOperand());

    // Without a resolver, columns stay untyped and pass where untyped operands may.
    verifier_.SetColumnResolver(nullptr);
    const std::unique_ptr<TExpToken> unbound = Verify("Nope > 1 AND Price + 1 > 2", false);
    EXPECT_EQ(unbound->FirstOperand()->FirstOperand()->Type, 0);
    EXPECT_EQ(unbound->Type, kFieldTypeBoolean);
}

TEST_F(ExpressionVerifierTest, AutoIncFunctionsGetTheirSourceFromAStatementOnly) {
    resolver_.makesSources = true;
    // The names come from the constant arguments and are passed on in tree order, left before
    // right, so the first source belongs to LASTAUTOINC.
    std::unique_ptr<TExpToken> tree = Verify("LASTAUTOINC('Orders') + IDENT_CURRENT('Lists')", false);
    EXPECT_EQ(resolver_.sourceNames, (std::vector<std::string>{"Orders", "Lists"}));
    EXPECT_EQ(tree->FirstOperand()->Source, resolver_.sources[0].get());
    EXPECT_EQ(tree->Type, kFieldTypeInteger);
    // A node that has its source keeps it when checked again.
    verifier_.VerifyExpression(*tree, false, true);
    // Re-checking must not ask for new sources: the nodes already point at the first two, and the
    // resolver would have made two more.
    EXPECT_EQ(resolver_.sources.size(), 2u);

    resolver_.makesSources = false;  // a cursor: nothing to make
    tree = Verify("LASTAUTOINC('Orders') > 1", false);
    // Getting no source is not an error; the function passes the type check and its node simply
    // holds none.
    EXPECT_EQ(tree->FirstOperand()->Source, nullptr);
}

// Uses its own engine and not the fixture's, because the custom functions are loaded before the
// parser that has to recognise their names is created.
TEST(ExpressionVerifierCustomTest, CustomArgumentsAreCheckedAgainstTheirDeclaredTypes) {
    TDataEngine engine;
    // The hook supplies the definitions when the engine loads them, so it has to be installed
    // before the load call. A definition gives the name, the result type with its subtype, and the
    // types of the arguments in order.
    engine.SetFunctionListHook([](std::vector<TCustomFunctionBlock>& entries, size_t) {
        entries.push_back(EncodeCustomFunctionDefinition(
            {"Discount", {kFieldTypeFloat, kSubtypeMoney}, {{kFieldTypeFloat, 0}, {kFieldTypeInteger, 0}}}));
        entries.push_back(EncodeCustomFunctionDefinition({"InStock", {kFieldTypeBoolean, 0}, {}}));
    });
    engine.LoadCustomFunctions();
    TExpressionParser parser(engine);
    testing::SetFilterOwner(parser);
    TExpressionVerifier verifier(engine);
    verifier.SetErrorCode(kErrFilter);
    verifier.SetContext("filter expression");
    FakeResolver resolver;
    verifier.SetColumnResolver(&resolver);

    std::unique_ptr<TExpToken> tree =
        ParseText(parser, "Discount(Price, Shelf) > 1 AND InStock()", kAllPermissions);
    verifier.VerifyExpression(*tree, true, true);
    // Both custom functions share one function code in the dump. InStock returns a Boolean and is
    // compared with TRUE like a built-in condition, while Discount already stands in a comparison.
    // Arguments need not match exactly: a money column passes for Float and a SmallInt for
    // Integer.
    EXPECT_EQ(Dump(tree.get()), "(AND (> (fn98 Price Shelf) int:1) (= (fn98) bool:1))");

    tree = ParseText(parser, "Discount(Price, Name) > 1", kAllPermissions);
    try {
        verifier.VerifyExpression(*tree, true, true);
        FAIL() << "no error";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(
            error.MessageText(),
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
            "expression but instead found Name in filter expression");
        // Name begins at column 17, after the 16 characters of "Discount(Price, ", so the error
        // points at the second argument and not at the call.
        EXPECT_EQ(error.Column(), 17);
    }
}

}  // namespace
}  // namespace korvel
