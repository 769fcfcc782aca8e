// The start-up upgrade on real tables: what a run does with and without a
// "new" folder, how each field reaches the new table, and a run killed at
// any point followed by a start.
#include "app/transfer/startup_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/transfer/backup_archive.h"
#include "app/transfer/file_mask.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/transfer/typed_insert.h"
#include "engine/components/types/engine_errors.h"
#include "tests/app/transfer/transfer_fixture.h"
#include "tests/tools/child_process.h"
#include "tests/tools/test_seed.h"

namespace marketly {
namespace {

class StartupUpgradeTest : public TTransferTest {
protected:
    StartupUpgradeTest() {
        app_ = temp_.Path() + "/";
        new_ = data_ + "new/";
    }
    std::vector<std::string> Archives() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app_)) {
            if (entry.path().extension() == ".zip") names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Adds `count` records with Name "row" through a typed insert of its own.
    void FillRows(const std::string& folder, const std::string& table, int32_t count) {
        korvel::components::TKORVELDatabase database;
        database.SetDatabaseName("Fill");
        database.SetDirectory(folder);
        database.Open();
        {
            korvel::components::TTypedInsert insert(database, table);
            for (int32_t i = 0; i < count; ++i) {
                insert.Begin();
                insert.SetString("Name", "row");
                insert.Post();
            }
        }
        database.Close();
    }
    std::string Today() const {
        const std::string name = fs::path(NextBackupArchiveName(app_)).filename().string();
        return name.substr(0, 8);
    }

    std::string app_;
    std::string new_;
};

TEST_F(StartupUpgradeTest, WithoutTablesInNewNothingHappensAndAnEmptyNewFolderGoes) {
    Sql(data_, {"CREATE TABLE Shop (Id INTEGER, Name VARCHAR(20))", "INSERT INTO Shop VALUES (1, 'Milk')"});
    const TTree before = TreeOf(data_);
    EXPECT_FALSE(RunStartupUpgrade(engine_, app_, data_, new_));
    EXPECT_EQ(TreeOf(data_), before);

    fs::create_directory(new_);
    EXPECT_FALSE(RunStartupUpgrade(engine_, app_, data_, new_));
    EXPECT_FALSE(fs::exists(new_));
    EXPECT_EQ(TreeOf(data_), before);
    // A folder with other files than tables stays, and the tables too.
    fs::create_directory(new_);
    WriteFile(new_ + "readme.txt", "notes");
    EXPECT_FALSE(RunStartupUpgrade(engine_, app_, data_, new_));
    EXPECT_TRUE(fs::exists(new_ + "readme.txt"));
    EXPECT_TRUE(Archives().empty());
}

TEST_F(StartupUpgradeTest, EachFieldReachesTheNewTableByItsRule) {
    Sql(data_, {"CREATE TABLE Shop (Id AUTOINC, Name VARCHAR(20), Code VARCHAR(10), Qty INTEGER, "
                "Price MONEY, Note MEMO, Gone INTEGER, PRIMARY KEY (Id))",
                "INSERT INTO Shop (Name, Code, Qty, Price, Note, Gone) VALUES "
                "('Whole milk', 'ABCDEFGHIJ', 3, 2.5, 'fresh', 9)",
                "INSERT INTO Shop (Name, Code, Qty, Price, Note, Gone) VALUES (NULL, 'X', 4, NULL, NULL, 8)",
                "CREATE TABLE Aisle (AisleID CHAR(8), Aisle VARCHAR(30))",
                "INSERT INTO Aisle VALUES ('a1', 'Dairy')"});
    const TTree aisle = TreeOf(data_);
    fs::create_directory(new_);
    // Id: autoinc to integer; Name: wider; Code: narrower; Qty: integer to
    // float; Price, Note: unchanged; Added: only in the new table.
    Sql(new_, {"CREATE TABLE Shop (Id INTEGER, Name VARCHAR(40), Code VARCHAR(4), Qty FLOAT, Price MONEY, "
               "Note MEMO, Added VARCHAR(5) DEFAULT 'new', PRIMARY KEY (Id))",
               "CREATE TABLE Brand (BrandID CHAR(8), Brand VARCHAR(30))",
               "INSERT INTO Brand VALUES ('b1', 'Acme')"});

    std::vector<std::string> statuses;
    TUpgradeEvents events;
    events.Status = [&](const std::string& text) { statuses.push_back(text); };
    EXPECT_TRUE(RunStartupUpgrade(engine_, app_, data_, new_, events));

    EXPECT_EQ(
        Sql(data_,
            {"SELECT Id, Name, Code, Qty, Price, CAST(Note AS VARCHAR(10)), Added FROM Shop ORDER BY Id"}),
        (std::vector<std::string>{"1\tWhole milk\tABCD\t\\N\t2.5\tfresh\tnew",
                                  "2\t\\N\tX\t\\N\t\\N\t\\N\tnew"}));
    EXPECT_EQ(Sql(data_, {"SELECT * FROM Brand"}), (std::vector<std::string>{"b1\tAcme"}));
    EXPECT_EQ(Sql(data_, {"SELECT * FROM Aisle"}), (std::vector<std::string>{"a1\tDairy"}));
    // A table only in the data folder keeps its files byte for byte.
    const TTree after = TreeOf(data_);
    for (const auto& [name, content] : aisle) {
        if (FoldFileName(name).rfind("AISLE.", 0) == 0) {
            EXPECT_EQ(after.at(name), content) << name;
        }
    }
    EXPECT_FALSE(fs::exists(new_));
    EXPECT_TRUE(Verifies(data_, "Shop"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Working with Table: shop.dat", "Moving Tables"}));
    // The backup holds the old tables of the folder itself.
    EXPECT_EQ(Archives(), (std::vector<std::string>{Today() + "_1.zip"}));
}

TEST_F(StartupUpgradeTest, ASecondRunOnOneDayNamesItsBackupTwo) {
    for (int run = 1; run <= 2; ++run) {
        Sql(data_, {"CREATE TABLE T" + std::to_string(run) + " (Id INTEGER)"});
        fs::create_directory(new_);
        Sql(new_, {"CREATE TABLE T" + std::to_string(run) + " (Id INTEGER, Extra INTEGER)"});
        EXPECT_TRUE(RunStartupUpgrade(engine_, app_, data_, new_));
    }
    EXPECT_EQ(Archives(), (std::vector<std::string>{Today() + "_1.zip", Today() + "_2.zip"}));
}

// Ten tables of records, their new structure in "new"; the upgrade is killed
// at a random step in a process of its own, then a start runs it: every
// table opens with the new structure and every record. The records per
// table: MARKETLY_UPGRADE_KILL_ROWS (10000 for the full run); the rounds:
// 4, or 10 times KORVEL_STRESS_SCALE under the stress setting.
TEST_F(StartupUpgradeTest, AKilledUpgradeIsFinishedOrRepeatedByTheNextStart) {
    const uint32_t seed = testing_support::TestSeed();
    std::mt19937 random(seed);
    const int32_t rows = std::getenv("MARKETLY_UPGRADE_KILL_ROWS") != nullptr
                             ? std::stoi(std::getenv("MARKETLY_UPGRADE_KILL_ROWS"))
                             : 150;
    const int32_t rounds = testing_support::QuickOrScaled(4, 10);
    constexpr int kTables = 10;
    const std::string templ = temp_.Path() + "/template/";
    fs::create_directories(templ + "new");
    for (int t = 0; t < kTables; ++t) {
        const std::string name = "Table" + std::to_string(t);
        Sql(templ, {"CREATE TABLE " + name + " (Id AUTOINC, Name VARCHAR(20), PRIMARY KEY (Id))"});
        FillRows(templ, name, rows);
        Sql(templ + "new/",
            {"CREATE TABLE " + name +
             " (Id INTEGER, Name VARCHAR(30), Added VARCHAR(4) DEFAULT 'yes', PRIMARY KEY (Id))"});
    }
    fs::remove(templ + "korvel.lck");
    fs::remove(templ + "new/korvel.lck");
    const auto fresh = [&] {
        fs::remove_all(data_);
        fs::copy(templ, data_, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(app_))
            if (entry.path().extension() == ".zip") fs::remove(entry.path());
    };

    fresh();
    // The steps, and the first one after the commit mark.
    int32_t steps = 0, firstCopied = 0;
    {
        testing_support::TChildProcess upgrader(UPGRADE_HELPER, {app_, data_, new_});
        for (std::string line = upgrader.Receive(); line.rfind("step", 0) == 0; line = upgrader.Ask("go")) {
            ++steps;
            if (line == "step copied" && firstCopied == 0) firstCopied = steps;
        }
    }
    ASSERT_GT(firstCopied, 10);
    ASSERT_GT(steps, firstCopied + 10);

    const std::string expected = std::to_string(rows) + "\t" +
                                 std::to_string(int64_t{rows} * (rows + 1) / 2) + "\t" + std::to_string(rows);
    int32_t repeated = 0, finished = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        fresh();
        // Half the kills before the mark, half after it, each at a random step of its own share of
        // that side, so that a few rounds already reach both ends of both sides.
        const int32_t shares = (rounds + 1) / 2, share = round / 2;
        const int32_t first = round % 2 == 0 ? 1 : firstCopied + 1;
        const int32_t span = round % 2 == 0 ? firstCopied : steps - firstCopied;
        const int32_t stop = std::uniform_int_distribution<int32_t>(
            first + share * span / shares,
            first + std::max(share * span / shares, (share + 1) * span / shares - 1))(random);
        {
            testing_support::TChildProcess upgrader(UPGRADE_HELPER, {app_, data_, new_});
            for (int32_t step = 1; step < stop; ++step) {
                const std::string line = step == 1 ? upgrader.Receive() : upgrader.Ask("go");
                ASSERT_EQ(line.rfind("step", 0), 0u) << "round " << round << ", seed " << seed;
            }
            upgrader.Kill();
        }
        const bool marked = fs::exists(new_ + kUpgradeCopiedMark);
        (marked ? finished : repeated) += 1;
        if (!marked) {
            // Before the mark the data folder's tables are untouched.
            for (const auto& entry : fs::directory_iterator(templ)) {
                if (!entry.is_regular_file() || entry.path().extension() == ".lck") continue;
                const std::string name = entry.path().filename().string();
                EXPECT_EQ(ReadFile(data_ + name), ReadFile(entry.path())) << name << ", round " << round;
            }
        }
        ASSERT_TRUE(RunStartupUpgrade(engine_, app_, data_, new_)) << "round " << round << ", seed " << seed;
        EXPECT_FALSE(fs::exists(new_));
        for (int t = 0; t < kTables; ++t) {
            const std::string name = "Table" + std::to_string(t);
            EXPECT_EQ(Sql(data_, {"SELECT COUNT(*), SUM(Id), SUM(CASE WHEN Added = 'yes' AND Name = 'row' "
                                  "THEN 1 ELSE 0 END) FROM " +
                                  name}),
                      std::vector<std::string>{expected})
                << name << ", round " << round << ", stop " << stop << ", seed " << seed;
        }
    }
    std::cout << "killed upgrades: " << repeated << " repeated, " << finished << " finished by the start\n";
}

// The moves of the tables' files, stopped by a second process at every step
// after the commit mark. While the upgrade waits there, another process
// finds each table in use (11013), or wholly old, or wholly new; killed
// there, the upgrade leaves every table wholly old or wholly new to the next
// process that opens it, row by row, never a record file beside the other
// table's index (8961); the next start then brings every new table in.
TEST_F(StartupUpgradeTest, EachTableIsWhollyOldOrWhollyNewToAnotherProcessWhileItsFilesMove) {
    const std::string templ = temp_.Path() + "/template/";
    fs::create_directories(templ + "new");
    // Shop has three files (a memo), Aisle two, Unit one (no index); the new
    // versions have an index more, and Brand comes only with them. The old
    // tables had rows deleted and memos moved, so that their files and the
    // new ones differ in every place.
    struct TForms {
        std::string oldColumns, newColumns;
    };
    const std::map<std::string, TForms> tables = {
        {"Shop",
         {"Id INTEGER, Name VARCHAR(20), Note MEMO, PRIMARY KEY (Id)",
          "Id INTEGER, Name VARCHAR(30), Note MEMO, Added VARCHAR(4) DEFAULT 'yes', PRIMARY KEY (Id)"}},
        {"Aisle",
         {"Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id)",
          "Id INTEGER, Name VARCHAR(30), Added VARCHAR(4) DEFAULT 'yes', PRIMARY KEY (Id)"}},
        {"Unit",
         {"Id INTEGER, Name VARCHAR(20)", "Id INTEGER, Name VARCHAR(30), Added VARCHAR(4) DEFAULT 'yes'"}}};
    std::map<std::string, std::vector<std::string>> oldRows, newRows;
    for (const auto& [table, forms] : tables) {
        Sql(templ, {"CREATE TABLE " + table + " (" + forms.oldColumns + ")"});
        const bool memo = table == "Shop";
        for (int id = 1; id <= 60; ++id) {
            const std::string name = "'" + table + " " + std::to_string(id) + "'";
            Sql(templ, {"INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + name +
                        (memo ? ", 'note " + std::to_string(id) + "'" : "") + ")"});
        }
        std::string evens, thirds;
        for (int id = 2; id <= 60; id += 2) evens += (evens.empty() ? "" : ", ") + std::to_string(id);
        for (int id = 3; id <= 60; id += 3) thirds += (thirds.empty() ? "" : ", ") + std::to_string(id);
        if (memo)
            Sql(templ,
                {"UPDATE Shop SET Note = '" + std::string(300, 'n') + "' WHERE Id IN (" + evens + ")"});
        Sql(templ, {"DELETE FROM " + table + " WHERE Id IN (" + thirds + ")"});
        Sql(templ + "new/", {"CREATE TABLE " + table + " (" + forms.newColumns + ")",
                             "CREATE INDEX ByName ON " + table + " (Name)"});
        oldRows[table] = Sql(templ, {"SELECT * FROM " + table + " ORDER BY Id"});
        ASSERT_EQ(oldRows[table].size(), 40u);
        for (const std::string& row : oldRows[table]) newRows[table].push_back(row + "\tyes");
    }
    Sql(templ + "new/",
        {"CREATE TABLE Brand (Id INTEGER, Name VARCHAR(30))", "INSERT INTO Brand VALUES (1, 'Acme')"});
    oldRows["Brand"] = {};
    newRows["Brand"] = {"1\tAcme"};
    fs::remove(templ + "korvel.lck");
    fs::remove(templ + "new/korvel.lck");
    const auto fresh = [&] {
        fs::remove_all(data_);
        fs::copy(templ, data_, fs::copy_options::recursive);
    };
    // "old", "new", or what else the table shows to this process.
    const auto form = [&](const std::string& table) -> std::string {
        std::vector<std::string> rows;
        try {
            rows = Sql(data_, {"SELECT * FROM " + table + " ORDER BY Id"});
        } catch (const korvel::EKORVELEngineError& error) {
            if (table == "Brand" && error.ErrorCode() == korvel::kErrFileNotFound) return "old";
            return "error " + std::to_string(error.ErrorCode());
        }
        if (rows == oldRows[table]) return "old";
        if (rows == newRows[table]) return "new";
        return std::to_string(rows.size()) + " other rows";
    };

    fresh();
    int32_t steps = 0, firstCopied = 0;
    {
        testing_support::TChildProcess upgrader(UPGRADE_HELPER, {app_, data_, new_});
        for (std::string line = upgrader.Receive(); line.rfind("step", 0) == 0; line = upgrader.Ask("go")) {
            ++steps;
            if (line == "step copied" && firstCopied == 0) firstCopied = steps;
        }
    }
    ASSERT_GT(firstCopied, 0);
    ASSERT_GT(steps, firstCopied + 4);

    int32_t inUse = 0;
    for (int32_t stop = firstCopied; stop <= steps; ++stop) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop) + " of " + std::to_string(steps));
        fresh();
        testing_support::TChildProcess upgrader(UPGRADE_HELPER, {app_, data_, new_});
        for (int32_t step = 1; step <= stop; ++step) {
            ASSERT_EQ((step == 1 ? upgrader.Receive() : upgrader.Ask("go")).rfind("step", 0), 0u);
        }
        for (const auto& [table, rows] : oldRows) {
            const std::string seen = form(table);
            inUse += seen == "error " + std::to_string(korvel::kErrAccessDenied);
            EXPECT_TRUE(seen == "old" || seen == "new" ||
                        seen == "error " + std::to_string(korvel::kErrAccessDenied))
                << table << " while the upgrade waits: " << seen;
        }
        upgrader.Kill();
        for (const auto& [table, rows] : oldRows) {
            const std::string seen = form(table);
            EXPECT_TRUE(seen == "old" || seen == "new") << table << " after the kill: " << seen;
        }
        ASSERT_TRUE(RunStartupUpgrade(engine_, app_, data_, new_));
        EXPECT_FALSE(fs::exists(new_));
        for (const auto& [table, rows] : oldRows)
            EXPECT_EQ(form(table), "new") << table << " after the start";
        EXPECT_TRUE(Verifies(data_, "Shop"));
    }
    // The stops fall inside the tables' moves too, not only between them.
    EXPECT_GT(inUse, 0);
}

}  // namespace
}  // namespace marketly
