// Joined SELECTs against SQLite over four small random tables with NULLs and duplicate keys: generated
// queries with comma lists (their join comparisons in WHERE), INNER, LEFT and RIGHT joins (SQLite's
// side writes a RIGHT join as the mirrored LEFT one), single-table conditions in ON or in WHERE, two
// joins on one outer table and self-joins. SQLite's side computes the engine's NULL rules
// (sqlite_dialect.h). Rows are compared as multisets; every query also runs with NOJOINOPTIMIZE,
// which must not change its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/sqlite_dialect.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace join_differential_test {

using namespace korvel;

const char* const kWords[] = {"apple", "berry", "cherry", "date", "fig", "grape"};

// The four tables: name, row count, and the indexes on K and M they have (the join filters use them
// where they exist and scan where they do not).
struct TTableShape {
    const char* name;
    int rows;
    bool indexK;
    bool indexM;
};
constexpr TTableShape kTables[] = {
    {"P", 40, false, false}, {"Q", 30, true, false}, {"R", 25, true, true}, {"S", 10, false, true}};

struct TCondition {
    std::string engine;
    std::string sqlite;
};

TCondition And(const TCondition& a, const TCondition& b) {
    return {"(" + a.engine + " AND " + b.engine + ")", "(" + a.sqlite + " AND " + b.sqlite + ")"};
}

class TJoinQueryGenerator {
public:
    explicit TJoinQueryGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    // A comparison between the key columns of two aliases.
    TCondition JoinComparison(const std::string& outer, const std::string& inner) {
        const std::string outerColumn = outer + (Chance(80) ? ".K" : ".M");
        const std::string innerColumn = inner + (Chance(80) ? ".K" : ".M");
        const char* const ops[] = {"<", ">=", "<="};
        const std::string op = Chance(85) ? "=" : ops[Pick(0, 2)];
        // Either operand order: the engine turns the comparison so that the outer column comes first.
        if (Chance(30)) {
            std::string mirrored = op == "<" ? ">" : op == ">=" ? "<=" : op == "<=" ? ">=" : op;
            return {innerColumn + " " + mirrored + " " + outerColumn,
                    SqliteColumnCompare(mirrored, innerColumn, outerColumn)};
        }
        return {outerColumn + " " + op + " " + innerColumn,
                SqliteColumnCompare(op, outerColumn, innerColumn)};
    }

    // A condition on one alias.
    TCondition Leaf(const std::string& alias) {
        switch (Pick(0, 5)) {
            case 0:
            case 1: {
                const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
                const std::string op = ops[Pick(0, 5)];
                const std::string column = alias + (Chance(50) ? ".K" : ".M");
                const std::string literal = std::to_string(Pick(0, 7));
                return {column + " " + op + " " + literal, SqliteCompare(op, column, literal, false)};
            }
            case 2: {
                const std::string column = alias + (Chance(50) ? ".K" : ".W");
                const std::string test = Chance(50) ? " IS NULL" : " IS NOT NULL";
                return {column + test, "(" + column + test + ")"};
            }
            case 3: {
                const std::string column = alias + ".W";
                const std::string literal = "'" + std::string(kWords[Pick(0, 5)]) + "'";
                const std::string op = Chance(60) ? "=" : ">";
                return {column + " " + op + " " + literal, SqliteCompare(op, column, literal, true)};
            }
            case 4: {
                const std::string column = alias + ".M";
                const std::string items = std::to_string(Pick(0, 4)) + ", " + std::to_string(Pick(0, 4));
                const bool negated = Chance(30);
                return {column + (negated ? " NOT IN (" : " IN (") + items + ")",
                        SqliteInList(column, items, negated)};
            }
            default: {
                const std::string column = alias + ".W";
                const std::string pattern = Chance(50) ? "'%e%'" : "'b%'";
                return {column + " LIKE " + pattern, SqliteLike(column, pattern, false)};
            }
        }
    }

    std::mt19937 random_;
};

struct TJoinQuery {
    std::string engine;
    std::string sqlite;
    bool costs = false;  // JOINOPTIMIZECOSTS, which follows NOJOINOPTIMIZE in the option tail
};

TJoinQuery GenerateJoinQuery(TJoinQueryGenerator& g) {
    const int count = g.Pick(2, 4);
    std::vector<std::string> aliases;
    std::vector<std::string> tables;
    for (int i = 0; i < count; ++i) {
        aliases.push_back("t" + std::to_string(i));
        tables.push_back(kTables[g.Pick(0, 3)].name);
    }
    // Tables whose rows every result row has (not NULL-extended): later joins lean on them only, as
    // the engine nests a join below the table its condition names.
    std::vector<int> preserved = {0};
    std::vector<TCondition> where;
    std::string engineFrom = tables[0] + " " + aliases[0];
    std::string sqliteFrom = engineFrom;
    bool cartesianTaken = false;
    for (int i = 1; i < count; ++i) {
        const std::string item = tables[i] + " " + aliases[i];
        const int style = g.Pick(0, 99);
        const int outer = preserved[static_cast<size_t>(g.Pick(0, static_cast<int>(preserved.size()) - 1))];
        TCondition on = g.JoinComparison(aliases[static_cast<size_t>(outer)], aliases[i]);
        const bool extra = g.Chance(35);
        if (style < 25) {
            engineFrom += ", " + item;
            sqliteFrom += ", " + item;
            // Now and then a pair without any comparison: every combination of their rows.
            if (count == 2 && !cartesianTaken && g.Chance(15)) {
                cartesianTaken = true;
            } else {
                where.push_back(on);
            }
            if (extra) where.push_back(g.Leaf(aliases[i]));
            preserved.push_back(i);
        } else if (style < 55) {
            if (extra) {
                const TCondition leaf = g.Leaf(aliases[static_cast<size_t>(g.Chance(50) ? i : outer)]);
                if (g.Chance(50)) {
                    on = And(on, leaf);
                } else {
                    where.push_back(leaf);
                }
            }
            engineFrom += " JOIN " + item + " ON (" + on.engine + ")";
            sqliteFrom += " JOIN " + item + " ON (" + on.sqlite + ")";
            preserved.push_back(i);
        } else if (style < 88 || i > 1) {
            // In ON a condition on either table only narrows which rows match.
            if (extra) on = And(on, g.Leaf(aliases[static_cast<size_t>(g.Chance(70) ? i : outer)]));
            engineFrom += " LEFT OUTER JOIN " + item + " ON (" + on.engine + ")";
            sqliteFrom += " LEFT JOIN " + item + " ON (" + on.sqlite + ")";
        } else {
            on = g.JoinComparison(aliases[0], aliases[1]);
            if (extra) on = And(on, g.Leaf(aliases[static_cast<size_t>(g.Chance(50) ? 0 : 1)]));
            engineFrom += " RIGHT OUTER JOIN " + item + " ON (" + on.engine + ")";
            sqliteFrom = item + " LEFT JOIN " + engineFrom.substr(0, engineFrom.find(" RIGHT")) + " ON (" +
                         on.sqlite + ")";
            preserved = {1};
        }
    }
    // WHERE conditions on any table, optional ones included: they remove joined rows.
    const int leaves = g.Pick(0, 2);
    for (int n = 0; n < leaves; ++n)
        where.push_back(g.Leaf(aliases[static_cast<size_t>(g.Pick(0, count - 1))]));
    if (g.Chance(15)) {
        // Two tables in one OR: no join and no single table takes it.
        const TCondition a = g.Leaf(aliases[0]);
        const TCondition b = g.Leaf(aliases[static_cast<size_t>(count - 1)]);
        where.push_back({"(" + a.engine + " OR " + b.engine + ")", "(" + a.sqlite + " OR " + b.sqlite + ")"});
    }

    std::string list;
    for (int i = 0; i < count; ++i) {
        const std::string& alias = aliases[static_cast<size_t>(i)];
        list += (i > 0 ? ", " : "") + alias + ".ID, " + alias + ".K";
        if (g.Chance(40)) list += ", " + alias + ".W";
    }
    const std::string head = std::string("SELECT ") + (g.Chance(15) ? "DISTINCT " : "") + list + " FROM ";
    TJoinQuery query{head + engineFrom, head + sqliteFrom};
    for (size_t i = 0; i < where.size(); ++i) {
        query.engine += (i == 0 ? " WHERE " : " AND ") + where[i].engine;
        query.sqlite += (i == 0 ? " WHERE " : " AND ") + where[i].sqlite;
    }
    query.costs = g.Chance(20);
    return query;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> RunQuery(TSqlDatabase& db, const std::string& text) {
    TPrepared prepared = db.Prepare(text);
    if (!prepared.ok()) {
        ADD_FAILURE() << ErrorText(prepared);
        return {};
    }
    TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
    EXPECT_NE(result, nullptr);
    if (result == nullptr) return {};
    std::vector<std::string> lines = ResultLines(*result);
    EXPECT_EQ(prepared.statement->RowsAffected(), static_cast<int32_t>(lines.size()));
    return lines;
}

class JoinDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(JoinDifferentialTest, GeneratedJoinsGiveTheRowsSQLiteGivesWithAndWithoutJoinOrdering) {
    const uint32_t seed = TestSeed() + static_cast<uint32_t>(GetParam());
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed - static_cast<uint32_t>(GetParam())));
    TJoinQueryGenerator g(seed);

    TSqlDatabase db;
    TSqliteReference sqlite;
    for (const TTableShape& shape : kTables) {
        TCreateTableParams params;
        params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "K", kFieldTypeInteger),
                         FieldDef(3, "M", kFieldTypeInteger), FieldDef(4, "W", kFieldTypeString, 12)};
        int32_t secondary = 0;
        if (shape.indexK) params.Indexes[static_cast<size_t>(++secondary)] = IndexDef("ByK", {2}, false);
        if (shape.indexM) params.Indexes[static_cast<size_t>(++secondary)] = IndexDef("ByM", {3}, false);
        params.SecondaryIndexCount = secondary;
        {
            TDataCursor creator(db.Database());
            creator.SetTableName(shape.name);
            creator.Options().Exclusive = true;
            creator.CreateTable(params);
        }
        sqlite.Execute(std::string("CREATE TABLE ") + shape.name +
                       " (ID INTEGER, K INTEGER, M INTEGER, W TEXT)");
        std::unique_ptr<TDataCursor> cursor = db.OpenCursor(shape.name, true);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        uint8_t value[8];
        for (int id = 1; id <= shape.rows; ++id) {
            cursor->InitNewRecord(record.data());
            std::string values = std::to_string(id);
            PutI32(value, id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            // Keys repeat (duplicates on both sides of a join) and are NULL now and then.
            for (int16_t field : {2, 3}) {
                if (g.Chance(15)) {
                    values += ", NULL";
                    continue;
                }
                const int key = g.Pick(0, field == 2 ? 7 : 4);
                PutI32(value, key);
                cursor->Fields().PutField(field, record.data(), false, false, value);
                values += ", " + std::to_string(key);
            }
            if (g.Chance(15)) {
                values += ", NULL";
            } else {
                const char* word = kWords[g.Pick(0, 5)];
                cursor->Fields().PutField(4, record.data(), false, false, word);
                values += std::string(", '") + word + "'";
            }
            cursor->InsertRecord(record.data());
            sqlite.Execute(std::string("INSERT INTO ") + shape.name + " VALUES (" + values + ")");
        }
    }

    const int queries = Scaled(75);
    for (int n = 0; n < queries; ++n) {
        const TJoinQuery query = GenerateJoinQuery(g);
        SCOPED_TRACE(query.engine + "\n  SQLite: " + query.sqlite);
        const std::string costs = query.costs ? " JOINOPTIMIZECOSTS" : "";
        const std::vector<std::string> ours = Sorted(RunQuery(db, query.engine + costs));
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(ours, Sorted(sqlite.Lines(query.sqlite)));
        ASSERT_EQ(Sorted(RunQuery(db, query.engine + " NOJOINOPTIMIZE" + costs)), ours);
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, JoinDifferentialTest, ::testing::Values(0, 1, 2, 3));

// ---- Wide joins: many tables, in any order ----

// A table of two INTEGER columns X and Y in both engines; nullopt is NULL.
using TPair = std::pair<std::optional<int>, std::optional<int>>;

void CreatePairTable(TSqlDatabase& db, TSqliteReference& sqlite, const std::string& name,
                     const std::vector<TPair>& rows) {
    db.CreateSqlTable(name, {{"X", kFieldTypeInteger}, {"Y", kFieldTypeInteger}});
    sqlite.Execute("CREATE TABLE " + name + " (X INTEGER, Y INTEGER)");
    std::unique_ptr<TDataCursor> cursor = db.OpenCursor(name, true);
    std::vector<uint8_t> record = cursor->CreateRecordBuffer();
    for (const TPair& row : rows) {
        cursor->InitNewRecord(record.data());
        std::string values;
        int16_t field = 1;
        for (const std::optional<int>& column : {row.first, row.second}) {
            values += field == 1 ? "" : ", ";
            if (column) {
                uint8_t value[8];
                PutI32(value, *column);
                cursor->Fields().PutField(field, record.data(), false, false, value);
                values += std::to_string(*column);
            } else {
                values += "NULL";
            }
            ++field;
        }
        cursor->InsertRecord(record.data());
        sqlite.Execute("INSERT INTO " + name + " VALUES (" + values + ")");
    }
}

// Runs the query in both engines, and once more with NOJOINOPTIMIZE, and compares the rows.
void ExpectSqliteRows(TSqlDatabase& db, TSqliteReference& sqlite, const std::string& engine,
                      const std::string& reference) {
    SCOPED_TRACE(engine + "\n  SQLite: " + reference);
    const std::vector<std::string> ours = Sorted(RunQuery(db, engine));
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(ours, Sorted(sqlite.Lines(reference)));
    EXPECT_EQ(Sorted(RunQuery(db, engine + " NOJOINOPTIMIZE")), ours);
}

TEST(WideJoinDifferentialTest, CommaJoinsWhoseComparisonsTieTheTablesOutOfListOrderAreAnswered) {
    TSqlDatabase db;
    TSqliteReference sqlite;
    CreatePairTable(db, sqlite, "A", {{1, 0}, {2, 0}});
    CreatePairTable(db, sqlite, "B", {{1, 0}, {2, 0}});
    CreatePairTable(db, sqlite, "C", {{1, 0}, {2, 0}});
    CreatePairTable(db, sqlite, "D", {{1, 1}});
    // A chain t1 - t2 - ... - t5: ti.Y = t(i+1).X, one row of each meeting the next.
    for (int i = 1; i <= 5; ++i)
        CreatePairTable(db, sqlite, "T" + std::to_string(i), {{i, i + 1}, {i + 10, 0}, {i + 20, i + 1}});
    struct TCase {
        const char* select;
        const char* where;
    };
    const TCase cases[] = {
        // D ties C and B, the comparison naming D first; A is tied to nothing and stays cross-joined.
        {"SELECT A.X, B.X, C.X, D.X, D.Y FROM A, B, C, D", " WHERE C.X = D.Y AND D.X = B.X"},
        {"SELECT A.X, B.X, C.X, D.X, D.Y FROM D, C, B, A", " WHERE D.X = B.X AND C.X = D.Y"},
        {"SELECT A.X, B.X, C.X, D.X, D.Y FROM A, B, C, D", " WHERE D.X = B.X AND D.Y = C.X"},
        // A chain listed out of order, each comparison joining two tables that already have a parent.
        {"SELECT T1.X, T2.X, T3.X, T4.X, T5.X FROM T1, T3, T5, T4, T2",
         " WHERE T1.Y = T2.X AND T2.Y = T3.X AND T3.Y = T4.X AND T4.Y = T5.X"},
        {"SELECT T1.X, T2.X, T3.X, T4.X, T5.X FROM T1, T3, T5, T4, T2",
         " WHERE T4.Y = T5.X AND T1.Y = T2.X AND T3.Y = T4.X AND T2.Y = T3.X"},
        {"SELECT T1.X, T2.X, T3.X, T4.X, T5.X FROM T5, T1, T4, T2, T3",
         " WHERE T3.Y = T4.X AND T1.Y = T2.X AND T4.Y = T5.X AND T2.Y = T3.X"},
        // The same chain with a table no comparison ties, between and after the tied ones.
        {"SELECT T1.X, T2.X, T3.X, T4.X, A.X FROM T3, A, T1, T4, T2",
         " WHERE T3.Y = T4.X AND T2.Y = T3.X AND T1.Y = T2.X"},
        // An outer join beside a comma table: the comma table's rows come with every row of the join.
        {"SELECT A.X, D.X, C.X FROM A LEFT OUTER JOIN D ON (A.X = D.X), C", ""},
        {"SELECT A.X, D.X, C.X FROM C, A LEFT OUTER JOIN D ON (A.X = D.Y)", ""},
        // A WHERE comparison with the optional side of an outer join removes the rows it fails on,
        // NULL-extended ones included, whichever of the two tables the list names first.
        {"SELECT B.X, A.X, D.X FROM B, A LEFT OUTER JOIN D ON (A.X = D.X)", " WHERE B.X = D.Y"},
        {"SELECT B.X, A.X, D.X FROM A LEFT OUTER JOIN D ON (A.X = D.X), B", " WHERE B.X = D.Y"},
        {"SELECT B.X, A.X, D.X FROM A LEFT OUTER JOIN D ON (A.X = D.X), B", " WHERE D.Y = B.X"},
    };
    for (const TCase& c : cases) {
        ExpectSqliteRows(db, sqlite, std::string(c.select) + c.where, std::string(c.select) + c.where);
    }
}

// Trees of 4 to 32 tables, each table joined to the one it was tied to by an equality, written as a
// comma list with the comparisons in WHERE or as INNER JOINs, in shuffled orders; now and then with
// tables that no condition ties (cross-joined). Each table has three rows whose X values differ, so
// that a row meets at most one row of a table below it and the results stay small.
TEST(WideJoinDifferentialTest, ShuffledWideJoinsGiveTheRowsSQLiteGives) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };

    constexpr int kTableCount = 34;
    TSqlDatabase db;
    TSqliteReference sqlite;
    for (int t = 0; t < kTableCount; ++t) {
        std::vector<std::optional<int>> keys = {1, 2, 3, std::nullopt};
        std::shuffle(keys.begin(), keys.end(), random);
        std::vector<TPair> rows;
        for (int r = 0; r < 3; ++r) {
            const int y = pick(0, 4);
            rows.push_back({keys[static_cast<size_t>(r)], y == 0 ? std::nullopt : std::optional<int>(y)});
        }
        CreatePairTable(db, sqlite, "W" + std::to_string(t), rows);
    }

    const int queries = QuickOrScaled(20, 40);
    for (int n = 0; n < queries; ++n) {
        const int tied = pick(4, 32);
        const int crossed = pick(0, 100) < 40 ? pick(1, 2) : 0;
        std::vector<std::string> names;
        for (int t = 0; t < kTableCount; ++t) names.push_back(std::string("W").append(std::to_string(t)));
        std::shuffle(names.begin(), names.end(), random);
        auto alias = [&names](int i) { return names[static_cast<size_t>(i)]; };
        // Table i > 0 of the tree is tied to an earlier one: parent.Y = child.X, either operand first.
        std::vector<int> parent(static_cast<size_t>(tied), -1);
        std::vector<TCondition> tie(static_cast<size_t>(tied));
        for (int i = 1; i < tied; ++i) {
            // Mostly a chain, sometimes a branch.
            parent[static_cast<size_t>(i)] = pick(0, 100) < 70 ? i - 1 : pick(0, i - 1);
            const std::string up = alias(parent[static_cast<size_t>(i)]) + ".Y";
            const std::string down = alias(i) + ".X";
            const bool upFirst = pick(0, 1) == 0;
            const std::string& first = upFirst ? up : down;
            const std::string& second = upFirst ? down : up;
            tie[static_cast<size_t>(i)] = {first + " = " + second, SqliteColumnCompare("=", first, second)};
        }
        std::string list;
        for (int i = 0; i < tied + crossed; ++i) list += (i > 0 ? ", " : "") + alias(i) + ".X";
        const std::string head = "SELECT " + list + " FROM ";

        std::string engine;
        std::string reference;
        if (pick(0, 1) == 0) {
            // A comma list in any order, the comparisons in WHERE in any order.
            std::vector<int> order(static_cast<size_t>(tied + crossed));
            for (int i = 0; i < tied + crossed; ++i) order[static_cast<size_t>(i)] = i;
            std::shuffle(order.begin(), order.end(), random);
            std::string from;
            for (size_t i = 0; i < order.size(); ++i) from += (i > 0 ? ", " : "") + alias(order[i]);
            std::vector<int> ties;
            for (int i = 1; i < tied; ++i) ties.push_back(i);
            std::shuffle(ties.begin(), ties.end(), random);
            std::string where;
            std::string sqliteWhere;
            for (size_t i = 0; i < ties.size(); ++i) {
                where += (i > 0 ? " AND " : " WHERE ") + tie[static_cast<size_t>(ties[i])].engine;
                sqliteWhere += (i > 0 ? " AND " : " WHERE ") + tie[static_cast<size_t>(ties[i])].sqlite;
            }
            engine = head + from + where;
            reference = head + from + sqliteWhere;
        } else {
            // INNER JOINs in an order that grows the tree from a random table: each table joins one
            // already listed, in the direction the text gives; cross-joined tables go in as commas.
            std::vector<std::vector<int>> neighbours(static_cast<size_t>(tied));
            for (int i = 1; i < tied; ++i) {
                neighbours[static_cast<size_t>(i)].push_back(parent[static_cast<size_t>(i)]);
                neighbours[static_cast<size_t>(parent[static_cast<size_t>(i)])].push_back(i);
            }
            std::vector<bool> listed(static_cast<size_t>(tied), false);
            std::vector<int> frontier = {pick(0, tied - 1)};
            std::string from;
            std::string sqliteFrom;
            int crossLeft = crossed;
            while (!frontier.empty()) {
                const size_t at = static_cast<size_t>(pick(0, static_cast<int>(frontier.size()) - 1));
                const int table = frontier[at];
                frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(at));
                if (listed[static_cast<size_t>(table)]) continue;
                if (from.empty()) {
                    from = alias(table);
                    sqliteFrom = from;
                } else {
                    // The edge to the listed neighbour.
                    int other = -1;
                    for (int neighbour : neighbours[static_cast<size_t>(table)]) {
                        if (listed[static_cast<size_t>(neighbour)]) other = neighbour;
                    }
                    const TCondition& on =
                        tie[static_cast<size_t>(other == parent[static_cast<size_t>(table)] ? table : other)];
                    from += " JOIN " + alias(table) + " ON (" + on.engine + ")";
                    sqliteFrom += " JOIN " + alias(table) + " ON (" + on.sqlite + ")";
                }
                listed[static_cast<size_t>(table)] = true;
                for (int neighbour : neighbours[static_cast<size_t>(table)]) {
                    if (!listed[static_cast<size_t>(neighbour)]) frontier.push_back(neighbour);
                }
                if (crossLeft > 0 && pick(0, 100) < 20) {
                    from += ", " + alias(tied + crossed - crossLeft);
                    sqliteFrom += ", " + alias(tied + crossed - crossLeft);
                    --crossLeft;
                }
            }
            for (; crossLeft > 0; --crossLeft) {
                from += ", " + alias(tied + crossed - crossLeft);
                sqliteFrom += ", " + alias(tied + crossed - crossLeft);
            }
            engine = head + from;
            reference = head + sqliteFrom;
        }
        ExpectSqliteRows(db, sqlite, engine, reference);
        if (::testing::Test::HasFailure()) return;
    }
}

// Chains of 8, 16, 32 and 64 tables of ten rows, Ci.Y = C(i+1).X, each row meeting one row of the next
// table: in the chain's order, as comma lists with the tables, the comparisons and their operands
// shuffled, and as INNER JOINs grown outwards from a table in the middle.
TEST(ChainJoinDifferentialTest, ChainJoinsOfUpTo64TablesGiveTheRowsSQLiteGivesInEveryOrder) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kChain = 64;
    std::vector<std::string> names;
    for (int t = 1; t <= kChain; ++t) names.push_back(std::string("C").append(std::to_string(t)));
    TSqlDatabase db;
    TSqliteReference sqlite;
    for (const std::string& name : names) {
        std::vector<int> next(10);
        std::iota(next.begin(), next.end(), 1);
        std::shuffle(next.begin(), next.end(), random);
        std::vector<TPair> rows;
        for (int x = 1; x <= 10; ++x) rows.push_back({x, next[static_cast<size_t>(x - 1)]});
        CreatePairTable(db, sqlite, name, rows);
    }
    auto link = [&names](int i, bool mirrored) {
        const std::string up = names[static_cast<size_t>(i)] + ".Y";
        const std::string down = names[static_cast<size_t>(i + 1)] + ".X";
        return mirrored ? down + " = " + up : up + " = " + down;
    };
    for (const int n : {8, 16, 32, 64}) {
        std::string select = "SELECT ";
        for (int i = 0; i < n; ++i) select += (i > 0 ? ", " : "") + names[static_cast<size_t>(i)] + ".X";
        select += " FROM ";
        for (int variant = 0; variant < 4; ++variant) {
            std::string text;
            if (variant < 3) {
                std::vector<int> tables(static_cast<size_t>(n));
                std::iota(tables.begin(), tables.end(), 0);
                std::vector<int> links(static_cast<size_t>(n - 1));
                std::iota(links.begin(), links.end(), 0);
                if (variant > 0) {
                    std::shuffle(tables.begin(), tables.end(), random);
                    std::shuffle(links.begin(), links.end(), random);
                }
                std::string from;
                for (size_t i = 0; i < tables.size(); ++i)
                    from += (i > 0 ? ", " : "") + names[static_cast<size_t>(tables[i])];
                std::string where;
                for (size_t i = 0; i < links.size(); ++i)
                    where += (i > 0 ? " AND " : " WHERE ") + link(links[i], variant > 0 && random() % 2 == 0);
                text = select + from + where;
            } else {
                int low = n / 2;
                int high = low;
                std::string from = names[static_cast<size_t>(low)];
                while (low > 0 || high < n - 1) {
                    if (low > 0 && (high == n - 1 || random() % 2 == 0)) {
                        --low;
                        from += " JOIN " + names[static_cast<size_t>(low)] + " ON (" +
                                link(low, random() % 2 == 0) + ")";
                    } else {
                        ++high;
                        from += " JOIN " + names[static_cast<size_t>(high)] + " ON (" +
                                link(high - 1, random() % 2 == 0) + ")";
                    }
                }
                text = select + from;
            }
            // No NULLs here: the engine's = and SQLite's agree.
            ExpectSqliteRows(db, sqlite, text, text);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace join_differential_test
}  // namespace testing_support
