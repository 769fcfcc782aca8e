// The command loop of the test suite's helper programs: one command line in,
// one answer line out ("ok", "ok <value>", "err <engine error code>" or
// "err <text>" for another failure, "err unknown" for an unknown command).
// "open <folder>" starts the engine and opens the folder as the database
// "Pantry"; every other command goes to the program's handler.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"

namespace testing_support {

struct THelperState {
    korvel::TDataEngine Engine;
    std::unique_ptr<korvel::TDataSession> Session;
    korvel::TDataDirectory* Database = nullptr;
};

// Answers false for a command it does not know; may write extra answer
// lines itself before the one the loop writes.
using THelperHandler =
    std::function<bool(THelperState& state, const std::string& command, const std::string& argument,
                       std::istringstream& in, std::string& value)>;

inline int RunHelperLoop(THelperState& state, const THelperHandler& handler) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, argument;
        in >> command >> argument;
        try {
            std::string value;
            if (command == "open") {
                state.Engine.Start("korvel.lck");
                state.Session = std::make_unique<korvel::TDataSession>(state.Engine);
                state.Database = &state.Session->OpenDatabase("Pantry", argument, false);
            } else if (!handler(state, command, argument, in, value)) {
                std::cout << "err unknown" << std::endl;
                continue;
            }
            std::cout << (value.empty() ? "ok" : "ok " + value) << std::endl;
        } catch (const korvel::EKORVELEngineError& error) {
            std::cout << "err " << error.ErrorCode() << std::endl;
        } catch (const std::exception& error) {
            std::cout << "err " << error.what() << std::endl;
        }
    }
    return 0;
}

}  // namespace testing_support
