// SELECT ... INTO: the result table is a lasting table of the INTO name, in the statement's own
// database or in the folder the INTO path names, filled anew by each execution and kept when the
// statement goes; an INTO table that exists already refuses the statement.
// The session's spare result: an in-memory result whose statement went, left as it was made, is taken
// by the next result made from the same definition, and by no other, and never while it is held.
#include "engine/sql/execution/result_table.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/database/data_session.h"
#include "tests/sql/execution/result_columns_fixture.h"
#include "tests/sql/string_parameter.h"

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

// What the first statement's result is left with before its statement goes, and what the second
// statement's result must show: its rows, and the origin of its first column (none for a computed one).
struct TSpareCase {
    std::string name;
    std::string first;
    std::function<void(TDataCursor&)> leave;
    std::string second;
    bool kept;  // the first result became the spare
    bool takesSpare;
    TRows rows;
    std::string firstOrigin;
};

void NoLog(void*, std::string_view) {}

// A result column of a plain source column takes the source field's type and sizes, but none of its
// description, validity texts, required flag or character case; a computed column next to it takes none
// either.
TEST_F(TResultColumnsTest, AResultColumnTakesItsSourceFieldsTypeAndNothingElseOfIt) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Label", kFieldTypeString, 12),
                     FieldDef(3, "Price", kFieldTypeBcd)};
    params.Fields[2].SetDecimals(2);
    for (TFieldDescriptorBlock& def : params.Fields) {
        def.SetDescription("about " + def.Name());
        def.SetRequired(true);
    }
    params.Fields[0].SetMinText("1");
    params.Fields[0].SetMaxText("99");
    params.Fields[0].SetDefaultText("5");
    params.Fields[1].SetCharCase(1);
    params.Fields[1].SetDefaultText("none");
    {
        TDataCursor creator(db_.Database());
        creator.SetTableName("Marked");
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
    }
    std::unique_ptr<TDataCursor> source = db_.OpenCursor("Marked");
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT *, Code + 1 AS Next FROM Marked");
    ASSERT_NE(statement, nullptr);
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetFieldCount(), 4);
    for (int32_t number = 1; number <= 4; ++number) {
        const TFieldDescriptorBlock& def = result->Fields().GetTableFieldDef(number);
        EXPECT_EQ(def.Description(), "") << number;
        EXPECT_EQ(def.MinText(), "") << number;
        EXPECT_EQ(def.MaxText(), "") << number;
        EXPECT_EQ(def.DefaultText(), "") << number;
        EXPECT_FALSE(def.Required()) << number;
        EXPECT_EQ(def.CharCase(), 0) << number;
        if (number == 4) continue;
        const TFieldDescriptorBlock& given = source->Fields().GetTableFieldDef(number);
        EXPECT_EQ(def.Name(), given.Name());
        EXPECT_EQ(def.Type(), given.Type()) << number;
        EXPECT_EQ(def.Subtype(), given.Subtype()) << number;
        EXPECT_EQ(def.Size(), given.Size()) << number;
        EXPECT_EQ(def.Decimals(), given.Decimals()) << number;
        EXPECT_EQ(def.PhysicalSize(), given.PhysicalSize()) << number;
        EXPECT_EQ(def.Scale(), given.Scale()) << number;
    }
    EXPECT_EQ(result->Fields().GetTableFieldDef(4).Name(), "Next");
}

TEST_F(TResultColumnsTest, AResultThatWentIsTakenByTheNextResultOfTheSameDefinitionOnly) {
    AddDocs({{"a", "first", "1"}, {"b", std::nullopt, "2"}, {"c", "third", std::nullopt}});
    const auto asMade = [](TDataCursor&) {};
    const std::string byTitle = "SELECT Title, Body FROM Docs WHERE Title > 'a' ORDER BY Title DESC";
    const TSpareCase cases[] = {
        {"the same text", byTitle, asMade, byTitle, true, true, {{"c", "third"}, {"b", "\\N"}}, "Docs.Title"},
        // The spare's plain columns name the new statement's table, not the last one's.
        {"another correlation name",
         byTitle,
         asMade,
         "SELECT Title, Body FROM Docs AS D WHERE Title > 'a' ORDER BY Title DESC",
         true,
         true,
         {{"c", "third"}, {"b", "\\N"}},
         "D.Title"},
        {"another condition",
         byTitle,
         asMade,
         "SELECT Title, Body FROM Docs WHERE Title < 'c' ORDER BY Title DESC",
         true,
         true,
         {{"b", "\\N"}, {"a", "first"}},
         "Docs.Title"},
        {"another order",
         byTitle,
         asMade,
         "SELECT Title, Body FROM Docs WHERE Title > 'a' ORDER BY Title",
         true,
         false,
         {{"b", "\\N"}, {"c", "third"}},
         "Docs.Title"},
        {"another column type",
         "SELECT Title, Body FROM Docs ORDER BY Title",
         asMade,
         "SELECT Title, Data FROM Docs ORDER BY Title",
         true,
         false,
         {{"a", "1"}, {"b", "2"}, {"c", "\\N"}},
         "Docs.Title"},
        {"another column name",
         "SELECT Title, Body FROM Docs ORDER BY Title",
         asMade,
         "SELECT Title AS Name, Body FROM Docs ORDER BY Name",
         true,
         false,
         {{"a", "first"}, {"b", "\\N"}, {"c", "third"}},
         "Docs.Title"},
        {"a computed column of another type",
         "SELECT ID + 1 AS N FROM Docs ORDER BY N",
         asMade,
         "SELECT ID * 1.5 AS N FROM Docs ORDER BY N",
         true,
         false,
         {{"1.5"}, {"3"}, {"4.5"}},
         ""},
        {"a computed column, the same text",
         "SELECT ID + 1 AS N FROM Docs ORDER BY N",
         asMade,
         "SELECT ID + 1 AS N FROM Docs ORDER BY N",
         true,
         true,
         {{"2"}, {"3"}, {"4"}},
         ""},
        {"left with a log handler",
         byTitle,
         [](TDataCursor& result) { result.SetLogHandler(nullptr, NoLog); },
         byTitle,
         false,
         false,
         {{"c", "third"}, {"b", "\\N"}},
         "Docs.Title"},
        {"left with a changed field origin",
         byTitle,
         [](TDataCursor& result) { result.Fields().SetCursorFieldOrigin(1, "Other.Title", 2, ""); },
         byTitle,
         false,
         false,
         {{"c", "third"}, {"b", "\\N"}},
         "Docs.Title"},
    };
    TDataSession& session = db_.Session();
    for (const TSpareCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No spare left by the case before.
        session.Keep(nullptr);
        {
            std::unique_ptr<TQueryStatement> first = Prepare(c.first);
            ASSERT_NE(first, nullptr);
            TDataCursor* result = first->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr);
            c.leave(*result);
        }
        EXPECT_EQ(session.HasKeeping(), c.kept);
        std::unique_ptr<TQueryStatement> second = Prepare(c.second);
        ASSERT_NE(second, nullptr);
        TDataCursor* result = second->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        // A spare of another definition stays for a later statement.
        EXPECT_EQ(session.HasKeeping(), c.kept && !c.takesSpare);
        EXPECT_EQ(Rows(*result), c.rows);
        EXPECT_EQ(result->Fields().GetCursorField(1).SourceName, c.firstOrigin);
        EXPECT_EQ(result->Handlers().Log, nullptr);
    }
}

// Each statement of the chain takes the spare the one before left, whose fields carry that statement's
// origins: it must show the origins of a result made afresh (another correlation name, one long enough to
// be cut, the same table name in another folder, and back), and leave the spare for the next.
TEST_F(TResultColumnsTest, AChainOfTakenSparesShowsTheOriginsOfResultsMadeAfresh) {
    AddDocs({{"a", "first", "1"}, {"b", std::nullopt, "2"}});
    const std::string archive = db_.Folder() / "archive";
    std::filesystem::create_directory(archive);
    TDataSession& session = db_.Session();
    TDataDirectory& archived = session.OpenDatabase("Archive", archive, false);
    {
        const std::unique_ptr<TDataCursor> creator = CreateDocs(archived);
        creator->OpenCursor();
        AddDocs(*creator, {{"c", "third", "3"}});
    }
    const std::string longName(96, 'L');
    const std::string texts[] = {
        "SELECT UPPER(Title) AS Big, Title, Body FROM Docs ORDER BY Big",
        "SELECT UPPER(Title) AS Big, Title, Body FROM Docs AS D ORDER BY Big",
        "SELECT UPPER(Title) AS Big, Title, Body FROM Docs AS " + longName + " ORDER BY Big",
        "SELECT UPPER(Title) AS Big, Title, Body FROM \"" + archive + "/Docs\" ORDER BY Big",
        "SELECT UPPER(Title) AS Big, Title, Body FROM Docs ORDER BY Big",
        "SELECT UPPER(Title) AS Big, Title, Body FROM \"" + archive + "/Docs\" AS D ORDER BY Big",
    };
    // Each field's origin as "name #number in folder".
    const auto origins = [](const TDataCursor& cursor) {
        std::vector<std::string> list;
        for (const TCursorField& field : cursor.CursorFields()) {
            list.push_back(field.SourceName + " #" + std::to_string(field.SourceFieldNumber) + " in " +
                           std::string(field.SourceFolder.view()));
        }
        return list;
    };
    std::vector<std::vector<std::string>> afresh;
    for (const std::string& text : texts) {
        session.Keep(nullptr);
        std::unique_ptr<TQueryStatement> statement = Prepare(text);
        ASSERT_NE(statement, nullptr);
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        afresh.push_back(origins(*result));
    }
    // The cut name and the other folder give origins of their own.
    ASSERT_NE(afresh[2], afresh[1]);
    ASSERT_NE(afresh[3], afresh[0]);
    session.Keep(nullptr);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(session.HasKeeping(), i > 0);
        std::unique_ptr<TQueryStatement> statement = Prepare(texts[i]);
        ASSERT_NE(statement, nullptr);
        TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_FALSE(session.HasKeeping());
        EXPECT_EQ(origins(*result), afresh[i]);
    }
    EXPECT_TRUE(session.HasKeeping());
    session.Keep(nullptr);
    session.CloseDatabase(archived);
}

TEST_F(TResultColumnsTest, AHeldResultKeepsItsRowsWhileEqualResultsComeAndGo) {
    AddDocs({{"a", "first", "1"}, {"b", "second", "2"}, {"c", "third", "3"}});
    const std::string text = "SELECT Title, Body FROM Docs WHERE Title >= ? ORDER BY Title";
    auto execute = [](TQueryStatement& statement, const std::string& from) {
        TStringParameter parameter(from);
        return statement.Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
    };
    std::unique_ptr<TQueryStatement> held = Prepare(text);
    ASSERT_NE(held, nullptr);
    TDataCursor* heldResult = execute(*held, "b");
    ASSERT_NE(heldResult, nullptr);
    const TRows heldRows = {{"b", "second"}, {"c", "third"}};
    TDataSession& session = db_.Session();
    bool first = true;
    for (const std::string from : {"a", "c", "a"}) {
        // Each statement goes before the next: from the second on, each takes the one before's result.
        EXPECT_EQ(session.HasKeeping(), !first) << from;
        first = false;
        std::unique_ptr<TQueryStatement> other = Prepare(text);
        ASSERT_NE(other, nullptr);
        TDataCursor* result = execute(*other, from);
        ASSERT_NE(result, nullptr);
        EXPECT_FALSE(session.HasKeeping());
        EXPECT_NE(result->TableName(), heldResult->TableName());
        EXPECT_EQ(Rows(*result).size(), from == "a" ? 3u : 1u);
        EXPECT_EQ(Rows(*heldResult), heldRows);
    }
    EXPECT_TRUE(session.HasKeeping());
    // The held result is run again: it refills its own table and leaves the spare alone.
    const std::string heldTable = heldResult->TableName();
    heldResult = execute(*held, "c");
    EXPECT_EQ(heldResult->TableName(), heldTable);
    EXPECT_EQ(Rows(*heldResult), (TRows{{"c", "third"}}));
    EXPECT_TRUE(session.HasKeeping());
}

TEST_F(TResultColumnsTest, AKeptSpareIsUnlistedAndAResultThatLeavesItMakesATableOfItsOwn) {
    AddDocs({{"a", "first", "1"}, {"b", "second", "2"}});
    TDataSession& session = db_.Session();
    session.Keep(nullptr);
    TDataEngine& engine = db_.Database().Engine();
    // How many of the table's record, index and BLOB files the in-memory database lists.
    auto listed = [&](const std::string& table) {
        long count = 0;
        for (const std::string* extension :
             {&engine.Settings().TableDataExtension, &engine.Settings().TableIndexExtension,
              &engine.Settings().TableBlobExtension}) {
            const std::string mask = std::string(kMemoryDatabaseName) + "/*" + *extension;
            const std::vector<std::string> names = engine.ListFiles(true, mask, false);
            count += std::count(names.begin(), names.end(), table);
        }
        return count;
    };
    const std::string byTitle = "SELECT Title, Body FROM Docs ORDER BY Title";
    std::string spareTable;
    {
        std::unique_ptr<TQueryStatement> first = Prepare(byTitle);
        TDataCursor* result = first->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        spareTable = result->TableName();
        // Title and the memo Body: a record, an index and a BLOB file.
        EXPECT_EQ(listed(spareTable), 3);
    }
    ASSERT_TRUE(session.HasKeeping());
    EXPECT_EQ(listed(spareTable), 0);
    // Another definition leaves the spare kept and unlisted: its result is a table of a new name.
    std::unique_ptr<TQueryStatement> other = Prepare("SELECT Title FROM Docs ORDER BY Title DESC");
    TDataCursor* otherResult = other->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(otherResult, nullptr);
    EXPECT_TRUE(session.HasKeeping());
    EXPECT_NE(otherResult->TableName(), spareTable);
    EXPECT_EQ(otherResult->DisplayName(), "query (" + otherResult->TableName() + ")");
    EXPECT_EQ(Rows(*otherResult), (TRows{{"b"}, {"a"}}));
    // No BLOB field: no BLOB file.
    EXPECT_EQ(listed(otherResult->TableName()), 2);
    EXPECT_EQ(listed(spareTable), 0);
    // The same definition takes the spare, name and all, and lists it again.
    std::unique_ptr<TQueryStatement> again = Prepare(byTitle);
    TDataCursor* againResult = again->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(againResult, nullptr);
    EXPECT_FALSE(session.HasKeeping());
    EXPECT_EQ(againResult->TableName(), spareTable);
    EXPECT_EQ(againResult->DisplayName(), "query (" + spareTable + ")");
    EXPECT_EQ(listed(spareTable), 3);
    EXPECT_EQ(Rows(*againResult), (TRows{{"a", "first"}, {"b", "second"}}));
}

}  // namespace
}  // namespace testing_support
