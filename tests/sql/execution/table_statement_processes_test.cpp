// Maintenance statements in one process while another inserts into the same table, each a sqlrun
// process: CREATE and DROP INDEX, OPTIMIZE, ALTER and REPAIR either run alone or are refused with a
// clean engine error, and so are the inserts; every insert that was answered is in the table, which
// opens and verifies clean, and the folder holds no file of a restructuring once it has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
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
std::string Refused(const std::string& table) {
    return "KORVEL Engine Error # 11013 Access denied to table or backup file '" + table + "'";
}

// sqlrun's failure line without the "line N: " that says where its statement started.
std::string WithoutLine(const std::string& answer) {
    if (answer.rfind("line ", 0) != 0) return answer;
    const size_t colon = answer.find(": ");
    return colon == std::string::npos ? answer : answer.substr(colon + 2);
}

// The statement with every "{T}" replaced by the table's name.
std::string ForTable(std::string statement, const std::string& table) {
    for (size_t at = statement.find("{T}"); at != std::string::npos; at = statement.find("{T}", at)) {
        statement.replace(at, 3, table);
    }
    return statement;
}

constexpr int32_t kInsertsPerRound = 2;
// Rounds run against one table before the next one is made: a restructuring copies the whole table,
// so small tables keep each round cheap. Every table is checked at the end.
constexpr int32_t kRoundsPerTable = 40;

struct TRaceCase {
    std::string name;
    std::vector<std::string> statements;  // run in turn, as a cycle; "{T}" names the table
    int32_t perRound;                     // statements of the cycle each round runs
    int32_t rounds;                       // in CI; KORVEL_STRESS_SCALE=25 gives 5,000 per race
};

// The statements the round runs, the next ones of the race's cycle, for the table.
std::vector<std::string> RoundStatements(const TRaceCase& race, int32_t round, const std::string& table) {
    std::vector<std::string> statements;
    for (int32_t k = 0; k < race.perRound; ++k) {
        const size_t at = static_cast<size_t>(round * race.perRound + k) % race.statements.size();
        statements.push_back(ForTable(race.statements[at], table));
    }
    return statements;
}

class TableStatementProcessesTest : public ::testing::TestWithParam<TRaceCase> {
protected:
    void SetUp() override {
        privateDir_ = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
    }

    void Run(const std::string& text) {
        TQueryStatement statement(db_.Database());
        statement.Prepare(text);
        statement.Execute(0, nullptr, nullptr, false);
    }

    // The Ids a walk of the table meets in every index and in record order; each walk must meet
    // every record once, and a verify finds the table sound.
    std::set<int32_t> CheckedIds(const std::string& table) {
        TDataCursor cursor(db_.Database());
        cursor.SetTableName(table);
        cursor.OpenCursor();
        std::set<int32_t> ids;
        std::vector<uint8_t> record = cursor.CreateRecordBuffer();
        std::vector<int32_t> orders = {kRecordOrder};
        for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index)
            orders.push_back(index);
        for (const int32_t index : orders) {
            cursor.Navigation().SwitchIndex(index);
            std::set<int32_t> walked;
            int32_t steps = 0;
            cursor.Navigation().GotoFirst();
            while (cursor.Navigation().GetNextRecord(record.data()) == 0) {
                bool isNull = false;
                int32_t id = 0;
                cursor.Fields().GetTableField(1, record.data(), isNull, &id);
                walked.insert(id);
                ++steps;
            }
            EXPECT_EQ(steps, cursor.Table()->GetRecordCount()) << table << " index " << index;
            EXPECT_EQ(static_cast<int32_t>(walked.size()), steps) << table << " index " << index;
            if (index == kRecordOrder) ids = walked;
            EXPECT_EQ(walked, ids) << table << " index " << index;
        }
        cursor.CloseCursor(false);
        TDataCursor verifier(db_.Database());
        verifier.SetTableName(table);
        verifier.Options().Exclusive = true;
        EXPECT_TRUE(VerifyAndRepairTable(verifier, {.VerifyOnly = true})) << table;
        return ids;
    }

    // Files in the folder that are not the tables' own (their files, rollback journals and backups)
    // or the lock file: what a restructuring left.
    std::vector<std::string> Leftovers() {
        const std::set<std::string> own = {".dat", ".idx", ".jnl", ".dbk", ".ibk"};
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(db_.Folder().Path())) {
            const std::string name = entry.path().filename().string();
            const bool tables = (name.rfind("Items", 0) == 0 || name.rfind("InserterOwn", 0) == 0 ||
                                 name.rfind("MaintainerOwn", 0) == 0) &&
                                own.count(entry.path().extension().string()) != 0;
            if (!tables && name != "korvel.lck" && name != "private") left.push_back(name);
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
    // Both processes live through every round: a statement of each is the whole cost of a round.
    TChildProcess inserter(SQLRUN_PROGRAM, {db_.Folder().Path(), privateDir_});
    TChildProcess maintainer(SQLRUN_PROGRAM, {db_.Folder().Path(), privateDir_});
    // sqlrun keeps a statement, with the tables it opened, until it reads the next one: each process
    // ends its round with a statement on a table of its own, so that neither holds the raced table
    // between rounds. Otherwise the inserter's last INSERT would keep it open, and every maintenance
    // statement that did not happen to start first would be refused.
    Run("CREATE TABLE InserterOwn (Id INTEGER)");
    Run("CREATE TABLE MaintainerOwn (Id INTEGER)");
    const auto endRound = [](TChildProcess& process, const std::string& ownTable) {
        process.Send("DELETE FROM " + ownTable + ";");
        ASSERT_EQ(process.Receive(), "-- 0 rows affected") << ownTable;
    };
    std::vector<std::set<int32_t>> answered;  // per table
    int32_t next = 1;
    int32_t maintained = 0;
    const int32_t rounds = Scaled(race.rounds);
    for (int32_t round = 0; round < rounds; ++round) {
        const std::string table = "Items" + std::to_string(round / kRoundsPerTable);
        if (round % kRoundsPerTable == 0) {
            Run("CREATE TABLE " + table + " (Id INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (Id))");
            answered.emplace_back();
        }
        // Both processes get their statements at once and run them side by side.
        for (int32_t i = 0; i < kInsertsPerRound; ++i) {
            const std::string id = std::to_string(next + i);
            inserter.Send("INSERT INTO " + table + " (Id, Name, Qty) VALUES (" + id + ", 'Item " + id +
                          "', " + std::to_string((next + i) % 13) + ");");
        }
        const std::vector<std::string> statements = RoundStatements(race, round, table);
        for (const std::string& statement : statements) maintainer.Send(statement);
        for (int32_t i = 0; i < kInsertsPerRound; ++i, ++next) {
            const std::string answer = inserter.Receive();
            if (answer == "-- 1 rows affected") {
                answered.back().insert(next);
            } else {
                ASSERT_EQ(WithoutLine(answer), Refused(table)) << "insert " << next << " in round " << round;
            }
        }
        for (const std::string& statement : statements) {
            const std::string answer = maintainer.Receive();
            if (answer.rfind("-- ", 0) == 0) {
                ++maintained;
            } else {
                ASSERT_EQ(WithoutLine(answer), Refused(table)) << statement << " in round " << round;
            }
        }
        endRound(inserter, "InserterOwn");
        endRound(maintainer, "MaintainerOwn");
    }
    EXPECT_GT(maintained, 0);

    // Both processes answered everything they were sent; gone, they hold nothing. Every table is
    // read here, and every answered insert is in it.
    inserter.Kill();
    maintainer.Kill();
    size_t inserted = 0;
    for (size_t number = 0; number < answered.size(); ++number) {
        const std::string table = "Items" + std::to_string(number);
        const std::set<int32_t> ids = CheckedIds(table);
        for (const int32_t id : answered[number]) EXPECT_EQ(ids.count(id), 1u) << table << " insert " << id;
        EXPECT_EQ(ids.size(), answered[number].size()) << table;
        inserted += answered[number].size();
    }
    EXPECT_GT(inserted, 0u);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// CREATE and DROP INDEX both run in every round; the two ALTERs, which differ only in the width they
// give, take turns.
INSTANTIATE_TEST_SUITE_P(Races, TableStatementProcessesTest,
                         ::testing::Values(TRaceCase{"Index",
                                                     {"CREATE INDEX IF NOT EXISTS ByQty ON {T} (Qty);",
                                                      "DROP INDEX IF EXISTS {T}.ByQty;"},
                                                     2,
                                                     200},
                                           TRaceCase{"Optimize", {"OPTIMIZE TABLE {T};"}, 1, 200},
                                           TRaceCase{"Alter",
                                                     {"ALTER TABLE {T} REDEFINE Name Name VARCHAR(21);",
                                                      "ALTER TABLE {T} REDEFINE Name Name VARCHAR(20);"},
                                                     1,
                                                     200},
                                           TRaceCase{"Repair", {"REPAIR TABLE {T};"}, 1, 200}),
                         [](const ::testing::TestParamInfo<TRaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvel
