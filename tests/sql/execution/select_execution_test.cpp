// SELECT over one table executed end to end: the live-or-canned decision, a live result's edits,
// canned results with ORDER BY, TOP, DISTINCT, computed columns and MaxRowCount, parameters bound
// at every execution, progress and abort, the result table's files, and the plan texts.
#include "engine/sql/execution/select_execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/sql/plan/plan_text.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_tables.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/string_parameter.h"
#include "tests/tools/child_process.h"
#include "tests/tools/result_text.h"

namespace testing_support {
namespace {

using namespace korvel;

// Items: ID (primary key), Store (index ByStore), Price, Qty, Name; a second index on
// (Store, Price, Qty). Rows i = 1..n: Store "S" + i mod 4, Price (i * 7) mod 10, Qty i mod 3 (NULL
// when i mod 5 is 0), Name "Item" + i.
class TSelectExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "Store", kFieldTypeString, 20),
                         FieldDef(3, "Price", kFieldTypeFloat), FieldDef(4, "Qty", kFieldTypeInteger),
                         FieldDef(5, "Name", kFieldTypeString, 30)};
        params.Indexes[0] = IndexDef("", {1});
        params.Indexes[1] = IndexDef("ByStore", {2}, false);
        params.Indexes[2] = IndexDef("ByStorePriceQty", {2, 3, 4}, false);
        params.SecondaryIndexCount = 2;
        TDataCursor creator(db_.Database());
        creator.SetTableName("Items");
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
        privateDir_ = db_.Folder() / "private";
        std::filesystem::create_directory(privateDir_);
        db_.Session().SetPrivateDir(privateDir_);
    }

    void AddItems(int32_t first, int32_t last) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Items");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        for (int32_t i = first; i <= last; ++i) {
            cursor->InitNewRecord(record.data());
            uint8_t number[8];
            PutI32(number, i);
            cursor->Fields().PutField(1, record.data(), false, false, number);
            const std::string store = "S" + std::to_string(i % 4);
            cursor->Fields().PutField(2, record.data(), false, false, store.c_str());
            PutF64(number, (i * 7) % 10);
            cursor->Fields().PutField(3, record.data(), false, false, number);
            PutI32(number, i % 3);
            cursor->Fields().PutField(4, record.data(), false, false, i % 5 == 0 ? nullptr : number);
            const std::string name = "Item" + std::to_string(i);
            cursor->Fields().PutField(5, record.data(), false, false, name.c_str());
            cursor->InsertRecord(record.data());
        }
    }

    // Prepared, or the test fails.
    std::unique_ptr<TQueryStatement> Prepare(std::string_view text, bool live = false, int32_t maxRows = -1) {
        TPrepared prepared = db_.Prepare(text, false, 1, 1, live, maxRows);
        EXPECT_TRUE(prepared.ok()) << text << ": " << ErrorText(prepared);
        return std::move(prepared.statement);
    }

    // The rows of the executed statement.
    std::vector<std::string> Rows(TQueryStatement& statement) {
        TDataCursor* result = statement.Execute(0, nullptr, nullptr, false);
        EXPECT_NE(result, nullptr);
        return result != nullptr ? ResultLines(*result) : std::vector<std::string>{};
    }

    // The files of the folder, but for its lock file.
    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            // The folder's lock file belongs to the database, not to a result.
            if (entry.path().filename() != "korvel.lck") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TSqlDatabase db_;
    std::string privateDir_;
};

TEST_F(TSelectExecutionTest, LiveOrCannedFollowsTheDecisionRules) {
    AddItems(1, 20);
    struct TCase {
        const char* text;
        bool requestLive;
        bool live;
    };
    const TCase cases[] = {
        {"SELECT * FROM Items", true, true},
        {"SELECT * FROM Items", false, false},
        {"SELECT ID, Name FROM Items", true, true},
        {"SELECT ID, Price * 2 AS Twice FROM Items", true, true},
        {"SELECT * FROM Items ORDER BY ID", true, true},
        {"SELECT * FROM Items ORDER BY Store", true, true},
        {"SELECT * FROM Items ORDER BY Store, Price", true, true},
        {"SELECT * FROM Items ORDER BY Store DESC", true, false},
        {"SELECT * FROM Items ORDER BY Price", true, false},
        {"SELECT * FROM Items ORDER BY Price, Store", true, false},
        {"SELECT ID, Price * 2 AS Twice FROM Items ORDER BY Twice", true, false},
        {"SELECT DISTINCT Store FROM Items", true, false},
        {"SELECT * FROM Items TOP 3", true, false},
        {"SELECT * FROM Items WHERE Qty = 1", false, false},
        {"SELECT * FROM Items WHERE Qty = 1 AND Store = 'S1'", true, true},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, c.requestLive);
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(statement->LiveResult(), c.live) << c.text << (c.requestLive ? " (live asked)" : "");
        if (!c.live) {
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->TableName(), statement->Query().ResultCursor->TableName()) << c.text;
        }
    }
}

TEST_F(TSelectExecutionTest, LiveResultIsTheTableAndItsEditsReachTheTable) {
    AddItems(1, 10);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT * FROM Items ORDER BY Store", true);
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(statement->RowsAffected(), 10);
    EXPECT_EQ(result->ActiveIndexName(), "ByStore");
    std::vector<std::string> rows = ResultLines(*result);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().substr(0, rows.front().find('\t')), "4");  // the first of store S0

    std::vector<uint8_t> record = result->CreateRecordBuffer();
    result->Navigation().GotoFirst();
    ASSERT_EQ(result->Navigation().GetNextRecord(record.data()), 0);
    ASSERT_EQ(result->Navigation().GetCurrentRecord(record.data(), true), 0);
    result->Fields().PutField(5, record.data(), false, false, "Renamed");
    result->ModifyRecord(record.data(), true);

    std::unique_ptr<TDataCursor> other = db_.OpenCursor("Items");
    std::vector<std::string> stored = ResultLines(*other);
    EXPECT_NE(std::find(stored.begin(), stored.end(), "4\tS0\t8\t1\tRenamed"), stored.end());
}

TEST_F(TSelectExecutionTest, LiveResultShowsTheTableThroughItsWhereFilters) {
    AddItems(1, 20);
    std::unique_ptr<TQueryStatement> statement =
        Prepare("SELECT ID, Store, Name FROM Items WHERE Store = 'S1' AND Qty <> 0 ORDER BY Store", true);
    ASSERT_TRUE(statement->LiveResult());
    // Items 1, 5, 9, 13, 17 are of store S1; 9 has Qty 0; 5 has none, which is not 0.
    EXPECT_EQ(Rows(*statement),
              (std::vector<std::string>{"1\tS1\tItem1", "5\tS1\tItem5", "13\tS1\tItem13", "17\tS1\tItem17"}));
    EXPECT_EQ(statement->RowsAffected(), 4);
    // The next execution drops the filters of this one.
    EXPECT_EQ(Rows(*statement).size(), 4u);
}

TEST_F(TSelectExecutionTest, CannedResultsOrderLimitAndCompute) {
    AddItems(1, 20);
    struct TCase {
        const char* text;
        int32_t maxRows;
        std::vector<std::string> rows;
    };
    const TCase cases[] = {
        // An ORDER BY no index serves: TOP keeps the first rows of the ordering, not of the reading.
        {"SELECT ID, Price FROM Items ORDER BY Price DESC, ID TOP 3", -1, {"7\t9", "17\t9", "4\t8"}},
        // Served by the primary index: generation stops after TOP rows.
        {"SELECT ID FROM Items ORDER BY ID TOP 2", -1, {"1", "2"}},
        {"SELECT DISTINCT Store FROM Items ORDER BY Store", -1, {"S0", "S1", "S2", "S3"}},
        {"SELECT DISTINCT Qty FROM Items ORDER BY Qty", -1, {"\\N", "0", "1", "2"}},
        {"SELECT DISTINCT Store FROM Items ORDER BY Store DESC TOP 2", -1, {"S3", "S2"}},
        // Duplicates count towards MaxRowCount.
        {"SELECT DISTINCT Store FROM Items ORDER BY Store", 6, {"S0", "S1", "S2", "S3"}},
        {"SELECT DISTINCT Store FROM Items ORDER BY Store", 3, {"S1", "S2", "S3"}},
        {"SELECT * FROM Items", 0, {}},
        {"SELECT ID, Qty * 10 AS Tens, Name + '!' AS Shout FROM Items WHERE ID < 6 ORDER BY ID DESC",
         -1,
         {"5\t\\N\tItem5!", "4\t10\tItem4!", "3\t0\tItem3!", "2\t20\tItem2!", "1\t10\tItem1!"}},
        {"SELECT Name FROM Items WHERE Qty = 2 AND Price >= 7", -1, {"Item11", "Item14", "Item17"}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, false, c.maxRows);
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(Rows(*statement), c.rows) << c.text << " max " << c.maxRows;
        EXPECT_EQ(statement->RowsAffected(), static_cast<int32_t>(c.rows.size())) << c.text;
    }
}

TEST_F(TSelectExecutionTest, OneTableResultKeepsTheSourceRecordIDs) {
    AddItems(1, 6);
    std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Items");
    // Without the table's key columns, the result keeps RecordIDs and their order.
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT Name, RecordID FROM Items WHERE Qty <> 1");
    EXPECT_EQ(Rows(*statement), (std::vector<std::string>{"Item2\t2", "Item3\t3", "Item5\t5", "Item6\t6"}));
}

TEST_F(TSelectExecutionTest, IdentityIsTheLastAutoIncValueOfTheSession) {
    CreateCountedTable(db_);
    std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("Counted");
    std::vector<uint8_t> record = cursor->CreateRecordBuffer();
    for (int i = 0; i < 2; ++i) {
        cursor->InitNewRecord(record.data());
        cursor->Fields().PutField(2, record.data(), false, false, "x");
        cursor->InsertRecord(record.data());
    }
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT @@IDENTITY");
    TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(HeaderLine(*result), "Identity");
    EXPECT_EQ(ResultLines(*result), std::vector<std::string>{"43"});
}

// One integer parameter descriptor at offset 0 of the buffer.
struct TIntegerParameter {
    TFieldDescriptorBlock descriptor;
    uint8_t buffer[8] = {};
    explicit TIntegerParameter(int32_t value, bool isNull = false) {
        descriptor.SetType(kFieldTypeInteger);
        descriptor.SetPhysicalSize(4);
        descriptor.SetOffset(0);
        buffer[0] = isNull ? 0 : 1;
        PutI32(buffer + 1, value);
    }
};

TEST_F(TSelectExecutionTest, OnePreparedStatementIsRightForEveryParameterValue) {
    AddItems(1, 300);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID FROM Items WHERE ID * 3 > ? AND Qty = 1");
    for (int32_t value = 0; value < 200; ++value) {
        const int32_t bound = value * 5 - 40;
        TIntegerParameter parameter(bound);
        TDataCursor* result = statement->Execute(1, &parameter.descriptor, parameter.buffer, false);
        ASSERT_NE(result, nullptr);
        std::vector<std::string> expected;
        for (int32_t i = 1; i <= 300; ++i) {
            if (i * 3 > bound && i % 3 == 1 && i % 5 != 0) expected.push_back(std::to_string(i));
        }
        ASSERT_EQ(ResultLines(*result), expected) << "parameter " << bound;
        ASSERT_EQ(statement->RowsAffected(), static_cast<int32_t>(expected.size()));
    }
}

TEST_F(TSelectExecutionTest, AConditionAnIndexAnswersForOneValueOnlyIsTestedForTheOthers) {
    AddItems(1, 12);
    // A text longer than Store holds has no key of ByStore: that execution tests the condition on
    // every row instead of placing it as an index filter, whatever the execution before it did.
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID FROM Items WHERE Store = ? ORDER BY ID");
    const std::string longText(25, 'S');
    const struct {
        std::string value;
        std::vector<std::string> rows;
    } cases[] = {
        {"S1", {"1", "5", "9"}}, {longText, {}}, {"S2", {"2", "6", "10"}}, {longText, {}}, {longText, {}},
    };
    for (const auto& c : cases) {
        TStringParameter parameter(c.value);
        TDataCursor* result = statement->Execute(1, &parameter.descriptor, parameter.buffer.data(), false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(ResultLines(*result), c.rows) << c.value;
    }
}

TEST_F(TSelectExecutionTest, ParameterOfTheWrongTypeIsRefusedAtExecution) {
    AddItems(1, 5);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID FROM Items WHERE Qty = ?");
    TFieldDescriptorBlock text;
    text.SetType(kFieldTypeString);
    text.SetPhysicalSize(4);
    text.SetOffset(0);
    const uint8_t buffer[8] = {1, 'a', 'b', 'c', 0};
    const std::string message = MessageOf([&] { statement->Execute(1, &text, buffer, false); });
    EXPECT_NE(message.find("11949"), std::string::npos) << message;
    EXPECT_NE(message.find("but instead found"), std::string::npos) << message;
    // The same statement runs again with a value of the right type.
    TIntegerParameter parameter(2);
    TDataCursor* result = statement->Execute(1, &parameter.descriptor, parameter.buffer, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ResultLines(*result), (std::vector<std::string>{"2"}));
}

struct TProgressLog {
    std::vector<int32_t> reports;
    bool abortAtFirst = false;
};

void LogProgress(void* context, int32_t percent, bool& abort) {
    auto& log = *static_cast<TProgressLog*>(context);
    log.reports.push_back(percent);
    if (log.abortAtFirst) abort = true;
}

TEST_F(TSelectExecutionTest, ProgressStepsAndAbortLeaveThePartialResult) {
    AddItems(1, 100);
    db_.Session().SetProgressSteps(20);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID, Price FROM Items ORDER BY Price");
    TProgressLog full;
    statement->SetAbortProgressHandler(&full, &LogProgress);
    ASSERT_EQ(Rows(*statement).size(), 100u);
    EXPECT_FALSE(statement->Aborted());
    std::vector<int32_t> every5;
    for (int32_t p = 5; p <= 100; p += 5) every5.push_back(p);
    EXPECT_EQ(full.reports, every5);

    // Stopped at the first report (the fifth record): the rows made so far stay, the row of that
    // record included, and no final 100 is reported.
    TProgressLog aborting;
    aborting.abortAtFirst = true;
    statement->SetAbortProgressHandler(&aborting, &LogProgress);
    const std::vector<std::string> rows = Rows(*statement);
    EXPECT_TRUE(statement->Aborted());
    EXPECT_EQ(aborting.reports, std::vector<int32_t>{5});
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(statement->RowsAffected(), 5);
}

TEST_F(TSelectExecutionTest, ResultTableFilesGoWithTheStatement) {
    const TResultMemoryBound onDisk(0);
    AddItems(1, 10);
    {
        std::unique_ptr<TQueryStatement> statement = Prepare("SELECT * FROM Items ORDER BY Name");
        ASSERT_EQ(Rows(*statement).size(), 10u);
        const std::string name = statement->Query().ResultCursor->TableName();
        EXPECT_EQ(FilesIn(privateDir_), (std::vector<std::string>{name + ".dat", name + ".idx"}));
        EXPECT_EQ(statement->Query().ResultCursor->DisplayName(), "query (" + name + ")");
    }
    EXPECT_TRUE(FilesIn(privateDir_).empty());
}

TEST_F(TSelectExecutionTest, ResultsStayInMemoryUntilTheyOutgrowTheBound) {
    AddItems(1, 200);
    const char* const queries[] = {
        "SELECT * FROM Items ORDER BY Name",
        "SELECT DISTINCT Store, Qty FROM Items",
        "SELECT Store, SUM(Price), COUNT(*) FROM Items GROUP BY Store",
        "SELECT Name FROM Items WHERE ID < 50 UNION SELECT Store FROM Items",
        "SELECT a.ID, b.Name FROM Items a JOIN Items b ON a.Qty = b.ID ORDER BY a.ID DESC",
    };
    TDataDirectory& memory = db_.Session().OpenDatabase("Memory", "", false);
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        std::vector<std::string> inMemory;
        {
            // Within the default bound: nothing in the private folder, also while the result lives.
            std::unique_ptr<TQueryStatement> statement = Prepare(query);
            ASSERT_NE(statement, nullptr);
            inMemory = Rows(*statement);
            EXPECT_TRUE(statement->Query().ResultInMemory);
            EXPECT_TRUE(FilesIn(privateDir_).empty());
        }
        ASSERT_FALSE(inMemory.empty());
        for (const size_t bound : {size_t{0}, size_t{1024}}) {
            // Over the bound from the start, or outgrowing it while the rows are made: the same rows
            // from the private folder, in every execution.
            const TResultMemoryBound small(bound);
            std::unique_ptr<TQueryStatement> statement = Prepare(query);
            ASSERT_NE(statement, nullptr);
            for (int execution = 0; execution < 2; ++execution) {
                EXPECT_EQ(Rows(*statement), inMemory) << "bound " << bound;
                // The groups stay within 1 KB; the 200 rows of the whole table do not.
                const bool inMemoryNow = statement->Query().ResultInMemory;
                if (bound == 0 || inMemory.size() >= 200) {
                    EXPECT_FALSE(inMemoryNow) << "bound " << bound;
                }
                EXPECT_EQ(FilesIn(privateDir_).empty(), inMemoryNow) << "bound " << bound;
            }
        }
        EXPECT_TRUE(FilesIn(privateDir_).empty());
    }
    {
        // Aborted part-way, the partial result goes with the statement too.
        std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID, Price FROM Items ORDER BY Price");
        TProgressLog aborting;
        aborting.abortAtFirst = true;
        statement->SetAbortProgressHandler(&aborting, &LogProgress);
        Rows(*statement);
        EXPECT_TRUE(statement->Aborted());
    }
    EXPECT_TRUE(memory.ListTables().empty());
    EXPECT_TRUE(FilesIn(privateDir_).empty());
    db_.Session().CloseDatabase(memory);
}

TEST_F(TSelectExecutionTest, AResultOutgrowingTheBoundStopsItsInMemoryPassEarly) {
    // The in-memory pass of a result that outgrows the bound stops at the first row past it, before
    // the first progress report (every 5 % of 200 records): the progress is that of one pass over the
    // records, and the rows are those a result in the private folder from the start holds, in every
    // execution. The other forms of result finish their in-memory pass, and report it.
    AddItems(1, 200);
    db_.Session().SetProgressSteps(20);
    struct TCase {
        const char* sql;
        bool stopsEarly;
    };
    const TCase cases[] = {
        {"SELECT * FROM Items ORDER BY Name", true},
        {"SELECT a.ID, b.Name FROM Items a JOIN Items b ON a.Qty = b.ID ORDER BY a.ID DESC", true},
        {"SELECT ID, Name FROM Items", true},
        {"SELECT ID, Name FROM Items ORDER BY Name DESC TOP 150", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> onDiskRows;
        std::vector<int32_t> onePass;
        {
            const TResultMemoryBound onDisk(0);
            std::unique_ptr<TQueryStatement> statement = Prepare(c.sql);
            TProgressLog log;
            statement->SetAbortProgressHandler(&log, &LogProgress);
            onDiskRows = Rows(*statement);
            onePass = log.reports;
        }
        ASSERT_FALSE(onePass.empty());
        ASSERT_GE(onDiskRows.size(), 100u);
        const TResultMemoryBound small(256);
        std::unique_ptr<TQueryStatement> statement = Prepare(c.sql);
        for (int execution = 0; execution < 2; ++execution) {
            TProgressLog log;
            statement->SetAbortProgressHandler(&log, &LogProgress);
            EXPECT_EQ(Rows(*statement), onDiskRows);
            EXPECT_FALSE(statement->Query().ResultInMemory);
            // A later execution starts in the private folder; a first one that finished its in-memory
            // pass goes on from that pass's last report, which was 100.
            EXPECT_EQ(log.reports, onePass);
        }
    }
}

TEST_F(TSelectExecutionTest, AResultOutgrowingTheBoundPartWayReportsOneSeries) {
    // With a bound of half the rows, the in-memory pass reports progress before it stops (the join), or
    // reports it all (TOP and DISTINCT finish it); the pass in the private folder goes on past those
    // reports. A whole table's rows go to the private folder before any report. Every time the handler
    // sees one series, as from a result made in the private folder from the start.
    AddItems(1, 200);
    db_.Session().SetProgressSteps(20);
    const char* const queries[] = {
        "SELECT a.ID, b.Name FROM Items a JOIN Items b ON a.Qty = b.ID ORDER BY a.ID DESC",
        "SELECT ID, Name FROM Items ORDER BY Name DESC TOP 150",
        "SELECT DISTINCT Store, Name FROM Items",
        "SELECT * FROM Items ORDER BY Name",
    };
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        std::vector<std::string> onDiskRows;
        std::vector<int32_t> onePass;
        {
            const TResultMemoryBound onDisk(0);
            std::unique_ptr<TQueryStatement> statement = Prepare(sql);
            TProgressLog log;
            statement->SetAbortProgressHandler(&log, &LogProgress);
            onDiskRows = Rows(*statement);
            onePass = log.reports;
        }
        ASSERT_GE(onePass.size(), 10u);
        ASSERT_GE(onDiskRows.size(), 100u);
        size_t recordLength = 0;
        {
            std::unique_ptr<TQueryStatement> statement = Prepare(sql);
            Rows(*statement);
            ASSERT_TRUE(statement->Query().ResultInMemory);
            recordLength = statement->Query().ResultCursor->Table()->GetRecordLength();
        }
        // A record and its keys are counted as twice the record.
        const TResultMemoryBound halfway(onDiskRows.size() * recordLength);
        std::unique_ptr<TQueryStatement> statement = Prepare(sql);
        TProgressLog log;
        statement->SetAbortProgressHandler(&log, &LogProgress);
        EXPECT_EQ(Rows(*statement), onDiskRows);
        EXPECT_FALSE(statement->Query().ResultInMemory);
        EXPECT_EQ(log.reports, onePass);
    }
}

TEST_F(TSelectExecutionTest, AResultReadInItsOrderKeepsNoIndexPagesAside) {
    // The result's index is larger than its cache: reading the rows lets most of its leaves go.
    // They are not kept aside for later reads (the next execution fills the index anew), in memory or
    // in the private folder.
    AddItems(1, 2000);
    for (const size_t bound : {size_t{0}, ResultMemoryBound()}) {
        SCOPED_TRACE(bound);
        const TResultMemoryBound memoryBound(bound);
        std::unique_ptr<TQueryStatement> statement =
            Prepare("SELECT Name, Store, ID FROM Items ORDER BY Name, Store");
        for (int execution = 0; execution < 2; ++execution) {
            const std::vector<std::string> rows = Rows(*statement);
            ASSERT_EQ(rows.size(), 2000u);
            EXPECT_EQ(statement->Query().ResultInMemory, bound != 0);
            const TIndexFile& index = statement->Query().ResultCursor->Table()->IndexFile();
            ASSERT_GT(index.GetBufferCount(), index.Capacity());
            EXPECT_EQ(index.KeptAside().Count(), 0u);
        }
    }
}

// Sets the last write time of every file in the folder two minutes back.
void AgeFiles(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::last_write_time(
            entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    }
}

TEST_F(TSelectExecutionTest, LeftoverResultTablesOfEndedProcessesAreDeleted) {
    const TResultMemoryBound onDisk(0);
    AddItems(1, 3);
    // A folder no result table of this process has used yet, holding what a killed process left: two
    // result tables, and a table of another name that is no result.
    const std::string folder = db_.Folder() / "leftovers";
    std::filesystem::create_directory(folder);
    for (const char* name :
         {"123450.dat", "123450.idx", "123451.dat", "123451.idx", "123451.blb", "Keep1.dat"})
        std::ofstream(folder + "/" + name) << "x";
    // Left a while ago: a result table written in the last minute may be one
    // another process is making right now, and stays.
    AgeFiles(folder);
    std::ofstream(folder + "/123452.dat") << "x";
    db_.Session().SetPrivateDir(folder);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT * FROM Items ORDER BY Name");
    ASSERT_EQ(Rows(*statement).size(), 3u);
    const std::string name = statement->Query().ResultCursor->TableName();
    std::vector<std::string> expected = {"123452.dat", name + ".dat", name + ".idx", "Keep1.dat"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(folder), expected);
}

TEST_F(TSelectExecutionTest, ResultTablesOfAKilledProcessGoWhenTheNextProcessMakesOne) {
    const TResultMemoryBound onDisk(0);
    AddItems(1, 4);
    db_.Database().CloseIdleTables();
    const std::string folder = db_.Folder() / "shared-private";
    std::filesystem::create_directory(folder);
    TChildProcess sqlrun(SQLRUN_PROGRAM, {db_.Folder().Path(), folder, "0"});
    sqlrun.Send("SELECT Name FROM Items");
    sqlrun.Send("ORDER BY Name;");
    EXPECT_EQ(sqlrun.Receive(), "Name");
    for (const char* name : {"Item1", "Item2", "Item3", "Item4"}) EXPECT_EQ(sqlrun.Receive(), name);
    const std::vector<std::string> left = FilesIn(folder);
    ASSERT_EQ(left.size(), 2u);
    sqlrun.Kill();
    EXPECT_EQ(FilesIn(folder), left);
    AgeFiles(folder);

    db_.Session().SetPrivateDir(folder);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT Name FROM Items ORDER BY Name DESC");
    ASSERT_EQ(Rows(*statement).size(), 4u);
    const std::string name = statement->Query().ResultCursor->TableName();
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{name + ".dat", name + ".idx"}));
}

// The plan with the footer's seconds replaced by S.
std::string PlanOf(TQueryStatement& statement) {
    std::string plan;
    statement.Execute(0, nullptr, nullptr, true, &plan);
    return std::regex_replace(plan, std::regex("in [0-9.e+-]+ seconds"), "in S seconds");
}

TEST_F(TSelectExecutionTest, PlanTexts) {
    AddItems(1, 12);
    const std::string rule(80, '=');
    const std::string crlf = "\r\n";
    struct TCase {
        const char* text;
        bool live;
        std::string plan;
    };
    const TCase cases[] = {
        {"SELECT * FROM Items WHERE Store = 'S1'", true,
         rule + crlf + "SQL statement (Executed with 4.26 Build 2)" + crlf + rule + crlf + crlf +
             "SELECT * FROM Items WHERE Store = 'S1'" + crlf + crlf + "Tables Involved" + crlf +
             "---------------" + crlf + crlf + "Items (Items) table opened shared, has 12 rows" + crlf +
             crlf + "Result Set Generation" + crlf + "---------------------" + crlf + crlf +
             "Result set will be live" + crlf + crlf + "Result set will consist of one or more rows" + crlf +
             crlf + "Result set will be ordered by the primary index for the table Items" + crlf + crlf +
             "WHERE Clause Execution" + crlf + "----------------------" + crlf + crlf +
             "The expression:" + crlf + crlf + "Store = 'S1'" + crlf + crlf +
             "is OPTIMIZED, covers 3 rows or index keys, costs 109 bytes, and will be applied " + crlf +
             "to the Items table (Items) before any joins" + crlf + crlf + rule + crlf +
             ">>>>> 3 rows affected in S seconds" + crlf + rule},
        {"SELECT * FROM Items  ", true,
         rule + crlf + "SQL statement (Executed with 4.26 Build 2)" + crlf + rule + crlf + crlf +
             "SELECT * FROM Items" + crlf + crlf + "Tables Involved" + crlf + "---------------" + crlf +
             crlf + "Items (Items) table opened shared, has 12 rows" + crlf + crlf + "Result Set Generation" +
             crlf + "---------------------" + crlf + crlf + "Result set will be live" + crlf + crlf +
             "Result set will consist of one or more rows" + crlf + crlf +
             "Result set will be ordered by the primary index for the table Items" + crlf + crlf + rule +
             crlf + ">>>>> 12 rows affected in S seconds" + crlf + rule},
        {"SELECT Name AS N, Price FROM Items AS I\r\nWHERE Qty = 1 ORDER BY Price DESC, N", false,
         rule + crlf + "SQL statement (Executed with 4.26 Build 2)" + crlf + rule + crlf + crlf +
             "SELECT Name AS N, Price FROM Items AS I\r\nWHERE Qty = 1 ORDER BY Price DESC, N" + crlf + crlf +
             "Tables Involved" + crlf + "---------------" + crlf + crlf +
             "Items (I) table opened shared, has 12 rows" + crlf + crlf + "Result Set Generation" + crlf +
             "---------------------" + crlf + crlf + "Result set will be canned" + crlf + crlf +
             "Result set will consist of one or more rows" + crlf + crlf +
             "Result set will be ordered by the following column(s) using a case-sensitive " + crlf +
             "temporary index:" + crlf + crlf + "Price DESC" + crlf + "N ASC" + crlf + crlf +
             "WHERE Clause Execution" + crlf + "----------------------" + crlf + crlf +
             "The expression:" + crlf + crlf + "Qty = 1" + crlf + crlf +
             "is UN-OPTIMIZED and will be applied to each candidate row in the Items table " + crlf +
             "(I) as the result set is generated" + crlf + crlf + rule + crlf +
             ">>>>> 3 rows affected in S seconds" + crlf + rule},
        {"SELECT DISTINCT Store FROM Items ORDER BY Store", false,
         rule + crlf + "SQL statement (Executed with 4.26 Build 2)" + crlf + rule + crlf + crlf +
             "SELECT DISTINCT Store FROM Items ORDER BY Store" + crlf + crlf + "Tables Involved" + crlf +
             "---------------" + crlf + crlf + "Items (Items) table opened shared, has 12 rows" + crlf +
             crlf + "Result Set Generation" + crlf + "---------------------" + crlf + crlf +
             "Result set will be canned" + crlf + crlf +
             "Result set will consist of one or more distinct rows" + crlf + crlf +
             "Duplicate result set rows will be removed using a temporary index on all of the " + crlf +
             "result set columns" + crlf + crlf +
             "Result set will be ordered by the following column(s) using a case-sensitive " + crlf +
             "temporary index:" + crlf + crlf + "Store ASC" + crlf + crlf + rule + crlf +
             ">>>>> 4 rows affected in S seconds" + crlf + rule},
        // INSERT ... VALUES reads no table: banner and footer only.
        {"INSERT INTO Items (ID, Name) VALUES (13, 'Item13')", false,
         rule + crlf + "SQL statement (Executed with 4.26 Build 2)" + crlf + rule + crlf + crlf +
             "INSERT INTO Items (ID, Name) VALUES (13, 'Item13')" + crlf + crlf + rule + crlf +
             ">>>>> 1 rows affected in S seconds" + crlf + rule},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TQueryStatement> statement = Prepare(c.text, c.live);
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(PlanOf(*statement), c.plan) << c.text;
    }
}

TEST_F(TSelectExecutionTest, PlansOfRepeatedExecutionsAccumulate) {
    AddItems(1, 3);
    std::unique_ptr<TQueryStatement> statement = Prepare("SELECT ID, Name FROM Items ORDER BY Name");
    const std::string first = PlanOf(*statement);
    const std::string second = PlanOf(*statement);
    EXPECT_EQ(second, first + "\r\n" + first);
}

TEST(PlanTextTest, WrapsAtBreakCharactersAndNeverInsideQuotes) {
    struct TCase {
        std::string text;
        std::string wrapped;
    };
    const std::string crlf = "\r\n";
    const std::string sixty(60, 'a');
    const TCase cases[] = {
        {"short line", "short line"},
        // Cut after the last blank before column 80; the blank stays at the end of the line.
        {sixty + " bbbbbbbbbb cccccccccc dddd", sixty + " bbbbbbbbbb " + crlf + "cccccccccc dddd"},
        // A comma and a hyphen are break characters too.
        {sixty + ",bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         sixty + "," + crlf + "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {sixty + "-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         sixty + "-" + crlf + "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        // No break character: the line runs on.
        {std::string(100, 'x'), std::string(100, 'x')},
        // A quoted string is never split, whatever its blanks.
        {"Name = '" + sixty + " with blanks inside the quoted text' AND Qty = 1",
         "Name = " + crlf + "'" + sixty + " with blanks inside the quoted text' " + crlf + "AND Qty = 1"},
        // An existing line break ends a line.
        {"first" + crlf + "second", "first" + crlf + "second"},
    };
    for (const TCase& c : cases) EXPECT_EQ(WrapPlanText(c.text), c.wrapped) << c.text;
}

}  // namespace
}  // namespace testing_support
