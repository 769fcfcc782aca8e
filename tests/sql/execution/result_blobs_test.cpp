// BLOB columns of SELECT results: a source BLOB copied whole into canned rows, NULL kept, a computed
// memo written into the row's BLOB, live results reading the table's own BLOBs, and many rows whose
// BLOBs are let go row by row.
#include "engine/sql/execution/result_blobs.h"

#include <filesystem>
#include <string>
#include <vector>

#include "tests/sql/execution/result_columns_fixture.h"

namespace testing_support {
namespace {

using namespace korvel;
using TRows = std::vector<std::vector<std::string>>;

// Bytes of every value 0 to 255, zeros included, over several BLOB blocks.
std::string BinaryValue() {
    std::string value;
    for (int i = 0; i < 3000; ++i) value.push_back(static_cast<char>((i * 7) % 256));
    return value;
}

TEST_F(TResultColumnsTest, BlobColumnsCarryTheirWholeContent) {
    const std::string binary = BinaryValue();
    const std::string longText(5000, 'w');
    AddDocs({{"a", "First body", binary}, {"b", std::nullopt, std::nullopt}, {"c", longText, "x"}});
    struct TCase {
        const char* text;
        bool requestLive;
        bool live;
        TRows rows;
    };
    const TCase cases[] = {
        {"SELECT Title, Body, Data FROM Docs",
         false,
         false,
         {{"a", "First body", binary}, {"b", "\\N", "\\N"}, {"c", longText, "x"}}},
        {"SELECT Title, Body, Data FROM Docs",
         true,
         true,
         {{"a", "First body", binary}, {"b", "\\N", "\\N"}, {"c", longText, "x"}}},
        {"SELECT Data, Title FROM Docs WHERE Title <> 'a'", true, true, {{"\\N", "b"}, {"x", "c"}}},
        {"SELECT Title, Data FROM Docs ORDER BY Title DESC",
         false,
         false,
         {{"c", "x"}, {"b", "\\N"}, {"a", binary}}},
        // A computed memo: the text without its terminator; a NULL memo reads as the empty text.
        {"SELECT Title, Body + '!' AS Shout FROM Docs",
         true,
         false,
         {{"a", "First body!"}, {"b", "!"}, {"c", longText + "!"}}},
        {"SELECT Title, Body FROM Docs ORDER BY Title DESC TOP 2",
         false,
         false,
         {{"c", longText}, {"b", "\\N"}}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, c.requestLive);
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(statement->LiveResult(), c.live) << c.text;
        // A second execution empties the result and fills it again.
        for (int execution = 1; execution <= 2; ++execution) {
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr) << c.text;
            EXPECT_EQ(Rows(*result), c.rows) << c.text << ", execution " << execution;
        }
    }
}

// COUNT of a memo or a binary BLOB counts the rows whose BLOB has a value, in one aggregate row and per
// group, alone and inside an expression: its column is an integer, into which no BLOB is copied.
TEST_F(TResultColumnsTest, CountOfABlobColumnCountsTheRowsWithAValue) {
    const std::string binary = BinaryValue();
    AddDocs({{"a", "First body", binary},
             {"a", std::nullopt, "x"},
             {"b", std::nullopt, std::nullopt},
             {"c", std::string(5000, 'w'), std::nullopt}});
    const struct {
        const char* text;
        TRows rows;
    } cases[] = {
        {"SELECT COUNT(Body), COUNT(Data), COUNT(*) FROM Docs", {{"2", "2", "4"}}},
        {"SELECT COUNT(Data) FROM Docs WHERE Title = 'b'", {{"0"}}},
        {"SELECT Title, COUNT(Body), COUNT(Data) FROM Docs GROUP BY Title",
         {{"a", "1", "2"}, {"b", "0", "0"}, {"c", "1", "0"}}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text);
        ASSERT_NE(statement, nullptr) << c.text;
        for (int execution = 1; execution <= 2; ++execution) {
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr) << c.text;
            EXPECT_EQ(Rows(*result), c.rows) << c.text << ", execution " << execution;
        }
    }
    // The other aggregates take no BLOB at all: refused when the statement is prepared, as ever.
    for (const char* text : {"SELECT MIN(Body) FROM Docs", "SELECT Title, MAX(Data) FROM Docs GROUP BY Title",
                             "SELECT SUM(Body) FROM Docs", "SELECT AVG(Data) FROM Docs"}) {
        TPrepared prepared = db_.Prepare(text);
        ASSERT_FALSE(prepared.ok()) << text;
        EXPECT_EQ(prepared.code, kErrSqlParse) << text;
    }
}

TEST_F(TResultColumnsTest, BlobsOfManyRowsAreLetGoRowByRow) {
    // More rows than BLOBs one cursor may hold open at once: every candidate row, kept or dropped,
    // gives its source and result BLOBs back before the next.
    std::vector<TDocRow> docs;
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(1000 + i);
        docs.push_back({"t" + number, "body " + number, number});
    }
    AddDocs(docs);
    struct TCase {
        const char* text;
        size_t rows;
        std::vector<std::string> first;
    };
    const TCase cases[] = {
        {"SELECT Title, Body, Data FROM Docs", 300, {"t1000", "body 1000", "1000"}},
        // Each row comes after the first three and is dropped, its BLOBs with it.
        {"SELECT Title, Body, Data FROM Docs ORDER BY Title TOP 3", 3, {"t1000", "body 1000", "1000"}},
        {"SELECT Title, Body + '.' AS Done FROM Docs ORDER BY Title TOP 3", 3, {"t1000", "body 1000."}},
        // Each row goes first and pushes the last one out.
        {"SELECT Title, Data FROM Docs ORDER BY Title DESC TOP 3", 3, {"t1299", "1299"}},
        // Served by the table's index: the rows after the first three are never made.
        {"SELECT ID, Title, Data FROM Docs ORDER BY ID TOP 3", 3, {"1", "t1000", "1000"}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text);
        ASSERT_NE(statement, nullptr);
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        const TRows rows = Rows(*result);
        ASSERT_EQ(rows.size(), c.rows) << c.text;
        EXPECT_EQ(rows.front(), c.first) << c.text;
        for (const auto& table : statement->Query().SourceTables)
            EXPECT_EQ(table->Cursor->Blobs().OpenBlobCount(), 0u) << c.text;
        EXPECT_EQ(statement->Query().ResultCursor->Blobs().OpenBlobCount(), 0u) << c.text;
    }
}

TEST_F(TResultColumnsTest, ResultTableWithBlobsGoesWithTheStatement) {
    const TResultMemoryBound onDisk(0);
    AddDocs({{"a", "body", "data"}});
    {
        std::unique_ptr<TQueryStatement> statement = Prepare("SELECT Title, Body FROM Docs ORDER BY Title");
        ASSERT_NE(statement, nullptr);
        ASSERT_NE(statement->Execute(0, nullptr, nullptr, false), nullptr);
        EXPECT_FALSE(std::filesystem::is_empty(privateDir_));
    }
    // The folder's lock file belongs to the database, not to the result.
    for (const auto& entry : std::filesystem::directory_iterator(privateDir_)) {
        EXPECT_EQ(entry.path().filename(), "korvel.lck");
    }
}

}  // namespace
}  // namespace testing_support
