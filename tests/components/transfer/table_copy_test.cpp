// Table copies on real tables: the field mapping by name with its rules,
// the target emptied first, the steps reported, and a copy that fails
// part-way leaving none of its records in the target.
#include "engine/components/transfer/table_copy.h"

#include <gtest/gtest.h>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/components/transfer/folder_fixture.h"

namespace korvel::components {
namespace {

using TableCopyTest = TFolderTest;

TEST_F(TableCopyTest, EachFieldReachesItsNamesakeByItsRule) {
    Sql(data_, {"CREATE TABLE Shop (Id AUTOINC, Name VARCHAR(20), Code VARCHAR(10), Qty INTEGER, "
                "Price MONEY, Note MEMO, Gone INTEGER, Small SMALLINT, PRIMARY KEY (Id))",
                "INSERT INTO Shop (Name, Code, Qty, Price, Note, Gone, Small) VALUES "
                "('Whole milk', 'ABCDEFGHIJ', 3, 2.5, 'fresh', 9, 7)",
                "INSERT INTO Shop (Name, Code, Qty, Price, Note, Gone, Small) VALUES "
                "(NULL, 'X', 4, NULL, NULL, 8, NULL)"});
    // Id: autoinc to integer; name: wider, another case; Code: narrower;
    // Qty: integer to float (no rule); Price, Note: the same; Small: smallint
    // to integer (no rule); Added: only in the target.
    Sql(other_, {"CREATE TABLE Shop (Id INTEGER, name VARCHAR(40), Code VARCHAR(4), Qty FLOAT, "
                 "Price MONEY, Note MEMO, Small INTEGER, Added VARCHAR(5) DEFAULT 'new', PRIMARY KEY (Id))",
                 "INSERT INTO Shop (Id, name) VALUES (99, 'old')"});
    int steps = 0;
    {
        TTableCopy copy(component_, data_, "From", other_, "To");
        copy.Copy(
            "Shop", "Shop", [&] { ++steps; }, 1);
        copy.Close();
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(Sql(other_, {"SELECT Id, name, Code, Qty, Price, CAST(Note AS VARCHAR(10)), Small, Added "
                           "FROM Shop ORDER BY Id"}),
              (std::vector<std::string>{"1\tWhole milk\tABCD\t\\N\t2.5\tfresh\t\\N\tnew",
                                        "2\t\\N\tX\t\\N\t\\N\t\\N\t\\N\tnew"}));
    // The source is read only.
    EXPECT_EQ(Sql(data_, {"SELECT COUNT(*) FROM Shop"}), (std::vector<std::string>{"2"}));
}

TEST_F(TableCopyTest, TheMappingPairsFieldsByNameAndLeavesOutThoseWithoutARule) {
    Sql(data_, {"CREATE TABLE A (Id AUTOINC, Name VARCHAR(20), Qty INTEGER, Note MEMO)"});
    Sql(other_, {"CREATE TABLE B (NOTE MEMO, Qty FLOAT, name VARCHAR(20), Id INTEGER, Extra INTEGER)"});
    TDataSession session(engine_);
    TDataDirectory& from = session.OpenDatabase("From", data_, false);
    TDataDirectory& to = session.OpenDatabase("To", other_, false);
    TDataCursor source(from);
    source.SetTableName("A");
    source.OpenCursor();
    TDataCursor target(to);
    target.SetTableName("B");
    target.OpenCursor();
    std::vector<std::string> pairs;
    for (const TFieldPair& pair : MapFieldsByName(source, target)) {
        pairs.push_back(std::string(source.Fields().GetCursorFieldDef(pair.From).Name()) + ">" +
                        std::string(target.Fields().GetCursorFieldDef(pair.To).Name()) + " " +
                        std::to_string(static_cast<int>(pair.Rule)));
    }
    const auto rule = [](TFieldCopy copy) { return std::to_string(static_cast<int>(copy)); };
    EXPECT_EQ(pairs, (std::vector<std::string>{"Id>Id " + rule(TFieldCopy::AutoIncToInteger),
                                               "Name>name " + rule(TFieldCopy::Same),
                                               "Note>NOTE " + rule(TFieldCopy::Same)}));
    target.CloseCursor(false);
    source.CloseCursor(false);
}

TEST_F(TableCopyTest, ACopyThatFailsPartWayLeavesNoneOfItsRecordsAndTheNextCopyRuns) {
    Sql(data_, {"CREATE TABLE T (Id INTEGER, Name VARCHAR(10))", "INSERT INTO T VALUES (1, 'a')",
                "INSERT INTO T VALUES (2, 'b')", "INSERT INTO T VALUES (3, 'a')",
                "CREATE TABLE U (Id INTEGER)", "INSERT INTO U VALUES (4)"});
    // The target's key is the name, which the third record repeats.
    Sql(other_,
        {"CREATE TABLE T (Id INTEGER, Name VARCHAR(10), PRIMARY KEY (Name))", "CREATE TABLE U (Id INTEGER)"});
    {
        TTableCopy copy(component_, data_, "From", other_, "To");
        EXPECT_THROW(copy.Copy("T", "T"), EKORVELEngineError);
        copy.Copy("U", "U");
        copy.Close();
    }
    EXPECT_EQ(Sql(other_, {"SELECT COUNT(*) FROM T"}), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Sql(other_, {"SELECT * FROM U"}), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace korvel::components
