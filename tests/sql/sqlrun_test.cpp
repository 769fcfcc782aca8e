// The sqlrun program as a person uses it: a script on standard input, answers on standard output, the
// exit status at the end. Each failure, engine error or not, is one line with the statement's input
// line and the run goes on; values print in their canonical texts without hidden columns; the last
// statement needs no ";"; VERIFY and REPAIR answer with their findings; a missing data folder is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/temp_folder.h"

extern char** environ;

namespace testing_support {
namespace {

struct TRun {
    int status = -1;
    std::vector<std::string> out;
    std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs sqlrun with the arguments, the script as its standard input; its exit status (or -1 when it did
// not exit normally: an abort), its output lines and its standard error.
TRun RunSqlrun(const std::filesystem::path& work, const std::vector<std::string>& arguments,
               const std::string& script) {
    const std::filesystem::path input = work / "script.sql";
    const std::filesystem::path output = work / "out.txt";
    const std::filesystem::path errors = work / "err.txt";
    std::ofstream(input, std::ios::binary) << script;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {SQLRUN_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    TRun run;
    const int spawned = posix_spawn(&pid, SQLRUN_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(ReadFile(output));
    for (std::string line; std::getline(lines, line);) run.out.push_back(line);
    run.err = ReadFile(errors);
    return run;
}

class SqlrunTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::filesystem::path(folder_ / "data");
        std::filesystem::create_directory(data_);
    }

    TRun Run(const std::string& script) { return RunSqlrun(folder_.Path(), {data_.string()}, script); }

    TTempFolder folder_;
    std::filesystem::path data_;
};

// One script through every kind of answer: failures of the engine and outside it each give one line
// with the line their statement starts on, and the statements after them still run.
TEST_F(SqlrunTest, EveryFailureIsOneLineWithItsStatementsLineAndTheRunGoesOn) {
    const TRun run =
        Run("CREATE TABLE T (ID INTEGER, At TIME, Stamp TIMESTAMP, Amount DECIMAL(10,2), Day DATE);\n"
            "INSERT INTO T VALUES (1, '13:05:00', '2024-03-05 17:30:00', 12.5,\n"
            "  '2024-01-02');\n"
            "INSERT INTO T VALUES (2, '09:00:00', '2024-03-06 00:15:00', 0.25, '2024-01-02');\n"
            "\n"
            "SELECT SQRT(-1.0) AS R FROM T;\n"
            "SELECT ABS(-2147483647 - 1) AS A FROM T;\n"
            "SELECT Nothing\n"
            "FROM T;\n"
            "SELECT * FROM T ORDER BY ID;\n"
            ";\n"
            "SELECT Day, COUNT(*) AS N, SUM(Amount) AS Total FROM T GROUP BY Day;\n"
            "SELECT COUNT(*) AS N\n"
            "FROM T WHERE ID > 1\n");
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> expected = {
        "-- 0 rows affected",
        "-- 1 rows affected",
        "-- 1 rows affected",
        "line 6: Invalid floating point operation in the statement \"SELECT SQRT(-1.0) AS R FROM T\"",
        "line 7: Invalid floating point operation in the statement \"SELECT ABS(-2147483647 - 1) AS A FROM "
        "T\"",
        "line 8: KORVEL Engine Error # 11949 SQL parsing error - Expected column name but instead found "
        "Nothing in SELECT SQL statement at line 1, column 8",
        "ID\tAt\tStamp\tAmount\tDay",
        "1\t13:05\t2024-03-05 17:30\t12.5\t2024-01-02",
        "2\t09:00\t2024-03-06 00:15\t0.25\t2024-01-02",
        "Day\tN\tTotal",
        "2024-01-02\t2\t12.75",
        "N",
        "1",
    };
    EXPECT_EQ(run.out, expected);
}

TEST_F(SqlrunTest, ExitStatusSaysWhetherEveryStatementRan) {
    struct TCase {
        std::string script;
        int status;
    };
    const TCase cases[] = {
        {"CREATE TABLE T (ID INTEGER);\nSELECT * FROM T;\n", 0},
        {"SELECT * FROM Missing;\nCREATE TABLE T (ID INTEGER);\n", 1},
        {"CREATE TABLE T (ID INTEGER);\nSELECT ID FROM T WHERE", 1},
        {"", 0},
    };
    for (const TCase& c : cases) {
        std::filesystem::remove_all(data_);
        std::filesystem::create_directory(data_);
        const TRun run = Run(c.script);
        EXPECT_EQ(run.status, c.status) << c.script << "\n" << run.err;
        // The statements after a failed one ran.
        EXPECT_EQ(std::filesystem::exists(data_ / "T.dat"), c.script.find("CREATE") != std::string::npos)
            << c.script;
    }
}

// A date outside years 1 to 9999 has no text: the statement fails with its line, the next one runs.
TEST_F(SqlrunTest, AValueWithoutATextFailsItsStatementOnly) {
    const TRun run =
        Run("CREATE TABLE D (Day DATE);\n"
            "INSERT INTO D VALUES ('9999-12-31');\n"
            "SELECT Day + 1 AS Later FROM D;\n"
            "SELECT Day FROM D;\n");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.size(), 5u) << run.err;
    EXPECT_EQ(run.out[2].rfind("line 3: ", 0), 0u) << run.out[2];
    EXPECT_NE(run.out[2].find("in the statement \"SELECT Day + 1 AS Later FROM D\""), std::string::npos)
        << run.out[2];
    EXPECT_EQ(run.out[3], "Day");
    EXPECT_EQ(run.out[4], "9999-12-31");
}

// VERIFY and REPAIR answer with the findings of their log: none for a sound table; for a header whose
// record count was overwritten the count, which REPAIR mends while a SELECT in between is refused.
TEST_F(SqlrunTest, VerifyAndRepairAnswerWithTheirFindings) {
    const TRun made =
        Run("CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID));\n"
            "INSERT INTO T VALUES (1);\n"
            "INSERT INTO T VALUES (2);\n"
            "VERIFY TABLE T;\n");
    EXPECT_EQ(made.out, (std::vector<std::string>{"-- 0 rows affected", "-- 1 rows affected",
                                                  "-- 1 rows affected", "-- no errors found"}))
        << made.err;

    // The record count, at byte 41 of the header, becomes -3.
    {
        std::fstream data(data_ / "T.dat", std::ios::binary | std::ios::in | std::ios::out);
        data.seekp(41);
        const char count[] = {'\xFD', '\xFF', '\xFF', '\xFF'};
        data.write(count, sizeof count);
    }
    const TRun run =
        Run("VERIFY TABLE T;\n"
            "SELECT COUNT(*) AS N FROM T;\n"
            "REPAIR TABLE T;\n"
            "SELECT COUNT(*) AS N FROM T;\n"
            "VERIFY TABLE T;\n");
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(run.out.size(), 6u) << run.err;
    EXPECT_EQ(run.out[0], "-- Invalid total record count of -3");
    EXPECT_EQ(run.out[1].rfind("line 2: KORVEL Engine Error # 8961 ", 0), 0u) << run.out[1];
    EXPECT_EQ(run.out[2], "-- Invalid total record count of -3, error fixed");
    EXPECT_EQ(run.out[3], "N");
    EXPECT_EQ(run.out[4], "2");
    EXPECT_EQ(run.out[5], "-- no errors found");
}

TEST_F(SqlrunTest, AMissingFolderIsNamedAndNothingIsRun) {
    const std::filesystem::path missing = folder_ / "nowhere";
    const TRun run = RunSqlrun(folder_.Path(), {missing.string()}, "CREATE TABLE T (ID INTEGER);\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "sqlrun: the data folder '" + missing.string() + "' does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace testing_support
