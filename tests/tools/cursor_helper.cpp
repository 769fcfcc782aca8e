// A second engine process for the cursor tests. It reads one command per
// line and answers each with one line: "ok", "ok <value>" or "err <engine
// error code>".
//
//   open <folder>        start an engine and open the folder as a database
//   describe <table>     open a cursor on the table (shared) and describe it
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/cursor/core/data_cursor.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/cursor_describe.h"

using namespace korvel;

int main() {
    TDataEngine engine;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* database = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, argument;
        in >> command >> argument;
        try {
            std::string value;
            if (command == "open") {
                engine.Start("korvel.lck");
                session = std::make_unique<TDataSession>(engine);
                database = &session->OpenDatabase("Pantry", argument, false);
            } else if (command == "describe") {
                TDataCursor cursor(*database);
                cursor.SetTableName(argument);
                cursor.OpenCursor();
                value = testing_support::DescribeTable(cursor);
            } else {
                std::cout << "err unknown" << std::endl;
                continue;
            }
            std::cout << (value.empty() ? "ok" : "ok " + value) << std::endl;
        } catch (const EKORVELEngineError& error) {
            std::cout << "err " << error.ErrorCode() << std::endl;
        }
    }
    return 0;
}
