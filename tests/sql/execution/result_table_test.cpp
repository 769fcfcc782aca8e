// SELECT ... INTO: the result table is a lasting table of the INTO name, in the statement's own
// database or in the folder the INTO path names, filled anew by each execution and kept when the
// statement goes; an INTO table that exists already refuses the statement.
#include "engine/sql/execution/result_table.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/database/data_session.h"
#include "tests/sql/execution/result_columns_fixture.h"

namespace testing_support {
namespace {

using namespace korvel;
using TRows = std::vector<std::vector<std::string>>;

// The files of the folder but for its lock file, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "korvel.lck") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(TResultColumnsTest, SelectIntoMakesALastingTableOfTheRows) {
    AddDocs({{"a", "first", "1"}, {"b", std::nullopt, "2"}, {"c", "third", std::nullopt}});
    const TRows expected = {{"c", "third", "3"}, {"b", "\\N", "2"}};
    {
        // Asked live, but an INTO result is a table of its own.
        std::unique_ptr<TQueryStatement> statement = Prepare(
            "SELECT Title, Body, ID + 0 AS Number INTO Copies FROM Docs WHERE Title > 'a' ORDER BY Title "
            "DESC",
            true);
        ASSERT_NE(statement, nullptr);
        EXPECT_FALSE(statement->LiveResult());
        for (int execution = 1; execution <= 2; ++execution) {
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->TableName(), "Copies");
            EXPECT_EQ(Rows(*result), expected) << "execution " << execution;
        }
        EXPECT_TRUE(FilesIn(privateDir_).empty());
    }
    std::unique_ptr<TDataCursor> copies = db_.OpenCursor("Copies");
    EXPECT_EQ(HeaderLine(*copies), "Title\tBody\tNumber");
    EXPECT_EQ(Rows(*copies), expected);
}

TEST_F(TResultColumnsTest, SelectIntoAPathMakesTheTableInThatDatabase) {
    AddDocs({{"a", "first", "1"}, {"b", "second", "2"}});
    const std::string archive = db_.Folder() / "archive";
    std::filesystem::create_directory(archive);
    struct TCase {
        std::string into;
        std::string database;
        std::string folder;
    };
    const TCase cases[] = {
        {archive + "/Old.dat", "Archive", archive},
        {"Memory\\Old", "Memory", ""},
    };
    for (const TCase& c : cases) {
        // A use of the database of our own, so that an in-memory one outlives the statement.
        TDataDirectory& database = db_.Session().OpenDatabase(c.database, c.folder, false);
        {
            std::unique_ptr<TQueryStatement> statement =
                Prepare("SELECT Title, Data INTO \"" + c.into + "\" FROM Docs");
            ASSERT_NE(statement, nullptr);
            ASSERT_NE(statement->Execute(0, nullptr, nullptr, false), nullptr);
        }
        {
            TDataCursor old(database);
            old.SetTableName("Old");
            old.OpenCursor();
            EXPECT_EQ(Rows(old), (TRows{{"a", "1"}, {"b", "2"}})) << c.into;
        }
        db_.Session().CloseDatabase(database);
    }
    const std::vector<std::string> files = FilesIn(archive);
    EXPECT_NE(std::find(files.begin(), files.end(), "Old.dat"), files.end());
    EXPECT_FALSE(std::filesystem::exists(db_.Folder() / "Old.dat"));
}

TEST_F(TResultColumnsTest, SelectIntoAnExistingTableIsRefused) {
    AddDocs({{"a", "first", "1"}});
    const TPrepared prepared = db_.Prepare("SELECT Title INTO Docs FROM Docs");
    EXPECT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.code, kErrTableExists) << prepared.message;
    // The table and its rows are untouched.
    EXPECT_EQ(Rows(*db_.OpenCursor("Docs")).size(), 1u);
}

}  // namespace
}  // namespace testing_support
