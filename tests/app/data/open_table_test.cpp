#include "app/data/open_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

class OpenTableTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
        Exec({"INSERT INTO trip (TripID, Trip) VALUES ('T0000001', 'Weekly')"});
    }
};

// Both ways to name the table open it for the scope and close it when the
// scope ends, also when an exception leaves it: the database is used by one
// more dataset inside and by as many as before afterwards.
TEST_F(OpenTableTest, OpensForTheScopeAndClosesAtItsEndAlsoOnAnException) {
    struct TCase {
        const char* what;
        std::function<std::unique_ptr<TOpenTable>()> open;
        bool raise;
    };
    const TCase cases[] = {
        {"by component", [&] { return std::make_unique<TOpenTable>(Database(), "trip"); }, false},
        {"by component, raising", [&] { return std::make_unique<TOpenTable>(Database(), "trip"); }, true},
        {"by name", [&] { return std::make_unique<TOpenTable>(Database().DatabaseName(), "trip"); }, false},
        {"by name, raising", [&] { return std::make_unique<TOpenTable>(Database().DatabaseName(), "trip"); },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = Database().UseCount();
        try {
            const std::unique_ptr<TOpenTable> trips = c.open();
            EXPECT_TRUE((*trips)->Active());
            EXPECT_EQ(Database().UseCount(), before + 1);
            EXPECT_EQ((*trips)->FieldByName("Trip").AsString(), "Weekly");
            if (c.raise) throw std::runtime_error("left early");
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(c.raise);
        }
        EXPECT_EQ(Database().UseCount(), before);
    }
    // A table the database lacks: the engine's error passes.
    EXPECT_ANY_THROW(TOpenTable(Database(), "no_such_table"));
}

}  // namespace
}  // namespace marketly
