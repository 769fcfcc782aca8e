// A second process for the tests of the engine datasets: one table
// component on a table of a data folder, driven one command per line, each
// answered with one line: "ok", "ok <value>", "err <engine error code>" or
// "err <text>" for another failure.
//
//   open <folder> pessimistic|optimistic
//                        starts the components, sets the default session's
//                        lock protocol and opens the folder as "Pantry"
//   table <name>         opens the table component on the table
//   goto <id>            moves to the record whose ID is the value
//   find <field> <text>  moves to the first record whose field holds the text
//   edit | post | cancel | delete
//                        the dataset operations on the current record
//   set <field> <text>   assigns the field's text
//   get <field>          answers the field's text
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/components/engine/components_unit.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "engine/components/table/korvel_table.h"
#include "engine/storage/core/engine_error.h"

using namespace korvel::components;

int main() {
    std::unique_ptr<TKORVELDatabase> pantry;
    std::unique_ptr<TKORVELTable> table;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, argument;
        in >> command >> argument;
        try {
            std::string value;
            if (command == "open") {
                std::string protocol;
                in >> protocol;
                InitializeComponents();
                TKORVELSession& session = *EngineComponent()->DefaultSession();
                session.SetLockProtocol(protocol == "optimistic" ? korvel::kLockOptimistic
                                                                 : korvel::kLockPessimistic);
                session.SetLockRetryCount(0);
                pantry = std::make_unique<TKORVELDatabase>();
                pantry->SetDatabaseName("Pantry");
                pantry->SetDirectory(argument);
                pantry->Open();
            } else if (command == "table") {
                table = std::make_unique<TKORVELTable>();
                table->SetDatabaseName("Pantry");
                table->SetTableName(argument);
                table->Open();
            } else if (command == "goto") {
                if (!table->Locate("ID", platform::Variant(std::stoi(argument)), {}))
                    throw std::runtime_error("no such record");
            } else if (command == "find") {
                std::string text;
                std::getline(in >> std::ws, text);
                if (!table->Locate(argument, platform::Variant(text), {}))
                    throw std::runtime_error("no such record");
            } else if (command == "edit") {
                table->Edit();
            } else if (command == "post") {
                table->Post();
            } else if (command == "cancel") {
                table->Cancel();
            } else if (command == "delete") {
                table->Delete();
            } else if (command == "set") {
                std::string text;
                std::getline(in >> std::ws, text);
                table->FieldByName(argument).SetAsString(text);
            } else if (command == "get") {
                value = table->FieldByName(argument).AsString();
            } else {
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
    table.reset();
    pantry.reset();
    FinalizeComponents();
    return 0;
}
