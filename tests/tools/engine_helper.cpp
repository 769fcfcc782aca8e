// A second engine process for the tests of what processes share through a
// data folder. It reads one command per line and answers each with one
// line: "ok", "ok <value>" or "err <engine error code>".
//
//   open <folder>                  start an engine and open the folder as a database
//   slots <prefix> <count>         add the slots <prefix>0 .. <prefix>count-1
//   slot <table>                   the slot number of a table
//   readlock|writelock <table>     take a table lock (answers whether taken now)
//   readunlock|writeunlock <table>
//   translock|transunlock <table>
//   waits <retries> <ms>           set the engine's table lock tries and waits (before open)
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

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
            } else if (command == "slots") {
                int count = 0;
                in >> count;
                for (int i = 0; i < count; ++i) database->Locks().GetTableLocks(argument + std::to_string(i));
            } else if (command == "slot") {
                value = std::to_string(database->Locks().GetTableLocks(argument).Slot());
            } else if (command == "readlock") {
                value = database->Locks().GetTableLocks(argument).ReadLock() ? "1" : "0";
            } else if (command == "readunlock") {
                database->Locks().GetTableLocks(argument).ReadUnlock();
            } else if (command == "writelock") {
                value = database->Locks().GetTableLocks(argument).WriteLock(true) ? "1" : "0";
            } else if (command == "writeunlock") {
                database->Locks().GetTableLocks(argument).WriteUnlock(true);
            } else if (command == "translock") {
                value = database->Locks().GetTableLocks(argument).TransLock() ? "1" : "0";
            } else if (command == "transunlock") {
                database->Locks().GetTableLocks(argument).TransUnlock();
            } else if (command == "waits") {
                uint16_t wait = 0;
                in >> wait;
                const auto retries = static_cast<uint16_t>(std::stoi(argument));
                engine.SetTableReadLockRetryCount(retries);
                engine.SetTableWriteLockRetryCount(retries);
                engine.SetTableTransLockRetryCount(retries);
                engine.SetTableReadLockWaitTime(wait);
                engine.SetTableWriteLockWaitTime(wait);
                engine.SetTableTransLockWaitTime(wait);
            } else {
                std::cout << "err unknown" << std::endl;
                continue;
            }
            std::cout << (value.empty() ? "ok" : "ok " + value) << std::endl;
        } catch (const std::exception& error) {
            std::cout << "err " << GetEngineErrorCode(error) << std::endl;
        }
    }
    return 0;
}
