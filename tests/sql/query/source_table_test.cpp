// A source table of a statement: the questions an expression asks of its
// columns are answered by the table's cursor.
#include "engine/sql/query/source_table.h"

#include <gtest/gtest.h>

#include "engine/sql/query/data_query.h"
#include "tests/sql/sql_tables.h"

namespace korvel {
namespace {

class SourceTableTest : public testing_support::TSqlFixture {};

TEST_F(SourceTableTest, FullTextQuestionsAreAnsweredByTheTablesCursor) {
    testing_support::TPrepared prepared = db_.Prepare("SELECT Name FROM T");
    ASSERT_TRUE(prepared.ok()) << testing_support::ErrorText(prepared);
    TSourceTable& table = *prepared.query().SourceTables[0];
    ASSERT_TRUE(table.IsOpen());
    IExpressionSource& source = table;
    EXPECT_TRUE(source.TextSearch(4, "Name", "Catalogue of hats", "cat* hat*"));
    EXPECT_FALSE(source.TextSearch(4, "Name", "Catalogue of hats", "cat* hat"));
    EXPECT_EQ(source.TextOccurs(4, "Name", "hat, HAT and Hat", "hat"), 3);
    // A table not opened has no cursor to ask.
    TSourceTable closed(prepared.query());
    EXPECT_FALSE(closed.TextSearch(4, "Name", "hats", "hats"));
    EXPECT_EQ(closed.TextOccurs(4, "Name", "hats", "hats"), 0);
}

}  // namespace
}  // namespace korvel
