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
//   table <table>                  open a table shared
//   append <table> <count> <item>  append records <item>0.., each under the write lock and
//                                  flushed; answers how often the change check saw another's change
//   setitem <table> <n> <item>     gives record n the item in place, under the write lock, flushed
//   count <table>                  the record count, read under the table read lock
//   item <table> <n>               the item text of record n
//   lockrecord|unlockrecord <table> <n>
//   begin <table>                  a transaction over the table
//   commit | rollback
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/storage/database/data_directory.h"
#include "engine/storage/database/data_session.h"
#include "tests/tools/helper_loop.h"
#include "tests/tools/table_fixture.h"

using namespace korvel;

int main() {
    testing_support::THelperState state;
    TDataEngine& engine = state.Engine;
    TDataDirectory*& database = state.Database;
    const auto table = [&](const std::string& name) -> TDataTable& {
        if (TDataTable* open = database->FindTable(name)) return *open;
        return database->OpenTable(name, name, TDataDirectory::TTableOptions{});
    };
    return testing_support::RunHelperLoop(
        state, [&](testing_support::THelperState&, const std::string& command, const std::string& argument,
                   std::istringstream& in, std::string& value) {
            if (command == "slots") {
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
            } else if (command == "table") {
                table(argument);
            } else if (command == "append") {
                int count = 0;
                std::string item;
                in >> count >> item;
                TDataTable& t = table(argument);
                int changesSeen = 0;
                for (int i = 0; i < count; ++i) {
                    if (t.WriteLockTable()) ++changesSeen;
                    testing_support::AppendRecord(t, item + std::to_string(i), i);
                    t.FlushBuffers();
                    t.WriteUnlockTable();
                }
                value = std::to_string(changesSeen);
            } else if (command == "setitem") {
                int number = 0;
                std::string item;
                in >> number >> item;
                TDataTable& t = table(argument);
                t.WriteLockTable();
                const bool set = testing_support::SetItem(t, number, item);
                t.FlushBuffers();
                t.WriteUnlockTable();
                if (!set) throw std::runtime_error("no record " + std::to_string(number));
            } else if (command == "count") {
                TDataTable& t = table(argument);
                t.ReadLockTable();
                value = std::to_string(t.GetRecordCount());
                t.ReadUnlockTable();
            } else if (command == "item") {
                int number = 0;
                in >> number;
                TDataTable& t = table(argument);
                t.ReadLockTable();
                value = testing_support::ReadItem(t, number);
                t.ReadUnlockTable();
                if (value.empty()) value = "-";
            } else if (command == "lockrecord" || command == "unlockrecord") {
                int number = 0;
                in >> number;
                // As a cursor operation does, it ends without the table read lock.
                TDataTable& t = table(argument);
                if (command == "lockrecord") {
                    t.LockRecord(number);
                } else {
                    t.UnlockRecord(number);
                }
                t.ReadUnlockTable();
            } else if (command == "begin") {
                database->StartTransaction({argument});
            } else if (command == "commit") {
                database->Commit(false, true);
            } else if (command == "rollback") {
                database->Rollback();
            } else {
                return false;
            }
            return true;
        });
}
