// sqlrun <folder or Memory> [private folder [result memory bound]]: runs SQL statements against the data
// folder (or the in-memory database). Statements come from standard input, each ended by a ";" at the end of
// a line; text left after the last ";" at the end of the input is run as the last statement.
//
// Standard output, one answer per statement: for a statement with a result a line of the shown column
// names and one line per row (fields separated by tabs, NULL as \N, values in their canonical texts,
// hidden helper columns left out); for VERIFY and REPAIR one line "-- " and the finding per finding of
// their log, or "-- no errors found"; for another statement without a result "-- N rows affected"; for a
// failed statement one line "line L: " and the error's message, L the input line the statement starts on.
// A failure of any kind, engine error or not, ends only its statement; the next one runs. A statement's
// result stays until the next statement is read, so a result table lives while its rows are looked at.
//
// A statement "PAUSE AT <percent>" is sqlrun's own: the statements after it that report their progress
// stop at the first report of that percentage or more, print "-- paused at P" and wait for one line of
// input before they go on, so that a test can act (kill the process, say) at a known point in the
// middle of a statement. PAUSE AT 0 ends the pauses.
//
// The result memory bound, in bytes, is the most a canned result keeps in memory before it moves to
// the private folder (0 keeps every result there); without it the engine's default holds.
//
// Exit status: 0 when every statement ran, 1 when any failed, 2 for a wrong call or a data folder that
// does not exist (with a message on standard error).
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/execution/result_table.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "platform/base/scope_exit.h"
#include "tests/tools/result_text.h"

using namespace korvel;

namespace {

// Whether the line ends a statement: its last character other than blanks is ";", which is removed.
bool EndsStatement(std::string& line) {
    size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos || line[end] != ';') return false;
    line.erase(end);
    return true;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The statement's first line, cut to a length that reads in a message.
std::string Excerpt(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    std::string first = text.substr(start, text.find_first_of("\r\n", start) - start);
    if (first.size() > 60) first = first.substr(0, 57) + "...";
    return first;
}

void CollectLogLine(void* lines, std::string_view line) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

// The answer of a verify or repair run: the findings of its log, or "no errors found". The log's
// first and last lines name the table and the clock time the run started and ended and are left
// out. Empty when the log holds no such run.
std::string FindingsOf(const std::vector<std::string>& log) {
    if (log.size() < 2) return {};
    bool run = false;
    for (const std::string_view kind : {"Verification of table ", "Repair of table "}) {
        run = run || (log.front().starts_with(kind) && log.back().starts_with(kind));
    }
    if (!run) return {};
    if (log.size() == 2) return "-- no errors found\n";
    std::string answer;
    for (size_t i = 1; i + 1 < log.size(); ++i) answer += "-- " + log[i] + "\n";
    return answer;
}

// The progress handler of the statements after PAUSE AT: its context is the percentage to pause at.
void PauseAtProgress(void* context, int32_t percent, bool& /*abort*/) {
    int32_t& pauseAt = *static_cast<int32_t*>(context);
    if (pauseAt <= 0 || percent < pauseAt) return;
    std::cout << "-- paused at " << percent << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

// Runs one statement and prints its answer; false when it failed. The whole answer is built before
// anything is printed, so a value that fails to print leaves no half result behind. The answer is built
// in the caller's text, kept from one statement to the next so that its memory is reused.
bool RunStatement(TDataDirectory& database, std::unique_ptr<TQueryStatement>& statement,
                  const std::string& text, int32_t line, std::string& answer, int32_t& pauseAt) {
    statement.reset();
    answer.clear();
    constexpr std::string_view kPause = "PAUSE AT ";
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (text.compare(start, kPause.size(), kPause) == 0) {
        pauseAt = std::atoi(text.c_str() + start + kPause.size());
        std::cout << "-- pausing at " << pauseAt << std::endl;
        return true;
    }
    try {
        std::vector<std::string> log;
        statement = std::make_unique<TQueryStatement>(database);
        statement->SetMaxRowCount(-1);
        if (pauseAt > 0) statement->SetAbortProgressHandler(&pauseAt, PauseAtProgress);
        // The statement outlives this call; its log does not.
        statement->SetLogHandler(&log, CollectLogLine);
        platform::TOnExit uninstall([&statement] { statement->SetLogHandler(nullptr, nullptr); });
        TDataCursor* result = statement->PrepareAndExecute(text, false);
        if (result != nullptr) {
            testing_support::AppendHeaderLine(*result, answer);
            answer += '\n';
            testing_support::AppendResultLines(*result, answer);
        } else {
            answer = FindingsOf(log);
            if (answer.empty())
                answer = "-- " + std::to_string(statement->RowsAffected()) + " rows affected\n";
        }
    } catch (const EKORVELEngineError& error) {
        // The engine's message holds the position inside the statement where it has one.
        std::cout << "line " << line << ": " << error.what() << std::endl;
        return false;
    } catch (const std::exception& error) {
        // A fault outside the engine's own errors (a floating-point fault, a value without a text)
        // names the statement it ended.
        std::cout << "line " << line << ": " << error.what() << " in the statement \"" << Excerpt(text)
                  << "\"" << std::endl;
        return false;
    }
    std::cout << answer << std::flush;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: sqlrun <folder or Memory> [private folder [result memory bound]]" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    const bool memory = folder == "Memory";
    std::error_code error;
    if (!memory && !std::filesystem::is_directory(folder, error)) {
        std::cerr << "sqlrun: the data folder '" << folder << "' does not exist" << std::endl;
        return 2;
    }
    if (argc > 2 && !std::filesystem::is_directory(argv[2], error)) {
        std::cerr << "sqlrun: the private folder '" << argv[2] << "' does not exist" << std::endl;
        return 2;
    }
    if (argc > 3) {
        char* end = nullptr;
        const unsigned long long bound = std::strtoull(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') {
            std::cerr << "sqlrun: the result memory bound '" << argv[3] << "' is no number of bytes"
                      << std::endl;
            return 2;
        }
        SetResultMemoryBound(static_cast<size_t>(bound));
    }
    // Nothing here goes through C's streams: unsynchronised, the C++ streams read their input
    // in blocks instead of a character at a time.
    std::ios::sync_with_stdio(false);
    TDataEngine engine;
    engine.Start("korvel.lck");
    TDataSession session(engine);
    if (argc > 2) session.SetPrivateDir(argv[2]);
    TDataDirectory& database = session.OpenDatabase(memory ? "Memory" : folder, memory ? "" : folder, false);

    std::unique_ptr<TQueryStatement> statement;
    std::string answer;
    std::string text;
    std::string line;
    int32_t lineNumber = 0;
    int32_t firstLine = 0;
    int32_t pauseAt = 0;
    bool failed = false;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        const bool complete = EndsStatement(line);
        if (IsBlank(text)) {
            text.clear();
            firstLine = lineNumber;
        }
        text += line;
        if (!complete) {
            text += "\n";
            continue;
        }
        // An empty statement (a ";" alone) is no statement.
        if (!IsBlank(text) && !RunStatement(database, statement, text, firstLine, answer, pauseAt))
            failed = true;
        text.clear();
    }
    if (!IsBlank(text) && !RunStatement(database, statement, text, firstLine, answer, pauseAt)) failed = true;
    statement.reset();
    return failed ? 1 : 0;
}
