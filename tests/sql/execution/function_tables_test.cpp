// The tables LASTAUTOINC() and IDENT_CURRENT() name: opened with the statement and refreshed at
// every execution, so that each execution reads the counter as another session left it.
#include "engine/sql/execution/function_tables.h"

#include <string>
#include <vector>

#include "engine/storage/database/data_session.h"
#include "tests/sql/execution/result_columns_fixture.h"
#include "tests/sql/sql_tables.h"

namespace testing_support {
namespace {

using namespace korvel;

class TFunctionTablesTest : public TResultColumnsTest {
protected:
    void SetUp() override {
        TResultColumnsTest::SetUp();
        CreateCountedTable(db_);
        AddDocs({{"a", std::nullopt, std::nullopt}, {"b", std::nullopt, std::nullopt}});
    }

    // Inserts rows into Counted through a cursor of a session of its own: this session's copy of
    // the table learns of them only when it looks at the files again.
    void CountElsewhere(int rows) {
        TDataSession other(db_.Engine());
        TDataDirectory& database = other.OpenDatabase("Elsewhere", db_.Folder().Path(), false);
        {
            TDataCursor cursor(database);
            cursor.SetTableName("Counted");
            cursor.OpenCursor();
            std::vector<uint8_t> record = cursor.CreateRecordBuffer();
            for (int i = 0; i < rows; ++i) {
                cursor.InitNewRecord(record.data());
                cursor.Fields().PutField(2, record.data(), false, false, "x");
                cursor.InsertRecord(record.data());
            }
        }
        other.CloseDatabase(database);
    }
};

TEST_F(TFunctionTablesTest, EachExecutionReadsTheCurrentCounter) {
    for (const bool live : {false, true}) {
        std::unique_ptr<TQueryStatement> statement = Prepare(
            "SELECT Title, LASTAUTOINC('Counted') AS Last, IDENT_CURRENT('Counted') AS Now FROM Docs "
            "WHERE LASTAUTOINC('Counted') > 0",
            live);
        ASSERT_NE(statement, nullptr);
        ASSERT_EQ(statement->LiveResult(), live);
        const int32_t before = 41 + (live ? 2 : 0);
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        const std::string counter = std::to_string(before);
        EXPECT_EQ(ResultLines(*result), (std::vector<std::string>{"a\t" + counter + "\t" + counter,
                                                                  "b\t" + counter + "\t" + counter}))
            << (live ? "live" : "canned");

        CountElsewhere(2);
        result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        const std::string after = std::to_string(before + 2);
        EXPECT_EQ(ResultLines(*result),
                  (std::vector<std::string>{"a\t" + after + "\t" + after, "b\t" + after + "\t" + after}))
            << (live ? "live" : "canned");
    }
}

TEST_F(TFunctionTablesTest, ATableWithoutOpenCursorIsRefusedAtExecution) {
    std::unique_ptr<TQueryStatement> statement =
        Prepare("SELECT Title, LASTAUTOINC('Counted') AS Last FROM Docs ORDER BY Title");
    ASSERT_NE(statement, nullptr);
    ASSERT_EQ(statement->Query().FunctionTables.size(), 1u);
    statement->Query().FunctionTables.front()->Cursor->CloseCursor(false);
    const std::string message = MessageOf([&] { statement->Execute(0, nullptr, nullptr, false); });
    EXPECT_NE(message.find("11950"), std::string::npos) << message;
    EXPECT_NE(message.find("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"), std::string::npos)
        << message;
}

TEST_F(TFunctionTablesTest, AMissingTableFailsThePreparation) {
    TPrepared prepared = db_.Prepare("SELECT Title, LASTAUTOINC('Nowhere') AS Last FROM Docs");
    // The open of the table's files fails: the file is not found.
    EXPECT_EQ(prepared.code, kErrFileNotFound);
}

}  // namespace
}  // namespace testing_support
