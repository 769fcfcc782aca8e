// Splitting SQL texts into statements: each case takes statements until the scan passes the end and
// compares every statement's text, marker names and start line and column.
#include "engine/components/query/statement_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query/korvel_params.h"

namespace korvel::components {
namespace {

struct TStatement {
    std::string text;
    std::vector<std::string> names;
    int32_t line = 1;
    int32_t column = 1;

    // Compares text, marker names and position together, so one EXPECT_EQ on two vectors checks
    // all of it, the number of statements included.
    bool operator==(const TStatement&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TStatement. Without it a failed comparison would not show the fields in readable form.
void PrintTo(const TStatement& s, std::ostream* os) {
    *os << "{\"" << s.text << "\" [";
    for (const auto& name : s.names) *os << name << ";";
    *os << "] @" << s.line << ":" << s.column << "}";
}

struct TSplitCase {
    const char* label;
    std::string text;
    std::vector<TStatement> statements;
};

// Position counts from 1, so the scan is over once it exceeds the size of the text. The test sits
// at the bottom of the loop, so even an empty text goes through one extraction.
std::vector<TStatement> SplitAll(const std::string& text) {
    std::vector<TStatement> result;
    TScanState state;
    do {
        TStatement statement;
        statement.text = ExtractStatementText(text, state, &statement.names);
        // The start fields are read after the call because they then describe the statement just
        // taken, while Position already stands at the next one.
        statement.line = state.StartLine;
        statement.column = state.StartColumn;
        result.push_back(std::move(statement));
    } while (state.Position <= static_cast<int32_t>(text.size()));
    return result;
}

TEST(StatementSplitterTest, TakesStatementsWithTheirMarkersAndPositions) {
    // Columns count characters of the source, not of the extracted text. In "SELECT 1; SELECT :a;
    // SELECT 3" the first semicolon is at column 9 and the blank at 10, so the second statement
    // starts at 11; its own semicolon is at 20, two blanks follow, and the third starts at 23. The
    // semicolon is dropped, and the blanks after it go to the statement before. A tab counts as
    // one column.
    const std::vector<TSplitCase> cases = {
        {"single quotes hide markers",
         "SELECT * FROM T WHERE A = 'x:y' AND B = :b",
         {{"SELECT * FROM T WHERE A = 'x:y' AND B = ?", {"b"}}}},
        {"doubled single quote stays inside the run",
         "SELECT 'it''s :no;' , :yes",
         {{"SELECT 'it''s :no;' , ?", {"yes"}}}},
        {"double-quoted names hide markers",
         "SELECT \"a:b\" FROM T WHERE \"x\"\":y;\" = :z",
         {{"SELECT \"a:b\" FROM T WHERE \"x\"\":y;\" = ?", {"z"}}}},
        {"brackets hide markers and semicolons",
         "SELECT [col :x] FROM [T;1] WHERE c = :\"p q\"",
         {{"SELECT [col :x] FROM [T;1] WHERE c = ?", {"p q"}}}},
        {"bracketed and quoted marker names",
         "UPDATE T SET A = :[my name], B = :\"a\"\"b\"",
         {{"UPDATE T SET A = ?, B = ?", {"my name", "a\"b"}}}},
        {"line comment",
         "SELECT 1 -- :c; no split\nFROM T WHERE a = :a",
         {{"SELECT 1 -- :c; no split\nFROM T WHERE a = ?", {"a"}}}},
        {"block comment", "SELECT /* :x ; */ :y FROM T", {{"SELECT /* :x ; */ ? FROM T", {"y"}}}},
        {"double colon is two markers, the first unnamed",
         "SELECT a::b FROM T",
         {{"SELECT a?? FROM T", {"b"}}}},
        {"marker straight after an operator",
         "SELECT * FROM SHOP WHERE SHOP.TripID =:TripID ORDER BY 1",
         {{"SELECT * FROM SHOP WHERE SHOP.TripID =? ORDER BY 1", {"TripID"}}}},
        {"colon before a blank or an operator", "SELECT : , :+1 FROM T", {{"SELECT ? , ?+1 FROM T", {}}}},
        {"identifier bytes of a name",
         "SELECT :a$b@c!d_1\xE9x, :ab\xFF FROM T",
         {{"SELECT ?, ?\xFF FROM T", {"a$b@c!d_1\xE9x", "ab"}}}},
        {"three statements on one line",
         "SELECT 1; SELECT :a;  SELECT 3",
         {{"SELECT 1 ", {}, 1, 1}, {"SELECT ?  ", {"a"}, 1, 11}, {"SELECT 3", {}, 1, 23}}},
        {"quoted line break moves the next statement down",
         "INSERT INTO T VALUES ('a\r\nb');\nSELECT :p",
         {{"INSERT INTO T VALUES ('a\r\nb')\n", {}, 1, 1}, {"SELECT ?", {"p"}, 3, 1}}},
        {"CR, LF and CR LF are one break each",
         "SELECT 1;\r\n\r  \n\n   SELECT 2",
         {{"SELECT 1\r\n\r  \n\n   ", {}, 1, 1}, {"SELECT 2", {}, 5, 4}}},
        {"unclosed quote runs to the end", "SELECT 'abc; SELECT :x", {{"SELECT 'abc; SELECT :x", {}}}},
        {"unclosed block comment runs to the end", "SELECT 1 /* ; :x", {{"SELECT 1 /* ; :x", {}}}},
        {"unclosed marker quote runs to the end", "SELECT :\"a; b", {{"SELECT ?", {"a; b"}}}},
        {"trailing blanks and comments belong to the last statement",
         "SELECT :a; -- end\n/* c */ ",
         {{"SELECT ? -- end\n/* c */ ", {"a"}}}},
        {"leading blanks and comments are part of the statement",
         "  /* x */\n  SELECT 1;\tDELETE FROM T",
         {{"  /* x */\n  SELECT 1\t", {}, 1, 1}, {"DELETE FROM T", {}, 2, 13}}},
    };
    for (const TSplitCase& c : cases) {
        // Adds the case's label to a failure message, since the cases share one assertion.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SplitAll(c.text), c.statements);
    }
}

TEST(StatementSplitterTest, ScanStateNamesTheNextStatement) {
    const std::string text = "DELETE FROM A;\n  UPDATE B SET x = :x;";
    TScanState state;
    EXPECT_EQ(ExtractStatementText(text, state, nullptr), "DELETE FROM A\n  ");
    EXPECT_EQ(state, (TScanState{18, 2, 3, 1, 1}));
    EXPECT_EQ(ExtractStatementText(text, state, nullptr), "UPDATE B SET x = ?");
    // The closing semicolon leaves no empty third statement: the position is already one past the
    // end, which stops a loop like the one in SplitAll.
    EXPECT_EQ(state, (TScanState{static_cast<int32_t>(text.size()) + 1, 2, 23, 2, 3}));
}

TEST(StatementSplitterTest, ParameterListFollowsTheMarkersOnlyWhenAsked) {
    TKORVELParams params;
    params.Add().SetName("old");
    TScanState state;
    EXPECT_EQ(params.ExtractStatement("SELECT :a, :b, :a, :", state, false), "SELECT ?, ?, ?, ?");
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Items(0).Name(), "old");

    // The first call ran to the end of its text, so the scan has to start afresh.
    state = TScanState{};
    params.ExtractStatement("SELECT :a, :b, :A, :", state, true);
    // Four markers give three parameters: the bare colon adds none, and "A" is kept apart from
    // "a". The old parameter is gone.
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(static_cast<TKORVELParam&>(params.Item(2)).Name(), "A");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(params.Items(i).DataType(), platform::ftUnknown);
        EXPECT_TRUE(params.Items(i).IsNull());
    }
}

}  // namespace
}  // namespace korvel::components
