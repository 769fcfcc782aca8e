// The parsed query model: defaults, statement names, the column-name rule of result fields, the
// correlation-name list, source-table names, and the join-tree queries over hand-built edges.
#include "engine/sql/query/data_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/query/source_alias_string_list.h"
#include "tests/sql/sql_tables.h"

namespace korvel {
namespace {

using testing_support::TPrepared;
using testing_support::TSqlFixture;

// Puts the query model to the test at two levels: objects built by hand over a bare statement, and
// queries that db_.Prepare has parsed and bound against the fixture's tables. The hand-built cases
// make a TDataQuery on statement_, add tables or edges and then ask their questions. The lookup
// cases take raw pointers out of a prepared query and compare by identity, so the TPrepared has to
// outlive those pointers. The alias list needs no database and therefore stands outside the
// fixture.
class DataQueryTest : public TSqlFixture {
protected:
    // Built after the base fixture's constructor has made db_ and its tables, and destroyed before
    // db_ goes. Each test gets its own fixture object, so nothing set on this statement leaks into
    // another test.
    TQueryStatement statement_{db_.Database()};
};

// Describe in sql_test_support.h leaves out values equal to several of these defaults (Top, the
// two formats, the decimal separator), so a changed default would also alter the text of
// descriptions.
TEST_F(DataQueryTest, ANewQueryHasTheDocumentedDefaults) {
    TDataQuery query(statement_);
    EXPECT_EQ(query.Top, -1);
    EXPECT_EQ(query.MaxRowCount, -1);
    EXPECT_EQ(query.IndexPageSize, 4096);
    EXPECT_EQ(query.BlobBlockSize, 512);
    EXPECT_EQ(query.UserMajorVersion, 1);
    EXPECT_EQ(query.UserMinorVersion, 0);
    EXPECT_EQ(query.LastAutoInc, -1);
    EXPECT_EQ(query.DateFormat, "yyyy-mm-dd");
    EXPECT_EQ(query.TimeFormat, "hh:mm:ss.zzz ampm");
    EXPECT_EQ(query.DecimalSeparator, '.');
    EXPECT_EQ(query.Delimiter, '\0');
    EXPECT_EQ(query.LocaleId, 0u);
    EXPECT_EQ(query.Role, kRoleStatement);
    EXPECT_EQ(query.SetOperation, kSetNone);
    EXPECT_EQ(query.SpaceChars, TCharSet{});
    EXPECT_EQ(query.IncludeChars, TCharSet{});
    // An absent list is not the same as an empty one: Describe prints nothing for the first and
    // "columns()" for the second.
    EXPECT_FALSE(query.Columns.has_value());
    EXPECT_FALSE(query.TransactionTables.has_value());
    EXPECT_EQ(query.DriverTable(), nullptr);
}

TEST_F(DataQueryTest, StatementNamesByKind) {
    const char* const names[] = {"UNKNOWN",
                                 "SELECT",
                                 "INSERT",
                                 "UPDATE",
                                 "DELETE",
                                 "CREATE TABLE",
                                 "ALTER TABLE",
                                 "EMPTY TABLE",
                                 "OPTIMIZE TABLE",
                                 "EXPORT TABLE",
                                 "IMPORT TABLE",
                                 "VERIFY TABLE",
                                 "REPAIR TABLE",
                                 "UPGRADE TABLE",
                                 "DROP TABLE",
                                 "RENAME TABLE",
                                 "CREATE INDEX",
                                 "DROP INDEX",
                                 "START TRANSACTION",
                                 "ROLLBACK",
                                 "COMMIT",
                                 "UNKNOWN",
                                 "UNKNOWN",
                                 "UNKNOWN"};
    // The position in the array is the kind, so 1 must give SELECT and 20 COMMIT. Kinds 21 to 23
    // lie past the last name and still have to answer UNKNOWN; the bound 24 must follow the
    // array's length.
    for (int kind = 0; kind < 24; ++kind) EXPECT_EQ(TDataQuery::GetStatementName(kind), names[kind]) << kind;
    EXPECT_EQ(TDataQuery::GetStatementName(-1), "UNKNOWN");
    EXPECT_EQ(TDataQuery::GetStatementName(255), "UNKNOWN");
}

TEST_F(DataQueryTest, SetColumnNameFillsOnlyAnEmptyResultNameAndNeverWithAStar) {
    TDataQuery query(statement_);
    TResultField star(query);
    star.SetColumnName("*");
    EXPECT_EQ(star.ColumnName, "*");
    EXPECT_TRUE(star.ResultName.empty());

    TResultField named(query);
    named.SetColumnName("Price");
    EXPECT_EQ(named.ResultName, "Price");
    // The second call replaces the column name but finds a result name already there and leaves
    // it, which is also how a name given earlier would survive.
    named.SetColumnName("Cost");
    EXPECT_EQ(named.ColumnName, "Cost");
    EXPECT_EQ(named.ResultName, "Price");
}

TEST(SourceAliasStringListTest, FindIgnoresLetterCaseAndAnswersTheLowestOfEqualEntries) {
    TSourceAliasStringList unique;
    // Sorted without regard to case the order is aisle, Brand, Store, unit. Plain byte order would
    // put the capitals first, so "aisle" at 0 shows which comparison Sort uses.
    for (const char* name : {"Store", "aisle", "Brand", "unit"}) unique.Add(name);
    unique.Sort();
    EXPECT_EQ(unique[0], "aisle");
    EXPECT_EQ(unique[1], "Brand");
    // 99 is no possible position in this list, so a Find that left the index alone would be
    // noticed.
    size_t index = 99;
    EXPECT_TRUE(unique.Find("STORE", index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(unique.Find("Category", index));
    EXPECT_EQ(index, 2u);  // where it would go
    // "zone" sorts after every entry, so the insertion point equals the number of entries; a
    // caller must not use the index to read an entry after a failed Find.
    EXPECT_FALSE(unique.Find("zone", index));
    EXPECT_EQ(index, 4u);

    // With true the list keeps equal entries. The six names sort into three of a/A at 0 to 2, two
    // of b/B at 3 and 4, and c at 5, so the lowest matches are 0 and 3 whichever way equal entries
    // are ordered among themselves.
    TSourceAliasStringList duplicates(true);
    for (const char* name : {"b", "A", "a", "B", "a", "c"}) duplicates.Add(name);
    duplicates.Sort();
    EXPECT_TRUE(duplicates.Find("A", index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(duplicates.Find("b", index));
    EXPECT_EQ(index, 3u);
}

TEST_F(DataQueryTest, SourceTableNamesComeFromTheNameAsWritten) {
    TDataQuery query(statement_);
    struct TCase {
        const char* written;
        const char* table;
        std::string database;
    };
    // A name written without a database part gets the display name of the statement's own
    // database.
    const std::string own = db_.Database().GetDisplayName();
    // Either slash separates the database from the table, and the last one counts. The .dat ending
    // is dropped in any letter case, backslashes inside the path become forward ones ("c:\data"
    // gives "c:/data"), and "memory" comes back as "Memory".
    const TCase cases[] = {
        {"Items", "Items", own},
        {"Items.dat", "Items", own},
        {"Items.DAT", "Items", own},
        {"Archive\\Items", "Items", "Archive"},
        {"/data/shop/Items.dat", "Items", "/data/shop"},
        {"c:\\data\\Items", "Items", "c:/data"},
        {"Memory\\Scratch", "Scratch", "Memory"},
        {"memory/Scratch", "Scratch", "Memory"},
    };
    for (const TCase& c : cases) {
        TSourceTable table(query);
        table.SetTableName(c.written);
        EXPECT_EQ(table.Name, c.table) << c.written;
        EXPECT_EQ(table.DatabaseName, c.database) << c.written;
        EXPECT_EQ(table.CorrelationName, c.table) << c.written;
    }
    // The order is the point here: a correlation name set first is kept when the table name
    // arrives, whereas the loop above shows it being filled in when there is none.
    TSourceTable aliased(query);
    aliased.SetCorrelationName("I");
    aliased.SetTableName("Items");
    EXPECT_EQ(aliased.CorrelationName, "I");
}

TEST_F(DataQueryTest, ColumnLookupTakesTheFirstTableThatHasTheField) {
    TPrepared prepared = db_.Prepare("SELECT ID, B.ID, k, RecordID, B.RecordHash, x FROM A, B");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    const TSourceTable* a = query.SourceTables[0].get();
    const TSourceTable* b = query.SourceTables[1].get();
    int32_t number = 0;
    // Both A and B have an ID, so the order of the FROM list decides. The number handed back is
    // the field's position counted from 1, as with k, the third field of B.
    EXPECT_EQ(query.FindColumnTable("", "ID", number, false), a);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(query.FindColumnTable("b", "ID", number, false), b);
    EXPECT_EQ(query.FindColumnTable("", "k", number, false), b);
    EXPECT_EQ(number, 3);
    // RecordID and RecordHash are not among the declared fields and come back with the negative
    // numbers -1 and -2. Without a qualifier they belong to the first table, just like a shared
    // column name.
    EXPECT_EQ(query.FindColumnTable("", "RecordID", number, false), a);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(query.FindColumnTable("B", "RecordHash", number, false), b);
    EXPECT_EQ(number, -2);
    // A qualifier limits the search to that table: B has a k, but the lookup does not go on to it.
    EXPECT_EQ(query.FindColumnTable("A", "k", number, false), nullptr);
    EXPECT_EQ(query.FindColumnTable("", "nope", number, false), nullptr);
    EXPECT_EQ(query.FindColumnTable("B", "*", number, false), b);
    // With both names empty the last argument decides: true gives the first table, false gives
    // none.
    EXPECT_EQ(query.FindColumnTable("", "", number, true), a);
    EXPECT_EQ(query.FindColumnTable("", "", number, false), nullptr);

    // The bound select items say the same.
    const auto& fields = query.ResultFields;
    EXPECT_EQ(fields[0]->SourceTable, a);
    EXPECT_EQ(fields[1]->SourceTable, b);
    // The second ID gets a suffix to tell it from the first. RecordID and RecordHash below carry
    // "_1" too, although no other item of this query has their name.
    EXPECT_EQ(fields[1]->ResultName, "ID_1");
    EXPECT_EQ(fields[2]->SourceTable, b);
    EXPECT_EQ(fields[3]->FieldNumber, -1);
    EXPECT_EQ(fields[3]->ResultName, "RecordID_1");
    EXPECT_EQ(fields[4]->FieldNumber, -2);
    EXPECT_EQ(fields[4]->ResultName, "RecordHash_1");
    EXPECT_EQ(fields[5]->SourceTable, a);
}

TEST_F(DataQueryTest, ResultFieldLookupByNameTableAndExpression) {
    TPrepared prepared = db_.Prepare("SELECT T.a, b AS Label, SUM(Qty), COUNT(*) FROM T GROUP BY a, b");
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    const TDataQuery& query = prepared.query();
    // Positions count from 1, so position 1 goes with ResultFields[0].
    uint16_t position = 0;
    EXPECT_EQ(query.FindResultField(false, "a", position, "t"), query.ResultFields[0].get());
    EXPECT_EQ(position, 1);
    // An item with an alias answers to its column name and to its alias alike, the latter in any
    // letter case.
    EXPECT_EQ(query.FindResultField(false, "b", position, ""), query.ResultFields[1].get());
    EXPECT_EQ(query.FindResultField(false, "LABEL", position, ""), query.ResultFields[1].get());
    EXPECT_EQ(position, 2);
    // An aggregate answers to its column name only when aggregates are asked for, to its result name always.
    EXPECT_EQ(query.FindResultField(false, "Qty", position, ""), nullptr);
    EXPECT_EQ(query.FindResultField(true, "Qty", position, ""), query.ResultFields[2].get());
    // SUM(Qty) has no alias, so it is found under its generated result name.
    EXPECT_EQ(query.FindResultField(false, "sum of qty", position, ""), query.ResultFields[2].get());
    EXPECT_EQ(position, 3);
    // Item b exists but comes from T; a table name that does not fit rules it out.
    EXPECT_EQ(query.FindResultField(false, "b", position, "U"), nullptr);
    EXPECT_EQ(query.FindResultFieldByExpression(*query.ResultFields[3]->Expression),
              query.ResultFields[3].get());
}

TEST_F(DataQueryTest, JoinTreeQueriesClimbTheEdges) {
    // D -INNER-> E -LEFT-> F -INNER-> G, and D -RIGHT-> H; E also has an untyped edge to H.
    TDataQuery query(statement_);
    TSourceTable* tables[5];
    for (int i = 0; i < 5; ++i) {
        query.SourceTables.push_back(std::make_unique<TSourceTable>(query));
        // The vector holds unique_ptrs, so its growth moves the owners and not the tables, and
        // these raw pointers stay good.
        tables[i] = query.SourceTables.back().get();
        tables[i]->SetTableName(std::string(1, static_cast<char>('D' + i)));
    }
    TSourceTable& d = *tables[0];
    TSourceTable& e = *tables[1];
    TSourceTable& f = *tables[2];
    TSourceTable& g = *tables[3];
    TSourceTable& h = *tables[4];
    d.AddJoin(kJoinInner, nullptr, e);
    e.AddJoin(kJoinLeft, nullptr, f);
    f.AddJoin(kJoinInner, nullptr, g);
    d.AddJoin(kJoinRight, nullptr, h);
    e.AddJoin(kJoinNone, nullptr, h);

    EXPECT_EQ(query.FindJoinParent(kJoinInner, e), &d);
    EXPECT_EQ(query.FindJoinParent(kJoinLeft, f), &e);
    // F does have a parent, but over a LEFT edge; the kind asked for must be the kind of the edge
    // leading in.
    EXPECT_EQ(query.FindJoinParent(kJoinInner, f), nullptr);
    EXPECT_TRUE(query.IsInnerJoinTarget(g));
    EXPECT_FALSE(query.IsInnerJoinTarget(f));
    // G climbs to F through INNER; a LEFT edge leads to F.
    EXPECT_TRUE(query.HasJoinAbove(kJoinLeft, g));
    // E has a LEFT edge going out to F, but only edges leading into the tables on the climb count,
    // and the way from E to D is INNER.
    EXPECT_FALSE(query.HasJoinAbove(kJoinLeft, e));
    EXPECT_FALSE(query.HasJoinAbove(kJoinRight, g));  // the climb stops at F, which no INNER edge reaches
    // Unlike HasJoinAbove, the climb to the root passes edges of other kinds: G to F, over the
    // LEFT edge to E, then to D.
    EXPECT_EQ(query.FindJoinRoot(g), &d);
    EXPECT_EQ(query.FindJoinRoot(h), &d);
    EXPECT_EQ(query.FindJoinRoot(d), &d);
    // H is the target of the RIGHT edge; the untyped one does not count.
    EXPECT_TRUE(query.IsJoinTarget(nullptr, h));
    // The first argument names an edge to leave out. d.Joins[0] leads to E and d.Joins[1] is the
    // RIGHT edge to H, so only the untyped edge remains.
    EXPECT_FALSE(query.IsJoinTarget(d.Joins[1].get(), h));
}

TEST_F(DataQueryTest, JoinTreeMatchesTablesOnlyWhenTheDriverReachesEachTableOnce) {
    // Tables A to D in list order (A the driver); 4 stands for a table outside the list.
    struct TCase {
        const char* shape;
        // Each pair is {outer, inner} as indexes into tables.
        std::vector<std::pair<int, int>> edges;
        bool matches;
    };
    // The last case reaches A, B, C and the outside table: four tables, as many as the list holds,
    // yet D is missing. Comparing the counts alone would accept it.
    const TCase cases[] = {
        {"a chain from the driver", {{0, 1}, {1, 2}, {2, 3}}, true},
        {"a star from the driver", {{0, 1}, {0, 2}, {0, 3}}, true},
        {"a tree listed out of its order", {{0, 3}, {3, 1}, {1, 2}}, true},
        {"a table the tree does not reach", {{0, 1}, {1, 2}}, false},
        {"a table with two parents", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, false},
        {"an edge back to the driver", {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, false},
        {"a cycle below the driver", {{0, 1}, {1, 2}, {2, 1}, {0, 3}}, false},
        {"a root that is not the first table", {{1, 0}, {1, 2}, {2, 3}}, false},
        {"an edge to a table outside the list", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false},
        {"a table outside the list in place of one of it", {{0, 1}, {1, 2}, {2, 4}}, false},
    };
    for (const TCase& c : cases) {
        TDataQuery query(statement_);
        TSourceTable outside(query);
        std::vector<TSourceTable*> tables;
        for (int i = 0; i < 4; ++i) {
            query.SourceTables.push_back(std::make_unique<TSourceTable>(query));
            tables.push_back(query.SourceTables.back().get());
        }
        tables.push_back(&outside);
        for (const auto& [outer, inner] : c.edges)
            tables[outer]->AddJoin(kJoinInner, nullptr, *tables[inner]);
        EXPECT_EQ(query.JoinTreeMatchesTables(), c.matches) << c.shape;
        // outside is declared after query and so is destroyed first; clearing here drops the edges
        // while all five tables still exist.
        for (TSourceTable* table : tables) table->Joins.clear();
    }
    TDataQuery empty(statement_);
    EXPECT_TRUE(empty.JoinTreeMatchesTables());
}

TEST_F(DataQueryTest, AddJoinTypesAnUntypedEdgeAndAndsTheConditions) {
    TDataQuery query(statement_);
    TSourceTable outer(query);
    TSourceTable inner(query);
    auto condition = [](const char* name) {
        auto node = std::make_unique<TExpToken>();
        node->TokenClass = kTokenColumn;
        node->ColumnName = name;
        return node;
    };
    outer.AddJoin(kJoinNone, nullptr, inner);
    outer.AddJoin(kJoinInner, nullptr, inner);  // no condition: the edge stays as it is
    ASSERT_EQ(outer.Joins.size(), 1u);
    EXPECT_EQ(outer.Joins[0]->Kind, kJoinNone);
    // The untyped edge takes on the kind INNER and this condition instead of a second edge being
    // added.
    outer.AddJoin(kJoinInner, condition("first"), inner);
    // Same kind and same inner table: the condition already there becomes the first operand of an
    // AND and the new one the second.
    outer.AddJoin(kJoinInner, condition("second"), inner);
    ASSERT_EQ(outer.Joins.size(), 1u);
    EXPECT_EQ(outer.Joins[0]->Kind, kJoinInner);
    const TExpToken& anded = *outer.Joins[0]->Condition;
    EXPECT_EQ(anded.Code, kOpAnd);
    EXPECT_EQ(anded.FirstOperand()->ColumnName, "first");
    EXPECT_EQ(anded.SecondOperand()->ColumnName, "second");
    outer.AddJoin(kJoinLeft, condition("third"), inner);  // another kind: a second edge
    ASSERT_EQ(outer.Joins.size(), 2u);
    EXPECT_TRUE(outer.HasJoin(kJoinLeft, inner));
    EXPECT_EQ(outer.Joins[1]->Outer, &outer);
}

}  // namespace
}  // namespace korvel
