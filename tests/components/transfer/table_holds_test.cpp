// Table holds on real tables: an exclusive hold refused over an open table
// and keeping every opener out while it lasts, a read hold over a file that
// is no table, and a read hold refused over a table held exclusively.
#include "engine/components/transfer/table_holds.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/components/transfer/folder_fixture.h"

namespace korvel::components {
namespace {

class TableHoldsTest : public TFolderTest {
protected:
    TableHoldsTest() { Sql(data_, {"CREATE TABLE T (Id INTEGER)", "INSERT INTO T VALUES (1)"}); }

    // The engine's code of what the call raises; 0 when it raises nothing.
    template <typename TCall>
    static uint16_t ErrorOf(TCall call) {
        try {
            call();
        } catch (const EKORVELEngineError& error) {
            return error.ErrorCode();
        }
        return 0;
    }
};

TEST_F(TableHoldsTest, AnExclusiveHoldIsRefusedOverAnOpenTableAndKeepsOpenersOut) {
    {
        TDataSession session(engine_);
        TDataDirectory& database = session.OpenDatabase("Open", data_, false);
        TDataCursor cursor(database);
        cursor.SetTableName("T");
        cursor.OpenCursor();
        TTableHolds holds(component_);
        EXPECT_EQ(ErrorOf([&] { holds.HoldExclusively(data_, "T"); }), kErrAccessDenied);
        cursor.CloseCursor(false);
    }
    {
        TTableHolds holds(component_);
        holds.HoldExclusively(data_, "T");
        EXPECT_EQ(ErrorOf([&] { Sql(data_, {"SELECT * FROM T"}); }), kErrAccessDenied);
    }
    EXPECT_EQ(Sql(data_, {"SELECT * FROM T"}), (std::vector<std::string>{"1"}));
}

TEST_F(TableHoldsTest, AReadHoldCoversAFileThatIsNoTableAndLetsReadersIn) {
    std::ofstream(data_ + "Junk.dat") << "not a table";
    TTableHolds holds(component_);
    holds.HoldForReading(data_, "Junk");
    holds.HoldForReading(data_, "T");
    EXPECT_EQ(Sql(data_, {"SELECT * FROM T"}), (std::vector<std::string>{"1"}));
}

TEST_F(TableHoldsTest, AReadHoldIsRefusedOverATableHeldExclusively) {
    TTableHolds exclusive(component_);
    exclusive.HoldExclusively(data_, "T");
    TTableHolds reading(component_);
    EXPECT_NE(ErrorOf([&] { reading.HoldForReading(data_, "T"); }), 0);
}

}  // namespace
}  // namespace korvel::components
