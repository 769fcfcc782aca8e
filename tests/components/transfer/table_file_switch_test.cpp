// File switches on real tables: staged files that take a table's place once
// committed, an uncommitted switch undone, and the table held from the
// first step to the last.
#include "engine/components/transfer/table_file_switch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/components/transfer/folder_fixture.h"

namespace korvel::components {
namespace {

namespace fs = std::filesystem;

// Gives the two folders a table T of the same name but different shape and row, so the text of one
// SELECT tells whose files are in place. The tests build a switch from a TSwitchFolder on the data
// folder, stage the other folder's two files through StageOtherFiles, and then either commit and
// finish or let the scope end. Contents are read back after the switch is destroyed, because a
// living switch keeps openers out of T.
class TableFileSwitchTest : public TFolderTest {
protected:
    TableFileSwitchTest() {
        Sql(data_, {"CREATE TABLE T (Id INTEGER, PRIMARY KEY (Id))", "INSERT INTO T VALUES (1)"});
        Sql(other_, {"CREATE TABLE T (Id INTEGER, Name VARCHAR(5), PRIMARY KEY (Id))",
                     "INSERT INTO T VALUES (2, 'new')"});
    }
    // Stages the other folder's files of T as the switch's files.
    void StageOtherFiles(TTableFileSwitch& tableSwitch) {
        tableSwitch.Stage();
        // copy_file without options fails when the destination exists, so a leftover staged file
        // would raise an error here instead of being overwritten.
        fs::copy_file(other_ + "T.dat", data_ + tableSwitch.StagedFileName(TTableFileSwitch::kDataFile));
        fs::copy_file(other_ + "T.idx", data_ + tableSwitch.StagedFileName(TTableFileSwitch::kIndexFile));
    }
};

TEST_F(TableFileSwitchTest, CommittedStagedFilesTakeTheTablesPlace) {
    const std::vector<std::string> before = Files(data_);
    {
        TSwitchFolder folder(component_, data_, "Switch");
        TTableFileSwitch tableSwitch(folder, "T");
        StageOtherFiles(tableSwitch);
        // The flags are joined with |, so the data file and the index that belongs to it change
        // places in one commit.
        tableSwitch.Commit(TTableFileSwitch::kDataFile | TTableFileSwitch::kIndexFile);
        tableSwitch.Finish();
    }
    EXPECT_EQ(Files(data_), before);  // no staged file and no switch record left
    EXPECT_EQ(Sql(data_, {"SELECT * FROM T"}), (std::vector<std::string>{"2\tnew"}));
}

TEST_F(TableFileSwitchTest, AnUncommittedSwitchIsUndone) {
    const std::vector<std::string> before = Files(data_);
    {
        TSwitchFolder folder(component_, data_, "Switch");
        TTableFileSwitch tableSwitch(folder, "T");
        // With no Commit before the scope ends, the destructors do the undoing: tableSwitch goes
        // first, then the folder it was built from.
        StageOtherFiles(tableSwitch);
    }
    // Equal names prove nothing about contents; the query below does that.
    EXPECT_EQ(Files(data_), before);
    EXPECT_EQ(Sql(data_, {"SELECT * FROM T"}), (std::vector<std::string>{"1"}));
}

TEST_F(TableFileSwitchTest, TheTableIsHeldForTheSwitchAndAnOpenTableRefusesIt) {
    TSwitchFolder folder(component_, data_, "Switch");
    {
        // Constructing the switch is enough to hold the table; Stage is not called here.
        TTableFileSwitch tableSwitch(folder, "T");
        try {
            Sql(data_, {"SELECT * FROM T"});
            ADD_FAILURE() << "a switched table was opened";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrAccessDenied);
        }
    }
    TDataSession session(engine_);
    TDataDirectory& database = session.OpenDatabase("Open", data_, false);
    TDataCursor cursor(database);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    try {
        // The constructor itself must throw, so no switch object exists afterwards and the
        // cursor's table stays as it was.
        TTableFileSwitch tableSwitch(folder, "T");
        ADD_FAILURE() << "switched an open table";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrAccessDenied);
    }
    cursor.CloseCursor(false);
}

}  // namespace
}  // namespace korvel::components
