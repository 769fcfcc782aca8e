// The journalled switch of a table's files: a switch stopped after any of
// its renames is completed by the next open, a process killed at random
// points of optimize, copy, add-index and alter leaves the table whole, in
// its old form or its new one, every time, and one killed beside a second
// process that keeps inserting loses none of its records and leaves nothing
// behind.

#include "engine/storage/database/table_switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/storage/database/table_use_lock.h"
#include "tests/tools/child_process.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/goods_table.h"
#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::AddGoods;
using testing_support::CodeOf;
using testing_support::GoodsByRecordID;
using testing_support::GoodsRows;
using testing_support::GoodsTable;
using testing_support::IndexWalks;
using testing_support::ReadFileBytes;
using testing_support::Scaled;
using testing_support::TChildProcess;
using testing_support::TCursorFixture;
using testing_support::TestSeed;
using testing_support::TGoodsRow;

using TRows = std::map<uint32_t, TGoodsRow>;

class TableSwitchTest : public TCursorFixture {
protected:
    // Empties the folder but for its lock file, then makes the table anew
    // with rows 0 to count - 1; closed. Answers its rows.
    TRows FillTable(const std::string& name, int32_t count) {
        return testing_support::CreateGoods(Database(), name, count);
    }
    void ClearFolder() {
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            if (entry.path().filename() != "korvel.lck") std::filesystem::remove(entry.path());
        }
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(Folder() / file); }
    // The rows of a table opened (and so recovered) now, every index
    // checked to hold each of them.
    TRows OpenAndCheck(const std::string& name) {
        TDataCursor& cursor = OpenCursor(name);
        TRows rows = GoodsByRecordID(cursor);
        for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), rows.size());
        cursor.CloseCursor(false);
        EXPECT_FALSE(Exists(name + ".swj"));
        return rows;
    }
};

TEST_F(TableSwitchTest, AnOpenCompletesASwitchStoppedAfterAnyRename) {
    // The six renames of a switch that keeps backups, in order.
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"Goods.dat", "Goods.dbk"},  {"Staged.dat", "Goods.dat"}, {"Goods.idx", "Goods.ibk"},
        {"Staged.idx", "Goods.idx"}, {"Goods.blb", "Goods.bbk"},  {"Staged.blb", "Goods.blb"}};
    for (size_t done = 0; done <= renames.size(); ++done) {
        SCOPED_TRACE("renames done: " + std::to_string(done));
        ClearFolder();
        FillTable("Goods", 20);
        const TRows fresh = FillTable("Staged", 30);
        const auto oldData = ReadFileBytes(Folder() / "Goods.dat");
        {
            TTableSwitch tableSwitch(Database(), "Goods");
            tableSwitch.Commit(
                "Staged", TTableSwitch::kDataFile | TTableSwitch::kIndexFile | TTableSwitch::kBlobFile, true);
            // The process stops here: the journal stays.
        }
        for (size_t step = 0; step < done; ++step) {
            std::filesystem::rename(Folder() / renames[step].first, Folder() / renames[step].second);
        }
        EXPECT_EQ(OpenAndCheck("Goods"), fresh);
        EXPECT_EQ(ReadFileBytes(Folder() / "Goods.dbk"), oldData);
        EXPECT_FALSE(Exists("Staged.dat") || Exists("Staged.idx") || Exists("Staged.blb"));
    }
}

TEST_F(TableSwitchTest, ALeftSwitchNeverReplacesATableMadeLater) {
    // Deleting, or creating over, a table whose switch a killed process left
    // completes the switch first: no journal outlives its table.
    for (const bool deleteFirst : {true, false}) {
        SCOPED_TRACE(deleteFirst ? "deleted, then created" : "created over it");
        ClearFolder();
        FillTable("Goods", 20);
        FillTable("Staged", 30);
        {
            TTableSwitch tableSwitch(Database(), "Goods");
            tableSwitch.Commit("Staged",
                               TTableSwitch::kDataFile | TTableSwitch::kIndexFile | TTableSwitch::kBlobFile,
                               false);
        }
        if (deleteFirst) {
            MakeCursor("Goods").DeleteTable();
            EXPECT_FALSE(Exists("Goods.swj") || Exists("Staged.dat"));
        }
        const TRows made = FillTable("Goods", 5);
        EXPECT_EQ(OpenAndCheck("Goods"), made);
    }
}

TEST_F(TableSwitchTest, AProcessKilledWhileRestructuringLeavesTheTableWhole) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int32_t kRows = 150;
    // Each round kills at a random point of its own share of the statement's progress reports, so that
    // a few rounds already reach its start, its middle and its switch; KORVEL_STRESS_SCALE for more.
    const int32_t rounds = Scaled(4);
    for (const std::string operation : {"optimize", "copy", "addindex", "alter", "alterunique"}) {
        for (int32_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE(operation + " round " + std::to_string(round));
            ClearFolder();
            const TRows before = FillTable("Goods", kRows);
            // The first row of each quantity, what a unique Qty index keeps.
            TRows firstOfEachQty;
            for (const auto& [id, row] : before) {
                if (id <= 13) firstOfEachQty[id] = row;
            }
            TRows cut = before;
            // A string value loses its trailing blanks when it is stored.
            for (auto& [id, row] : cut) {
                row.Name = row.Name.substr(0, 6);
                row.Name.erase(row.Name.find_last_not_of(' ') + 1);
            }

            // Killed after a random number of progress reports; past the last
            // one, after the operation answered.
            const int32_t reports = std::uniform_int_distribution<int32_t>(
                round * 102 / rounds, (round + 1) * 102 / rounds - 1)(random);
            bool finished = false;
            {
                TChildProcess child(CURSOR_HELPER);
                ASSERT_EQ(child.Ask("open " + Folder().Path()), "ok");
                child.Send("restructure Goods " + operation);
                for (int32_t seen = 0; seen < reports;) {
                    const std::string line = child.Receive();
                    if (line.rfind("step ", 0) == 0) {
                        ++seen;
                        continue;
                    }
                    ASSERT_EQ(line, "ok");
                    finished = true;
                    break;
                }
                child.Kill();
            }

            const TRows after = OpenAndCheck("Goods");
            TDataCursor& cursor = OpenCursor("Goods");
            const bool unique = cursor.Table()->IndexFile().GetIndexDescriptor(2).Unique();
            const int32_t indexes = cursor.Navigation().GetIndexCount();
            cursor.CloseCursor(false);
            if (operation == "optimize") {
                EXPECT_EQ(after, before);
            } else if (operation == "copy") {
                EXPECT_EQ(after, before);
                // A copy killed before its switch committed leaves a record
                // that only removes its work table.
                if (Exists("Copied.swj")) TTableUseLock recovery(Database(), "Copied");
                if (Exists("Copied.dat")) {
                    EXPECT_EQ(OpenAndCheck("Copied"), before);
                }
                if (finished) {
                    EXPECT_TRUE(Exists("Copied.dat"));
                }
            } else if (operation == "addindex") {
                EXPECT_TRUE((indexes == 2 && after == before && !finished) ||
                            (indexes == 3 && after == firstOfEachQty))
                    << indexes << " indexes, " << after.size() << " rows";
            } else if (operation == "alter") {
                // The new form's records have new hashes; the rest must match.
                TRows cutWithHashes = cut;
                for (auto& [id, row] : cutWithHashes) {
                    if (after.count(id) != 0) row.Hash = after.at(id).Hash;
                }
                EXPECT_TRUE((after == before && !finished) || after == cutWithHashes)
                    << after.size() << " rows, finished " << finished;
            } else {
                EXPECT_TRUE((!unique && after == before && !finished) || (unique && after == firstOfEachQty))
                    << after.size() << " rows";
            }
        }
    }
}

// A RENAME or a DROP stopped for good before each of its file moves (renames and deletions) in turn, the
// process then killed: the next user of either name finds the table whole under exactly one of them, and
// once both names were used, nothing of the statement's work is left in the folder: no record, no file
// of the other name, no journal of a dropped table.
TEST_F(TableSwitchTest, ARenameOrDropKilledBetweenItsFileMovesLeavesTheTableWholeUnderOneName) {
    // The rows of the table of the name, opened now (and so recovered first); none when it is not there.
    const auto rowsOf = [this](const std::string& name) -> std::optional<TRows> {
        TDataCursor cursor(Database());
        cursor.SetTableName(name);
        try {
            cursor.OpenCursor();
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrFileNotFound) << name << ": " << error.what();
            return std::nullopt;
        }
        TRows rows = GoodsByRecordID(cursor);
        for (const auto& walk : IndexWalks(cursor)) EXPECT_EQ(walk.size(), rows.size());
        cursor.CloseCursor(false);
        return rows;
    };
    const auto filesOf = [this](const std::string& name) {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            if (entry.path().stem() == name) files.insert(entry.path().extension());
        }
        return files;
    };
    for (const bool dropping : {false, true}) {
        // A dropped table has one name only.
        for (const bool oldNameFirst : dropping ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
            bool finished = false;
            for (int32_t moves = 0; !finished; ++moves) {
                SCOPED_TRACE(std::string(dropping ? "drop" : "rename") + ", stopped before file move " +
                             std::to_string(moves + 1) +
                             (dropping       ? ""
                              : oldNameFirst ? ", old name used first"
                                             : ", new name used first"));
                ASSERT_LT(moves, 50);
                ClearFolder();
                const TRows before = FillTable("Goods", 12);
                {
                    TChildProcess child(CURSOR_HELPER);
                    ASSERT_EQ(child.Ask("open " + Folder().Path()), "ok");
                    ASSERT_EQ(child.Ask("stopafter " + std::to_string(moves)), "ok");
                    const std::string answer = child.Ask(dropping ? "drop Goods" : "rename Goods Moved");
                    finished = answer == "ok";
                    if (!finished) {
                        ASSERT_EQ(answer, "stopped");
                    }
                    child.Kill();
                }
                std::optional<TRows> old;
                std::optional<TRows> moved;
                if (oldNameFirst) {
                    old = rowsOf("Goods");
                    if (!dropping) moved = rowsOf("Moved");
                } else {
                    if (!dropping) moved = rowsOf("Moved");
                    old = rowsOf("Goods");
                }
                if (!dropping) {
                    EXPECT_NE(old.has_value(), moved.has_value());
                }
                if (old.has_value()) {
                    EXPECT_EQ(*old, before);
                }
                if (moved.has_value()) {
                    EXPECT_EQ(*moved, before);
                }
                if (finished) {
                    EXPECT_FALSE(old.has_value());
                }
                // The table's files under the name it has (its journal, empty, may be there or not), none
                // under the other.
                const auto whole = [&filesOf](const std::string& name) {
                    std::set<std::string> files = filesOf(name);
                    files.erase(".jnl");
                    return files == std::set<std::string>{".blb", ".dat", ".idx"};
                };
                EXPECT_TRUE(old.has_value() ? whole("Goods") : filesOf("Goods").empty());
                EXPECT_TRUE(moved.has_value() ? whole("Moved") : filesOf("Moved").empty());
            }
        }
    }
}

// A RENAME killed after its commit and its first file move leaves Moved.dat beside Goods.idx and
// Goods.blb, with a record under each name. One of the two records is then damaged (cut short, or
// of another format) before anybody uses the folder again. The record is kept as it is; the next
// process to open the folder, and this one, are refused either name with 12036; nothing in the folder
// is written, not even by a table created over the new name; and a repair of the new name settles the
// record and completes the rename, the table whole under the new name.
TEST_F(TableSwitchTest, ADamagedSwitchRecordIsKeptAndRefusesItsTablesUntilARepairSettlesIt) {
    struct TCase {
        const char* Record;
        const char* Damage;
    };
    const TCase cases[] = {{"Moved.swj", "cut short"},
                           {"Moved.swj", "another version"},
                           {"Goods.swj", "cut short"},
                           {"Goods.swj", "another version"}};
    const auto folderFiles = [this] {
        std::map<std::string, testing_support::TBytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            const std::string name = entry.path().filename().string();
            if (name != "korvel.lck") files[name] = ReadFileBytes(entry.path());
        }
        return files;
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.Record) + " " + testCase.Damage);
        ClearFolder();
        const TRows before = FillTable("Goods", 12);
        {
            TChildProcess child(CURSOR_HELPER);
            ASSERT_EQ(child.Ask("open " + Folder().Path()), "ok");
            // The two records, then the data file.
            ASSERT_EQ(child.Ask("stopafter 3"), "ok");
            ASSERT_EQ(child.Ask("rename Goods Moved"), "stopped");
            child.Kill();
        }
        ASSERT_TRUE(Exists("Moved.dat") && Exists("Goods.idx") && Exists("Goods.blb") &&
                    !Exists("Goods.dat"));
        ASSERT_TRUE(Exists("Goods.swj") && Exists("Moved.swj"));

        const std::filesystem::path record = Folder() / testCase.Record;
        testing_support::TBytes damaged = ReadFileBytes(record);
        if (std::string(testCase.Damage) == "cut short") {
            damaged.resize(6);
        } else {
            damaged[4] = 9;
        }
        testing_support::WriteFileBytes(record.string(), damaged);
        const auto left = folderFiles();

        {
            // A new process opens the folder, which recovers every switch left there.
            TChildProcess next(CURSOR_HELPER);
            ASSERT_EQ(next.Ask("open " + Folder().Path()), "ok");
            EXPECT_EQ(next.Ask("describe Moved"), "err 12036");
            EXPECT_EQ(next.Ask("describe Goods"), "err 12036");
        }
        EXPECT_EQ(CodeOf([&] { OpenCursor("Moved"); }), kErrInvalidFile);
        EXPECT_EQ(CodeOf([&] { OpenCursor("Goods"); }), kErrInvalidFile);
        TDataCursor& over = MakeCursor("Moved");
        over.Options().Exclusive = true;
        TCreateTableParams params = testing_support::GoodsTable();
        EXPECT_EQ(CodeOf([&] { over.CreateTable(params); }), kErrInvalidFile);
        EXPECT_TRUE(folderFiles() == left) << "a file of the folder was written, moved or removed";

        std::vector<std::string> lines;
        TDataCursor& repair = MakeCursor("Moved");
        repair.Options().Exclusive = true;
        repair.SetLogHandler(&lines, [](void* data, std::string_view line) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(line);
        });
        EXPECT_FALSE(VerifyAndRepairTable(repair, {}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Damaged table switch record found, error fixed"),
                  lines.end());
        EXPECT_EQ(OpenAndCheck("Moved"), before);
        EXPECT_EQ(CodeOf([&] { OpenCursor("Goods"); }), kErrFileNotFound);
        EXPECT_FALSE(Exists("Goods.swj") || Exists("Moved.swj"));
        EXPECT_FALSE(Exists("Goods.dat") || Exists("Goods.idx") || Exists("Goods.blb"));
        // A record set aside keeps its bytes for a person to look at.
        if (std::string(testCase.Record) == "Goods.swj") {
            EXPECT_EQ(ReadFileBytes(Folder() / "Goods.swd"), damaged);
        }
    }
}

// The second process inserts one record per open of the table, so that the
// statement gets the table between two records; it is the next user of the
// table after the kill. Every record it saw inserted is in the table and in
// every index, the table verifies clean, and the folder holds only the
// table's own files and backups.
TEST_F(TableSwitchTest, AStatementKilledBesideAnInserterLosesNoInsertedRecordAndLeavesNothing) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<std::string> operations = {"addplain", "optimize", "alter", "repair"};
    const std::set<std::string> tableFiles = {"Goods.dat", "Goods.idx", "Goods.blb", "Goods.jnl",
                                              "Goods.dbk", "Goods.ibk", "Goods.bbk", "korvel.lck"};
    const int32_t rounds = Scaled(10);
    int32_t killedMidway = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        const std::string& operation = operations[round % operations.size()];
        SCOPED_TRACE(operation + " round " + std::to_string(round));
        ClearFolder();
        FillTable("Goods", 150);
        std::set<int32_t> inserted;
        {
            TChildProcess inserter(CURSOR_HELPER);
            TChildProcess worker(CURSOR_HELPER);
            ASSERT_EQ(inserter.Ask("open " + Folder().Path()), "ok");
            ASSERT_EQ(worker.Ask("open " + Folder().Path()), "ok");
            // Codes far above those of the filled rows.
            inserter.Send("postopen Goods " + std::to_string(10000 + round * 100000) + " 100000");
            // Answers whether the next record was inserted; a refusal is 11013.
            const auto nextRow = [&] {
                const std::string answer = inserter.Receive();
                if (answer == "<no answer>") throw std::runtime_error("the inserter stopped");
                std::istringstream line(answer);
                std::string word, outcome;
                int32_t code = 0;
                line >> word >> code >> outcome;
                EXPECT_EQ(word, "row");
                if (outcome == "ok") {
                    inserted.insert(code);
                    return true;
                }
                int32_t error = 0;
                line >> error;
                EXPECT_EQ(error, kErrAccessDenied) << "record " << code;
                return false;
            };
            for (int32_t ok = 0; ok < 3;) ok += nextRow() ? 1 : 0;

            // Killed after a random number of progress reports; a statement
            // refused because the inserter had the table is sent again.
            const int32_t reports = std::uniform_int_distribution<int32_t>(1, 40)(random);
            bool killed = false;
            for (int32_t attempt = 0; attempt < 10000 && !killed; ++attempt) {
                worker.Send("restructure Goods " + operation);
                std::string line;
                for (int32_t seen = 0; (line = worker.Receive()).rfind("step ", 0) == 0;) {
                    if (++seen < reports) continue;
                    worker.Kill();
                    killed = true;
                    ++killedMidway;
                    break;
                }
                if (killed || line == "ok") break;
                ASSERT_EQ(line, "err " + std::to_string(kErrAccessDenied));
            }
            if (!killed) worker.Kill();
            for (int32_t ok = 0; ok < 5;) ok += nextRow() ? 1 : 0;
            inserter.Kill();
        }

        TDataCursor& cursor = OpenCursor("Goods");
        std::set<int32_t> codes;
        for (const TGoodsRow& row : GoodsRows(cursor)) codes.insert(row.Code);
        for (const int32_t code : inserted) EXPECT_EQ(codes.count(code), 1u) << "record " << code;
        for (const auto& walk : IndexWalks(cursor)) {
            EXPECT_EQ(static_cast<int32_t>(walk.size()), cursor.Table()->GetRecordCount());
        }
        cursor.CloseCursor(false);
        TDataCursor& verifier = MakeCursor("Goods");
        verifier.Options().Exclusive = true;
        EXPECT_TRUE(VerifyAndRepairTable(verifier, {.VerifyOnly = true}));
        for (const auto& entry : std::filesystem::directory_iterator(Folder().Path())) {
            EXPECT_EQ(tableFiles.count(entry.path().filename().string()), 1u) << entry.path();
        }
    }
    // The loop is only worth its time when kills land inside the statements.
    EXPECT_GT(killedMidway, 0);
}

}  // namespace
}  // namespace korvel
