// The statement handle: registration with its database, Prepare's settings per kind, the target table,
// the parameter list and BindParams, the handler slots and the execution error, and how far expressions
// may grow in every statement kind.
#include "engine/sql/statement/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_tables.h"
#include "tests/tools/result_text.h"

namespace korvel {
namespace {

using testing_support::TPrepared;
using testing_support::TSqlDatabase;
using testing_support::TSqlFixture;
using testing_support::ResultLines;

// Follows TQueryStatement from construction through Prepare, BindParams and Execute to its
// release. A test makes statements on the fixture's database, either directly, where a failure is
// thrown, or through db_.Prepare, whose TPrepared keeps the statement together with the error
// code, message and position, so that a failed parse can be examined without a catch. A statement
// takes one text in its life, so further texts need further statements. Parameter tests feed
// Prepare's markers from a TParameterBuffer, which imitates the caller's descriptors and value
// buffer. Chain and Nest build the very long and very deep texts that probe the expression bounds
// on both sides.
class QueryStatementTest : public TSqlFixture {};

// Works on a database of its own instead of the fixture's, because the test itself frees the
// databases of the session. The statements are made with a bare new and have no owner here: their
// registration with the database is what gets them freed.
TEST(QueryStatementLifetime, StatementsStillRegisteredGoWithTheirDatabase) {
    TSqlDatabase db;
    testing_support::CreateSqlTestTables(db);
    // One statement with open source cursors, one only parsed, one never prepared; none freed by the
    // test. Their source tables hold uses of the database, so closing it once leaves it open; freeing it
    // frees them. The sanitizers see any leak or a cursor freed twice.
    auto* prepared = new TQueryStatement(db.Database());
    prepared->Prepare("SELECT T.a, U.b FROM T JOIN U ON T.a = U.a WHERE T.a IN (SELECT k FROM C)");
    EXPECT_TRUE(prepared->Query().SourceTables[0]->IsOpen());
    auto* parsed = new TQueryStatement(db.Database());
    parsed->Parse("DELETE FROM T");
    // The pointer is dropped at once, so the registration made by the constructor is the one
    // remaining way to reach this statement.
    new TQueryStatement(db.Database());
    db.Session().CloseDatabase(db.Database());
    // The database stays open, and so does the private folder holding the IN sub-query's result table,
    // opened after it and so freed before it.
    ASSERT_EQ(db.Session().Databases().size(), 2u);
    db.Session().FreeDatabases();
    EXPECT_TRUE(db.Session().Databases().empty());
}

// The raw pointer is kept past the reset on purpose: the check has to answer false for the address
// of an object that is gone, so handle is not dereferenced here after that point.
TEST_F(QueryStatementTest, AStatementIsAValidEngineObjectUntilItIsFreed) {
    auto statement = std::make_unique<TQueryStatement>(db_.Database());
    const TSafeObject* handle = statement.get();
    EXPECT_TRUE(TSafeObject::IsValidObject(handle));
    statement.reset();
    EXPECT_FALSE(TSafeObject::IsValidObject(handle));
}

// The inner block is the point of the test: first is destroyed at its closing brace, before the
// second exclusive open is tried. Declared in the outer scope, it would still hold T when second
// is prepared.
TEST_F(QueryStatementTest, AFreedStatementLeavesItsDatabaseAndTablesUsable) {
    {
        TPrepared first = db_.Prepare("SELECT * FROM T EXCLUSIVE");
        ASSERT_TRUE(first.ok()) << first.message;
    }
    // The exclusive open went with the statement.
    TPrepared second = db_.Prepare("SELECT * FROM T EXCLUSIVE");
    EXPECT_TRUE(second.ok()) << second.message;
}

// A second Prepare is a mistake of the caller, reported as std::logic_error and not as an engine
// error. It is refused after a failed Prepare just as after a successful one, so a statement whose
// text did not parse cannot be given a corrected text.
TEST_F(QueryStatementTest, AStatementIsPreparedOnce) {
    TPrepared prepared = db_.Prepare("SELECT a FROM T");
    ASSERT_TRUE(prepared.ok());
    EXPECT_THROW(prepared.statement->Prepare("SELECT b FROM T"), std::logic_error);
    TPrepared failed = db_.Prepare("SELECT FROM");
    ASSERT_FALSE(failed.ok());
    EXPECT_THROW(failed.statement->Prepare("SELECT a FROM T"), std::logic_error);
}

// The last two arguments of db_.Prepare are the live request and the row limit. A SELECT takes
// both as given, while an INSERT replaces them.
TEST_F(QueryStatementTest, SelectTakesLiveRequestAndRowLimitOtherKindsAreLiveWithoutLimit) {
    TQueryStatement statement(db_.Database());
    // A new statement starts with limit 0. The setter writes through to the query, which exists
    // before there is a text, so a limit may be set ahead of Prepare.
    EXPECT_EQ(statement.MaxRowCount(), 0);
    statement.SetMaxRowCount(7);
    EXPECT_EQ(statement.Query().MaxRowCount, 7);  // passed on at once

    TPrepared select = db_.Prepare("SELECT a FROM T", false, 1, 1, true, 10);
    ASSERT_TRUE(select.ok());
    EXPECT_EQ(select.statement->StatementKind(), kStatementSelect);
    EXPECT_TRUE(select.query().LiveRequested);
    EXPECT_EQ(select.query().MaxRowCount, 10);

    TPrepared canned = db_.Prepare("SELECT a FROM T", false, 1, 1, false, 0);
    EXPECT_FALSE(canned.query().LiveRequested);
    EXPECT_EQ(canned.query().MaxRowCount, 0);

    // The INSERT is asked for not live and a limit of 10, the opposite of what is expected, so
    // that live and -1 can come from the statement kind and not from the arguments.
    TPrepared insert = db_.Prepare("INSERT INTO T (a) VALUES (1)", false, 1, 1, false, 10);
    ASSERT_TRUE(insert.ok());
    EXPECT_EQ(insert.statement->StatementKind(), kStatementInsert);
    EXPECT_TRUE(insert.query().LiveRequested);
    EXPECT_EQ(insert.query().MaxRowCount, -1);
}

// The name is the bare table name: folder and extension are cut off whatever the extension's case,
// so Db\Items.dat gives Items and c:\data\Stores.DAT gives Stores. With several tables the target
// is the one written first, an index statement names the table and not the index, and SELECT has
// no target even with INTO. The texts are prepared but not executed.
TEST_F(QueryStatementTest, TargetTableNameByKind) {
    struct TCase {
        const char* text;
        const char* target;
    };
    const TCase cases[] = {
        {"SELECT a FROM T", ""},
        {"SELECT a INTO Copy FROM T", ""},
        {"INSERT INTO T (a) VALUES (1)", "T"},
        {"UPDATE U SET a = 1 FROM U, T", "U"},
        {"DELETE FROM T2, T", "T2"},
        {"CREATE TABLE [Db\\Items.dat] (ID INTEGER)", "Items"},
        {"ALTER TABLE IF EXISTS \"c:\\data\\Stores.DAT\" DESCRIPTION 'x'", "Stores"},
        {"EMPTY TABLE Shop", "Shop"},
        {"RENAME TABLE Old TO New", "Old"},
        {"CREATE INDEX ByName ON T (Name)", "T"},
        {"DROP INDEX Items.ByName", "Items"},
        {"START TRANSACTION WITH T", ""},
        {"COMMIT", ""},
    };
    for (const TCase& c : cases) {
        TPrepared prepared = db_.Prepare(c.text);
        ASSERT_TRUE(prepared.ok()) << c.text << ": " << prepared.message;
        EXPECT_EQ(prepared.statement->TargetTableName(), c.target) << c.text;
    }
}

TEST_F(QueryStatementTest, ParametersAreNumberedInTextOrderAcrossSubQueries) {
    TPrepared prepared = db_.Prepare(
        "SELECT a FROM T WHERE a = ? AND b IN (SELECT b FROM U WHERE z = ?) AND Qty BETWEEN ? AND 4");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TQueryStatement& statement = *prepared.statement;
    ASSERT_EQ(statement.ParamCount(), 3);
    const TDataQuery& query = prepared.query();
    ASSERT_EQ(query.SubQueries.size(), 1u);
    const std::vector<TExpToken*>& params = statement.Params();
    // A marker's Query is the query it is written in, so the middle one points to the sub-query
    // although the list belongs to the whole statement.
    EXPECT_EQ(params[0]->Query, &query);
    EXPECT_EQ(params[1]->Query, query.SubQueries[0].get());
    EXPECT_EQ(params[2]->Query, &query);
    // Their columns, as written: 27, 65 and 84.
    EXPECT_EQ(params[0]->Column, 27);
    // Columns count from 1 over the whole statement text; they do not start again inside the
    // sub-query's parentheses.
    EXPECT_EQ(params[1]->Column, 65);
    EXPECT_EQ(params[2]->Column, 84);
    // Until BindParams gives it a value, a parameter counts as NULL.
    for (const TExpToken* parameter : params) EXPECT_TRUE(parameter->IsNull);
}

TEST_F(QueryStatementTest, AFailedParseLeavesNoParameterBehind) {
    // The markers of the sub-query and of the condition were handed out before the parse failed and freed
    // its trees; none may stay in the list.
    TPrepared failed = db_.Prepare("SELECT a FROM T WHERE a = ? AND b IN (SELECT b FROM U WHERE z = ?) AND");
    ASSERT_FALSE(failed.ok());
    // The list holds plain pointers to tokens owned by the parse trees, so an entry left behind
    // here would point to freed memory.
    EXPECT_TRUE(failed.statement->Params().empty());
}

// ---- BindParams ----

// One parameter value as the query component passes it: the descriptor and the bytes at its offset.
struct TParameterValue {
    // The engine's field type. kFieldTypeBlob selects the pointer layout in the buffer; the other
    // types store their bytes in place.
    uint8_t type = 0;
    uint8_t subtype = 0;
    uint16_t size = 0;  // physical size, strings with their terminator
    uint8_t scale = 0;
    // False writes a 0 flag byte, which binds as NULL. The value is written all the same, so a
    // case can place arbitrary bytes behind a NULL.
    bool present = true;
    std::string bytes;  // the value; for a BLOB the bytes its pointer refers to
};

// Descriptors and a buffer for the values, laid out one after the other from offset 3.
class TParameterBuffer {
public:
    // A value is a flag byte at its offset followed by its bytes, and the next value starts right
    // behind. An integer of size 4 at offset 3 has its flag at 3 and its bytes at 4 to 7, so the
    // next offset is 8; a BLOB there takes 13 bytes and the one after starts at 21. Offsets are
    // not checked against the buffer, so the values of a test must fit into its 4096 bytes
    // together.
    explicit TParameterBuffer(const std::vector<TParameterValue>& values) : values_(values) {
        size_t offset = 3;
        buffer_.resize(4096, 0xEE);  // stale bytes everywhere a value does not write
        // Runs over the member copy, not the argument: the BLOB pointers taken below must refer to
        // strings that live as long as this object, while the argument is usually a temporary. For
        // the same reason a copy of this object would still point into the strings of its source.
        for (const TParameterValue& value : values_) {
            TFieldDescriptorBlock descriptor;
            descriptor.SetType(value.type);
            descriptor.SetSubtype(value.subtype);
            descriptor.SetPhysicalSize(value.size);
            descriptor.SetScale(value.scale);
            descriptor.SetOffset(static_cast<uint16_t>(offset));
            descriptors_.push_back(descriptor);
            // The flag says present, not NULL: 1 is a value and 0 is NULL.
            buffer_[offset] = value.present ? 1 : 0;
            if (value.type == kFieldTypeBlob) {
                // The length counts the bytes as given, without a terminator: the memo "hello" is
                // passed as 5, and the extra byte that makes its bound Size 6 comes from
                // BindParams.
                PutU32(&buffer_[offset + 1], static_cast<uint32_t>(value.bytes.size()));
                PutU64(&buffer_[offset + 5],
                       static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value.bytes.data())));
                // One flag byte, 4 bytes of length and 8 bytes of pointer.
                offset += 13;
            } else {
                // Copies no more than the declared size, so that an overlong value cannot run into
                // the next one. A shorter value leaves the filler bytes behind it.
                std::memcpy(&buffer_[offset + 1], value.bytes.data(),
                            std::min<size_t>(value.bytes.size(), value.size));
                offset += 1u + value.size;
            }
        }
    }

    // count may be smaller than the number of descriptors, to bind only the first ones, but must
    // not be larger: the statement receives bare pointers and cannot see where the arrays end.
    void BindTo(TQueryStatement& statement, uint16_t count) {
        statement.BindParams(count, descriptors_.data(), buffer_.data());
    }
    void BindTo(TQueryStatement& statement) { BindTo(statement, static_cast<uint16_t>(descriptors_.size())); }

private:
    std::vector<TParameterValue> values_;  // the BLOB pointers refer to these strings
    std::vector<TFieldDescriptorBlock> descriptors_;
    std::vector<uint8_t> buffer_;
};

// Takes Size bytes instead of stopping at a zero, so terminators and zeros inside a number take
// part in the comparison.
std::string ValueBytes(const TExpToken& parameter) {
    return std::string(reinterpret_cast<const char*>(parameter.Value()), static_cast<size_t>(parameter.Size));
}

TEST_F(QueryStatementTest, BindParamsCopiesTypeNullFlagSizeAndValue) {
    struct TCase {
        const char* what;
        TParameterValue value;
        bool isNull;
        // The size after binding. For a BLOB it comes from the length in the buffer, as the
        // descriptor's size is 0 in those cases; a memo adds one for its terminator, so "hello"
        // gives 6, while "GIF8" as a graphic stays at 4.
        int32_t size;
        uint8_t scale;
        std::string bytes;  // the bound value bytes, Size of them
    };
    // The test looks only at whether the 34 bytes arrive unchanged with their scale, so they need
    // not be a meaningful number. Values that contain zeros are built with an explicit length
    // below, because a plain literal would end at its first zero.
    const std::string bcd(34, '\x12');
    const TCase cases[] = {
        {"integer",
         {kFieldTypeInteger, 0, 4, 0, true, std::string("\x2A\0\0\0", 4)},
         false,
         4,
         0,
         std::string("\x2A\0\0\0", 4)},
        {"string with its terminator",
         {kFieldTypeString, 0, 11, 0, true, std::string("milk\0\0\0\0\0\0\0", 11)},
         false,
         11,
         0,
         std::string("milk\0\0\0\0\0\0\0", 11)},
        {"NULL whatever the bytes hold",
         {kFieldTypeInteger, 0, 4, 0, false, "\xFF\xFF\xFF\xFF"},
         true,
         4,
         0,
         "\xFF\xFF\xFF\xFF"},
        {"BCD with its scale", {kFieldTypeBcd, 0, 34, 2, true, bcd}, false, 34, 2, bcd},
        {"memo of length 0",
         {kFieldTypeBlob, kSubtypeMemo, 0, 0, true, ""},
         false,
         1,
         0,
         std::string(1, '\0')},
        {"memo gets a terminator",
         {kFieldTypeBlob, kSubtypeMemo, 0, 0, true, "hello"},
         false,
         6,
         0,
         std::string("hello\0", 6)},
        {"NULL memo", {kFieldTypeBlob, kSubtypeMemo, 0, 0, false, ""}, true, 1, 0, std::string(1, '\0')},
        {"BLOB without terminator",
         {kFieldTypeBlob, 0, 0, 0, true, "\x01\x02\x03"},
         false,
         3,
         0,
         "\x01\x02\x03"},
        {"graphic", {kFieldTypeBlob, kSubtypeGraphic, 0, 0, true, "GIF8"}, false, 4, 0, "GIF8"},
    };
    for (const TCase& c : cases) {
        // A new statement for each case, so that no value or size of the case before can make a
        // check pass.
        TPrepared prepared = db_.Prepare("SELECT a FROM T WHERE a = ?");
        ASSERT_TRUE(prepared.ok());
        TParameterBuffer buffer({c.value});
        buffer.BindTo(*prepared.statement);
        const TExpToken& parameter = *prepared.statement->Params()[0];
        EXPECT_EQ(parameter.Type, c.value.type) << c.what;
        EXPECT_EQ(parameter.SubType, c.value.subtype) << c.what;
        EXPECT_EQ(parameter.IsNull, c.isNull) << c.what;
        EXPECT_EQ(parameter.Size, c.size) << c.what;
        EXPECT_EQ(parameter.Scale, c.scale) << c.what;
        // The bytes behind a NULL are not compared; type, subtype, size and scale are still
        // checked for it. An empty memo and a NULL memo both have size 1 and differ in the flag
        // alone.
        if (!c.isNull) {
            EXPECT_EQ(ValueBytes(parameter), c.bytes) << c.what;
        }
    }
}

TEST_F(QueryStatementTest, BindParamsByPositionKeepsUnboundValuesAndIgnoresSurplus) {
    TPrepared prepared = db_.Prepare("SELECT a FROM T WHERE a = ? AND b = ?");
    ASSERT_TRUE(prepared.ok());
    TQueryStatement& statement = *prepared.statement;
    // The references stay good over the later calls, because BindParams changes the tokens in
    // place.
    const TExpToken& first = *statement.Params()[0];
    const TExpToken& second = *statement.Params()[1];

    // Three descriptors for two markers: the third is ignored.
    TParameterBuffer three({{kFieldTypeInteger, 0, 4, 0, true, std::string("\x05\0\0\0", 4)},
                            {kFieldTypeBlob, kSubtypeMemo, 0, 0, true, "a longer memo"},
                            {kFieldTypeFloat, 0, 8, 0, true, std::string(8, '\x01')}});
    three.BindTo(statement);
    EXPECT_EQ(GetI32(first.Value()), 5);
    // Reading up to the first zero also shows that binding added the terminator, since the buffer
    // passed 13 characters without one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Value())), "a longer memo");

    // Count 0 binds nothing: both keep their values.
    three.BindTo(statement, 0);
    EXPECT_EQ(GetI32(first.Value()), 5);
    // 13 characters and the terminator.
    EXPECT_EQ(second.Size, 14);

    // One descriptor: the second parameter keeps its value; a shorter memo rebound over a longer one ends
    // at its own terminator.
    TParameterBuffer one({{kFieldTypeBlob, kSubtypeMemo, 0, 0, true, "ab"}});
    one.BindTo(statement);
    // The first parameter was a 4-byte integer and is now a memo of 2 characters and its
    // terminator: a rebind replaces type and size together with the value.
    EXPECT_EQ(first.Type, kFieldTypeBlob);
    EXPECT_EQ(first.Size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.Value())), "ab");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Value())), "a longer memo");
}

// ---- Handlers and errors ----

struct THandlerLog {
    // One text per call, in call order. The handlers capture nothing and reach this log through
    // the context pointer registered with them.
    std::vector<std::string> calls;
};

TEST_F(QueryStatementTest, HandlersAreCalledWhenSetAndNotAfterBeingCleared) {
    TQueryStatement statement(db_.Database());
    // The flags start opposite to what the handlers will set, so a changed value proves that the
    // handler's answer came back through the reference.
    bool abort = false;
    bool stopAsking = false;
    bool continueOperation = true;
    // Unset slots do nothing.
    statement.DoAbortProgress(10, abort);
    statement.DoProgress(10);
    statement.DoSteppedProgress("step", 10);
    statement.DoDataLost(1, "x", stopAsking, continueOperation);
    statement.DoLog("line");
    EXPECT_FALSE(abort);

    THandlerLog log;
    statement.SetAbortProgressHandler(&log, [](void* context, int32_t percent, bool& abortFlag) {
        static_cast<THandlerLog*>(context)->calls.push_back("abort " + std::to_string(percent));
        // The call below passes exactly 50, the lowest percentage that sets the flag.
        abortFlag = percent >= 50;
    });
    statement.SetProgressHandler(&log, [](void* context, int32_t percent) {
        static_cast<THandlerLog*>(context)->calls.push_back("progress " + std::to_string(percent));
    });
    statement.SetSteppedProgressHandler(&log, [](void* context, std::string_view step, int32_t percent) {
        static_cast<THandlerLog*>(context)->calls.push_back(std::string(step) + " " +
                                                            std::to_string(percent));
    });
    statement.SetDataLostHandler(
        &log, [](void* context, int32_t cause, std::string_view text, bool& stop, bool& go) {
            static_cast<THandlerLog*>(context)->calls.push_back("lost " + std::to_string(cause) + " " +
                                                                std::string(text));
            stop = true;
            go = false;
        });
    statement.SetLogHandler(&log, [](void* context, std::string_view line) {
        static_cast<THandlerLog*>(context)->calls.push_back("log " + std::string(line));
    });
    statement.DoAbortProgress(50, abort);
    statement.DoProgress(20);
    statement.DoSteppedProgress("Verifying", 30);
    statement.DoDataLost(3, "Old", stopAsking, continueOperation);
    statement.DoLog("checked");
    EXPECT_TRUE(abort);
    EXPECT_TRUE(stopAsking);
    EXPECT_FALSE(continueOperation);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"abort 50", "progress 20", "Verifying 30", "lost 3 Old",
                                                   "log checked"}));

    // A null function empties the slot even with a context given. The log staying at 5 entries
    // shows that the call at 90 reached nobody.
    statement.SetProgressHandler(&log, nullptr);
    statement.DoProgress(90);
    EXPECT_EQ(log.calls.size(), 5u);
}

TEST_F(QueryStatementTest, ExecutionErrorsAre11950WithTheDatabaseName) {
    TQueryStatement statement(db_.Database());
    try {
        statement.RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        // Reached only if the call returned; without it a missing error would skip the catch block
        // and the test would pass.
        FAIL() << "no error raised";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrSqlExecute);
        EXPECT_EQ(error.DatabaseName(), db_.Database().GetDisplayName());
        // The caller supplies only the text after the dash; the prefix with the error number is
        // added when the error is raised.
        EXPECT_STREQ(error.what(),
                     "KORVEL Engine Error # 11950 SQL execution error - Illegal use of LASTAUTOINC() or "
                     "IDENT_CURRENT() functions");
    }
}

TEST_F(QueryStatementTest, ParseErrorsCarryTheDatabaseNameAndTheFullMessage) {
    TQueryStatement statement(db_.Database());
    try {
        // x is accepted after the table name, so parsing stops at y, the 19th character. The error
        // belongs to the statement and not to a table, hence the empty table name.
        statement.Prepare("SELECT a FROM T x y");
        FAIL() << "no error raised";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrSqlParse);
        EXPECT_EQ(error.DatabaseName(), db_.Database().GetDisplayName());
        EXPECT_TRUE(error.TableName().empty());
        EXPECT_STREQ(
            error.what(),
            "KORVEL Engine Error # 11949 SQL parsing error - Expected end of statement but instead found y "
            "in SELECT SQL statement at line 1, column 19");
    }
}

// ---- Long chains and deep nesting ----

// count copies of term joined by op: a chain of count - 1 operators.
std::string Chain(std::string_view term, std::string_view op, int count) {
    // Chain("1", " + ", 3) gives "1 + 1 + 1". The first term is already in place, so a count below
    // 1 still gives one term. With an empty op the term is simply repeated, which lets a term
    // carry its own operator.
    std::string text(term);
    for (int i = 1; i < count; ++i) text.append(op).append(term);
    return text;
}

// inner inside depth copies of open ... close.
std::string Nest(std::string_view open, std::string_view inner, std::string_view close, int depth) {
    // Nest("ABS(", "a", ")", 2) gives "ABS(ABS(a))"; a depth of 0 gives inner alone.
    std::string text;
    for (int i = 0; i < depth; ++i) text.append(open);
    text.append(inner);
    for (int i = 0; i < depth; ++i) text.append(close);
    return text;
}

TEST_F(QueryStatementTest, ChainsAndNestingPastTheBoundsFailToPrepareInEveryStatementKind) {
    // 100,000-term chains and 10,000-deep nesting: each is refused while it is parsed, with the parse
    // error at the place the bound was passed, instead of a walk over the tree exhausting the stack.
    const std::string sum = Chain("1", " + ", 100000);
    const std::string ors = Chain("a = 1", " OR ", 100000);
    const std::string ands = Chain("a = 1", " AND ", 100000);
    const std::string concat = Chain("b", " || ", 100000);
    const std::string products = Chain("a", " * ", 100000);
    const std::string parens = Nest("(", "a", ")", 10000);
    const std::string calls = Nest("ABS(", "a", ")", 10000);
    const std::string negations = Nest("NOT (", "a = 1", ")", 10000);
    const std::string cases = Nest("CASE WHEN a = 1 THEN ", "a", " END", 10000);
    // The wording of the error message, checked literally below. A long chain without parentheses
    // still makes a deep tree, one level per operator, which is why it has a bound of its own
    // beside the one for nesting.
    const std::string chain = "1000 levels of operators";
    const std::string nesting = "200 nested parentheses or function calls";
    const struct {
        std::string text;
        // A reference, mostly to chain or nesting above. The last row binds it to a temporary made
        // from its literal, which lives as long as the array because brace initialization of an
        // aggregate extends it; a constructor in this struct would end that.
        const std::string& limit;
    } statements[] = {
        {"SELECT " + sum + " FROM T", chain},
        {"SELECT " + products + " AS P FROM T", chain},
        {"SELECT * FROM T WHERE " + ors, chain},
        {"SELECT * FROM T WHERE " + ands, chain},
        {"SELECT * FROM T WHERE b = " + concat, chain},
        {"SELECT a FROM T GROUP BY a HAVING " + ors, chain},
        {"SELECT a FROM T ORDER BY (" + sum + ")", chain},
        {"SELECT * FROM T JOIN U ON T.a = U.a AND " + Chain("T.a = 1", " OR ", 100000), chain},
        {"INSERT INTO T (a) VALUES (" + sum + ")", chain},
        {"UPDATE T SET a = " + sum, chain},
        {"UPDATE T SET a = 1 WHERE " + ands, chain},
        {"DELETE FROM T WHERE " + ors, chain},
        {"SELECT " + parens + " FROM T", nesting},
        {"SELECT " + calls + " FROM T", nesting},
        {"SELECT " + cases + " FROM T", nesting},
        {"SELECT * FROM T WHERE " + negations, nesting},
        {"SELECT a FROM T GROUP BY a HAVING " + negations, nesting},
        {"INSERT INTO T (a) VALUES (" + calls + ")", nesting},
        {"UPDATE T SET a = " + parens + " WHERE " + negations, nesting},
        {"DELETE FROM T WHERE " + negations, nesting},
        {"SELECT a FROM T" + Nest(" WHERE a IN (SELECT a FROM T", "", ")", 10000), "64 nested sub-queries"},
    };
    for (const auto& c : statements) {
        // Names the failing statement by its first 60 characters, as the whole text can run to
        // hundreds of thousands.
        SCOPED_TRACE(c.text.substr(0, 60));
        const TPrepared prepared = db_.Prepare(c.text);
        EXPECT_EQ(prepared.code, kErrSqlParse);
        // Cuts the message before its " in ... statement at line ..." part, which differs by kind
        // and place. This relies on the limit texts not containing " in " themselves.
        EXPECT_EQ(prepared.message.substr(0, prepared.message.find(" in ")),
                  "Expression too complex (more than " + c.limit + ")");
        EXPECT_EQ(prepared.line, 1);
        // The exact column depends on where the bound is passed, so the test asks only that the
        // error points past the start of the text.
        EXPECT_GT(prepared.column, 1);
    }
}

// The statements build on each other: each works on the rows the ones before it left in T, so
// their order cannot be changed without new expected values.
TEST_F(QueryStatementTest, ExpressionsAtTheDeepestLevelRunInEveryStatementKind) {
    const std::string privateDir = db_.Folder() / "private";
    std::filesystem::create_directory(privateDir);
    db_.Session().SetPrivateDir(privateDir);
    // Prepares and executes one text with a statement of its own, which is freed before the next
    // one runs. The answer is the rows as text lines or, where Execute returns no cursor, the
    // affected row count as a single line. The lines are made while the statement still exists.
    auto run = [this](const std::string& text) {
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(text);
        TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        return result != nullptr ? ResultLines(*result)
                                 : std::vector<std::string>{std::to_string(statement.RowsAffected())};
    };
    // column + 0 + ... + 0 = value is as deep as a tree may be: the comparison, 998 additions, a leaf.
    auto deep = [](std::string_view column, int value) {
        // Adding zeros deepens the tree without changing the value, so the condition still picks
        // rows by the plain column value.
        return std::string(column) + Chain(" + 0", "", 998) + " = " + std::to_string(value);
    };
    // 1000 ones summed: 999 additions and a leaf make 1000 levels, and row 1 gets a = 1000.
    EXPECT_EQ(run("INSERT INTO T (ID, a) VALUES (1, " + Chain("1", " + ", 1000) + ")"),
              std::vector<std::string>{"1"});
    // Subtraction groups from the left, so this is 1 - 999 = -998 for row 2; grouped from the
    // right it would be 0.
    EXPECT_EQ(run("INSERT INTO T (ID, a) VALUES (2, " + Chain("1", " - ", 1000) + ")"),
              std::vector<std::string>{"1"});
    // Only row 1 has a = 1000, and 1000 copies of it add up to 1000000.
    EXPECT_EQ(run("SELECT ID, " + Chain("a", " + ", 1000) + " AS S FROM T WHERE " + deep("a", 1000)),
              (std::vector<std::string>{"1\t1000000"}));
    // Picks row 2 by a = -998 and takes 998 ones from it, which gives -1996. Row 1 keeps its 1000,
    // as the next SELECT confirms.
    EXPECT_EQ(run("UPDATE T SET a = a" + Chain(" - 1", "", 998) + " WHERE " + deep("a", -998)),
              std::vector<std::string>{"1"});
    EXPECT_EQ(run("SELECT ID, a FROM T ORDER BY ID"), (std::vector<std::string>{"1\t1000", "2\t-1996"}));
    // The groups are 1000 and -1996 with one row each, and HAVING keeps the second.
    EXPECT_EQ(run("SELECT a, COUNT(*) FROM T GROUP BY a HAVING " + deep("a", -1996)),
              (std::vector<std::string>{"-1996\t1"}));
    // 299 ORs over a comparison and its leaf are 301 levels, well inside the bound. Repeating one
    // condition must still return row 2 once.
    EXPECT_EQ(run("SELECT ID FROM T WHERE " + Chain("ID = 2", " OR ", 300)), std::vector<std::string>{"2"});
    // Removes row 2, so the last SELECT sees row 1 alone.
    EXPECT_EQ(run("DELETE FROM T WHERE " + deep("ID", 2)), std::vector<std::string>{"1"});
    // 199 calls stay within the 200 that may be nested, and ABS leaves 1000 as it is.
    EXPECT_EQ(run("SELECT ID, " + Nest("ABS(", "a", ")", 199) + " FROM T"),
              (std::vector<std::string>{"1\t1000"}));
    // One level more than the chain allows.
    EXPECT_EQ(db_.Prepare("SELECT " + Chain("1", " + ", 1001) + " FROM T").code, kErrSqlParse);
}

}  // namespace
}  // namespace korvel
