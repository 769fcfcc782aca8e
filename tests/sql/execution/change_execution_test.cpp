// INSERT, UPDATE and DELETE executed through the statement handle: values converted into their
// columns, INSERT ... SELECT over the table itself, UPDATE through a join, BLOB columns, and the
// statement's own transaction with its commit intervals: a failure part-way leaves the table as of the
// last interval commit, inside the application's transaction the application decides, a second process
// sees each committed interval while the statement runs, and a process killed mid-statement leaves a
// committed state that verifies clean; INSERT ... VALUES forced to the device when it asks for a flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/files/physical_file.h"
#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/byte_codec.h"
#include "platform/file/os_file.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/string_parameter.h"
#include "tests/tools/child_process.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace {

using namespace korvel;

class TChangeExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string privateDir = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir);
        db_.Session().SetPrivateDir(privateDir);
    }

    // Prepares and executes the text; the rows affected, or the engine error's code as a negative number.
    int32_t Run(std::string_view text, TAbortProgressHandler progress = nullptr, void* context = nullptr) {
        TQueryStatement statement(db_.Database());
        if (progress != nullptr) statement.SetAbortProgressHandler(context, progress);
        try {
            statement.Prepare(text);
            statement.Execute(0, nullptr, nullptr, false);
            return statement.RowsAffected();
        } catch (const EKORVELEngineError& error) {
            lastError_ = error.what();
            return -static_cast<int32_t>(error.ErrorCode());
        }
    }

    int32_t Ok(std::string_view text) {
        const int32_t rows = Run(text);
        EXPECT_GE(rows, 0) << text << ": " << lastError_;
        return rows;
    }

    std::vector<std::string> Rows(std::string_view table) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        return ResultLines(*cursor);
    }

    // The lines VERIFY TABLE logs for the table: a clean table gives its start and end lines only.
    std::vector<std::string> VerifyLog(const std::string& table) {
        std::vector<std::string> log;
        TQueryStatement verify(db_.Database());
        verify.SetLogHandler(&log, [](void* lines, std::string_view line) {
            static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
        });
        verify.Prepare("VERIFY TABLE " + table);
        verify.Execute(0, nullptr, nullptr, false);
        return log;
    }

    // Rows of Items (ID, Name, Price, Bought, Notes) with the memo's text in place of its reference.
    std::vector<std::string> ItemRows() {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Items");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        std::vector<std::string> lines;
        cursor->Navigation().GotoFirst();
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            std::string line;
            for (int32_t field = 1; field <= 4; ++field)
                line += FieldText(*cursor, field, record.data()) + "\t";
            lines.push_back(line + BlobContent(*cursor, 5, record.data()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The table's rows, sorted, with each BLOB field's content in place of its reference.
    std::vector<std::string> TableLines(const std::string& table) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        std::vector<std::string> lines;
        cursor->Navigation().GotoFirst();
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            std::string line;
            for (int32_t field = 1; field <= cursor->GetFieldCount(); ++field) {
                if (field > 1) line += '\t';
                const std::string text = FieldText(*cursor, field, record.data());
                const bool blob = cursor->Fields().GetCursorFieldDef(field).Type() == kFieldTypeBlob;
                line += blob && text != "\\N" ? BlobContent(*cursor, field, record.data()) : text;
            }
            lines.push_back(line);
        }
        return Sorted(lines);
    }

    std::vector<std::string> Sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Stock (ID INTEGER, Qty INTEGER MAX maxQty) with rows 1 to n, Qty 0 except qtyAtMax at maxQty.
    void CreateStock(int32_t rows, int32_t maxQty = 1000000, int32_t qtyAtMax = 0) {
        Ok("CREATE TABLE Stock (ID INTEGER, Qty INTEGER MAX " + std::to_string(maxQty) +
           ", PRIMARY KEY (ID))");
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Stock");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t id = 1; id <= rows; ++id) {
            cursor->InitNewRecord(record.data());
            uint8_t value[4];
            PutI32(value, id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            PutI32(value, id == qtyAtMax ? maxQty : 0);
            cursor->Fields().PutField(2, record.data(), false, false, value);
            cursor->InsertRecord(record.data());
        }
    }

    // Qty by ID over the whole table.
    std::map<int32_t, int32_t> StockQty() {
        std::map<int32_t, int32_t> qty;
        for (const std::string& line : Rows("Stock")) {
            const size_t tab = line.find('\t');
            qty[std::stoi(line.substr(0, tab))] = std::stoi(line.substr(tab + 1));
        }
        return qty;
    }

    // The names of the table files whose bytes differ between the two sets, each with the offset of its
    // first differing byte (its size when one is a prefix of the other): a short message for a file of
    // some hundred kilobytes.
    static std::map<std::string, size_t> Differences(const std::map<std::string, TBytes>& a,
                                                     const std::map<std::string, TBytes>& b) {
        std::map<std::string, size_t> differences;
        for (const auto& [name, bytes] : a) {
            const auto other = b.find(name);
            if (other == b.end()) {
                differences[name] = 0;
                continue;
            }
            const auto [at, _] =
                std::mismatch(bytes.begin(), bytes.end(), other->second.begin(), other->second.end());
            if (at != bytes.end() || bytes.size() != other->second.size())
                differences[name] = static_cast<size_t>(at - bytes.begin());
        }
        for (const auto& [name, bytes] : b) {
            if (a.count(name) == 0) differences[name] = 0;
        }
        return differences;
    }

    TSqlDatabase db_;
    std::string lastError_;
};

TEST_F(TChangeExecutionTest, InsertConvertsValuesAndInsertSelectOfTheTableItselfDoublesIt) {
    Ok("CREATE TABLE Items (ID INTEGER, Name VARCHAR(10), Price FLOAT, Bought DATE, Notes MEMO)");
    EXPECT_EQ(Ok("INSERT INTO Items VALUES (1, 'Apples and pears', 2, '2024-03-01', 'Ripe ones')"), 1);
    EXPECT_EQ(Ok("INSERT INTO Items (Name, ID) VALUES ('Figs', 2.0)"), 1);
    EXPECT_EQ(Ok("INSERT INTO Items (ID, Notes) VALUES (3, NULL)"), 1);
    const std::vector<std::string> once = {
        "1\tApples and\t2\t2024-03-01\tRipe ones",
        "2\tFigs\t\\N\t\\N\t",
        "3\t\\N\t\\N\t\\N\t",
    };
    EXPECT_EQ(ItemRows(), once);

    // The SELECT reads a canned copy of the table, never the rows being inserted.
    EXPECT_EQ(Ok("INSERT INTO Items SELECT * FROM Items"), 3);
    EXPECT_EQ(Ok("INSERT INTO Items SELECT * FROM Items COMMIT INTERVAL 2"), 6);
    std::vector<std::string> expected;
    for (const std::string& line : once) expected.insert(expected.end(), 4, line);
    EXPECT_EQ(ItemRows(), Sorted(expected));

    // A live SELECT of another table, with a column list and computed values.
    Ok("CREATE TABLE Cheap (Code INTEGER, Label VARCHAR(20))");
    EXPECT_EQ(Ok("INSERT INTO Cheap (Label, Code) SELECT Name, ID * 10 FROM Items WHERE ID < 3"), 8);
    EXPECT_EQ(Sorted(Rows("Cheap")).front(), "10\tApples and");
    EXPECT_EQ(Sorted(Rows("Cheap")).back(), "20\tFigs");
}

TEST_F(TChangeExecutionTest, InsertWithParametersTakesEachExecutionsValuesAndRefusesAWrongType) {
    Ok("CREATE TABLE Items (ID INTEGER, Name VARCHAR(20))");
    TQueryStatement statement(db_.Database());
    statement.Prepare("INSERT INTO Items (ID, Name) VALUES (7, ?)");
    for (int i = 0; i < 20; ++i) {
        TStringParameter name("Item " + std::to_string(i));
        statement.Execute(1, &name.descriptor, name.buffer.data(), false);
        EXPECT_EQ(statement.RowsAffected(), 1);
    }
    const std::vector<std::string> rows = Sorted(Rows("Items"));
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front(), "7\tItem 0");

    TQueryStatement typed(db_.Database());
    typed.Prepare("INSERT INTO Items (ID) VALUES (?)");
    TStringParameter text("not a number");
    try {
        typed.Execute(1, &text.descriptor, text.buffer.data(), false);
        ADD_FAILURE() << "a text parameter went into an integer column";
    } catch (const EKORVELEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), kErrSqlParse) << error.what();
    }
    EXPECT_EQ(Rows("Items").size(), 20u);
}

TEST_F(TChangeExecutionTest, UpdateThroughAJoinModifiesTheRowOncePerMatch) {
    CreateStock(3);
    Ok("CREATE TABLE Moves (StockID INTEGER, Amount INTEGER)");
    for (const char* values : {"(1, 5)", "(1, 7)", "(1, 11)", "(2, 100)"})
        Ok(std::string("INSERT INTO Moves VALUES ") + values);

    EXPECT_EQ(Ok("UPDATE Stock SET Qty = Qty + Moves.Amount FROM Stock INNER JOIN Moves ON Stock.ID = "
                 "Moves.StockID"),
              4);
    // Each of the three matches of stock 1 saw the row as the match before it left it.
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{1, 23}, {2, 100}, {3, 0}}));

    // Without a join each row is modified once, also when the WHERE clause reads what is set.
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = Qty + 1 WHERE Qty >= 0"), 3);
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{1, 24}, {2, 101}, {3, 1}}));

    // DELETE through a join removes a row once, however many rows join it.
    EXPECT_EQ(Ok("DELETE FROM Stock, Moves WHERE Stock.ID = Moves.StockID"), 2);
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{3, 1}}));
}

// The target joined to itself: every row takes its neighbour's value as it was before the statement,
// whichever way the join looks, although the walk changes the neighbour before or after the row.
TEST_F(TChangeExecutionTest, UpdateThroughASelfJoinReadsTheRowsAsTheyWereBeforeIt) {
    CreateStock(4);
    Ok("UPDATE Stock SET Qty = ID * 10");
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = Prior.Qty + 1 FROM Stock INNER JOIN Stock Prior ON Prior.ID = "
                 "Stock.ID - 1"),
              3);
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{1, 10}, {2, 11}, {3, 21}, {4, 31}}));
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = Next.Qty FROM Stock, Stock Next WHERE Next.ID = Stock.ID + 1"), 3);
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{1, 11}, {2, 21}, {3, 31}, {4, 31}}));
}

TEST_F(TChangeExecutionTest, UpdateReplacesOrEmptiesBlobValues) {
    Ok("CREATE TABLE Notes (ID INTEGER, Body MEMO)");
    Ok("INSERT INTO Notes VALUES (1, 'first text')");
    Ok("INSERT INTO Notes VALUES (2, 'second')");
    EXPECT_EQ(Ok("UPDATE Notes SET Body = 'a longer replacement text' WHERE ID = 1"), 1);
    EXPECT_EQ(Ok("UPDATE Notes SET Body = NULL WHERE ID = 2"), 1);
    std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Notes");
    std::vector<uint8_t> record = cursor->CreateRecordBuffer();
    std::vector<std::string> bodies;
    cursor->Navigation().GotoFirst();
    while (cursor->Navigation().GetNextRecord(record.data()) == 0)
        bodies.push_back(BlobContent(*cursor, 2, record.data()));
    EXPECT_EQ(bodies, (std::vector<std::string>{"a longer replacement text", ""}));
}

// A value that the column's integer type cannot hold is refused with 11950, as a largeint refuses 1E30,
// by INSERT and by UPDATE alike, and the row stays as it was; values at the edges of each range are kept.
TEST_F(TChangeExecutionTest, IntegersOutsideTheirColumnsRangeAreRefusedNotWrapped) {
    Ok("CREATE TABLE Ranges (ID INTEGER, S SMALLINT, W WORD, I INTEGER, L LARGEINT, PRIMARY KEY (ID))");
    Ok("INSERT INTO Ranges (ID) VALUES (1)");
    const struct {
        const char* column;
        const char* value;
        bool kept;
    } cases[] = {
        {"S", "70000", false},      {"S", "-32769", false},
        {"S", "32767", true},       {"S", "-32768", true},
        {"W", "65535 + 1", false},  {"S", "40000.5", false},
        {"W", "-1", false},         {"W", "65536", false},
        {"W", "65535", true},       {"W", "-0.5", true},
        {"I", "9000000000", false}, {"I", "-2147483649", false},
        {"I", "2147483647", true},  {"I", "3.5E9", false},
        {"L", "1E30", false},       {"L", "-9223372036854775807", true},
    };
    for (const auto& c : cases) {
        const std::string column = c.column;
        const std::string insert = "INSERT INTO Ranges (ID, " + column + ") VALUES (2, " + c.value + ")";
        const std::string update = "UPDATE Ranges SET " + column + " = " + c.value + " WHERE ID = 1";
        for (const std::string& text : {insert, update}) {
            SCOPED_TRACE(text);
            const std::vector<std::string> before = Rows("Ranges");
            const int32_t result = Run(text);
            if (c.kept) {
                EXPECT_EQ(result, 1) << lastError_;
            } else {
                EXPECT_EQ(result, -kErrSqlExecute);
                EXPECT_NE(lastError_.find("column " + column), std::string::npos) << lastError_;
                EXPECT_EQ(Rows("Ranges"), before);
            }
        }
        Run("DELETE FROM Ranges WHERE ID = 2");
    }
    EXPECT_EQ(Rows("Ranges"), std::vector<std::string>{"1\t-32768\t0\t2147483647\t-9223372036854775807"});
}

// A "?" that no execution binds is NULL: INSERT and UPDATE run with it, whatever the column's type.
TEST_F(TChangeExecutionTest, AnUnboundParameterInValuesOrSetIsNull) {
    Ok("CREATE TABLE Items (ID INTEGER, Name VARCHAR(20), Qty SMALLINT, PRIMARY KEY (ID))");
    for (const char* text :
         {"INSERT INTO Items VALUES (1, ?, ?)", "INSERT INTO Items (ID, Name) VALUES (2, 'pears')",
          "UPDATE Items SET Name = ?, Qty = ? WHERE ID = 2"}) {
        TQueryStatement statement(db_.Database());
        statement.Prepare(text);
        ASSERT_NO_THROW(statement.Execute(0, nullptr, nullptr, false)) << text;
        EXPECT_EQ(statement.RowsAffected(), 1) << text;
    }
    EXPECT_EQ(Rows("Items"), (std::vector<std::string>{"1\t\\N\t\\N", "2\t\\N\t\\N"}));

    // Bound once, the next execution without values keeps them.
    TQueryStatement statement(db_.Database());
    statement.Prepare("UPDATE Items SET Name = ? WHERE ID = 1");
    TStringParameter name("figs");
    statement.Execute(1, &name.descriptor, name.buffer.data(), false);
    statement.Execute(0, nullptr, nullptr, false);
    EXPECT_EQ(Rows("Items").front(), "1\tfigs\t\\N");
}

TEST_F(TChangeExecutionTest, ThePlanOfAnUpdateThroughAJoinShowsItsSections) {
    CreateStock(4);
    Ok("CREATE TABLE Moves (StockID INTEGER, Amount INTEGER)");
    Ok("INSERT INTO Moves VALUES (2, 5)");
    TQueryStatement statement(db_.Database());
    statement.Prepare(
        "UPDATE Stock SET Qty = Moves.Amount FROM Stock, Moves WHERE Stock.ID = Moves.StockID "
        "AND Stock.ID > 1");
    std::string plan;
    statement.Execute(0, nullptr, nullptr, true, &plan);
    EXPECT_EQ(statement.RowsAffected(), 1);
    for (const char* line :
         {"Tables Involved", "WHERE Clause Execution", "Join Execution", ">>>>> 1 rows affected in "}) {
        EXPECT_NE(plan.find(line), std::string::npos) << line << "\n" << plan;
    }
    EXPECT_EQ(StockQty(), (std::map<int32_t, int32_t>{{1, 0}, {2, 5}, {3, 0}, {4, 0}}));
}

// ---- Rows a change takes out of its condition or moves ----

struct TWalkCase {
    std::string name;
    std::string change;
    int32_t affected;
    std::vector<std::string> rows;  // Items, sorted: ID, Status, V
};

// Eight Items, all 'open', V 1 to 8, with indexes on Status and V; C holds the keys 1 to 8 for the
// joined cases. Each change takes every row it changes out of its WHERE condition, or moves it forward
// in the index the condition uses; each row that qualified must be changed exactly once.
TEST_F(TChangeExecutionTest, EveryRowThatQualifiedIsChangedOnceWhenTheChangeTakesItOutOfTheCondition) {
    auto rows = [](const std::string& status, const std::vector<int32_t>& values) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < values.size(); ++i)
            lines.push_back(std::to_string(i + 1) + "\t" + status + "\t" + std::to_string(values[i]));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<TWalkCase> cases = {
        {"indexed condition made false", "UPDATE Items SET Status = 'done' WHERE Status = 'open'", 8,
         rows("done", {1, 2, 3, 4, 5, 6, 7, 8})},
        {"indexed condition made false, in intervals",
         "UPDATE Items SET Status = 'done' WHERE Status = 'open' COMMIT INTERVAL 3", 8,
         rows("done", {1, 2, 3, 4, 5, 6, 7, 8})},
        {"indexed range left", "UPDATE Items SET V = V + 100 WHERE V BETWEEN 2 AND 7", 6,
         rows("open", {1, 102, 103, 104, 105, 106, 107, 8})},
        {"moved forward in the index of the condition", "UPDATE Items SET V = V + 1 WHERE V >= 3", 6,
         rows("open", {1, 2, 4, 5, 6, 7, 8, 9})},
        {"moved back in the index of the condition", "UPDATE Items SET V = V - 1 WHERE V <= 6", 6,
         rows("open", {0, 1, 2, 3, 4, 5, 7, 8})},
        {"condition of a join without index made false",
         "UPDATE Items SET V = V + 1 FROM Items JOIN C ON Items.ID = C.Y WHERE Items.V < 5", 4,
         rows("open", {2, 3, 4, 5, 5, 6, 7, 8})},
        {"join comparison in WHERE, indexed condition made false",
         "UPDATE Items SET Status = 'done' FROM Items, C WHERE Items.ID = C.Y AND Items.Status = 'open'", 8,
         rows("done", {1, 2, 3, 4, 5, 6, 7, 8})},
        {"delete through the indexed condition",
         "DELETE FROM Items WHERE Status = 'open' AND V > 2",
         6,
         {"1\topen\t1", "2\topen\t2"}},
        {"LEFT join, rows without a match read NULL",
         "UPDATE Items SET Status = 'done', V = C.Y FROM Items LEFT OUTER JOIN C ON Items.ID = C.Y "
         "WHERE Items.Status = 'open'",
         8,
         {"1\tdone\t1", "2\tdone\t2", "3\tdone\t3", "4\tdone\t4", "5\tdone\t5", "6\tdone\t\\N",
          "7\tdone\t\\N", "8\tdone\t\\N"}},
    };
    for (const TWalkCase& walk : cases) {
        SCOPED_TRACE(walk.name);
        Run("DROP TABLE IF EXISTS Items");
        Run("DROP TABLE IF EXISTS C");
        Ok("CREATE TABLE Items (ID INTEGER, Status VARCHAR(8), V INTEGER, PRIMARY KEY (ID))");
        Ok("CREATE INDEX ByStatus ON Items (Status)");
        Ok("CREATE INDEX ByV ON Items (V)");
        Ok("CREATE TABLE C (Y INTEGER)");
        for (int id = 1; id <= 8; ++id) {
            Ok("INSERT INTO Items VALUES (" + std::to_string(id) + ", 'open', " + std::to_string(id) + ")");
            // C leaves out 6 to 8 for the LEFT join, which must not read another row's values for them.
            if (id <= 5 || walk.change.find("LEFT") == std::string::npos)
                Ok("INSERT INTO C VALUES (" + std::to_string(id) + ")");
        }
        EXPECT_EQ(Ok(walk.change), walk.affected);
        EXPECT_EQ(Sorted(Rows("Items")), walk.rows);
    }
}

// An UPDATE or DELETE of one table whose WHERE condition holds an equality on an indexed column finds
// its rows through that index's keys for the value and tests each on its record. Each statement runs on
// Keyed, which has the indexes, and on its twin Plain, which has none and tests every record: both must
// change the same rows. The cases meet a key held by several rows, the other terms of an AND, NULL keys
// (several under an index, the one a unique index takes, by a NULL literal and by a parameter left
// unbound), values that have no
// key form in the column's type, an index of another letter case, and changes that take the rows out of
// their condition.
TEST_F(TChangeExecutionTest, AKeyedUpdateOrDeleteChangesTheRowsThatTestingEveryRecordChanges) {
    const std::vector<std::string> cases = {
        "UPDATE {T} SET V = V + 100 WHERE K = 'b'",
        "UPDATE {T} SET V = V + 100 WHERE K = 'b' AND V > 2",
        "UPDATE {T} SET V = 0 WHERE V < 5 AND (K = 'b' AND N <> 4)",
        "UPDATE {T} SET K = 'c' WHERE K = 'b'",
        "UPDATE {T} SET K = 'b' WHERE K = 'a'",
        "UPDATE {T} SET V = 1 WHERE K = NULL",
        "UPDATE {T} SET V = 1 WHERE N = NULL",
        "UPDATE {T} SET V = 1 WHERE N = ?",
        "UPDATE {T} SET V = 1 WHERE K = ? AND V > 6",
        "UPDATE {T} SET V = 7 WHERE K = 'B'",
        "UPDATE {T} SET V = 7 WHERE C = 'B'",
        "UPDATE {T} SET V = 7 WHERE C = 'b' AND ID > 1",
        "UPDATE {T} SET V = 9 WHERE N = 2.5",
        "UPDATE {T} SET V = 9 WHERE N = 2.0",
        "UPDATE {T} SET V = 9 WHERE N = 3000000000",
        "UPDATE {T} SET V = 9 WHERE K = 'b' OR N = 1",
        "UPDATE {T} SET N = 9 WHERE N = 3",
        "DELETE FROM {T} WHERE K = 'b' AND V <> 3",
        "DELETE FROM {T} WHERE N = NULL",
    };
    auto on = [](std::string text, const std::string& table) {
        text.replace(text.find("{T}"), 3, table);
        return text;
    };
    for (const std::string& change : cases) {
        SCOPED_TRACE(change);
        for (const char* table : {"Keyed", "Plain"}) {
            Run(std::string("DROP TABLE IF EXISTS ") + table);
            Ok(std::string("CREATE TABLE ") + table +
               " (ID INTEGER, K VARCHAR(8), C VARCHAR(8), N INTEGER, V INTEGER)");
            const char* const rows[] = {
                "1, 'a', 'a', 1, 1",      "2, 'b', 'b', 2, 2",  "3, 'b', 'B', 3, 3", "4, 'b', 'b', 4, 7",
                "5, NULL, NULL, NULL, 5", "6, NULL, 'c', 6, 8", "7, 'B', 'B', 7, 9",
            };
            for (const char* row : rows) Ok(std::string("INSERT INTO ") + table + " VALUES (" + row + ")");
        }
        Ok("CREATE INDEX ByK ON Keyed (K)");
        Ok("CREATE NOCASE INDEX ByC ON Keyed (C)");
        Ok("CREATE UNIQUE INDEX ByN ON Keyed (N)");
        const int32_t keyed = Run(on(change, "Keyed"));
        const int32_t plain = Run(on(change, "Plain"));
        ASSERT_GE(plain, 0) << lastError_;
        EXPECT_EQ(keyed, plain) << lastError_;
        EXPECT_EQ(TableLines("Keyed"), TableLines("Plain"));
    }
}

// A prepared keyed UPDATE executed again after another process changed the table: each execution finds
// the rows as the table stands then, whether the other process gave the row another value, took it away,
// or gave its key to another row.
TEST_F(TChangeExecutionTest, AKeyedUpdateSeesWhatAnotherProcessChangedSinceItsLastExecution) {
    CreateStock(50);
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path()});
    auto other = [&sqlrun](const std::string& text) { return sqlrun.Ask(text + ";"); };
    TQueryStatement statement(db_.Database());
    statement.Prepare("UPDATE Stock SET Qty = 5 WHERE ID = 7");
    auto execute = [&statement] {
        statement.Execute(0, nullptr, nullptr, false);
        return statement.RowsAffected();
    };
    EXPECT_EQ(execute(), 1);
    EXPECT_EQ(StockQty()[7], 5);
    // Set again, the row holds the value already and is left as it is.
    EXPECT_EQ(execute(), 1);

    EXPECT_EQ(other("UPDATE Stock SET Qty = 8 WHERE ID = 7"), "-- 1 rows affected");
    EXPECT_EQ(execute(), 1);
    EXPECT_EQ(StockQty()[7], 5);

    EXPECT_EQ(other("DELETE FROM Stock WHERE ID = 7"), "-- 1 rows affected");
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(StockQty().count(7), 0u);

    EXPECT_EQ(other("UPDATE Stock SET ID = 7, Qty = 3 WHERE ID = 9"), "-- 1 rows affected");
    EXPECT_EQ(execute(), 1);
    const std::map<int32_t, int32_t> qty = StockQty();
    EXPECT_EQ(qty.at(7), 5);
    EXPECT_EQ(qty.count(9), 0u);
    EXPECT_EQ(qty.size(), 49u);
}

// A row given the bytes the file holds for it writes nothing, but its keys still follow its values: inside
// a transaction the first UPDATE moved the row's keys in the cache, and the one that gives the row its
// stored values back moves them back, so that the keys find the row again.
TEST_F(TChangeExecutionTest, AnUpdateThatGivesARowItsStoredValuesBackMovesItsKeysBack) {
    CreateStock(20);
    Ok("CREATE INDEX ByQty ON Stock (Qty)");
    Ok("START TRANSACTION");
    EXPECT_EQ(Ok("UPDATE Stock SET ID = 100, Qty = 5 WHERE ID = 7"), 1);
    EXPECT_EQ(Ok("UPDATE Stock SET ID = 7, Qty = 0 WHERE ID = 100"), 1);
    Ok("COMMIT");
    const std::vector<std::pair<std::string, int32_t>> changes = {
        {"UPDATE Stock SET Qty = 2 WHERE Qty = 5", 0},
        {"UPDATE Stock SET Qty = 1 WHERE ID = 100", 0},
        {"UPDATE Stock SET Qty = 1 WHERE ID = 7", 1},
    };
    for (const auto& [text, affected] : changes) EXPECT_EQ(Ok(text), affected) << text;
    EXPECT_EQ(StockQty()[7], 1);
    EXPECT_EQ(VerifyLog("Stock").size(), 2u);
}

// A comma list before a JOIN: join ordering would make the small B the driver, but the rows changed are
// A's, each once per joined row of C JOIN B, with and without NOJOINOPTIMIZE.
TEST_F(TChangeExecutionTest, ATargetBesideAJoinStaysTheDriverWhateverTheJoinOrdering) {
    struct TDriverCase {
        std::string change;
        int32_t affected;
        std::vector<std::string> rows;  // A, sorted: X, V
    };
    const std::vector<TDriverCase> cases = {
        {"DELETE FROM A, C JOIN B ON C.K = B.K", 3, {}},
        {"UPDATE A SET V = V + 1 FROM A, C JOIN B ON C.K = B.K", 6, {"1\t12", "2\t22", "3\t32"}},
        {"UPDATE A SET V = B.W FROM A, C JOIN B ON C.K = B.K WHERE A.X > 1", 4, {"1\t10", "2\t7", "3\t7"}},
        {"DELETE FROM A, C JOIN B ON C.K = B.K WHERE A.V < 25", 2, {"3\t30"}},
    };
    for (const TDriverCase& driver : cases) {
        for (const char* tail : {"", " NOJOINOPTIMIZE"}) {
            SCOPED_TRACE(driver.change + tail);
            for (const char* table : {"A", "B", "C"}) Run(std::string("DROP TABLE IF EXISTS ") + table);
            // A's records are wider than B's: B's layout written into A's buffer would overrun it.
            Ok("CREATE TABLE A (X INTEGER, V INTEGER, Label VARCHAR(200))");
            Ok("CREATE TABLE C (K INTEGER)");
            Ok("CREATE TABLE B (K INTEGER, W INTEGER)");
            for (int x = 1; x <= 3; ++x)
                Ok("INSERT INTO A VALUES (" + std::to_string(x) + ", " + std::to_string(10 * x) + ", 'a')");
            for (const char* k : {"1", "1", "2"}) Ok(std::string("INSERT INTO C VALUES (") + k + ")");
            Ok("INSERT INTO B VALUES (1, 7)");
            EXPECT_EQ(Ok(driver.change + tail), driver.affected);
            std::vector<std::string> rows;
            for (const std::string& line : Rows("A")) rows.push_back(line.substr(0, line.rfind('\t')));
            EXPECT_EQ(Sorted(rows), driver.rows);
        }
    }
}

// An UPDATE that writes an autoinc value past the counter moves the counter on: later INSERTs take
// the values after it instead of failing on the taken one.
TEST_F(TChangeExecutionTest, AnUpdatePastTheAutoincCounterMovesItSoThatLaterInsertsGoOn) {
    Ok("CREATE TABLE Tickets (ID AUTOINC, Name VARCHAR(10), PRIMARY KEY (ID))");
    for (const char* name : {"a", "b", "c"})
        Ok(std::string("INSERT INTO Tickets (Name) VALUES ('") + name + "')");
    EXPECT_EQ(Ok("UPDATE Tickets SET ID = ID + 3 WHERE Name <> 'a'"), 2);
    EXPECT_EQ(Ok("INSERT INTO Tickets (Name) VALUES ('d')"), 1);
    EXPECT_EQ(Ok("UPDATE Tickets SET ID = 50 WHERE Name = 'a'"), 1);
    EXPECT_EQ(Ok("INSERT INTO Tickets (Name) VALUES ('e')"), 1);
    // A value below the counter leaves it.
    EXPECT_EQ(Ok("UPDATE Tickets SET ID = 2 WHERE Name = 'e'"), 1);
    EXPECT_EQ(Ok("INSERT INTO Tickets (Name) VALUES ('f')"), 1);
    EXPECT_EQ(Sorted(Rows("Tickets")),
              (std::vector<std::string>{"2\te", "5\tb", "50\ta", "52\tf", "6\tc", "7\td"}));
}

// ---- INSERT ... SELECT column by column ----

// One INSERT INTO Target ... SELECT from Source (rows 1 full, 2 all NULL, 3 empty, zero and blank-ended
// values): the target's columns, the column list and select items, and Target's rows after it, sorted,
// or the negative engine error that leaves Target empty.
struct TColumnCopyCase {
    std::string name;
    std::string target;
    std::string columns;
    std::string items;
    std::vector<std::string> rows;
    int32_t error = 0;
};

// Each case runs with a live SELECT, whose rows are Source's own records, and with a canned one (TOP),
// whose rows are its result table's; both must store what the values written one by one store.
TEST_F(TChangeExecutionTest, InsertSelectStoresEachColumnAsItsValueWrittenAloneWould) {
    const std::string columns =
        "(ID INTEGER, Name VARCHAR(10), Fixed CHAR(6), Price FLOAT, Amount NUMERIC(10,2), Bought DATE, "
        "At TIME, Stamp TIMESTAMP, Done BOOLEAN, Small SMALLINT, Big LARGEINT, Notes MEMO)";
    Ok("CREATE TABLE Source " + columns);
    Ok("INSERT INTO Source VALUES (1, 'Apples', 'ab', 2.5, 12.34, '2024-03-01', '10:30:00', "
       "'2024-03-01 10:30:00', TRUE, -7, 123456789012, 'Ripe ones')");
    Ok("INSERT INTO Source (ID) VALUES (2)");
    Ok("INSERT INTO Source VALUES (3, '', 'x  ', 0, 0, '1999-12-31', '00:00:00', '2000-01-01 00:00:00', "
       "FALSE, 0, 0, '')");
    const std::vector<TColumnCopyCase> cases = {
        {"the same columns",
         columns,
         "",
         "*",
         {"1\tApples\tab\t2.5\t12.34\t2024-03-01\t10:30\t2024-03-01 10:30\tTrue\t-7\t123456789012\tRipe ones",
          "2\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N",
          "3\t\\N\tx  \t0\t0\t1999-12-31\t00:00\t2000-01-01 00:00\tFalse\t0\t0\t\\N"}},
        {"texts shorter, longer and fixed",
         "(Short VARCHAR(3), Long VARCHAR(20), Padded CHAR(10))",
         "",
         "Name, Name, Name",
         {"App\tApples\tApples", "\\N\t\\N\t\\N", "\\N\t\\N\t\\N"}},
        {"trailing blanks and character case of the target",
         "(Trimmed VARCHAR(6), Kept CHAR(6), Loud VARCHAR(10) CHARCASE UPPER)",
         "",
         "Fixed, Fixed, Name",
         {"\\N\t\\N\t\\N", "ab\tab\tAPPLES", "x\tx  \t\\N"}},
        {"conversions",
         "(ID FLOAT, Price INTEGER, Amount NUMERIC(10,4), Small INTEGER, Big FLOAT, Bought TIMESTAMP)",
         "",
         "ID, Price, Amount, Small, Big, Bought",
         {"1\t2\t12.34\t-7\t123456789012\t2024-03-01 00:00", "2\t\\N\t\\N\t\\N\t\\N\t\\N",
          "3\t0\t0\t0\t0\t1999-12-31 00:00"}},
        {"memo into memo and text, text into memo",
         "(Notes MEMO, Excerpt VARCHAR(4), Name MEMO)",
         "",
         "Notes, Notes, Name",
         {"Ripe ones\tRipe\tApples", "\\N\t\\N\t\\N", "\\N\t\\N\t\\N"}},
        {"a column list in another order",
         "(A INTEGER, B VARCHAR(10), C FLOAT)",
         "(C, A, B)",
         "Price, ID, Name",
         {"1\tApples\t2.5", "2\t\\N\t\\N", "3\t\\N\t0"}},
        {"defaults of the columns left out",
         "(ID INTEGER, Name VARCHAR(10) DEFAULT 'none', Qty INTEGER DEFAULT 5)",
         "(ID)",
         "ID",
         {"1\tnone\t5", "2\tnone\t5", "3\tnone\t5"}},
        {"a maximum one row breaks",
         "(ID INTEGER MAX 2, Name VARCHAR(10))",
         "",
         "ID, Name",
         {},
         -kErrAboveMaximum},
    };
    for (const TColumnCopyCase& copy : cases) {
        for (const char* tail : {"", " TOP 100"}) {
            SCOPED_TRACE(copy.name + tail);
            Run("DROP TABLE IF EXISTS Target");
            Ok("CREATE TABLE Target " + copy.target);
            const std::string insert =
                "INSERT INTO Target " + copy.columns + " SELECT " + copy.items + " FROM Source" + tail;
            EXPECT_EQ(Run(insert), copy.error == 0 ? 3 : copy.error) << lastError_;
            EXPECT_EQ(TableLines("Target"), copy.rows);
        }
    }
}

// Source records written byte by byte, not through the field writer: a text with trailing blanks and
// bytes after its terminator, a text filling its field without a terminator, an empty text marked not
// NULL, NULL marks over value bytes, a not-NULL mark other than 1. Target stores each as the field
// writer stores the value read from it.
TEST_F(TChangeExecutionTest, InsertSelectStoresSourceBytesTheWriterWouldChangeAsTheWriterDoes) {
    const std::string columns = "(Name VARCHAR(6), Code CHAR(4), N INTEGER)";
    Ok("CREATE TABLE Source " + columns);
    Ok("CREATE TABLE Target " + columns);
    struct TRawRow {
        std::vector<uint8_t> name;  // null byte and 7 value bytes
        std::vector<uint8_t> code;  // null byte and 5 value bytes
        std::vector<uint8_t> n;     // null byte and 4 value bytes
    };
    struct TRawCase {
        std::string name;
        TRawRow source;
        TRawRow stored;
    };
    const std::vector<TRawCase> cases = {
        {"as the writer stores them",
         {{1, 'a', 'b', 0, 0, 0, 0, 0}, {1, 'x', ' ', 0, 0, 0}, {1, 7, 0, 0, 0}},
         {{1, 'a', 'b', 0, 0, 0, 0, 0}, {1, 'x', ' ', 0, 0, 0}, {1, 7, 0, 0, 0}}},
        {"blanks and bytes after the text",
         {{1, 'a', 'b', ' ', 0, 'z', 0, 'z'}, {1, 'x', ' ', 0, 'z', 0}, {2, 7, 0, 0, 0}},
         {{1, 'a', 'b', 0, 0, 0, 0, 0}, {1, 'x', ' ', 0, 0, 0}, {1, 7, 0, 0, 0}}},
        {"a text without terminator",
         {{1, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {1, 'w', 'x', 'y', 'z', 'z'}, {1, 1, 2, 3, 4}},
         {{1, 'a', 'b', 'c', 'd', 'e', 'f', 0}, {1, 'w', 'x', 'y', 'z', 0}, {1, 1, 2, 3, 4}}},
        {"empty and NULL",
         {{1, 0, 'z', 0, 0, 0, 0, 0}, {0, 'x', 0, 0, 0, 0}, {0, 7, 0, 0, 0}},
         {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
    };
    for (const TRawCase& raw : cases) {
        SCOPED_TRACE(raw.name);
        Ok("DELETE FROM Source");
        Ok("DELETE FROM Target");
        {
            std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Source");
            std::vector<uint8_t> record = cursor->CreateRecordBuffer();
            cursor->InitNewRecord(record.data());
            int16_t field = 1;
            for (const std::vector<uint8_t>* bytes : {&raw.source.name, &raw.source.code, &raw.source.n}) {
                std::copy(bytes->begin(), bytes->end(),
                          record.begin() + cursor->Fields().GetTableFieldDef(field++).Offset());
            }
            cursor->InsertRecord(record.data());
        }
        EXPECT_EQ(Ok("INSERT INTO Target SELECT * FROM Source"), 1);
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Target");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        cursor->Navigation().GotoFirst();
        ASSERT_EQ(cursor->Navigation().GetNextRecord(record.data()), 0);
        int16_t field = 1;
        for (const std::vector<uint8_t>* bytes : {&raw.stored.name, &raw.stored.code, &raw.stored.n}) {
            const auto at = record.begin() + cursor->Fields().GetTableFieldDef(field).Offset();
            EXPECT_EQ(std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(bytes->size())), *bytes)
                << "field " << field;
            ++field;
        }
    }
}

// ---- Transactions ----

struct TFailureCase {
    std::string name;
    bool applicationTransaction;
    std::string statement;
};

// UPDATE and DELETE over ten intervals of rows that fail in the fifth: the update at the column's
// maximum, the delete at a trigger that refuses it.
TEST_F(TChangeExecutionTest, AFailurePartWayLeavesExactlyTheCommittedIntervals) {
    // Ten intervals' worth of rows, the failure in the fifth: 1,000 rows in intervals of 100 by default,
    // KORVEL_STRESS_SCALE times as many of each under the stress setting.
    const int32_t interval = testing_support::Scaled(100);
    const int32_t rows = 10 * interval;
    const int32_t failingRow = rows / 2;
    const std::string commitInterval = " COMMIT INTERVAL " + std::to_string(interval);
    const std::vector<TFailureCase> cases = {
        {"own transaction update", false, "UPDATE Stock SET Qty = Qty + 1" + commitInterval},
        {"own transaction delete", false, "DELETE FROM Stock" + commitInterval},
        {"application transaction update", true, "UPDATE Stock SET Qty = Qty + 1"},
        {"application transaction delete", true, "DELETE FROM Stock"},
    };
    db_.Engine().SetTriggerHook([failingRow](TTriggerKind kind, const TRecordEvent& event) {
        if (kind != TTriggerKind::kBeforeDelete) return;
        bool isNull = false;
        uint8_t value[4] = {};
        event.Cursor->Fields().GetTableField(1, event.Record, isNull, value);
        if (GetI32(value) == failingRow) throw std::runtime_error("the row is still needed");
    });
    for (const TFailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        Run("DROP TABLE IF EXISTS Stock");
        CreateStock(rows, 1, failingRow);
        if (failure.applicationTransaction) Ok("START TRANSACTION");
        TQueryStatement statement(db_.Database());
        statement.Prepare(failure.statement);
        EXPECT_ANY_THROW(statement.Execute(0, nullptr, nullptr, false));
        std::map<int32_t, int32_t> qty = StockQty();
        if (failure.applicationTransaction) {
            // The rows before the failure stay in the application's transaction until it decides.
            EXPECT_EQ(db_.Database().InTransaction(), true);
            Ok("ROLLBACK");
            qty = StockQty();
            ASSERT_EQ(qty.size(), static_cast<size_t>(rows));
            EXPECT_EQ(std::count_if(qty.begin(), qty.end(), [](const auto& row) { return row.second == 1; }),
                      1);
            continue;
        }
        EXPECT_FALSE(db_.Database().InTransaction());
        const bool deleting = failure.statement.starts_with("DELETE");
        // Four whole intervals were committed before the row in the fifth failed.
        const int32_t committed = 4 * interval;
        ASSERT_EQ(qty.size(), static_cast<size_t>(deleting ? rows - committed : rows));
        for (const auto& [id, value] : qty) {
            if (deleting) {
                ASSERT_GT(id, committed);
            } else {
                ASSERT_EQ(value, id <= committed || id == failingRow ? 1 : 0) << id;
            }
        }
    }
    db_.Engine().SetTriggerHook(nullptr);
}

TEST_F(TChangeExecutionTest, AnAbortRollsBackToTheLastIntervalAndTheApplicationsTransactionDecides) {
    CreateStock(1000);
    // Aborted at 50 percent with intervals of 100 rows: the rows up to the last commit stay.
    struct TAbortAt {
        int32_t percent;
    } abortAt{50};
    auto abortHandler = [](void* context, int32_t percent, bool& abort) {
        abort = percent >= static_cast<TAbortAt*>(context)->percent;
    };
    EXPECT_EQ(Run("UPDATE Stock SET Qty = 7 COMMIT INTERVAL 100", abortHandler, &abortAt), 400);
    std::map<int32_t, int32_t> qty = StockQty();
    EXPECT_EQ(std::count_if(qty.begin(), qty.end(), [](const auto& row) { return row.second == 7; }), 400);

    // Inside START TRANSACTION a whole UPDATE and DELETE go with the ROLLBACK.
    Ok("UPDATE Stock SET Qty = 0");
    Ok("START TRANSACTION");
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = 3"), 1000);
    EXPECT_EQ(Ok("DELETE FROM Stock WHERE ID > 10"), 990);
    Ok("ROLLBACK");
    qty = StockQty();
    EXPECT_EQ(qty.size(), 1000u);
    EXPECT_TRUE(std::all_of(qty.begin(), qty.end(), [](const auto& row) { return row.second == 0; }));
}

// sqlrun is the second process: at every tenth progress report of the UPDATE, which comes between two
// rows, it counts the rows it finds updated.
TEST_F(TChangeExecutionTest, ASecondProcessSeesEachCommittedIntervalWhileTheStatementRuns) {
    constexpr int32_t kRows = 10000;
    CreateStock(kRows);
    struct TWatch {
        TChildProcess* sqlrun;
        std::vector<std::pair<int32_t, int32_t>> seen;  // percent, rows found updated
    };
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path()});
    TWatch watch{&sqlrun, {}};
    auto watcher = [](void* context, int32_t percent, bool&) {
        auto& watch = *static_cast<TWatch*>(context);
        if (percent % 10 != 0 || percent == 100) return;
        watch.sqlrun->Ask("SELECT COUNT(*) AS Updated FROM Stock WHERE Qty = 1;");
        watch.seen.emplace_back(percent, std::stoi(watch.sqlrun->Receive()));
    };
    EXPECT_EQ(Run("UPDATE Stock SET Qty = 1 COMMIT INTERVAL 100 FLUSH", watcher, &watch), kRows);
    ASSERT_EQ(watch.seen.size(), 9u);
    for (const auto& [percent, updated] : watch.seen) {
        // The report of p percent comes before row 100 p: the rows of the intervals before it are
        // committed, the 99 rows since are not.
        EXPECT_EQ(updated, 100 * (percent - 1)) << percent;
    }
    EXPECT_EQ(sqlrun.Ask("SELECT COUNT(*) AS Updated FROM Stock WHERE Qty = 1;"), "Updated");
    EXPECT_EQ(sqlrun.Receive(), std::to_string(kRows));
}

// An UPDATE whose rows already hold the values it sets writes nothing, in the statement's own transaction
// as in its intervals: the files keep every byte (the header's change counter and time stamp too), so
// another process keeps its cache. A row given a new value is written, and another process reads it next.
TEST_F(TChangeExecutionTest, AnUpdateSettingTheValuesTheRowsHoldLeavesTheFilesByteIdentical) {
    CreateStock(300);
    const auto files = [this] { return ReadTableFiles(db_.Folder().Path(), "Stock"); };
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path()});
    EXPECT_EQ(sqlrun.Ask("SELECT Qty FROM Stock WHERE ID = 7;"), "Qty");
    EXPECT_EQ(sqlrun.Receive(), "0");
    const auto before = files();
    for (const char* text :
         {"UPDATE Stock SET Qty = 0", "UPDATE Stock SET Qty = 0 COMMIT INTERVAL 100",
          "UPDATE Stock SET Qty = Qty * 2 WHERE ID = 7", "UPDATE Stock SET Qty = 0 COMMIT FLUSH"}) {
        SCOPED_TRACE(text);
        EXPECT_GT(Ok(text), 0);
        EXPECT_EQ(files(), before);
    }
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = 5 WHERE ID = 7"), 1);
    EXPECT_NE(files(), before);
    EXPECT_EQ(sqlrun.Ask("SELECT Qty FROM Stock WHERE ID = 7;"), "Qty");
    EXPECT_EQ(sqlrun.Receive(), "5");
    EXPECT_EQ(StockQty()[7], 5);
}

// sqlrun runs the UPDATE and is killed once its first interval reached the data file.
TEST_F(TChangeExecutionTest, AProcessKilledMidStatementLeavesACommittedStateThatVerifiesClean) {
    constexpr int32_t kRows = 10000;
    CreateStock(kRows);
    const std::string dataFile = db_.Folder() / "Stock.dat";
    auto written = std::filesystem::last_write_time(dataFile);
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path()});
    sqlrun.Send("UPDATE Stock SET Qty = 1 COMMIT INTERVAL 100 FLUSH;");
    // Each interval commit writes the data file. A guard against a helper that never writes, not a
    // pace: the loop ends at the fifth write.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int writes = 0; writes < 5;) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "sqlrun stopped writing the table";
        const auto now = std::filesystem::last_write_time(dataFile);
        if (now == written) continue;
        written = now;
        ++writes;
    }
    sqlrun.Kill();

    const std::map<int32_t, int32_t> qty = StockQty();
    ASSERT_EQ(qty.size(), static_cast<size_t>(kRows));
    const auto updated =
        std::count_if(qty.begin(), qty.end(), [](const auto& row) { return row.second == 1; });
    EXPECT_EQ(updated % 100, 0) << updated;
    // The committed rows are the first ones in record order.
    for (const auto& [id, value] : qty) ASSERT_EQ(value, id <= updated ? 1 : 0) << id;
    const std::vector<std::string> log = VerifyLog("Stock");
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
}

// sqlrun copies the table with INSERT ... SELECT, whose new rows take no record lock under the
// statement's transaction, and is killed once its first intervals reached the copy's data file: the copy
// holds whole intervals of the first rows, verifies clean, and takes rows again at once.
TEST_F(TChangeExecutionTest, AProcessKilledMidInsertSelectLeavesWholeIntervalsOfTheCopy) {
    constexpr int32_t kRows = 10000;
    CreateStock(kRows);
    for (int32_t id = 1; id <= kRows; id += 997)
        Ok("UPDATE Stock SET Qty = " + std::to_string(id * 3) + " WHERE ID = " + std::to_string(id));
    Ok("CREATE TABLE Copy (ID INTEGER, Qty INTEGER MAX 1000000, PRIMARY KEY (ID))");
    const std::string dataFile = db_.Folder() / "Copy.dat";
    auto written = std::filesystem::last_write_time(dataFile);
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path()});
    sqlrun.Send("INSERT INTO Copy SELECT * FROM Stock COMMIT INTERVAL 100 FLUSH;");
    // A guard against a helper that never writes, not a pace: the loop ends at the fifth write.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int writes = 0; writes < 5;) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "sqlrun stopped writing the copy";
        const auto now = std::filesystem::last_write_time(dataFile);
        if (now == written) continue;
        written = now;
        ++writes;
    }
    sqlrun.Kill();

    const std::vector<std::string> copied = Rows("Copy");
    ASSERT_GT(copied.size(), 0u);
    EXPECT_EQ(copied.size() % 100, 0u) << copied.size();
    const std::vector<std::string> stock = Rows("Stock");
    ASSERT_LE(copied.size(), stock.size());
    for (size_t row = 0; row < copied.size(); ++row) ASSERT_EQ(copied[row], stock[row]) << row;
    const std::vector<std::string> log = VerifyLog("Copy");
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Stock WHERE ID > " + std::to_string(copied.size())),
              static_cast<int32_t>(kRows - copied.size()));
    EXPECT_EQ(Rows("Copy"), stock);
}

// sqlrun copies a table into a fresh one in a single interval and stops at its progress report
// half-way, when the first half of the rows, more than one stage of appends past the cache, went in
// uncommitted; a second process meanwhile reads the copy as committed. Killed there, it leaves the copy
// as it was before the statement: the copy's files hold their bytes of before, the table no row and no
// key, and it takes the rows again.
TEST_F(TChangeExecutionTest, AProcessKilledInTheOnlyIntervalOfAnInsertSelectLeavesTheCopyAsItWas) {
    const int32_t rows = testing_support::Scaled(10000);
    CreateStock(rows);
    Ok("CREATE TABLE Copy (ID INTEGER, Qty INTEGER MAX 1000000, PRIMARY KEY (ID))");
    Ok("CREATE INDEX ByQty ON Copy (Qty)");
    Ok("INSERT INTO Copy VALUES (-1, 5)");
    const std::string folder = db_.Folder().Path();
    const auto before = ReadTableFiles(folder, "Copy");
    const std::string dataFile = db_.Folder() / "Copy.dat";
    const auto sizeBefore = std::filesystem::file_size(dataFile);
    {
        TChildProcess sqlrun(SQLRUN_PROGRAM, {folder});
        EXPECT_EQ(sqlrun.Ask("PAUSE AT 50;"), "-- pausing at 50");
        sqlrun.Send("INSERT INTO Copy SELECT * FROM Stock COMMIT INTERVAL " + std::to_string(2 * rows) + ";");
        ASSERT_EQ(sqlrun.Receive().rfind("-- paused at ", 0), 0u);
        // More rows than a stage holds went in, and nothing reached the file before the commit: a
        // second process reads the table as it was committed, at once, rather than waiting for the
        // lock a journal begun outside it would have it take.
        EXPECT_EQ(std::filesystem::file_size(dataFile), sizeBefore);
        TChildProcess reader(SQLRUN_PROGRAM, {folder});
        EXPECT_EQ(reader.Ask("SELECT COUNT(*) AS N FROM Copy;"), "N");
        EXPECT_EQ(reader.Receive(), "1");
        sqlrun.Kill();
    }
    {
        TChildProcess fresh(SQLRUN_PROGRAM, {folder});
        EXPECT_EQ(fresh.Ask("SELECT COUNT(*) AS N FROM Copy;"), "N");
        EXPECT_EQ(fresh.Receive(), "1");
        EXPECT_EQ(fresh.Ask("VERIFY TABLE Copy;"), "-- no errors found");
    }
    auto after = ReadTableFiles(folder, "Copy");
    // The journal was put back and cut to nothing; it was empty before.
    after.erase("Copy.jnl");
    auto expected = before;
    expected.erase("Copy.jnl");
    EXPECT_EQ(Differences(after, expected), (std::map<std::string, size_t>{}));
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Stock"), rows);
    EXPECT_EQ(Rows("Copy").size(), static_cast<size_t>(rows + 1));
    const std::vector<std::string> log = VerifyLog("Copy");
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
}

struct TBatchCase {
    std::string name;
    std::vector<std::string> prepare;  // statements on the fresh copy before the insert
    std::string tail;                  // after the SELECT
    bool progress = false;             // a progress handler reports between the rows
    int32_t leftOut = 0;               // source rows the SELECT leaves out
};

// INSERT ... SELECT whose columns are the source's stored bytes goes in batches of rows; a computed
// column takes the statement row by row. Both store the same files byte for byte (the time of the last
// header write aside): new records past the cache or in freed slots, in one interval or several,
// between progress reports, with a second index and a constraint, with keys after every key held (which
// go in along the index's right edge), before and among them, or in descending order, over trees of two
// and three levels. One that fails leaves them as they were.
TEST_F(TChangeExecutionTest, InsertSelectInBatchesStoresTheFilesOfTheRowsInsertedOneByOne) {
    constexpr int32_t kRows = 8192;
    Ok("CREATE TABLE Stock (ID INTEGER, Name VARCHAR(24), Qty INTEGER, PRIMARY KEY (ID))");
    Ok("INSERT INTO Stock VALUES (1, 'n', 3)");
    for (int32_t count = 1; count < kRows; count *= 2) {
        Ok("INSERT INTO Stock SELECT ID + " + std::to_string(count) + ", Name || 'x', Qty + ID FROM Stock");
    }
    const std::string copy =
        "CREATE TABLE Copy (ID INTEGER, Name VARCHAR(24), Qty INTEGER MIN 0, PRIMARY KEY (ID))";
    const std::vector<TBatchCase> cases = {
        {"a fresh copy", {}, ""},
        {"intervals", {}, " COMMIT INTERVAL 300"},
        {"progress reports", {}, "", true},
        {"freed slots and a second index",
         {"CREATE INDEX ByName ON Copy (Name)",
          "INSERT INTO Copy SELECT ID + 100000, Name, Qty FROM Stock WHERE ID < 700",
          "DELETE FROM Copy WHERE ID > 100100"},
         " COMMIT INTERVAL 250",
         true},
        {"small index pages, keys after the rows held",
         {"DROP TABLE Copy",
          "CREATE TABLE Copy (ID INTEGER, Name VARCHAR(24), Qty INTEGER MIN 0, PRIMARY KEY (ID) "
          "INDEX PAGE SIZE 1024)",
          "CREATE INDEX ByQty ON Copy (Qty)", "INSERT INTO Copy VALUES (-2, 'a', 1)",
          "INSERT INTO Copy VALUES (-1, 'b', 2)"},
         " COMMIT INTERVAL 1000"},
        {"keys before and after a row held",
         {"INSERT INTO Copy VALUES (4096, 'm', 7)"},
         " WHERE ID <> 4096",
         false,
         1},
        {"keys in descending order",
         {"DROP TABLE Copy",
          "CREATE TABLE Copy (ID INTEGER, Name VARCHAR(24), Qty INTEGER MIN 0, PRIMARY KEY (ID) "
          "INDEX PAGE SIZE 1024)",
          "CREATE INDEX ByName ON Copy (Name)"},
         " ORDER BY ID DESC"},
    };
    int32_t reports = 0;
    const auto counting = [](void* context, int32_t, bool&) { ++*static_cast<int32_t*>(context); };
    for (const TBatchCase& batch : cases) {
        SCOPED_TRACE(batch.name);
        std::vector<std::map<std::string, TBytes>> stored;
        for (const char* columns : {"*", "ID + 0 AS ID, Name, Qty"}) {
            Run("DROP TABLE IF EXISTS Copy");
            Ok(copy);
            for (const std::string& text : batch.prepare) Ok(text);
            const std::string insert =
                std::string("INSERT INTO Copy SELECT ") + columns + " FROM Stock" + batch.tail;
            reports = 0;
            EXPECT_EQ(Run(insert, batch.progress ? +counting : nullptr, &reports), kRows - batch.leftOut)
                << lastError_;
            if (batch.progress) {
                EXPECT_GT(reports, 2);
            }
            std::map<std::string, TBytes> files = ReadTableFiles(db_.Folder().Path(), "Copy");
            // The time of the last header write.
            std::fill_n(files.at("Copy.dat").begin() + 63, 8, 0);
            files.erase("Copy.jnl");
            stored.push_back(std::move(files));
        }
        EXPECT_EQ(Differences(stored[0], stored[1]), (std::map<std::string, size_t>{}));
    }

    // A statement that fails on the last row of its one interval, after more rows than a stage holds
    // went past the cache, leaves the files as they were; none of its rows reached the record file
    // meanwhile, as nothing of a transaction does before its commit.
    Run("DROP TABLE IF EXISTS Copy");
    Ok(copy);
    Ok("INSERT INTO Copy VALUES (" + std::to_string(kRows) + ", 'z', 1)");
    const auto files = [this] {
        std::map<std::string, TBytes> stored = ReadTableFiles(db_.Folder().Path(), "Copy");
        stored.erase("Copy.jnl");
        return stored;
    };
    const std::map<std::string, TBytes> before = files();
    struct TLargest {
        std::string path;
        uintmax_t size = 0;
    } largest{db_.Folder() / "Copy.dat"};
    const auto measure = [](void* context, int32_t, bool&) {
        TLargest& largest = *static_cast<TLargest*>(context);
        largest.size = std::max(largest.size, std::filesystem::file_size(largest.path));
    };
    EXPECT_EQ(Run("INSERT INTO Copy SELECT * FROM Stock COMMIT INTERVAL " + std::to_string(2 * kRows),
                  measure, &largest),
              -static_cast<int32_t>(kErrDuplicateKey));
    EXPECT_EQ(largest.size, before.at("Copy.dat").size());
    EXPECT_EQ(Differences(files(), before), (std::map<std::string, size_t>{}));
    EXPECT_EQ(Rows("Copy").size(), 1u);

    // A batch that fails after its keys went in along the right edge stops at the same row, keeps the
    // same committed intervals and leaves the same files as the rows inserted one by one: the last key
    // of the edge met again (a source without a key holding one ID twice in a row), and a constraint
    // broken in the middle of a batch.
    Ok("CREATE TABLE Twice (ID INTEGER, Name VARCHAR(24), Qty INTEGER)");
    Ok("INSERT INTO Twice SELECT * FROM Stock WHERE ID <= 3000");
    Ok("INSERT INTO Twice VALUES (3000, 'again', 1)");
    Ok("INSERT INTO Twice SELECT * FROM Stock WHERE ID > 3000");
    Ok("CREATE TABLE Broken (ID INTEGER, Name VARCHAR(24), Qty INTEGER)");
    Ok("INSERT INTO Broken SELECT * FROM Stock");
    Ok("UPDATE Broken SET Qty = -1 WHERE ID = 5000");
    for (const char* source : {"Twice", "Broken"}) {
        SCOPED_TRACE(source);
        std::vector<std::map<std::string, TBytes>> stored;
        std::vector<int32_t> results;
        for (const char* columns : {"*", "ID + 0 AS ID, Name, Qty"}) {
            Run("DROP TABLE IF EXISTS Copy");
            Ok(copy);
            results.push_back(Run(std::string("INSERT INTO Copy SELECT ") + columns + " FROM " + source +
                                  " COMMIT INTERVAL 1000"));
            std::map<std::string, TBytes> files = ReadTableFiles(db_.Folder().Path(), "Copy");
            std::fill_n(files.at("Copy.dat").begin() + 63, 8, 0);
            files.erase("Copy.jnl");
            stored.push_back(std::move(files));
            const std::vector<std::string> log = VerifyLog("Copy");
            EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
        }
        EXPECT_LT(results[0], 0);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(Differences(stored[0], stored[1]), (std::map<std::string, size_t>{}));
    }
}

// A copy into the slots a DELETE freed takes them one by one from the free chain: every row lands whole with
// its index keys (the table verifies clean, a lookup by key finds it, a duplicate is still refused).
TEST_F(TChangeExecutionTest, ACopyIntoFreedSlotsKeepsEveryRowAndItsKeys) {
    Ok("CREATE TABLE Wide (ID INTEGER, Note VARCHAR(500), PRIMARY KEY (ID))");
    const std::string note(300, 'n');
    for (int32_t id = 1; id <= 40; ++id)
        Ok("INSERT INTO Wide VALUES (" + std::to_string(id) + ", '" + note + std::to_string(id) + "')");
    Ok("CREATE TABLE Copy (ID INTEGER, Note VARCHAR(500), PRIMARY KEY (ID))");
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Wide"), 40);
    EXPECT_EQ(Ok("DELETE FROM Copy WHERE ID > 5"), 35);
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Wide WHERE ID > 5 COMMIT INTERVAL 7"), 35);
    const std::vector<std::string> wide = Rows("Wide");
    ASSERT_EQ(wide.size(), 40u);
    EXPECT_EQ(wide.back(), "40\t" + note + "40");
    EXPECT_EQ(Rows("Copy"), wide);

    const std::vector<std::string> log = VerifyLog("Copy");
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
    for (const int32_t id : {6, 23, 40}) {
        TQueryStatement lookup(db_.Database());
        lookup.SetMaxRowCount(-1);
        lookup.Prepare("SELECT Note FROM Copy WHERE ID = " + std::to_string(id));
        TDataCursor* found = lookup.Execute(0, nullptr, nullptr, false);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(ResultLines(*found), std::vector<std::string>{note + std::to_string(id)}) << id;
    }
    EXPECT_LT(Run("INSERT INTO Copy SELECT * FROM Wide WHERE ID = 17"), 0);
    EXPECT_EQ(Rows("Copy"), wide);
}

struct TDuplicateCase {
    std::string name;
    std::vector<std::string> sourceRows;  // beside rows 1 to 200 ('c1' to 'c200')
    std::string select;
    std::string index;     // the index the error names
    size_t committed = 0;  // rows of interval commits before the failure
};

// INSERT ... SELECT whose rows would give a unique index an equal key, from two rows of its own SELECT
// or against a row the table holds, in either index, with plain or computed columns: the statement
// fails with the duplicate key error, the table keeps its rows and indexes as before (with COMMIT
// INTERVAL, as of its last interval commit), and goes on taking rows. Inside the application's transaction
// the rows the transaction added before stay.
TEST_F(TChangeExecutionTest, AnInsertSelectThatWouldDuplicateAKeyFailsAndLeavesTheTableAsItWas) {
    const std::vector<TDuplicateCase> cases = {
        {"two source rows, primary", {"(150, 'x150')"}, "SELECT * FROM Source", "Primary"},
        {"two source rows, second index", {"(201, 'c17')"}, "SELECT * FROM Source", "ByCode"},
        {"a row of the table, primary", {"(1000, 'x1000')"}, "SELECT * FROM Source", "Primary"},
        {"a row of the table, second index", {"(201, 'k1000')"}, "SELECT * FROM Source", "ByCode"},
        {"computed columns", {"(150, 'x150')"}, "SELECT ID + 0, Code FROM Source", "Primary"},
        {"intervals", {"(199, 'x199')"}, "SELECT * FROM Source COMMIT INTERVAL 70", "Primary", 140},
    };
    for (const TDuplicateCase& duplicate : cases) {
        SCOPED_TRACE(duplicate.name);
        Run("DROP TABLE IF EXISTS Source");
        Run("DROP TABLE IF EXISTS Kept");
        Ok("CREATE TABLE Source (ID INTEGER, Code VARCHAR(8))");
        for (int32_t id = 1; id <= 200; ++id)
            Ok("INSERT INTO Source VALUES (" + std::to_string(id) + ", 'c" + std::to_string(id) + "')");
        for (const std::string& row : duplicate.sourceRows) Ok("INSERT INTO Source VALUES " + row);
        Ok("CREATE TABLE Kept (ID INTEGER, Code VARCHAR(8), PRIMARY KEY (ID))");
        Ok("CREATE UNIQUE INDEX ByCode ON Kept (Code)");
        Ok("INSERT INTO Kept VALUES (1000, 'k1000')");
        const std::vector<std::string> before = Rows("Kept");

        EXPECT_EQ(Run("INSERT INTO Kept " + duplicate.select), -static_cast<int32_t>(kErrDuplicateKey));
        EXPECT_NE(lastError_.find(duplicate.index), std::string::npos) << lastError_;
        EXPECT_FALSE(db_.Database().InTransaction());
        const std::vector<std::string> after = Rows("Kept");
        EXPECT_EQ(after.size(), before.size() + duplicate.committed);
        EXPECT_NE(std::find(after.begin(), after.end(), before.front()), after.end());
        const std::vector<std::string> log = VerifyLog("Kept");
        EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
        EXPECT_EQ(Ok("INSERT INTO Kept VALUES (3000, 'k3000')"), 1);
        EXPECT_EQ(Rows("Kept").size(), after.size() + 1);
    }
    Ok("DELETE FROM Kept");
    Ok("INSERT INTO Kept VALUES (1000, 'k1000')");

    Ok("START TRANSACTION");
    EXPECT_EQ(Ok("INSERT INTO Kept VALUES (2000, 'k2000')"), 1);
    EXPECT_EQ(Ok("INSERT INTO Kept SELECT * FROM Source WHERE ID > 150 AND ID <= 160"), 10);
    // Source's last row repeats ID 199: the rows before it stay in the transaction.
    EXPECT_EQ(Run("INSERT INTO Kept SELECT * FROM Source WHERE ID > 190"),
              -static_cast<int32_t>(kErrDuplicateKey));
    EXPECT_TRUE(db_.Database().InTransaction());
    Ok("COMMIT");
    const std::vector<std::string> kept = Rows("Kept");
    EXPECT_EQ(kept.size(), 22u);
    EXPECT_NE(std::find(kept.begin(), kept.end(), "2000\tk2000"), kept.end());
    EXPECT_EQ(VerifyLog("Kept").size(), 2u);
}

// Between statements a table keeps its files' handles and its journal's: a journal file removed
// meanwhile (the table's files put back from elsewhere) is made again at its place by the next change,
// which journals there and not into the removed file.
TEST_F(TChangeExecutionTest, AJournalRemovedBetweenStatementsIsMadeAgainByTheNextChange) {
    CreateStock(10);
    const std::string journal = db_.Folder() / "Stock.jnl";
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = 1 WHERE ID = 1"), 1);
    ASSERT_TRUE(std::filesystem::exists(journal));
    std::filesystem::remove(journal);
    EXPECT_EQ(Ok("UPDATE Stock SET Qty = 2 WHERE ID = 2"), 1);
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
    EXPECT_EQ(Ok("INSERT INTO Stock VALUES (11, 3)"), 1);
    const std::map<int32_t, int32_t> qty = StockQty();
    EXPECT_EQ(qty.size(), 11u);
    EXPECT_EQ(qty.at(1), 1);
    EXPECT_EQ(qty.at(2), 2);
    EXPECT_EQ(qty.at(11), 3);
    EXPECT_EQ(VerifyLog("Stock").size(), 2u);
}

// COMMIT FLUSH forces an INSERT ... VALUES to the device as UPDATE and DELETE force their commits; without
// it nothing is forced, nor inside the application's transaction, whose own COMMIT decides.
TEST_F(TChangeExecutionTest, InsertValuesIsForcedToTheDeviceWhenItAsksForAFlush) {
    CreateStock(1);
    // The first change makes the table's journal and the statement's first open its lock slot.
    Ok("INSERT INTO Stock (ID, Qty) VALUES (2, 0)");
    const auto flushesOf = [&](const std::string& options, int32_t firstId) {
        const uint64_t before = platform::FlushCountOS();
        for (int32_t id = firstId; id < firstId + 5; ++id) {
            const std::string values = "(" + std::to_string(id) + ", 7)";
            EXPECT_EQ(Ok("INSERT INTO Stock (ID, Qty) VALUES " + values + options), 1);
        }
        return platform::FlushCountOS() - before;
    };
    EXPECT_EQ(flushesOf("", 10), 0u);
    EXPECT_GE(flushesOf(" COMMIT FLUSH", 20), 5u);
    Ok("START TRANSACTION");
    EXPECT_EQ(flushesOf(" COMMIT FLUSH", 30), 0u);
    Ok("ROLLBACK");
    const std::map<int32_t, int32_t> qty = StockQty();
    EXPECT_EQ(qty.size(), 12u);
    EXPECT_EQ(qty.count(24), 1u);
    EXPECT_EQ(qty.count(30), 0u);
}

// A copy into a fresh table of many more rows than its record cache holds, over several commit intervals:
// the new records come at the end of the file and the primary keys in ascending order (each the largest
// so far), the secondary keys (the name grows by a letter per doubling of the source) out of order.
// Every row lands whole with both keys, and the copy verifies.
TEST_F(TChangeExecutionTest, AFreshCopyLargerThanTheCacheKeepsEveryRowAndBothKeys) {
    Ok("CREATE TABLE Source (ID INTEGER, Name VARCHAR(40), PRIMARY KEY (ID))");
    Ok("INSERT INTO Source VALUES (1, 'k')");
    for (int32_t rows = 1; rows < 4096; rows *= 2) {
        Ok("INSERT INTO Source SELECT ID + " + std::to_string(rows) + ", Name || 'x' FROM Source");
    }
    Ok("CREATE TABLE Copy (ID INTEGER, Name VARCHAR(40), PRIMARY KEY (ID))");
    Ok("CREATE INDEX ByName ON Copy (Name)");
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Source COMMIT INTERVAL 700"), 4096);
    ASSERT_LT(db_.OpenCursor("Copy")->Table()->DataFile().Capacity() * 4, 4096u);

    const std::vector<std::string> source = Rows("Source");
    ASSERT_EQ(source.size(), 4096u);
    EXPECT_EQ(Rows("Copy"), source);
    const std::vector<std::string> log = VerifyLog("Copy");
    EXPECT_EQ(log.size(), 2u) << (log.size() > 1 ? log[1] : "");
    const auto lines = [this](const std::string& sql) {
        TQueryStatement query(db_.Database());
        query.SetMaxRowCount(-1);
        query.Prepare(sql);
        TDataCursor* found = query.Execute(0, nullptr, nullptr, false);
        return found != nullptr ? ResultLines(*found) : std::vector<std::string>{};
    };
    EXPECT_EQ(lines("SELECT ID, Name FROM Copy ORDER BY Name, ID"),
              lines("SELECT ID, Name FROM Source ORDER BY Name, ID"));
    EXPECT_EQ(lines("SELECT Name FROM Copy WHERE ID = 4096"),
              lines("SELECT Name FROM Source WHERE ID = 4096"));
    EXPECT_LT(Run("INSERT INTO Copy SELECT * FROM Source WHERE ID = 4096"), 0);
    EXPECT_EQ(Rows("Copy"), source);
}

TEST_F(TChangeExecutionTest, AnInsertIntoATableOfDeletedRecordsReadsItsSlotsByRuns) {
    // Many more slots than the record cache holds, all but a few of them deleted records.
    Ok("CREATE TABLE Slots (ID INTEGER, Name VARCHAR(100), PRIMARY KEY (ID))");
    Ok("INSERT INTO Slots VALUES (1, 'a')");
    for (int32_t rows = 1; rows < 4096; rows *= 2)
        Ok("INSERT INTO Slots SELECT ID + " + std::to_string(rows) + ", Name FROM Slots");
    Ok("DELETE FROM Slots WHERE ID > 2 AND ID <> 4000");
    const std::unique_ptr<TDataCursor> held = db_.OpenCursor("Slots");
    const TDataFile& records = held->Table()->DataFile();
    ASSERT_LT(records.Capacity() * 8, 4096u);

    // Each statement's open of the table looks at every slot: by runs of records, not one read each.
    for (int32_t id : {5000, 5001}) {
        const uint32_t before = records.ReadCalls();
        EXPECT_EQ(Ok("INSERT INTO Slots VALUES (" + std::to_string(id) + ", 'b')"), 1);
        const uint32_t reads = records.ReadCalls() - before;
        EXPECT_LT(reads * 8, 4096u) << reads;
    }
    EXPECT_EQ(Rows("Slots"), (std::vector<std::string>{"1\ta", "2\ta", "4000\ta", "5000\tb", "5001\tb"}));
}

// The writes of the Copy table's files and of its journal, in order: 'j' a journal write, 'c' the journal
// cut to nothing (a commit's end), 't' a write of a table file.
std::string& CopyWrites() {
    static std::string writes;
    return writes;
}

class TWriteOrderFile : public TPhysicalFile {
public:
    TWriteOrderFile(TDataEngine& engine, std::string name)
        : TPhysicalFile(engine, name), journal_(name.ends_with(".jnl")) {}
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override {
        CopyWrites() += !journal_ ? 't' : count == 0 ? 'c' : 'j';
        return TPhysicalFile::WriteData(handle, buffer, count);
    }
    int32_t WriteDataGather(int32_t handle, std::span<const platform::TWritePiece> pieces) override {
        CopyWrites() += journal_ ? 'j' : 't';
        return TPhysicalFile::WriteDataGather(handle, pieces);
    }

private:
    bool journal_;
};

// Each interval commit of a copy into a fresh table (its new records appended past the cache) or into
// one of deleted records (its records going into freed slots) saves what it replaces in one journal
// write, before the first write of the table's files, and ends with the journal cut.
TEST_F(TChangeExecutionTest, EachIntervalCommitOfAnInsertSelectWritesItsJournalOnceBeforeTheFiles) {
    db_.Engine().Files(false).SetFileFactory(
        [](TDataEngine& engine, std::string_view name) -> std::unique_ptr<TBaseFile> {
            if (std::filesystem::path(name).stem() == "Copy")
                return std::make_unique<TWriteOrderFile>(engine, std::string(name));
            return std::make_unique<TPhysicalFile>(engine, std::string(name));
        });
    CreateStock(1000);
    Ok("CREATE TABLE Copy (ID INTEGER, Qty INTEGER MAX 1000000, PRIMARY KEY (ID))");
    Ok("CREATE INDEX ByQty ON Copy (Qty)");
    for (const char* into : {"a fresh table", "a table of deleted records"}) {
        SCOPED_TRACE(into);
        CopyWrites().clear();
        EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Stock COMMIT INTERVAL 100"), 1000);
        const std::string writes = CopyWrites();
        size_t commits = 0;
        for (size_t from = 0; from < writes.size();) {
            const size_t cut = writes.find('c', from);
            ASSERT_NE(cut, std::string::npos) << writes.substr(from);
            const std::string commit = writes.substr(from, cut - from);
            EXPECT_TRUE(commit.size() > 1 && commit[0] == 'j' && commit.find('j', 1) == std::string::npos)
                << commit;
            ++commits;
            from = cut + 1;
        }
        EXPECT_GE(commits, 10u) << writes;
        EXPECT_EQ(Rows("Copy"), Rows("Stock"));
        Ok("DELETE FROM Copy");
    }
}

// The reads of the Copy table's index file ('r') and the cuts of its journal ('c', a commit's end), in
// order.
std::string& CopyIndexReads() {
    static std::string events;
    return events;
}

class TIndexReadFile : public TPhysicalFile {
public:
    TIndexReadFile(TDataEngine& engine, std::string name)
        : TPhysicalFile(engine, name), index_(name.ends_with(".idx")), journal_(name.ends_with(".jnl")) {}
    int32_t ReadData(int32_t handle, void* buffer, int32_t count) override {
        if (index_) CopyIndexReads() += 'r';
        return TPhysicalFile::ReadData(handle, buffer, count);
    }
    int32_t WriteData(int32_t handle, const void* buffer, int32_t count) override {
        if (journal_ && count == 0) CopyIndexReads() += 'c';
        return TPhysicalFile::WriteData(handle, buffer, count);
    }

private:
    bool index_;
    bool journal_;
};

// An interval commit saves the index pages it changes again from the images the commit before left of
// them, also where a page a split appended since lies next to them: a copy into a fresh table, whose
// keys go along the right edge of its indexes, reads its index file only before its first commit.
TEST_F(TChangeExecutionTest, IntervalCommitsOfACopyIntoAFreshTableReadNoIndexPageTheyWrote) {
    db_.Engine().Files(false).SetFileFactory(
        [](TDataEngine& engine, std::string_view name) -> std::unique_ptr<TBaseFile> {
            if (std::filesystem::path(name).stem() == "Copy")
                return std::make_unique<TIndexReadFile>(engine, std::string(name));
            return std::make_unique<TPhysicalFile>(engine, std::string(name));
        });
    CreateStock(3000);
    Ok("CREATE TABLE Copy (ID INTEGER, Qty INTEGER MAX 1000000, PRIMARY KEY (ID))");
    Ok("CREATE INDEX ByQty ON Copy (Qty)");
    CopyIndexReads().clear();
    EXPECT_EQ(Ok("INSERT INTO Copy SELECT * FROM Stock COMMIT INTERVAL 100"), 3000);
    const std::string events = CopyIndexReads();
    const size_t firstCommit = events.find('c');
    ASSERT_NE(firstCommit, std::string::npos);
    EXPECT_GE(std::count(events.begin(), events.end(), 'c'), 30) << events;
    EXPECT_EQ(events.find('r', firstCommit), std::string::npos) << events;
    EXPECT_EQ(Rows("Copy"), Rows("Stock"));
}

}  // namespace
}  // namespace testing_support
