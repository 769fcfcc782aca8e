// IN and NOT IN over a sub-query executed end to end: the sub-query's live and canned results, the
// outer value folded anew for each outer row (also an expression over the row), NULLs, parameters of
// the sub-query taken at every execution, and the plan section the first evaluation writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// Outer: ID 1..12, Grp ID mod 4, NULL for ID 12. Inner: Code (indexed) and Val (not indexed), rows
// (Code, Val) = (1, 10), (2, 20), (2, 20), (5, NULL), (NULL, 3).
class SubQueryTest : public ::testing::Test {
protected:
    SubQueryTest() {
        db_.CreateSqlTable("Outer", {{"ID", kFieldTypeInteger}, {"Grp", kFieldTypeInteger}}, true);
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "Code", kFieldTypeInteger), FieldDef(2, "Val", kFieldTypeInteger)};
        params.Indexes[1] = IndexDef("ByCode", {1}, false);
        params.SecondaryIndexCount = 1;
        {
            TDataCursor creator(db_.Database());
            creator.SetTableName("Inner");
            creator.Options().Exclusive = true;
            creator.CreateTable(params);
        }
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
        for (int32_t id = 1; id <= 12; ++id) Insert("Outer", id, id == 12 ? -1 : id % 4);
        Insert("Inner", 1, 10);
        Insert("Inner", 2, 20);
        Insert("Inner", 2, 20);
        Insert("Inner", 5, -1);
        Insert("Inner", -1, 3);
    }

    // -1 writes NULL.
    void Insert(const std::string& table, int32_t first, int32_t second) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->InitNewRecord(record.data());
        uint8_t a[4];
        uint8_t b[4];
        PutI32(a, first);
        PutI32(b, second);
        cursor->Fields().PutField(1, record.data(), false, false, first < 0 ? nullptr : a);
        cursor->Fields().PutField(2, record.data(), false, false, second < 0 ? nullptr : b);
        cursor->InsertRecord(record.data());
    }

    std::vector<std::string> Ids(TQueryStatement& statement, const std::string& plan = {}) {
        TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        EXPECT_NE(result, nullptr);
        std::vector<std::string> ids;
        for (const std::string& line : ResultLines(*result)) ids.push_back(line.substr(0, line.find('\t')));
        std::sort(ids.begin(), ids.end(),
                  [](const std::string& x, const std::string& y) { return std::stoi(x) < std::stoi(y); });
        return ids;
    }

    TSqlDatabase db_;
};

TEST_F(SubQueryTest, InAndNotInSelectTheRowsWhoseValueTheSubQueryHolds) {
    struct TCase {
        const char* text;
        std::vector<std::string> ids;
    };
    const std::vector<TCase> cases = {
        // Code has an index: the sub-query's result is the table's own cursor.
        {"SELECT ID FROM Outer WHERE Grp IN (SELECT Code FROM Inner)", {"1", "2", "5", "6", "9", "10", "12"}},
        // Val has none: the sub-query's result is a table of its own, ordered by Val.
        {"SELECT ID FROM Outer WHERE ID IN (SELECT Val FROM Inner)", {"3", "10"}},
        {"SELECT ID FROM Outer WHERE ID NOT IN (SELECT Val FROM Inner) AND ID < 6", {"1", "2", "4", "5"}},
        // The outer value is an expression over the outer row, folded for each row.
        {"SELECT ID FROM Outer WHERE ID * 10 IN (SELECT Val FROM Inner WHERE Code > 1)", {"2"}},
        {"SELECT ID FROM Outer WHERE Grp + 1 IN (SELECT Code FROM Inner WHERE Val = 20) OR ID = 4",
         {"1", "4", "5", "9"}},
        {"SELECT ID FROM Outer WHERE ID IN (SELECT Code FROM Inner WHERE Code = 9)", {}},
        {"SELECT ID FROM Outer WHERE ID > 2 AND ID IN (SELECT Code FROM Inner) AND ID < 12", {"5"}},
        {"SELECT ID FROM Outer WHERE NOT (Grp NOT IN (SELECT Val FROM Inner))", {"3", "7", "11", "12"}},
        // A sub-query with a sub-query of its own; NULL Code matches the NULL Grp of ID 12.
        {"SELECT ID FROM Outer WHERE ID IN (SELECT Val FROM Inner WHERE Code IN (SELECT Grp FROM Outer))",
         {"3", "10"}},
    };
    for (const TCase& c : cases) {
        TPrepared prepared = db_.Prepare(c.text);
        ASSERT_TRUE(prepared.ok()) << c.text << ": " << ErrorText(prepared);
        EXPECT_EQ(Ids(*prepared.statement), c.ids) << c.text;
    }
}

TEST_F(SubQueryTest, EachExecutionRunsTheSubQueryWithItsParametersAndPlansItOnce) {
    TPrepared prepared =
        db_.Prepare("SELECT ID FROM Outer WHERE ID IN (SELECT Val FROM Inner WHERE Code >= ?)");
    ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
    TQueryStatement& statement = *prepared.statement;
    auto run = [&](int32_t code, std::string* plan) {
        TFieldDescriptorBlock descriptor;
        descriptor.SetType(kFieldTypeInteger);
        descriptor.SetPhysicalSize(4);
        descriptor.SetOffset(0);
        uint8_t buffer[5] = {1};
        PutI32(buffer + 1, code);
        TDataCursor* result = statement.Execute(1, &descriptor, buffer, plan != nullptr, plan);
        EXPECT_NE(result, nullptr);
        std::vector<std::string> ids;
        for (const std::string& line : ResultLines(*result)) ids.push_back(line);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(run(2, nullptr), std::vector<std::string>{});
    std::string plan;
    EXPECT_EQ(run(0, &plan), (std::vector<std::string>{"10"}));
    EXPECT_EQ(run(2, nullptr), std::vector<std::string>{});
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = plan.find(text); at != std::string::npos; at = plan.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Sub-Query Execution"), 1u) << plan;
    // The statement's banner shows its whole text, the sub-query's its own.
    EXPECT_NE(
        plan.find("SQL statement (Executed with 4.26 Build 2)\r\n" + std::string(80, '=') +
                  "\r\n\r\nSELECT ID FROM Outer WHERE ID IN (SELECT Val FROM Inner WHERE Code >= ?)\r\n"),
        std::string::npos)
        << plan;
    EXPECT_NE(plan.find("Sub-query\r\n" + std::string(80, '-') +
                        "\r\n\r\nSELECT Val FROM Inner WHERE Code >= ?\r\n"),
              std::string::npos)
        << plan;
    EXPECT_EQ(count("Sub-query"), 1u) << plan;
    EXPECT_NE(plan.find("is OPTIMIZED and is estimated to cost"), std::string::npos) << plan;
}

}  // namespace
}  // namespace testing_support
