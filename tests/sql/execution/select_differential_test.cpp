// SELECT over one table against SQLite on the same random rows with NULLs and duplicates: WHERE
// over indexed and unindexed columns with every operator and with IN and NOT IN over sub-queries of the
// same table, ORDER BY on indexed and unindexed columns, computed columns, DISTINCT and TOP, GROUP BY
// with SUM, MIN, MAX, COUNT and HAVING, and aggregate rows, in nearly two hundred generated queries
// (nearly five hundred under KORVEL_STRESS_SCALE=10).
// SQLite's side computes the engine's NULL and LIKE rules (sqlite_dialect.h). Rows are compared as
// multisets, and with ORDER BY
// the sequence of the ordering columns is compared as well, so that ties may come in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/values/byte_codec.h"
#include "tests/sql/sql_test_support.h"
#include "tests/sql/sqlite_dialect.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace {

using namespace korvel;

// 1,000 rows by default, every word, number and NULL among them many times over;
// KORVEL_STRESS_SCALE=10 gives 25,000.
int32_t RowCount() { return QuickOrScaled(1000, 2500); }
// Four slices of 30 queries each, and of 16 grouped ones, on rows and queries of their own seeds;
// under KORVEL_STRESS_SCALE=10, 80 and 40.
int32_t QueriesPerSlice() { return std::max(30, Scaled(8)); }
int32_t GroupedQueriesPerSlice() { return std::max(16, Scaled(4)); }

const char* const kWords[] = {"apple", "Apple", "banana", "berry", "cherry", "date",  "Fig",
                              "grape", "kiwi",  "lemon",  "lime",  "mango",  "melon", "nut",
                              "olive", "pear",  "plum",   "Plum",  "quince", "rye"};

// A condition in both dialects.
struct TCondition {
    std::string engine;
    std::string sqlite;
};

class TQueryGenerator {
public:
    explicit TQueryGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::string Literal(char column) {
        switch (column) {
            case 'A':
                return std::to_string(Pick(0, 40));
            case 'B':
                return Chance(70) ? "'" + std::string(kWords[Pick(0, 19)]) + "'"
                                  : "'" + std::string(1, static_cast<char>('a' + Pick(0, 25))) + "'";
            case 'C': {
                const int halves = Pick(-20, 20);
                return (halves < 0 ? "-" : "") + std::to_string(std::abs(halves) / 2) +
                       (halves % 2 != 0 ? ".5" : ".0");
            }
            default:
                return std::to_string(Pick(0, 9));
        }
    }

    // IN or NOT IN over a sub-query of R, with a condition of its own most of the time; its result is the
    // table's cursor when an index serves the column, else a table of its own.
    TCondition SubSelectLeaf() {
        static const char* const kPairs[][2] = {{"A", "A"}, {"A", "D"}, {"D", "A"},
                                                {"B", "B"}, {"C", "C"}, {"ID", "A"}};
        const auto& pair = kPairs[Pick(0, 5)];
        const std::string outer = pair[0];
        const std::string inner = pair[1];
        const bool negated = Chance(40);
        TCondition condition;
        if (Chance(70)) {
            subSelects_ = false;
            condition = Condition(1);
            subSelects_ = true;
        }
        return {outer + (negated ? " NOT IN (" : " IN (") + "SELECT " + inner + " FROM R" +
                    (condition.engine.empty() ? "" : " WHERE " + condition.engine) + ")",
                SqliteInSubQuery("R." + outer, "R", inner, condition.sqlite, negated)};
    }

    TCondition Leaf() {
        if (subSelects_ && Chance(4)) return SubSelectLeaf();
        const char columns[] = {'A', 'B', 'C', 'D'};
        const char column = columns[Pick(0, 3)];
        const std::string name(1, column);
        const bool text = column == 'B';
        switch (Pick(0, 5)) {
            case 0:
            case 1: {
                const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
                const std::string op = ops[Pick(0, 5)];
                const std::string literal = Literal(column);
                return {name + " " + op + " " + literal, SqliteCompare(op, name, literal, text)};
            }
            case 2: {
                const bool negated = Chance(50);
                const std::string test = negated ? " IS NOT NULL" : " IS NULL";
                return {name + test, "(" + name + test + ")"};
            }
            case 3: {
                const char* const patterns[] = {"'a%'", "'%e%'", "'_e%'", "'P%'", "'%y'", "'ap%le'", "'%'"};
                const std::string pattern = patterns[Pick(0, 6)];
                const bool negated = Chance(40);
                return {std::string("B") + (negated ? " NOT LIKE " : " LIKE ") + pattern,
                        SqliteLike("B", pattern, negated)};
            }
            case 4: {
                const std::string inColumn = Chance(50) ? "A" : "D";
                std::string items =
                    Literal(inColumn[0]) + ", " + Literal(inColumn[0]) + ", " + Literal(inColumn[0]);
                const bool negated = Chance(40);
                return {inColumn + (negated ? " NOT IN (" : " IN (") + items + ")",
                        SqliteInList(inColumn, items, negated)};
            }
            default: {
                std::string low = Literal(column);
                std::string high = Literal(column);
                const bool negated = Chance(30);
                return {name + (negated ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high,
                        SqliteBetween(name, low, high, text, negated)};
            }
        }
    }

    TCondition Condition(int depth) {
        if (depth == 0 || Chance(40)) return Leaf();
        switch (Pick(0, 2)) {
            case 0: {
                TCondition inner = Condition(depth - 1);
                return {"NOT (" + inner.engine + ")", "(NOT " + inner.sqlite + ")"};
            }
            default: {
                const std::string op = Chance(70) ? " AND " : " OR ";
                TCondition left = Condition(depth - 1);
                TCondition right = Condition(depth - 1);
                return {"(" + left.engine + op + right.engine + ")",
                        "(" + left.sqlite + op + right.sqlite + ")"};
            }
        }
    }

    std::mt19937 random_;
    bool subSelects_ = true;
};

// One generated query: the texts of both sides and the select-list places of its ORDER BY columns.
struct TQuery {
    std::string engine;
    std::string sqlite;
    std::vector<size_t> orderColumns;
    bool requestLive = false;
};

TQuery GenerateQuery(TQueryGenerator& g) {
    TQuery query;
    std::vector<std::string> items;
    std::vector<std::string> names;
    const bool star = g.Chance(25);
    if (star) {
        names = {"ID", "A", "B", "C", "D"};
    } else {
        for (const char* column : {"ID", "A", "B", "C", "D"}) {
            if (g.Chance(50)) names.push_back(column);
        }
        if (names.empty()) names.push_back("B");
        std::shuffle(names.begin(), names.end(), g.random_);
        items = names;
        if (g.Chance(25)) {
            items.push_back("A + D AS S");
            names.push_back("S");
        }
        if (g.Chance(15)) {
            items.push_back("D * 2 AS T");
            names.push_back("T");
        }
        if (g.Chance(15)) {
            // A NULL operand: a column of the other operand's type, NULL on every row.
            const char* const nulls[] = {"A + NULL", "NULL - C", "B || NULL", "-(D * NULL)"};
            items.push_back(std::string(nulls[g.Pick(0, 3)]) + " AS N");
            names.push_back("N");
        }
    }
    const bool distinct = !star && g.Chance(25);
    const bool top = g.Chance(25);
    const bool hasId = std::find(names.begin(), names.end(), "ID") != names.end();
    std::vector<std::string> order;
    if (top && distinct) {
        for (size_t i = 0; i < names.size(); ++i) query.orderColumns.push_back(i);
    } else if (top) {
        if (!hasId) {
            items.insert(items.begin(), "ID");
            names.insert(names.begin(), "ID");
        }
        if (g.Chance(60))
            query.orderColumns.push_back(static_cast<size_t>(g.Pick(0, static_cast<int>(names.size()) - 1)));
        const size_t id = static_cast<size_t>(std::find(names.begin(), names.end(), "ID") - names.begin());
        if (query.orderColumns.empty() || query.orderColumns[0] != id) query.orderColumns.push_back(id);
    } else if (g.Chance(60)) {
        query.orderColumns.push_back(static_cast<size_t>(g.Pick(0, static_cast<int>(names.size()) - 1)));
        if (g.Chance(40)) {
            const size_t second = static_cast<size_t>(g.Pick(0, static_cast<int>(names.size()) - 1));
            if (second != query.orderColumns[0]) query.orderColumns.push_back(second);
        }
    }
    std::string list;
    if (star) {
        list = "*";
    } else {
        for (size_t i = 0; i < items.size(); ++i) list += (i > 0 ? ", " : "") + items[i];
    }
    const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM R";
    query.engine = head;
    query.sqlite = head;
    const bool where = g.Chance(85);
    if (where) {
        const TCondition condition = g.Condition(2);
        query.engine += " WHERE " + condition.engine;
        query.sqlite += " WHERE " + condition.sqlite;
    }
    if (!query.orderColumns.empty()) {
        std::string orderBy;
        for (size_t i = 0; i < query.orderColumns.size(); ++i) {
            orderBy += (i > 0 ? ", " : "") + names[query.orderColumns[i]] + (g.Chance(35) ? " DESC" : "");
        }
        query.engine += " ORDER BY " + orderBy;
        query.sqlite += " ORDER BY " + orderBy;
    }
    if (top) {
        const int count = g.Pick(0, 25);
        query.engine += " TOP " + std::to_string(count);
        query.sqlite += " LIMIT " + std::to_string(count);
    }
    // A live result is the table's own cursor, its WHERE applied as filters.
    query.requestLive = g.Chance(35);
    return query;
}

// A grouped query: some of A, B and D as grouping columns (by name or by number), or none for one
// aggregate row; SUM, MIN, MAX and COUNT over the columns; WHERE; HAVING on one of the aggregates, or a
// grouping column or an aggregate tested against NULL.
TQuery GenerateGroupQuery(TQueryGenerator& g) {
    TQuery query;
    std::vector<std::string> groups;
    for (const char* column : {"A", "B", "D"}) {
        if (g.Chance(45)) groups.push_back(column);
    }
    std::shuffle(groups.begin(), groups.end(), g.random_);
    if (groups.size() == 3) groups.pop_back();
    if (g.Chance(15)) groups.clear();
    std::vector<std::string> pool = {"SUM(A)",   "SUM(C)",   "SUM(D)",   "MIN(A)",  "MAX(A)",
                                     "MIN(B)",   "MAX(B)",   "MIN(C)",   "MAX(C)",  "MAX(D)",
                                     "COUNT(*)", "COUNT(A)", "COUNT(B)", "COUNT(C)"};
    std::shuffle(pool.begin(), pool.end(), g.random_);
    const std::vector<std::string> aggregates(pool.begin(), pool.begin() + g.Pick(1, 4));
    std::string list;
    for (const std::string& item : groups) list += (list.empty() ? "" : ", ") + item;
    for (const std::string& item : aggregates) list += (list.empty() ? "" : ", ") + item;
    query.engine = "SELECT " + list + " FROM R";
    query.sqlite = query.engine;
    if (g.Chance(60)) {
        const TCondition condition = g.Condition(2);
        query.engine += " WHERE " + condition.engine;
        query.sqlite += " WHERE " + condition.sqlite;
    }
    if (groups.empty()) return query;
    std::string groupBy;
    for (size_t i = 0; i < groups.size(); ++i) {
        groupBy += (i > 0 ? ", " : "") + (g.Chance(30) ? std::to_string(i + 1) : groups[i]);
    }
    query.engine += " GROUP BY " + groupBy;
    query.sqlite += " GROUP BY " + groupBy;
    if (g.Chance(50)) {
        // The engine compares a NULL aggregate as SQL does not: the SQLite side says so.
        const std::string& aggregate =
            aggregates[static_cast<size_t>(g.Pick(0, static_cast<int>(aggregates.size()) - 1))];
        const char* const ops[] = {">", "<", ">=", "<="};
        const std::string op = ops[g.Pick(0, 3)];
        const bool text = aggregate == "MIN(B)" || aggregate == "MAX(B)";
        const std::string literal = text                               ? g.Literal('B')
                                    : aggregate.rfind("COUNT", 0) == 0 ? std::to_string(g.Pick(0, 40))
                                    : aggregate.rfind("SUM", 0) == 0   ? std::to_string(g.Pick(-20, 400))
                                                                       : g.Literal(aggregate[4]);
        query.engine += " HAVING " + aggregate + " " + op + " " + literal;
        query.sqlite += " HAVING " + SqliteCompare(op, aggregate, literal, text);
    } else if (g.Chance(50)) {
        // A test of a grouping column or an aggregate against NULL, or NULL against itself.
        std::vector<std::string> subjects = groups;
        subjects.insert(subjects.end(), aggregates.begin(), aggregates.end());
        const std::string subject =
            subjects[static_cast<size_t>(g.Pick(0, static_cast<int>(subjects.size()) - 1))];
        const char* const ops[] = {"IS NULL", "IS NOT NULL", "= NULL", "<> NULL",
                                   "<= NULL", ">= NULL",     "< NULL", "> NULL"};
        const std::string op = ops[g.Pick(0, 7)];
        if (g.Chance(10)) {
            query.engine += " HAVING NULL " + op.substr(0, op.find(" NULL")) + " NULL";
            query.sqlite += " HAVING " + SqliteNullCompare(op, "NULL", false);
        } else {
            const bool text = subject == "B" || subject == "MIN(B)" || subject == "MAX(B)";
            query.engine += " HAVING " + subject + " " + op;
            query.sqlite += " HAVING " + SqliteNullCompare(op, subject, text);
        }
    }
    return query;
}

std::vector<std::string> Project(const std::vector<std::string>& lines, const std::vector<size_t>& columns) {
    std::vector<std::string> projected;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        std::string key;
        for (size_t column : columns) key += (column < fields.size() ? fields[column] : "?") + "\t";
        projected.push_back(key);
    }
    return projected;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Table R with the same RowCount() random rows on both sides: ID, A (0 to 40), B (a word), C (quarters from
// -10 to 10), D (0 to 9); every column but ID NULL in about one row of ten.
void CreateRandomTables(TQueryGenerator& g, TSqlDatabase& db, TSqliteReference& sqlite) {
    TCreateTableParams params;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger), FieldDef(2, "A", kFieldTypeInteger),
                     FieldDef(3, "B", kFieldTypeString, 12), FieldDef(4, "C", kFieldTypeFloat),
                     FieldDef(5, "D", kFieldTypeInteger)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByA", {2}, false);
    params.Indexes[2] = IndexDef("ByB", {3}, false);
    params.Indexes[3] = IndexDef("ByCA", {4, 2}, false);
    params.SecondaryIndexCount = 3;
    {
        TDataCursor creator(db.Database());
        creator.SetTableName("R");
        creator.Options().Exclusive = true;
        creator.CreateTable(params);
    }

    sqlite.Execute("CREATE TABLE R (ID INTEGER, A INTEGER, B TEXT, C REAL, D INTEGER)");
    sqlite.Execute("BEGIN");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(sqlite.Handle(), "INSERT INTO R VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr),
        SQLITE_OK);
    {
        std::unique_ptr<TDataCursor> cursor = db.OpenCursor("R", true);
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        uint8_t value[8];
        const int32_t rows = RowCount();
        for (int32_t id = 1; id <= rows; ++id) {
            cursor->InitNewRecord(record.data());
            sqlite3_reset(insert);
            PutI32(value, id);
            cursor->Fields().PutField(1, record.data(), false, false, value);
            sqlite3_bind_int(insert, 1, id);
            if (g.Chance(90)) {
                const int a = g.Pick(0, 40);
                PutI32(value, a);
                cursor->Fields().PutField(2, record.data(), false, false, value);
                sqlite3_bind_int(insert, 2, a);
            } else {
                sqlite3_bind_null(insert, 2);
            }
            if (g.Chance(90)) {
                const char* word = kWords[g.Pick(0, 19)];
                cursor->Fields().PutField(3, record.data(), false, false, word);
                sqlite3_bind_text(insert, 3, word, -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_null(insert, 3);
            }
            if (g.Chance(90)) {
                const double c = g.Pick(-40, 40) * 0.25;
                PutF64(value, c);
                cursor->Fields().PutField(4, record.data(), false, false, value);
                sqlite3_bind_double(insert, 4, c);
            } else {
                sqlite3_bind_null(insert, 4);
            }
            if (g.Chance(85)) {
                const int d = g.Pick(0, 9);
                PutI32(value, d);
                cursor->Fields().PutField(5, record.data(), false, false, value);
                sqlite3_bind_int(insert, 5, d);
            } else {
                sqlite3_bind_null(insert, 5);
            }
            cursor->InsertRecord(record.data());
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        }
    }
    sqlite3_finalize(insert);
    sqlite.Execute("COMMIT");
    // Indexes change no result; they keep SQLite's side of the sub-query conditions from scanning R for
    // every row.
    for (const char* column : {"A", "B", "C", "D"})
        sqlite.Execute(std::string("CREATE INDEX R") + column + " ON R(" + column + ")");
}

// One slice: the rows and queries of the seed plus the slice number, the seed named in every failure.
class SelectDifferentialTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const uint32_t seed = TestSeed();
        trace_.emplace(__FILE__, __LINE__, "KORVEL_TEST_SEED=" + std::to_string(seed));
        generator_ = std::make_unique<TQueryGenerator>(seed + static_cast<uint32_t>(GetParam()));
        CreateRandomTables(*generator_, db_, sqlite_);
    }

    std::optional<::testing::ScopedTrace> trace_;
    std::unique_ptr<TQueryGenerator> generator_;
    TSqlDatabase db_;
    TSqliteReference sqlite_;
};

TEST_P(SelectDifferentialTest, GeneratedQueriesGiveTheRowsSQLiteGives) {
    TQueryGenerator& g = *generator_;
    int live = 0;
    // A slice goes on past its count, for at most ten times as many queries, until one of them was
    // answered live: a short slice may otherwise draw none.
    const int32_t count = QueriesPerSlice();
    for (int32_t n = 0; n < count || (live == 0 && n < count * 10); ++n) {
        const TQuery query = GenerateQuery(g);
        SCOPED_TRACE(query.engine + "\n  SQLite: " + query.sqlite);
        TPrepared prepared = db_.Prepare(query.engine, false, 1, 1, query.requestLive);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        if (prepared.statement->LiveResult()) ++live;
        const std::vector<std::string> ours = ResultLines(*result);
        const std::vector<std::string> theirs = sqlite_.Lines(query.sqlite);
        ASSERT_EQ(Sorted(ours), Sorted(theirs));
        if (!query.orderColumns.empty()) {
            ASSERT_EQ(Project(ours, query.orderColumns), Project(theirs, query.orderColumns));
        }
        ASSERT_EQ(prepared.statement->RowsAffected(), static_cast<int32_t>(ours.size()));
    }
    // Some of the queries were answered live.
    EXPECT_GT(live, 0);
}

// Grouped rows and aggregate rows, compared as multisets.
TEST_P(SelectDifferentialTest, GroupedQueriesGiveTheRowsSQLiteGives) {
    TQueryGenerator& g = *generator_;
    for (int32_t n = 0; n < GroupedQueriesPerSlice(); ++n) {
        const TQuery query = GenerateGroupQuery(g);
        SCOPED_TRACE(query.engine + "\n  SQLite: " + query.sqlite);
        TPrepared prepared = db_.Prepare(query.engine);
        ASSERT_TRUE(prepared.ok()) << ErrorText(prepared);
        TDataCursor* result = prepared.statement->Execute(0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        const std::vector<std::string> ours = ResultLines(*result);
        ASSERT_EQ(Sorted(ours), Sorted(sqlite_.Lines(query.sqlite)));
        ASSERT_EQ(prepared.statement->RowsAffected(), static_cast<int32_t>(ours.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, SelectDifferentialTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
}  // namespace testing_support
