// A second engine process for the cursor tests. It reads one command per
// line and answers each with one line: "ok", "ok <value>" or "err <engine
// error code>".
//
//   open <folder>        start an engine and open the folder as a database
//   describe <table>     open a cursor on the table (shared) and describe it
//   insert|delete <table> <first> <last> <step>
//                        on the table's index 1 (a unique integer key), insert or
//                        delete the keys of the values first, first + step, ... up
//                        to last, under the table write lock and flushed; key v
//                        points to record v mod 200 + 1
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
            } else if (command == "insert" || command == "delete") {
                int first = 0, last = 0, step = 1;
                in >> first >> last >> step;
                TDataCursor cursor(*database);
                cursor.SetTableName(argument);
                cursor.OpenCursor();
                cursor.SelectIndexNumber(1);
                std::vector<uint8_t> record = cursor.CreateRecordBuffer();
                std::vector<uint8_t> key(kMaxKeySize, 0);
                TDataTable& table = *cursor.Table();
                table.WriteLockTable();
                for (int32_t v = first; v <= last; v += step) {
                    cursor.PutTableField(1, record.data(), false, &v);
                    cursor.BuildKey(record.data(), key.data());
                    if (command == "insert") {
                        cursor.InsertKey(key.data(), v % 200 + 1);
                    } else {
                        cursor.DeleteKey(key.data());
                    }
                }
                table.FlushBuffers(false);
                table.WriteUnlockTable();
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
