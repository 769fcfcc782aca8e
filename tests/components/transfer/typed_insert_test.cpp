// Typed inserts on a real table: how each number reaches each field type,
// texts cut to their width, names matched without case, and a record whose
// filling fails never inserted.
#include "engine/components/transfer/typed_insert.h"

#include <gtest/gtest.h>

#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "tests/components/transfer/folder_fixture.h"

namespace korvel::components {
namespace {

// Checks what a typed insert stores by filling records between Begin and Post and reading the
// table back as text. The inserts run on a database this fixture keeps open, while Sql reads
// through a session of its own. Each test ends the insert's scope before that read. T has one
// field per number type, a short text and a primary key, so conversion, cutting and a refused
// duplicate can all be seen in one table.
class TypedInsertTest : public TFolderTest {
protected:
    TypedInsertTest() {
        Sql(data_, {"CREATE TABLE T (Id INTEGER, S SMALLINT, I INTEGER, L LARGEINT, F FLOAT, M MONEY, "
                    "Name VARCHAR(5), PRIMARY KEY (Id))"});
        database_ = &session_.OpenDatabase("Insert", data_, false);
    }
    // The body runs before session_ is destroyed, so the database is closed while its session
    // still exists.
    ~TypedInsertTest() override { session_.CloseDatabase(*database_); }

    // engine_ belongs to the base class, so it is ready before this member is built and outlives
    // it.
    TDataSession session_{engine_};
    // A pointer, because the database is opened in the constructor body, after T has been created.
    TDataDirectory* database_ = nullptr;
};

TEST_F(TypedInsertTest, EachFieldTypeTakesTheAmountAsItStoresIt) {
    struct TCase {
        double amount;
        const char* stored;  // S, I, L, F, M
    };
    // Integers round a half to the even neighbour and hold to their range.
    const TCase cases[] = {
        {2.5, "2\t2\t2\t2.5\t2.5"},
        {3.5, "4\t4\t4\t3.5\t3.5"},
        {-2.5, "-2\t-2\t-2\t-2.5\t-2.5"},
        {-3.5, "-4\t-4\t-4\t-3.5\t-3.5"},
        {2.4999, "2\t2\t2\t2.4999\t2.4999"},
        {-2.5001, "-3\t-3\t-3\t-2.5001\t-2.5001"},
        {40000, "32767\t40000\t40000\t40000\t40000"},
        {-40000, "-32768\t-40000\t-40000\t-40000\t-40000"},
        {1e10, "32767\t2147483647\t10000000000\t10000000000\t10000000000"},
    };
    {
        TTypedInsert insert(*database_, "T");
        int id = 0;
        for (const TCase& c : cases) {
            insert.Begin();
            // Ids count up from 1 in case order, so ORDER BY Id brings row i back beside cases[i].
            insert.SetNumber("Id", platform::Currency::FromDouble(++id));
            const platform::Currency amount = platform::Currency::FromDouble(c.amount);
            // The same amount goes to five field types: 40000 stops at 32767 in S, while I, L, F
            // and M keep 40000.
            for (const char* field : {"S", "I", "L", "F", "M"}) insert.SetNumber(field, amount);
            insert.Post();
        }
    }
    const std::vector<std::string> rows = Sql(data_, {"SELECT Id, S, I, L, F, M FROM T ORDER BY Id"});
    // An assertion that ends the test, since the loop below indexes cases by row and extra rows
    // would read past the array.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], std::to_string(i + 1) + "\t" + cases[i].stored) << cases[i].amount;
}

TEST_F(TypedInsertTest, TextsAreCutToTheirWidthAndNamesMatchWithoutCase) {
    {
        TTypedInsert insert(*database_, "T");
        EXPECT_EQ(insert.TextWidth("name"), 5u);
        insert.Begin();
        insert.SetNumber("ID", platform::Currency::FromDouble(1));
        // After Begin an unfilled field reads as null, and Number answers nullopt rather than
        // zero.
        EXPECT_TRUE(insert.IsNull("m"));
        EXPECT_EQ(insert.Number("m"), std::nullopt);
        // "Cheddar" has seven characters and the field takes five, so "Chedd" is stored.
        insert.SetString("NAME", "Cheddar");
        insert.SetFloat("f", 0.125);
        insert.SetNumber("m", platform::Currency::FromDouble(1.75));
        EXPECT_FALSE(insert.IsNull("M"));
        EXPECT_EQ(insert.Number("M"), platform::Currency::FromDouble(1.75));
        insert.Post();
    }
    // S was left unfilled and comes back as \N, the text for null.
    EXPECT_EQ(Sql(data_, {"SELECT Id, Name, F, M, S FROM T"}),
              (std::vector<std::string>{"1\tChedd\t0.125\t1.75\t\\N"}));
}

TEST_F(TypedInsertTest, ARecordWhoseFillingFailsIsNeverInserted) {
    {
        TTypedInsert insert(*database_, "T");
        insert.Begin();
        insert.SetNumber("Id", platform::Currency::FromDouble(1));
        insert.Post();
        insert.Begin();
        // Record 2 has its key but gets no Post; the next Begin starts another record in its
        // place.
        insert.SetNumber("Id", platform::Currency::FromDouble(2));
        try {
            insert.SetString("Brand", "x");
            ADD_FAILURE() << "a field the table lacks was filled";
        } catch (const EKORVELEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), kErrInvalidFieldName);
        }
        // A key the table holds: the insert fails and the record stays out.
        insert.Begin();
        insert.SetNumber("Id", platform::Currency::FromDouble(1));
        insert.SetString("Name", "again");
        // Id 1 was posted above, so the primary key refuses this record at Post, not while it is
        // being filled.
        EXPECT_THROW(insert.Post(), EKORVELEngineError);
    }
    // A single row with a null Name shows both that record 2 is absent and that "again" did not
    // overwrite record 1.
    EXPECT_EQ(Sql(data_, {"SELECT Id, Name FROM T"}), (std::vector<std::string>{"1\t\\N"}));
}

}  // namespace
}  // namespace korvel::components
