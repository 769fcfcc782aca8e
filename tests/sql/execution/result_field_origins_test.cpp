// Origins of result columns: plain columns (RecordID included) name their source as "table.column"
// with the table's correlation name and the source database's folder, in canned and live results;
// computed columns name none. A live result also keeps the source field behind each plain column.
#include "engine/sql/execution/result_field_origins.h"

#include <string>
#include <vector>

#include "tests/sql/execution/result_columns_fixture.h"

namespace testing_support {
namespace {

using namespace korvel;

// Each cursor field as "name: origin", the database folder written as <db>; for a live result the
// source field number after a "#".
std::vector<std::string> Origins(const TDataCursor& cursor, const std::string& folder, bool live) {
    std::vector<std::string> origins;
    for (int32_t number = 1; number <= cursor.GetCursorFieldCount(); ++number) {
        const TCursorField& field = cursor.Fields().GetCursorField(number);
        std::string text = field.Descriptor.Name() + ": " + field.SourceName;
        if (!field.SourceFolder.empty())
            text += field.SourceFolder == folder ? " in <db>" : " in " + field.SourceFolder;
        if (live) text += " #" + std::to_string(static_cast<int16_t>(field.SourceFieldNumber));
        origins.push_back(text);
    }
    return origins;
}

TEST_F(TResultColumnsTest, PlainColumnsNameTheirSourceAndComputedOnesNone) {
    AddDocs({{"a", "body", "data"}});
    const std::string folder = db_.Database().Folder().substr(0, kMaxSourceNameLength);
    struct TCase {
        const char* text;
        bool live;
        std::vector<std::string> origins;
    };
    const TCase cases[] = {
        {"SELECT D.title AS Heading, RecordID, UPPER(Title) AS Big, Body FROM Docs D ORDER BY Big",
         false,
         {"Heading: D.Title in <db>", "RecordID_1: D.RecordID in <db>", "Big: ", "Body: D.Body in <db>"}},
        {"SELECT D.title AS Heading, RecordID, UPPER(Title) AS Big, Body FROM Docs D",
         true,
         {"Heading: D.Title in <db> #2", "RecordID_1: D.RecordID in <db> #-1", "Big:  #0",
          "Body: D.Body in <db> #3"}},
        // The table's own field list serves as it stands.
        {"SELECT * FROM Docs",
         true,
         {"ID: Docs.ID in <db> #1", "Title: Docs.Title in <db> #2", "Body: Docs.Body in <db> #3",
          "Data: Docs.Data in <db> #4"}},
        {"SELECT * FROM Docs AS X ORDER BY Title",
         false,
         {"ID: X.ID in <db>", "Title: X.Title in <db>", "Body: X.Body in <db>", "Data: X.Data in <db>"}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, c.live);
        ASSERT_NE(statement, nullptr);
        ASSERT_EQ(statement->LiveResult(), c.live) << c.text;
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Origins(*result, folder, c.live), c.origins) << c.text;
    }
}

TEST_F(TResultColumnsTest, LiveColumnsLeadBackToTheirTableFields) {
    AddDocs({{"a", "body", "data"}});
    std::unique_ptr<TQueryStatement> statement =
        Prepare("SELECT Title AS Heading, RecordID, UPPER(Title) AS Big FROM Docs", true);
    ASSERT_TRUE(statement->LiveResult());
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    const TFieldDescriptorBlock* heading = result->Fields().GetTableFieldDefByName("Heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->Name(), "Title");
    const TFieldDescriptorBlock* recordId = result->Fields().GetTableFieldDefByName("RecordID_1");
    ASSERT_NE(recordId, nullptr);
    EXPECT_EQ(recordId->Name(), "RecordID");
    EXPECT_EQ(result->Fields().GetTableFieldDefByName("Big"), nullptr);
}

}  // namespace
}  // namespace testing_support
