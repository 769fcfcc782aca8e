// The field list a table object keeps between the opens of its cursors: a cursor opened again on the
// same table takes it while the table's descriptors are the ones it was built from, and builds its list
// afresh from descriptors that changed under the same table object (headers read again after a repair
// or another process's change), for another name of the table, and for another kind of open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/database/data_table.h"
#include "engine/storage/formats/data_file.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/table_fixture.h"

namespace korvel {
namespace {

using testing_support::DefineTable;
using testing_support::TCursorDatabase;

// Each field of the cursor as "name type size origin#number".
std::vector<std::string> FieldLines(const TDataCursor& cursor) {
    std::vector<std::string> lines;
    for (const TCursorField& field : cursor.CursorFields()) {
        lines.push_back(field.Descriptor.Name() + " " + std::to_string(field.Descriptor.Type()) + " " +
                        std::to_string(field.Descriptor.Size()) + " " + field.SourceName + "#" +
                        std::to_string(field.SourceFieldNumber));
    }
    return lines;
}

struct TChangeCase {
    std::string name;
    std::string openAs;                                  // the name the second cursor opens the table by
    std::function<void(TDataTable&)> changeDescriptors;  // on the table object both cursors share
    std::vector<std::string> expected;                   // the second cursor's fields
};

TEST(CursorTableMemoTest, ACursorOpenedAgainShowsTheTablesDescriptorsAsTheyAreNow) {
    const std::vector<TChangeCase> cases = {
        {"nothing changed", "Items", [](TDataTable&) {}, {"Name 1 10 Items.Name#1", "Qty 6 0 Items.Qty#2"}},
        {"a field renamed in place",
         "Items",
         [](TDataTable& table) { table.DataFile().GetFieldDescriptor(2)->SetName("Amount"); },
         {"Name 1 10 Items.Name#1", "Amount 6 0 Items.Amount#2"}},
        {"a text field's declared size changed in place",
         "Items",
         [](TDataTable& table) { table.DataFile().GetFieldDescriptor(1)->SetSize(8); },
         {"Name 1 8 Items.Name#1", "Qty 6 0 Items.Qty#2"}},
        {"the same table opened by another name",
         "ITEMS",
         [](TDataTable&) {},
         {"Name 1 10 ITEMS.Name#1", "Qty 6 0 ITEMS.Qty#2"}},
    };
    for (const TChangeCase& change : cases) {
        SCOPED_TRACE(change.name);
        TCursorDatabase db;
        db.CreateTable(
            "Items", DefineTable({{"Name", kFieldTypeString, kSubtypeNone, 10}, {"Qty", kFieldTypeInteger}}));
        // The first cursor holds the table object open, so that the second opens the same one.
        auto first = db.OpenCursor("Items");
        ASSERT_EQ(FieldLines(*first),
                  (std::vector<std::string>{"Name 1 10 Items.Name#1", "Qty 6 0 Items.Qty#2"}));
        change.changeDescriptors(*first->Table());
        auto second = db.OpenCursor(change.openAs);
        ASSERT_EQ(second->Table(), first->Table());
        EXPECT_EQ(FieldLines(*second), change.expected);
    }
}

// Cursors of one table share their fields' folder text with the list the table keeps: origins a cursor
// sets on its own fields, set again and set back, stay that cursor's and change no other cursor's.
TEST(CursorTableMemoTest, OriginsSetOnOneCursorLeaveTheOthersAndTheKeptListAlone) {
    TCursorDatabase db;
    db.CreateTable("Items",
                   DefineTable({{"Name", kFieldTypeString, kSubtypeNone, 10}, {"Qty", kFieldTypeInteger}}));
    const std::string folder = db.Database().Folder();
    const auto origins = [](const TDataCursor& cursor) {
        std::vector<std::string> lines;
        for (const TCursorField& field : cursor.CursorFields())
            lines.push_back(field.SourceName + " in " + std::string(std::string_view(field.SourceFolder)));
        return lines;
    };
    const std::vector<std::string> opened = {"Items.Name in " + folder, "Items.Qty in " + folder};
    auto first = db.OpenCursor("Items");
    auto second = db.OpenCursor("Items");
    ASSERT_EQ(second->Table(), first->Table());
    first->Fields().SetCursorFieldOrigin(1, "Other.Title", 3, "/elsewhere");
    first->Fields().SetCursorFieldOrigin(2, "Other.Count", 4, "");
    EXPECT_EQ(origins(*first), (std::vector<std::string>{"Other.Title in /elsewhere", "Other.Count in "}));
    EXPECT_EQ(origins(*second), opened);
    auto third = db.OpenCursor("Items");
    EXPECT_EQ(origins(*third), opened);
    // Set back and away again: each time only the cursor's own copy changes.
    first->Fields().SetCursorFieldOrigin(1, "Items.Name", 1, folder);
    third->Fields().SetCursorFieldOrigin(1, "Items.Name", 1, "/third");
    EXPECT_EQ(origins(*first), (std::vector<std::string>{"Items.Name in " + folder, "Other.Count in "}));
    EXPECT_EQ(origins(*second), opened);
    EXPECT_EQ(origins(*third), (std::vector<std::string>{"Items.Name in /third", "Items.Qty in " + folder}));
    EXPECT_EQ(origins(*db.OpenCursor("Items")), opened);
}

}  // namespace
}  // namespace korvel
