// Maintenance statements in one process while another inserts into the same table, each a sqlrun
// process: CREATE and DROP INDEX, OPTIMIZE, ALTER and REPAIR either run alone or are refused with a
// clean engine error, and so are the inserts; every insert that was answered is in the table, which
// opens and verifies clean, and the folder holds no file of a restructuring once it has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/child_process.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::Scaled;
using testing_support::TChildProcess;
using testing_support::TSqlDatabase;

// What sqlrun answers for a statement refused because another process has the table.
const std::string kRefused = "KORVEL Engine Error # 11013 Access denied to table or backup file 'Items'";

// sqlrun's failure line without the "line N: " that says where its statement started.
std::string WithoutLine(const std::string& answer) {
    if (answer.rfind("line ", 0) != 0) return answer;
    const size_t colon = answer.find(": ");
    return colon == std::string::npos ? answer : answer.substr(colon + 2);
}
constexpr int32_t kInsertsPerRound = 4;

struct TRaceCase {
    std::string name;
    std::vector<std::string> statements;  // run in turn, once per round
    int32_t rounds;                       // in CI; KORVEL_STRESS_SCALE=25 gives 5,000 per race
};

class TableStatementProcessesTest : public ::testing::TestWithParam<TRaceCase> {
protected:
    void SetUp() override {
        privateDir_ = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
        Run("CREATE TABLE Items (Id INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (Id))");
    }

    void Run(const std::string& text) {
        TQueryStatement statement(db_.Database());
        statement.Prepare(text);
        statement.Execute(0, nullptr, nullptr, false);
    }

    // The Ids a walk of the table meets in every index and in record order; each walk must meet
    // every record once.
    std::set<int32_t> CheckedIds() {
        TDataCursor cursor(db_.Database());
        cursor.SetTableName("Items");
        cursor.OpenCursor();
        std::set<int32_t> ids;
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        std::vector<int32_t> orders = {kRecordOrder};
        for (int32_t index = 0; index <= cursor.GetIndexCount(); ++index) orders.push_back(index);
        for (const int32_t index : orders) {
            cursor.SwitchIndex(index);
            std::set<int32_t> walked;
            int32_t steps = 0;
            cursor.GotoFirst();
            while (cursor.GetNextRecord(record.data()) == 0) {
                bool isNull = false;
                int32_t id = 0;
                cursor.GetTableField(1, record.data(), isNull, &id);
                walked.insert(id);
                ++steps;
            }
            EXPECT_EQ(steps, cursor.GetPhysicalRecordCount()) << "index " << index;
            EXPECT_EQ(static_cast<int32_t>(walked.size()), steps) << "index " << index;
            if (index == kRecordOrder) ids = walked;
            EXPECT_EQ(walked, ids) << "index " << index;
        }
        cursor.CloseCursor(false);
        TDataCursor verifier(db_.Database());
        verifier.SetTableName("Items");
        verifier.Options().Exclusive = true;
        EXPECT_TRUE(verifier.RepairTable(true, false, false, false));
        return ids;
    }

    // Files in the folder that are not the table's own (its files, rollback journal and backups)
    // or the lock file: what a restructuring left.
    std::vector<std::string> Leftovers() {
        const std::set<std::string> own = {"Items.dat", "Items.idx",  "Items.jnl", "Items.dbk",
                                           "Items.ibk", "korvel.lck", "private"};
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(db_.Folder().Path())) {
            if (own.count(entry.path().filename().string()) == 0) left.push_back(entry.path().filename());
        }
        for (const auto& entry : std::filesystem::directory_iterator(privateDir_)) {
            if (entry.path().filename() != "korvel.lck")
                left.push_back("private/" + entry.path().filename().string());
        }
        return left;
    }

    TSqlDatabase db_;
    std::string privateDir_;
};

TEST_P(TableStatementProcessesTest, EveryAnsweredInsertSurvivesTheStatementBesideIt) {
    const TRaceCase& race = GetParam();
    TChildProcess inserter(SQLRUN_PROGRAM, {db_.Folder().Path(), privateDir_});
    TChildProcess maintainer(SQLRUN_PROGRAM, {db_.Folder().Path(), privateDir_});
    std::set<int32_t> answered;
    int32_t next = 1;
    int32_t maintained = 0;
    const int32_t rounds = Scaled(race.rounds);
    for (int32_t round = 0; round < rounds; ++round) {
        // Both processes get their statements at once and run them side by side.
        for (int32_t i = 0; i < kInsertsPerRound; ++i) {
            const std::string id = std::to_string(next + i);
            inserter.Send("INSERT INTO Items (Id, Name, Qty) VALUES (" + id + ", 'Item " + id + "', " +
                          std::to_string((next + i) % 13) + ");");
        }
        for (const std::string& statement : race.statements) maintainer.Send(statement);
        for (int32_t i = 0; i < kInsertsPerRound; ++i, ++next) {
            const std::string answer = inserter.Receive();
            if (answer == "-- 1 rows affected") {
                answered.insert(next);
            } else {
                ASSERT_EQ(WithoutLine(answer), kRefused) << "insert " << next << " in round " << round;
            }
        }
        for (const std::string& statement : race.statements) {
            const std::string answer = maintainer.Receive();
            if (answer.rfind("-- ", 0) == 0) {
                ++maintained;
            } else {
                ASSERT_EQ(WithoutLine(answer), kRefused) << statement << " in round " << round;
            }
        }
    }
    EXPECT_GT(maintained, 0);
    EXPECT_GT(answered.size(), 0u);

    // Both processes answered everything they were sent; gone, they hold nothing. The table is
    // read here, and every answered insert is in it.
    inserter.Kill();
    maintainer.Kill();
    const std::set<int32_t> ids = CheckedIds();
    for (const int32_t id : answered) EXPECT_EQ(ids.count(id), 1u) << "insert " << id;
    EXPECT_EQ(ids.size(), answered.size());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Races, TableStatementProcessesTest,
                         ::testing::Values(TRaceCase{"Index",
                                                     {"CREATE INDEX IF NOT EXISTS ByQty ON Items (Qty);",
                                                      "DROP INDEX IF EXISTS Items.ByQty;"},
                                                     100},
                                           TRaceCase{"Optimize", {"OPTIMIZE TABLE Items;"}, 50},
                                           TRaceCase{"Alter",
                                                     {"ALTER TABLE Items REDEFINE Name Name VARCHAR(21);",
                                                      "ALTER TABLE Items REDEFINE Name Name VARCHAR(20);"},
                                                     50},
                                           TRaceCase{"Repair", {"REPAIR TABLE Items;"}, 200}),
                         [](const ::testing::TestParamInfo<TRaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvel
