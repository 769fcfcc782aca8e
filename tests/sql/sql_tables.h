// The tables the SQL test cases name, created in the fixture's database.
#pragma once

#include "tests/sql/sql_test_support.h"

namespace testing_support {

// T and U have the same column types, so that one feeds the other; V has BLOB columns; A, B and C share
// column names for the lookup rules; T2 is a second one-column table.
inline void CreateSqlTestTables(TSqlDatabase& db) {
    using namespace korvel;
    db.CreateSqlTable("T", {{"ID", kFieldTypeInteger},
                            {"a", kFieldTypeInteger},
                            {"b", kFieldTypeString, 20},
                            {"Name", kFieldTypeString, 40},
                            {"Price", kFieldTypeFloat},
                            {"Qty", kFieldTypeInteger}});
    db.CreateSqlTable("U", {{"ID", kFieldTypeInteger},
                            {"a", kFieldTypeInteger},
                            {"b", kFieldTypeString, 20},
                            {"x", kFieldTypeString, 40},
                            {"y", kFieldTypeFloat},
                            {"z", kFieldTypeInteger}});
    db.CreateSqlTable(
        "V",
        {{"b", kFieldTypeString, 20}, {"Pic", kFieldTypeBlob}, {"Notes", kFieldTypeBlob, 0, kSubtypeMemo}});
    db.CreateSqlTable("A", {{"ID", kFieldTypeInteger}, {"x", kFieldTypeInteger}});
    db.CreateSqlTable("B", {{"ID", kFieldTypeInteger}, {"x", kFieldTypeInteger}, {"k", kFieldTypeInteger}});
    db.CreateSqlTable("C", {{"k", kFieldTypeInteger}});
    db.CreateSqlTable("T2", {{"ID", kFieldTypeInteger}});
}

// Counted: Serial, an autoinc integer whose counter stands at 41, and Name, a string of 10.
inline void CreateCountedTable(TSqlDatabase& db) {
    using namespace korvel;
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "Serial", kFieldTypeInteger, 0, kSubtypeAutoInc),
                     FieldDef(2, "Name", kFieldTypeString, 10)};
    params.LastAutoIncValue = 41;
    TDataCursor creator(db.Database());
    creator.SetTableName("Counted");
    creator.Options().Exclusive = true;
    creator.CreateTable(params);
}

// A database with the test tables, for the fixtures of the SQL tests.
class TSqlFixture : public ::testing::Test {
protected:
    TSqlFixture() { CreateSqlTestTables(db_); }

    // Prepares and gives the description, or the error as "message @line:column".
    std::string Outcome(std::string_view text) {
        TPrepared prepared = db_.Prepare(text);
        return prepared.ok() ? Describe(prepared.query()) : ErrorText(prepared);
    }

    TSqlDatabase db_;
};

}  // namespace testing_support
