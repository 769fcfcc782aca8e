// Caches between statements, with a second process (sqlrun) changing the tables between two statements
// of this one. The database opens with tables not kept open, as the program's does: each statement
// opens its tables and closes them when it goes. A closed table keeps its files' handles and caches;
// the next statement must see whatever the other process did meanwhile (a changed row, files replaced
// by OPTIMIZE or ALTER, which the kept handles must not keep out), and must read nothing from a file
// that nobody changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/data_query.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/files/buffered_file.h"
#include "tests/sql/sql_test_support.h"
#include "tests/tools/child_process.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/result_text.h"
#include "tests/tools/temp_folder.h"

namespace korvel {
namespace {

using testing_support::TChildProcess;
using testing_support::TSqlDatabase;

class StatementCachesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Run("CREATE TABLE Items (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
        Run("CREATE TABLE Notes (Id INTEGER, Note VARCHAR(20), PRIMARY KEY (Id))");
        for (const char* row : {"1, 'a'", "2, 'b'", "3, 'c'", "4, 'd'"}) {
            Run(std::string("INSERT INTO Items VALUES (") + row + ")");
            Run(std::string("INSERT INTO Notes VALUES (") + row + ")");
        }
    }

    void Run(const std::string& text) {
        TQueryStatement statement(db_.Database());
        statement.Prepare(text);
        statement.Execute(0, nullptr, nullptr, false);
    }

    // The rows of a query on a statement of its own, which closes its tables when it goes, with the
    // record-file reads of the named tables while it ran (a table read for the first time counts from
    // its open).
    struct TAnswer {
        std::vector<std::string> rows;
        std::vector<uint32_t> reads;
    };
    TAnswer Query(const std::string& text, const std::vector<std::string>& tables,
                  const std::vector<uint32_t>& readsBefore) {
        TAnswer answer;
        TQueryStatement statement(db_.Database());
        statement.SetMaxRowCount(-1);
        statement.Prepare(text);
        TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        answer.rows.push_back(testing_support::HeaderLine(*result));
        for (const std::string& row : testing_support::ResultLines(*result)) answer.rows.push_back(row);
        for (size_t i = 0; i < tables.size(); ++i) {
            const TDataTable* table = db_.Database().FindTable(tables[i]);
            const uint32_t now = table != nullptr ? table->DataFile().OSReads() : 0;
            answer.reads.push_back(now - (i < readsBefore.size() ? readsBefore[i] : 0));
        }
        return answer;
    }

    // The record-file reads of the tables so far, asked while a statement has them open.
    std::vector<uint32_t> ReadsSoFar(const std::string& text, const std::vector<std::string>& tables) {
        return Query(text, tables, {}).reads;
    }

    TSqlDatabase db_;
};

struct TChangeCase {
    std::string name;
    std::vector<std::string> otherProcess;  // run by sqlrun between the two statements
    std::string query;
    std::vector<std::string> expected;  // header line, then the rows
};

TEST_F(StatementCachesTest, AChangeOfAnotherProcessBetweenTwoStatementsIsSeenByTheSecond) {
    const std::vector<TChangeCase> cases = {
        {"a changed row",
         {"UPDATE Items SET Name = 'B' WHERE Id = 2;"},
         "SELECT Name FROM Items WHERE Id = 2",
         {"Name", "B"}},
        {"files replaced by OPTIMIZE after a delete moved the records",
         {"DELETE FROM Items WHERE Id = 1;", "OPTIMIZE TABLE Items;"},
         "SELECT Id, Name FROM Items ORDER BY Id",
         {"Id\tName", "2\tB", "3\tc", "4\td"}},
        {"files replaced by ALTER with a new column",
         {"ALTER TABLE Items ADD Qty INTEGER;", "UPDATE Items SET Qty = Id * 10;"},
         "SELECT * FROM Items WHERE Id = 3",
         {"Id\tName\tQty", "3\tc\t30"}},
        {"a row moved out of a key range and another into it",
         {"UPDATE Items SET Id = 9 WHERE Id = 4;", "UPDATE Items SET Id = 5 WHERE Id = 2;"},
         "SELECT Id, Name FROM Items WHERE Id >= 3 AND Id < 6",
         {"Id\tName", "3\tc", "5\tB"}},
        // As many fields as before, of the same types and sizes: only the names in the descriptors
        // tell the new field list from the one the table had.
        {"a column renamed by ALTER",
         {"ALTER TABLE Items REDEFINE Qty Amount INTEGER;", "UPDATE Items SET Amount = 7 WHERE Id = 3;"},
         "SELECT * FROM Items WHERE Id = 3",
         {"Id\tName\tAmount", "3\tc\t7"}},
    };
    const std::string notes = "SELECT Note FROM Notes WHERE Id = 2";
    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    for (const TChangeCase& change : cases) {
        SCOPED_TRACE(change.name);
        // Both tables read, closed, and read again: the second time from the caches alone.
        Query(change.query, {}, {});
        Query(notes, {}, {});
        const std::vector<uint32_t> items = ReadsSoFar(change.query, {"Items"});
        const std::vector<uint32_t> before = ReadsSoFar(notes, {"Notes"});
        EXPECT_EQ(Query(notes, {"Notes"}, before).reads, std::vector<uint32_t>{0});
        EXPECT_EQ(Query(change.query, {"Items"}, items).reads, std::vector<uint32_t>{0});

        // The other process changes Items while this one has it closed: its kept handles keep out
        // neither the change nor the files' replacement.
        for (const std::string& statement : change.otherProcess) {
            const std::string answer = other.Ask(statement);
            EXPECT_EQ(answer.rfind("-- ", 0), 0u) << statement << ": " << answer;
        }
        EXPECT_EQ(Query(change.query, {}, {}).rows, change.expected);
        // Notes, which nobody changed, is still read from its cache.
        EXPECT_EQ(Query(notes, {"Notes"}, before).reads, std::vector<uint32_t>{0});
        EXPECT_EQ(Query(notes, {}, {}).rows, (std::vector<std::string>{"Note", "b"}));
    }
    // And the other way round: what this process changes now, the other one sees.
    Run("UPDATE Items SET Name = 'C' WHERE Id = 3");
    EXPECT_EQ(other.Ask("SELECT Name FROM Items WHERE Id = 3;"), "Name");
    EXPECT_EQ(other.Receive(), "C");
}

// A result that goes stays in this process as the session's spare, and the next lookup of the same text
// fills that table again; prepared and executed in one call, the lookup keeps its read locks from the
// binding into the execution and gives them back before it returns. Whatever the other process changes
// between two lookups, the second shows it; a result still held while the next lookup runs keeps the
// rows it had, and the other process writes meanwhile.
TEST_F(StatementCachesTest, ALookupOfTheSameTextAfterAnotherProcessChangedTheRowShowsTheChange) {
    const std::string lookup = "SELECT Id, Name FROM Items WHERE Id = 2";
    const auto freshLookup = [this, &lookup](bool inOneCall) {
        auto statement = std::make_unique<TQueryStatement>(db_.Database());
        statement->SetMaxRowCount(-1);
        TDataCursor* result = nullptr;
        if (inOneCall) {
            result = statement->PrepareAndExecute(lookup, false);
        } else {
            statement->Prepare(lookup);
            result = statement->Execute(0, nullptr, nullptr, false);
        }
        EXPECT_NE(result, nullptr);
        return statement;
    };
    const auto rowsOf = [](TQueryStatement& statement) {
        TDataCursor* result = statement.Query().ResultOutput;
        return result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
    };
    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    int change = 0;
    for (const bool inOneCall : {true, false}) {
        SCOPED_TRACE(inOneCall ? "prepared and executed in one call" : "prepared, then executed");
        TDataSession& session = db_.Database().Session();
        std::string table;
        {
            auto first = freshLookup(inOneCall);
            table = first->Query().ResultOutput->TableName();
            EXPECT_EQ(rowsOf(*first), (std::vector<std::string>{"2\tb"}));
        }
        EXPECT_TRUE(session.HasKeeping());
        // No lock of this process is left to keep the other one out.
        const std::string name = "n" + std::to_string(++change);
        EXPECT_EQ(other.Ask("UPDATE Items SET Name = '" + name + "' WHERE Id = 2;"), "-- 1 rows affected");
        auto held = freshLookup(inOneCall);
        // The spare is the table of the lookup before.
        EXPECT_FALSE(session.HasKeeping());
        EXPECT_EQ(held->Query().ResultOutput->TableName(), table);
        EXPECT_EQ(rowsOf(*held), (std::vector<std::string>{"2\t" + name}));

        // The held result is not the next one's table, and keeps its row after the next change.
        EXPECT_EQ(other.Ask("UPDATE Items SET Name = 'b' WHERE Id = 2;"), "-- 1 rows affected");
        {
            auto next = freshLookup(inOneCall);
            EXPECT_NE(next->Query().ResultOutput->TableName(), table);
            EXPECT_EQ(rowsOf(*next), (std::vector<std::string>{"2\tb"}));
            EXPECT_EQ(rowsOf(*held), (std::vector<std::string>{"2\t" + name}));
        }
        EXPECT_EQ(rowsOf(*held), (std::vector<std::string>{"2\t" + name}));
    }
    EXPECT_EQ(other.Ask("SELECT Name FROM Items WHERE Id = 2;"), "Name");
    EXPECT_EQ(other.Receive(), "b");
}

// A join keeps the matches of its lookup table with the table, from one execution to the next and from
// one statement to the next; whatever the other process (or this one) changes in that table between
// two executions, the next one joins what is there now. Run with the join prepared once (it keeps its
// tables open, so the other process cannot empty or replace them meanwhile) and prepared for each
// execution (the tables close with kept handles between statements).
TEST_F(StatementCachesTest, AJoinFollowsWhatEitherProcessDoesToItsLookupTable) {
    const std::string join =
        "SELECT Items.Id, Notes.Note FROM Items LEFT OUTER JOIN Notes ON Items.Id = Notes.Id";
    struct TStep {
        std::string name;
        std::vector<std::string> otherProcess;  // run by sqlrun
        std::string here;                       // run by this process
        std::vector<std::string> expected;
    };
    const std::vector<TStep> steps = {
        {"a note changed, its key kept",
         {"UPDATE Notes SET Note = 'B' WHERE Id = 2;"},
         "",
         {"1\ta", "2\tB", "3\tc", "4\td"}},
        {"a note deleted", {"DELETE FROM Notes WHERE Id = 3;"}, "", {"1\ta", "2\tB", "3\t\\N", "4\td"}},
        {"a note added", {"INSERT INTO Notes VALUES (3, 'C');"}, "", {"1\ta", "2\tB", "3\tC", "4\td"}},
        {"a key moved to another note and given to a new one",
         {"UPDATE Notes SET Id = 9 WHERE Id = 4;", "INSERT INTO Notes VALUES (4, 'D');"},
         "",
         {"1\ta", "2\tB", "3\tC", "4\tD"}},
        {"a note changed here",
         {},
         "UPDATE Notes SET Note = 'A' WHERE Id = 1",
         {"1\tA", "2\tB", "3\tC", "4\tD"}},
        {"the table emptied and refilled by the other process",
         {"DELETE FROM Notes;", "INSERT INTO Notes VALUES (2, 'x');"},
         "",
         {"1\t\\N", "2\tx", "3\t\\N", "4\t\\N"}},
    };
    for (const bool preparedOnce : {true, false}) {
        SCOPED_TRACE(preparedOnce ? "prepared once" : "prepared for each execution");
        Run("DELETE FROM Notes");
        for (const char* row : {"1, 'a'", "2, 'b'", "3, 'c'", "4, 'd'"}) {
            Run(std::string("INSERT INTO Notes VALUES (") + row + ")");
        }
        auto statement = std::make_unique<TQueryStatement>(db_.Database());
        statement->SetMaxRowCount(-1);
        statement->Prepare(join);
        const auto rows = [&] {
            if (!preparedOnce) {
                statement = std::make_unique<TQueryStatement>(db_.Database());
                statement->SetMaxRowCount(-1);
                statement->Prepare(join);
            }
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            std::vector<std::string> lines =
                result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
            if (!preparedOnce) statement.reset();
            return lines;
        };
        EXPECT_EQ(rows(), (std::vector<std::string>{"1\ta", "2\tb", "3\tc", "4\td"}));
        EXPECT_EQ(rows(), (std::vector<std::string>{"1\ta", "2\tb", "3\tc", "4\td"}));
        TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.name);
            // Emptying the table needs it closed here: only between statements.
            if (preparedOnce && step.otherProcess.size() > 1 && step.otherProcess[0] == "DELETE FROM Notes;")
                continue;
            for (const std::string& text : step.otherProcess) {
                const std::string answer = other.Ask(text);
                EXPECT_EQ(answer.rfind("-- ", 0), 0u) << text << ": " << answer;
            }
            if (!step.here.empty()) Run(step.here);
            EXPECT_EQ(rows(), step.expected);
            EXPECT_EQ(rows(), step.expected);
        }
    }
}

// An index added or dropped in place by the other process changes the index file's descriptors without
// replacing the files: the next statement here must write its rows into the index it now has, and none
// into pages of an index that is gone, or the other process finds neither.
TEST_F(StatementCachesTest, AnIndexAnotherProcessAddsOrDropsIsKeptUpByTheNextStatement) {
    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    const auto otherRuns = [&other](const std::string& statement) {
        const std::string answer = other.Ask(statement);
        EXPECT_EQ(answer.rfind("-- ", 0), 0u) << statement << ": " << answer;
    };
    const auto otherFinds = [&other](const std::string& name) {
        std::vector<std::string> lines{other.Ask("SELECT Id FROM Items WHERE Name = '" + name + "';")};
        if (lines[0] == "Id") lines.push_back(other.Receive());
        return lines;
    };
    const std::string lookup = "SELECT Id FROM Items WHERE Name = 'c'";
    Query(lookup, {}, {});
    Query(lookup, {}, {});

    otherRuns("CREATE INDEX ByName ON Items (Name);");
    Run("INSERT INTO Items VALUES (5, 'e')");
    EXPECT_EQ(otherFinds("e"), (std::vector<std::string>{"Id", "5"}));

    otherRuns("DROP INDEX Items.ByName;");
    Run("INSERT INTO Items VALUES (6, 'f')");
    otherRuns("CREATE INDEX ByName ON Items (Name);");
    EXPECT_EQ(otherFinds("f"), (std::vector<std::string>{"Id", "6"}));
    EXPECT_EQ(Query("SELECT Id FROM Items WHERE Name = 'f' OR Name = 'e' ORDER BY Id", {}, {}).rows,
              (std::vector<std::string>{"Id", "5", "6"}));
    EXPECT_EQ(other.Ask("VERIFY TABLE Items;").rfind("line ", 0), std::string::npos);
}

// A table emptied and filled again by the other process to as many rows, and as many header writes of
// both files, as this process last saw: the change counters carry on through the emptying, so the next
// statement here reads the new rows, not its cache of the old ones.
// A statement names its table in another letter case than its files have: the name is found through
// the folder's listing, which is kept from one statement to the next while the folder shows no change,
// as are the table's handles and its checked descriptors. The other process drops the table and makes
// it again under yet another letter case with other columns, or renames it away and another table to
// its name; the next statement of this one reads the table that is there now.
TEST_F(StatementCachesTest, ATableAnotherProcessMakesAgainUnderAnotherCaseIsFoundByTheNextStatement) {
    struct TStep {
        std::string name;
        std::vector<std::string> otherProcess;  // run by sqlrun between two statements of this process
        std::vector<std::string> expected;      // of "SELECT * FROM items ORDER BY Id"
    };
    const std::vector<TStep> steps = {
        {"nothing changed", {}, {"Id\tName", "1\ta", "2\tb", "3\tc", "4\td"}},
        {"dropped and made again as ITEMS with other columns",
         {"DROP TABLE Items;", "CREATE TABLE ITEMS (Id INTEGER, Qty INTEGER, PRIMARY KEY (Id));",
          "INSERT INTO ITEMS VALUES (7, 70);"},
         {"Id\tQty", "7\t70"}},
        {"renamed away, and Notes renamed to iTeMs",
         {"RENAME TABLE ITEMS TO Stock;", "RENAME TABLE Notes TO iTeMs;"},
         {"Id\tNote", "1\ta", "2\tb", "3\tc", "4\td"}},
    };
    const std::string folder = db_.Folder().Path();
    const std::string query = "SELECT * FROM items ORDER BY Id";
    TChildProcess other(SQLRUN_PROGRAM, {folder});
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        for (const std::string& statement : step.otherProcess) {
            const std::string answer = other.Ask(statement);
            EXPECT_EQ(answer.rfind("-- ", 0), 0u) << statement << ": " << answer;
        }
        // The folder's times an hour back, as a folder nobody changed lately has them: its listing is
        // kept between statements. Its change time moves with the setting all the same.
        const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), anHourAgo, 0), 0);
        // Twice: the second statement reopens the table with what the first kept.
        EXPECT_EQ(Query(query, {}, {}).rows, step.expected);
        EXPECT_EQ(Query(query, {}, {}).rows, step.expected);
    }
}

TEST_F(StatementCachesTest, ATableAnotherProcessEmptiesAndRefillsIsReadAfresh) {
    const auto changeCount = [this](const char* file) {
        return testing_support::U32(testing_support::ReadFileBytes(db_.Folder().Path() + "/" + file), 0);
    };
    const std::string all = "SELECT Id, Name FROM Items ORDER BY Id";
    // Rows added and deleted here first: both files were written and their pages cached.
    for (const char* change : {"INSERT INTO Items VALUES (5, 'e')", "INSERT INTO Items VALUES (6, 'f')",
                               "INSERT INTO Items VALUES (7, 'g')", "DELETE FROM Items WHERE Id >= 5"})
        Run(change);
    Query(all, {}, {});
    EXPECT_EQ(Query(all, {}, {}).rows,
              (std::vector<std::string>{"Id\tName", "1\ta", "2\tb", "3\tc", "4\td"}));
    const uint32_t seenRecords = changeCount("Items.dat");

    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    const auto otherRuns = [&other](const std::string& statement) {
        const std::string answer = other.Ask(statement);
        EXPECT_EQ(answer.rfind("-- ", 0), 0u) << statement << ": " << answer;
    };
    otherRuns("EMPTY TABLE Items;");
    for (const char* row : {"1, 'w'", "2, 'x'", "3, 'y'", "4, 'z'"})
        otherRuns(std::string("INSERT INTO Items VALUES (") + row + ");");
    // Rows added and deleted again. Emptying a table continues its files' change counters, so the
    // other process leaves them past the ones this process saw, and this process reads afresh.
    for (const char* change : {"INSERT INTO Items VALUES (100, 'e');", "INSERT INTO Items VALUES (101, 'f');",
                               "DELETE FROM Items WHERE Id >= 100;", "INSERT INTO Items VALUES (100, 'g');",
                               "DELETE FROM Items WHERE Id >= 100;"})
        otherRuns(change);
    EXPECT_GT(changeCount("Items.dat"), seenRecords);
    EXPECT_EQ(Query(all, {}, {}).rows,
              (std::vector<std::string>{"Id\tName", "1\tw", "2\tx", "3\ty", "4\tz"}));
}

// Files of another history copied over the folder in use, as a restore by copying files does: the other
// process builds the same tables in a folder of its own through the same statements with other values,
// so that both files of each table carry the very change counters this process holds, and lie in place
// of the same size. Neither the kept handles of a table closed between statements nor a join prepared
// once (its tables open, its matches kept) may answer from what they held of the old files.
TEST_F(StatementCachesTest, FilesOfAnotherHistoryCopiedOverTheFolderAreReadAfresh) {
    testing_support::TTempFolder history;
    {
        TChildProcess other(SQLRUN_PROGRAM, {history.Path()});
        for (const char* statement :
             {"CREATE TABLE Items (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id));",
              "CREATE TABLE Notes (Id INTEGER, Note VARCHAR(20), PRIMARY KEY (Id));"}) {
            EXPECT_EQ(other.Ask(statement).rfind("-- ", 0), 0u) << statement;
        }
        for (const char* row : {"1, 'w'", "2, 'x'", "3, 'y'", "4, 'z'"}) {
            for (const char* table : {"Items", "Notes"}) {
                const std::string statement = std::string("INSERT INTO ") + table + " VALUES (" + row + ");";
                EXPECT_EQ(other.Ask(statement).rfind("-- ", 0), 0u) << statement;
            }
        }
    }
    const std::vector<std::string> files = {"Items.dat", "Items.idx", "Notes.dat", "Notes.idx"};
    for (const std::string& file : files) {
        const auto mine = testing_support::ReadFileBytes(db_.Folder().Path() + "/" + file);
        const auto theirs = testing_support::ReadFileBytes(history / file);
        ASSERT_EQ(theirs.size(), mine.size()) << file;
        ASSERT_EQ(testing_support::U32(theirs, 0), testing_support::U32(mine, 0)) << file;
        // The same keys: only the record files tell the histories apart.
        if (file.ends_with(".dat")) {
            ASSERT_NE(theirs, mine) << file;
        }
    }

    const std::string folder = db_.Folder().Path() + "/";
    std::vector<testing_support::TBytes> original;
    for (const std::string& file : files) original.push_back(testing_support::ReadFileBytes(folder + file));
    // Copies over the files in place, as a copy onto existing files writes them. The copies' change
    // times must lie past the ones the files have now, as any later copy's do: the clock the system
    // stamps files with is waited on, not slept on.
    const auto copyOver = [&](const std::vector<testing_support::TBytes>& contents) {
        struct stat held {};
        ASSERT_EQ(stat((folder + "Items.dat").c_str(), &held), 0);
        const std::string probe = history / "probe";
        for (struct stat now{};;) {
            testing_support::WriteFileBytes(probe, {1});
            ASSERT_EQ(stat(probe.c_str(), &now), 0);
            if (now.st_ctim.tv_sec != held.st_ctim.tv_sec || now.st_ctim.tv_nsec != held.st_ctim.tv_nsec)
                break;
        }
        for (size_t i = 0; i < files.size(); ++i)
            testing_support::WriteFileBytes(folder + files[i], contents[i]);
    };
    std::vector<testing_support::TBytes> theirs;
    for (const std::string& file : files) theirs.push_back(testing_support::ReadFileBytes(history / file));

    // Items closed between statements: its kept handles and caches.
    const std::string items = "SELECT Id, Name FROM Items ORDER BY Id";
    Query(items, {}, {});
    EXPECT_EQ(Query(items, {}, {}).rows,
              (std::vector<std::string>{"Id\tName", "1\ta", "2\tb", "3\tc", "4\td"}));
    copyOver(theirs);
    EXPECT_EQ(Query(items, {}, {}).rows,
              (std::vector<std::string>{"Id\tName", "1\tw", "2\tx", "3\ty", "4\tz"}));

    // A join prepared once: its tables stay open and it keeps the matches of Notes. The files of this
    // folder's own first history are copied back over them.
    TQueryStatement prepared(db_.Database());
    prepared.SetMaxRowCount(-1);
    prepared.Prepare("SELECT Items.Id, Notes.Note FROM Items INNER JOIN Notes ON Items.Id = Notes.Id");
    const auto joined = [&prepared] {
        TDataCursor* result = prepared.Execute(0, nullptr, nullptr, false);
        return result != nullptr ? testing_support::ResultLines(*result) : std::vector<std::string>{};
    };
    EXPECT_EQ(joined(), (std::vector<std::string>{"1\tw", "2\tx", "3\ty", "4\tz"}));
    EXPECT_EQ(joined(), (std::vector<std::string>{"1\tw", "2\tx", "3\ty", "4\tz"}));
    copyOver(original);
    EXPECT_EQ(joined(), (std::vector<std::string>{"1\ta", "2\tb", "3\tc", "4\td"}));

    // What this process writes from now on is no change it must read afresh, and the other process
    // sees it.
    Run("UPDATE Notes SET Note = 'C' WHERE Id = 3");
    EXPECT_EQ(joined(), (std::vector<std::string>{"1\ta", "2\tb", "3\tC", "4\td"}));
    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    EXPECT_EQ(other.Ask("SELECT Note FROM Notes WHERE Id = 3;"), "Note");
    EXPECT_EQ(other.Receive(), "C");

    // A change sent as text (prepared and executed in one call) while the join holds Items open: its
    // binding takes Items' read lock and keeps it into the change, and the stamp the change then finds
    // moved has the table read afresh under that lock before the rows are picked.
    copyOver(theirs);
    TQueryStatement change(db_.Database());
    change.PrepareAndExecute("UPDATE Items SET Name = 'W' WHERE Name = 'w'", false);
    EXPECT_EQ(change.RowsAffected(), 1);
    EXPECT_EQ(Query(items, {}, {}).rows,
              (std::vector<std::string>{"Id\tName", "1\tW", "2\tx", "3\ty", "4\tz"}));
}

// A join looking up a table of far more records than its record cache holds, one record at a time in
// no file order: the blocks those records came in stay with the table's closed files, and the next
// statement reads few of them again. Another process then changes records inside kept blocks (a value,
// a deleted record whose slot a new one takes, a record whose key moves) while this one has the table
// closed; the next statement must join every change.
TEST_F(StatementCachesTest, RecordsLookedUpOneByOneFollowAnotherProcessesChanges) {
    constexpr int32_t kRecords = 1500;
    Run("CREATE TABLE L (K INTEGER, N INTEGER, S VARCHAR(60), PRIMARY KEY (K))");
    Run("CREATE TABLE Q (ID INTEGER, K INTEGER, PRIMARY KEY (ID))");
    Run("START TRANSACTION");
    for (int32_t k = 0; k < kRecords; ++k) {
        Run("INSERT INTO L VALUES (" + std::to_string(k) + ", " + std::to_string(k) +
            ", 'a text that makes the record longer')");
        // Q's rows in ID order look L up in a stride through its file.
        Run("INSERT INTO Q VALUES (" + std::to_string(k) + ", " + std::to_string((k * 7) % kRecords) + ")");
    }
    Run("COMMIT");
    const std::string join = "SELECT Q.ID, L.N FROM Q LEFT OUTER JOIN L ON Q.K = L.K ORDER BY Q.ID";
    const auto expected = [&](const std::map<int32_t, std::string>& changed) {
        std::vector<std::string> rows = {"ID\tN"};
        for (int32_t id = 0; id < kRecords; ++id) {
            const int32_t k = (id * 7) % kRecords;
            const auto it = changed.find(k);
            rows.push_back(std::to_string(id) + "\t" +
                           (it != changed.end() ? it->second : std::to_string(k)));
        }
        return rows;
    };
    const TAnswer first = Query(join, {"L"}, {});
    EXPECT_EQ(first.rows, expected({}));
    const TAnswer second = Query(join, {"L"}, first.reads);
    EXPECT_EQ(second.rows, expected({}));
    EXPECT_LT(second.reads[0] * 4, first.reads[0]) << "the blocks did not outlive the statement";
    ASSERT_GT(TKeptBlocks::ProcessBytes(), 0u);

    TChildProcess other(SQLRUN_PROGRAM, {db_.Folder().Path()});
    for (const std::string& change :
         {std::string("UPDATE L SET N = -1 WHERE K = 700;"), std::string("DELETE FROM L WHERE K = 1400;"),
          std::string("INSERT INTO L VALUES (5000, 55, 'takes the freed slot');"),
          std::string("UPDATE L SET K = 1100 + 5000, N = 77 WHERE K = 1100;")}) {
        EXPECT_EQ(other.Ask(change), "-- 1 rows affected") << change;
    }
    EXPECT_EQ(Query(join, {}, {}).rows, expected({{700, "-1"}, {1400, "\\N"}, {1100, "\\N"}}));
    EXPECT_EQ(other.Ask("UPDATE Q SET K = 5000 WHERE ID = 200;"), "-- 1 rows affected");
    std::vector<std::string> rows = expected({{700, "-1"}, {1400, "\\N"}, {1100, "\\N"}});
    rows[201] = "200\t55";
    EXPECT_EQ(Query(join, {}, {}).rows, rows);
}

}  // namespace
}  // namespace korvel
