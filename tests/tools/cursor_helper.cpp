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
//   setfield <table> <record> <field> <value>
//                        writes the integer into the (unindexed) table field of
//                        the record and gives the record a new RecordHash, under
//                        the table write lock and flushed
//   erase <table> <record>
//                        deletes the record and its keys in every index, under
//                        the table write lock and flushed
//   post <table> <first> <count>
//                        inserts count records through one shared cursor: field 1
//                        (integer) v, field 2 (string) "Item v" in alternating
//                        letter case, field 3 (integer) v mod 97, for v = first,
//                        first + 1, ...; each insert is a whole change of its own
//   churn <table> <op> ...
//                        through one shared cursor, each op a whole change of
//                        its own: "+c:v" inserts the record of code c at
//                        version v (churn_records.h: field 1 Code, 2 Name,
//                        3 Qty, 4 Note), "~c:v" modifies the record of code c
//                        to version v, "-c" deletes it (found by the primary
//                        index); answers "ok" and, per insert, " n:id" with
//                        the record number and RecordID it got
//   postopen <table> <first> <count>
//                        like post, each record through a cursor of its own that
//                        is opened and closed around it, so that other processes
//                        get the table between two records; answers "row v ok"
//                        once the insert of record v returned, or "row v err
//                        <code>" when it failed, one line each
//   postflush <table> <first> <count>
//                        like post, with every change flushed to the disk
//                        (ForceBufferFlush); answers "ok v" for each record v
//                        once its insert and flush returned, one line each
//   look <table> <record> <field>
//                        through a shared cursor on the table that stays open
//                        from the first look on, takes the table read lock as a
//                        reader does and answers "ok <changed> <value>": changed
//                        1 when the lock found the table changed by another
//                        process since the last look (or the open), else 0, and
//                        the integer in the record's table field as read then
//   lockrecord <table> <record>
//                        locks the record and keeps it locked (its cursor stays
//                        open until the helper ends)
//   probe <path> [<start> [<length>]]
//                        "ok locked" when any process holds a byte-range lock
//                        in the file (from byte start, to its end or for length
//                        bytes; the whole file by default), else "ok free"
//                        (F_OFD_GETLK)
//   stopafter <count>    from now on the process stops for good (answering
//                        "stopped" and waiting to be killed) before its file
//                        move (a rename or a deletion of a file) after count
//                        more of them
//   rename <table> <new name>
//                        renames the table (TDataCursor::RenameTable)
//   drop <table>         deletes the table (TDataCursor::DeleteTable)
//   restructure <table> <operation>
//                        on the goods table (goods_table.h), through an exclusive
//                        cursor with progress in steps of 1% and a data-lost
//                        handler that always continues: "optimize" (by ByQty),
//                        "copy" (to Copied, with indexes), "addindex" (unique on
//                        Qty), "addplain" (ByNameQty on Name and Qty, not unique),
//                        "alter" (Name cut to 6 characters), "alterunique" (ByQty
//                        made unique) or "repair" (every index rebuilt); answers
//                        "step <percent>" for each progress report (of the
//                        repair: of each of its steps) before the final line
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/cursor/restructure/alter_table.h"
#include "engine/cursor/restructure/index_maintenance.h"
#include "engine/cursor/restructure/table_copy.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/data_table.h"
#include "tests/tools/churn_records.h"
#include "tests/tools/cursor_describe.h"
#include "tests/tools/goods_table.h"
#include "tests/tools/helper_loop.h"

using namespace korvel;

namespace {

// The file moves left before the process stops (stopafter); negative: it never stops.
int64_t movesBeforeStop = -1;

// Stops the process for good before a file move when stopafter's count is used up: what a kill at this
// moment leaves, for the test to look at once it has killed the process.
void BeforeFileMove() {
    if (movesBeforeStop < 0) return;
    if (movesBeforeStop-- > 0) return;
    std::cout << "stopped" << std::endl;
    for (;;) pause();
}

}  // namespace

// The engine moves and deletes files through these two calls: the helper's own versions count the
// moves before handing them on to the system's.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    using TRename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto system = reinterpret_cast<TRename>(dlsym(RTLD_NEXT, "renameat2"));
    BeforeFileMove();
    return system(fromFolder, from, toFolder, to, flags);
}

extern "C" int unlink(const char* path) noexcept {
    using TUnlink = int (*)(const char*);
    static const auto system = reinterpret_cast<TUnlink>(dlsym(RTLD_NEXT, "unlink"));
    BeforeFileMove();
    return system(path);
}

int main() {
    testing_support::THelperState state;
    TDataDirectory*& database = state.Database;
    std::unique_ptr<TDataSession>& session = state.Session;
    std::vector<std::unique_ptr<TDataCursor>> lockingCursors;
    std::map<std::string, std::unique_ptr<TDataCursor>> lookingCursors;
    // A shared cursor on the table, with the table write-locked while it lives.
    struct TWriter {
        TDataCursor Cursor;
        TWriter(TDataDirectory& database, const std::string& table) : Cursor(database) {
            Cursor.SetTableName(table);
            Cursor.OpenCursor();
            Cursor.Table()->WriteLockTable();
        }
        ~TWriter() {
            Cursor.Table()->FlushBuffers();
            Cursor.Table()->WriteUnlockTable();
        }
    };
    return testing_support::RunHelperLoop(state, [&](testing_support::THelperState&,
                                                     const std::string& command, const std::string& argument,
                                                     std::istringstream& in, std::string& value) {
        if (command == "describe") {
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
            std::vector<uint8_t> key(kMaxKeyLength, 0);
            TDataTable& table = *cursor.Table();
            table.WriteLockTable();
            for (int32_t v = first; v <= last; v += step) {
                cursor.Fields().PutTableField(1, record.data(), false, &v);
                cursor.BuildKey(record.data(), key.data());
                if (command == "insert") {
                    cursor.Tree().InsertKey(key.data(), v % 200 + 1);
                } else {
                    cursor.Tree().DeleteKey(key.data());
                }
            }
            table.FlushBuffers();
            table.WriteUnlockTable();
        } else if (command == "setfield") {
            int32_t number = 0, field = 0, v = 0;
            in >> number >> field >> v;
            TWriter writer(*database, argument);
            TRecord* record = nullptr;
            if (!writer.Cursor.Table()->ReadRecordBuffer(nullptr, number, false, 0, record)) {
                throw std::runtime_error("table changed");
            }
            std::vector<uint8_t> image(record->Data(), record->Data() + record->DataSize());
            writer.Cursor.Fields().PutTableField(field, image.data(), false, &v);
            TMd5Digest hash = TDataCursor::GetRecordBufferHash(image.data());
            ++hash[0];
            TDataCursor::SetRecordBufferHash(image.data(), hash);
            std::copy(image.begin(), image.end(), record->Data());
            record->SetModified(true);
            writer.Cursor.Table()->ReleaseRecordBuffer(record);
        } else if (command == "erase") {
            int32_t number = 0;
            in >> number;
            TWriter writer(*database, argument);
            TDataCursor& cursor = writer.Cursor;
            TDataTable& table = *cursor.Table();
            TRecord* record = nullptr;
            if (!table.ReadRecordBuffer(nullptr, number, false, 0, record)) {
                throw std::runtime_error("table changed");
            }
            std::vector<uint8_t> image(record->Data(), record->Data() + record->DataSize());
            image.resize(cursor.GetRecordBufferLength(), 0);
            std::vector<uint8_t> key(kMaxKeyLength, 0);
            for (int32_t index = 0; index <= cursor.Navigation().GetIndexCount(); ++index) {
                cursor.SelectIndexNumber(index);
                cursor.BuildKey(image.data(), key.data());
                cursor.Tree().DeleteKey(key.data());
            }
            table.DataFile().FreeRecordSlot(*record);
            table.DecRecordCount();
            table.ReleaseRecordBuffer(record);
        } else if (command == "post") {
            int32_t first = 0, count = 0;
            in >> first >> count;
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.OpenCursor();
            std::vector<uint8_t> image = cursor.CreateRecordBuffer();
            for (int32_t v = first; v < first + count; ++v) {
                cursor.InitNewRecord(image.data());
                const std::string name = (v % 2 == 0 ? "item " : "ITEM ") + std::to_string(v);
                const int32_t qty = v % 97;
                cursor.Fields().PutTableField(1, image.data(), false, &v);
                cursor.Fields().PutTableField(2, image.data(), false, name.c_str());
                cursor.Fields().PutTableField(3, image.data(), false, &qty);
                cursor.InsertRecord(image.data());
            }
        } else if (command == "churn") {
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.OpenCursor();
            cursor.SelectIndexNumber(0);
            std::vector<uint8_t> image = cursor.CreateRecordBuffer();
            std::vector<uint8_t> probe = cursor.CreateRecordBuffer();
            const auto fill = [&](int32_t code, int32_t version) {
                const std::string name = testing_support::ChurnName(code, version);
                const int32_t qty = testing_support::ChurnQty(code, version);
                cursor.Fields().PutTableField(1, image.data(), false, &code);
                cursor.Fields().PutTableField(2, image.data(), false, name.c_str());
                cursor.Fields().PutTableField(3, image.data(), false, &qty);
                cursor.Fields().PutTableField(4, image.data(), false, &version);
            };
            const auto find = [&](int32_t code) {
                cursor.ClearRecordBuffer(probe.data());
                cursor.Fields().PutTableField(1, probe.data(), false, &code);
                if (!cursor.Navigation().FindRecordByKey(probe.data(), image.data())) {
                    throw std::runtime_error("no record " + std::to_string(code));
                }
            };
            std::string op;
            while (in >> op) {
                int32_t code = 0, version = 0;
                char kind = 0, colon = 0;
                std::istringstream(op) >> kind >> code >> colon >> version;
                if (kind == '+') {
                    cursor.InitNewRecord(image.data());
                    fill(code, version);
                    cursor.InsertRecord(image.data());
                    value += (value.empty() ? "" : " ") +
                             std::to_string(TDataCursor::GetRecordBufferLink(image.data())) + ":" +
                             std::to_string(TDataCursor::GetRecordBufferID(cursor.GetCurrentRecordData()));
                } else if (kind == '~') {
                    find(code);
                    if (cursor.Navigation().GetCurrentRecord(image.data(), true) != 0)
                        throw std::runtime_error("no edit");
                    fill(code, version);
                    cursor.ModifyRecord(image.data(), true);
                } else if (kind == '-') {
                    find(code);
                    cursor.DeleteRecord(image.data(), false);
                } else {
                    throw std::runtime_error("bad op " + op);
                }
            }
        } else if (command == "postopen") {
            int32_t first = 0, count = 0;
            in >> first >> count;
            for (int32_t v = first; v < first + count; ++v) {
                try {
                    TDataCursor cursor(*database);
                    cursor.SetTableName(argument);
                    cursor.OpenCursor();
                    std::vector<uint8_t> image = cursor.CreateRecordBuffer();
                    cursor.InitNewRecord(image.data());
                    const std::string name = "item " + std::to_string(v);
                    const int32_t qty = v % 97;
                    cursor.Fields().PutTableField(1, image.data(), false, &v);
                    cursor.Fields().PutTableField(2, image.data(), false, name.c_str());
                    cursor.Fields().PutTableField(3, image.data(), false, &qty);
                    cursor.InsertRecord(image.data());
                    cursor.CloseCursor(false);
                    std::cout << "row " << v << " ok" << std::endl;
                } catch (const EKORVELEngineError& error) {
                    std::cout << "row " << v << " err " << error.ErrorCode() << std::endl;
                }
            }
        } else if (command == "postflush") {
            int32_t first = 0, count = 0;
            in >> first >> count;
            session->SetForceBufferFlush(true);
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.OpenCursor();
            std::vector<uint8_t> image = cursor.CreateRecordBuffer();
            for (int32_t v = first; v < first + count; ++v) {
                cursor.InitNewRecord(image.data());
                const std::string name = testing_support::ChurnName(v, 0);
                const int32_t qty = testing_support::ChurnQty(v, 0);
                cursor.Fields().PutTableField(1, image.data(), false, &v);
                cursor.Fields().PutTableField(2, image.data(), false, name.c_str());
                cursor.Fields().PutTableField(3, image.data(), false, &qty);
                cursor.InsertRecord(image.data());
                if (v + 1 < first + count)
                    std::cout << "ok " << v << std::endl;
                else
                    value = std::to_string(v);
            }
        } else if (command == "lockrecord") {
            int32_t number = 0;
            in >> number;
            auto cursor = std::make_unique<TDataCursor>(*database);
            cursor->SetTableName(argument);
            cursor->OpenCursor();
            cursor->ChangeDetection().LockRecord(number);
            // The table read lock the wait took goes back; the record lock stays.
            cursor->ChangeDetection().EndOperation();
            lockingCursors.push_back(std::move(cursor));
        } else if (command == "stopafter") {
            movesBeforeStop = std::stoll(argument);
        } else if (command == "rename") {
            std::string newName;
            in >> newName;
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.RenameTable(newName);
        } else if (command == "drop") {
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.DeleteTable();
        } else if (command == "restructure") {
            std::string operation;
            in >> operation;
            session->SetProgressSteps(100);
            TDataCursor cursor(*database);
            cursor.SetTableName(argument);
            cursor.Options().Exclusive = true;
            TAlterTableParams params;
            if (operation == "alter" || operation == "alterunique") {
                cursor.OpenCursor();
                params = DescribeTableForAlter(cursor);
                cursor.CloseCursor(false);
                if (operation == "alter") {
                    params.Fields[1].SetSize(6);
                } else {
                    params.Indexes[2].SetUnique(true);
                }
            }
            cursor.SetProgressHandler(
                nullptr, [](void*, int32_t percent) { std::cout << "step " << percent << std::endl; });
            cursor.SetSteppedProgressHandler(nullptr, [](void*, std::string_view, int32_t percent) {
                std::cout << "step " << percent << std::endl;
            });
            cursor.SetDataLostHandler(nullptr, [](void*, int32_t, std::string_view, bool&,
                                                  bool& continueOperation) { continueOperation = true; });
            if (operation == "optimize") {
                OptimizeTableFiles(cursor, "ByQty", false);
            } else if (operation == "copy") {
                cursor.OpenCursor();
                CopyTableTo(cursor, "", "Copied", true);
            } else if (operation == "addindex") {
                cursor.OpenCursor();
                AddIndex(cursor, testing_support::IndexDef("UniqueQty", {testing_support::kGoodsQty}), false);
            } else if (operation == "addplain") {
                cursor.OpenCursor();
                AddIndex(cursor,
                         testing_support::IndexDef(
                             "ByNameQty", {testing_support::kGoodsName, testing_support::kGoodsQty}, false),
                         false);
            } else if (operation == "repair") {
                VerifyAndRepairTable(cursor, {.ForceIndexRebuild = true});
            } else if (operation == "alter" || operation == "alterunique") {
                AlterTableStructure(cursor, params);
            } else {
                throw std::runtime_error("bad operation " + operation);
            }
        } else if (command == "look") {
            int32_t number = 0, field = 0;
            in >> number >> field;
            std::unique_ptr<TDataCursor>& cursor = lookingCursors[argument];
            if (cursor == nullptr) {
                cursor = std::make_unique<TDataCursor>(*database);
                cursor->SetTableName(argument);
                cursor->OpenCursor();
            }
            TDataTable& table = *cursor->Table();
            const bool changed = table.ReadLockTable();
            TRecord* record = nullptr;
            if (!table.ReadRecordBuffer(nullptr, number, false, 0, record)) {
                table.ReadUnlockTable();
                throw std::runtime_error("table changed");
            }
            std::vector<uint8_t> image(record->Data(), record->Data() + record->DataSize());
            image.resize(cursor->GetRecordBufferLength(), 0);
            table.ReleaseRecordBuffer(record);
            table.ReadUnlockTable();
            bool isNull = false;
            int32_t v = 0;
            cursor->Fields().GetTableField(field, image.data(), isNull, &v);
            value = std::string(changed ? "1 " : "0 ") + std::to_string(v);
        } else if (command == "probe") {
            const int fd = open(argument.c_str(), O_RDONLY);
            if (fd < 0) throw std::runtime_error("cannot open " + argument);
            struct flock probe = {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            int64_t start = 0, length = 0;
            if (in >> start) in >> length;
            probe.l_start = static_cast<off_t>(start);
            probe.l_len = static_cast<off_t>(length);
            const int result = fcntl(fd, F_OFD_GETLK, &probe);
            close(fd);
            if (result != 0) throw std::runtime_error("F_OFD_GETLK failed");
            value = probe.l_type == F_UNLCK ? "free" : "locked";
        } else {
            return false;
        }
        return true;
    });
}
