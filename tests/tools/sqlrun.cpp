// sqlrun <folder or Memory> [private folder]: runs SQL statements against the data folder (or the
// in-memory database). Statements come from standard input, each ended by a ";" at the end of a line.
// For a statement with a result it prints a line of the result's column names and one line per row,
// fields separated by tabs, NULL as \N, values in their canonical texts; for a statement without a
// result "-- N rows affected"; for a failed one the engine error's message. Nothing else reaches
// standard output. A statement's result stays until the next statement is read, so a result table
// lives while its rows are being looked at.
#include <iostream>
#include <memory>
#include <string>

#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/result_text.h"

using namespace korvel;

namespace {

// Whether the line ends a statement: its last character other than blanks is ";".
bool EndsStatement(std::string& line) {
    size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos || line[end] != ';') return false;
    line.erase(end);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: sqlrun <folder or Memory> [private folder]" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    TDataEngine engine;
    engine.Start("korvel.lck");
    TDataSession session(engine);
    if (argc > 2) session.SetPrivateDir(argv[2]);
    const bool memory = folder == "Memory";
    TDataDirectory& database = session.OpenDatabase(memory ? "Memory" : folder, memory ? "" : folder, false);

    std::unique_ptr<TQueryStatement> statement;
    std::string text;
    std::string line;
    while (std::getline(std::cin, line)) {
        const bool complete = EndsStatement(line);
        text += line;
        if (!complete) {
            text += "\n";
            continue;
        }
        statement.reset();
        try {
            statement = std::make_unique<TQueryStatement>(database);
            statement->SetMaxRowCount(-1);
            statement->Prepare(text);
            TDataCursor* result = statement->Execute(0, nullptr, nullptr, false);
            if (result != nullptr) {
                std::cout << testing_support::HeaderLine(*result) << "\n";
                for (const std::string& row : testing_support::ResultLines(*result)) std::cout << row << "\n";
            } else {
                std::cout << "-- " << statement->RowsAffected() << " rows affected\n";
            }
        } catch (const EKORVELEngineError& error) {
            std::cout << error.what() << "\n";
        }
        std::cout.flush();
        text.clear();
    }
    statement.reset();
    return 0;
}
