// INSERT, UPDATE and DELETE against SQLite: the same small tables in both, a long run of generated
// statements, and after each statement both hold the same rows. T has indexes on every column the
// statements change (so that the WHERE conditions are served by them), U the same columns without any;
// J is joined on its unique key and M with duplicate keys. The conditions read the columns the SET
// writes, so that a change takes rows into or out of the condition; statements go through INNER joins,
// comma lists with the join comparison in WHERE, and a comma list before a JOIN, now and then with
// NOJOINOPTIMIZE, with COMMIT INTERVAL or without. SQLite's side computes the engine's NULL rules
// (sqlite_dialect.h) and names the changed rows of a joined statement by rowid, qualified before the
// first change.
//
// An UPDATE through a join changes its row once for each joined row; SQLite's UPDATE changes it once.
// Joins with more than one row per target row (M) therefore only set constants.
//
// T is also joined to itself under the name X, one row away by its unique ID, with values and
// conditions reading X: each row's new values come from the rows as they were before the statement
// changed any of them, whatever order the records lie in (SQLite's UPDATE ... FROM does the same).
// N does the same with a MEMO and a BLOB column, whose values lie outside the record and are
// rewritten in place of the old ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/sql/sql_test_support.h"
#include "tests/sql/sqlite_dialect.h"
#include "tests/tools/result_text.h"
#include "tests/tools/test_seed.h"

namespace testing_support {
namespace change_differential_test {

using namespace korvel;

const char* const kWords[] = {"apple", "Berry", "cherry", "date", "fig", "grape", "kiwi", "lime"};

struct TCondition {
    std::string engine;
    std::string sqlite;
};

TCondition Combine(const TCondition& a, const char* op, const TCondition& b) {
    return {"(" + a.engine + " " + op + " " + b.engine + ")",
            "(" + a.sqlite + " " + op + " " + b.sqlite + ")"};
}

// A statement in both dialects; sameCount when SQLite's change count is the engine's rows affected.
struct TChange {
    std::string engine;
    std::string sqlite;
    bool sameCount = true;
};

class TChangeGenerator {
public:
    explicit TChangeGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::string Word() { return std::string("'") + kWords[Pick(0, 7)] + "'"; }

    // A condition on one column of the table; column is K, S or V of the target, or W (J), N (M).
    TCondition Leaf(const std::string& table, char column) {
        const std::string name = table + "." + column;
        const bool text = column == 'S';
        auto literal = [&] {
            if (text) return Word();
            return std::to_string(column == 'K' ? Pick(0, 7) : column == 'N' ? Pick(0, 5) : Pick(0, 30));
        };
        switch (Pick(0, 5)) {
            case 0:
            case 1:
            case 2: {
                const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
                const std::string op = ops[Pick(0, 5)];
                const std::string value = literal();
                return {name + " " + op + " " + value, SqliteCompare(op, name, value, text)};
            }
            case 3: {
                const std::string test = Chance(50) ? " IS NULL" : " IS NOT NULL";
                return {name + test, "(" + name + test + ")"};
            }
            case 4: {
                const std::string items = literal() + ", " + literal() + ", " + literal();
                const bool negated = Chance(30);
                return {name + (negated ? " NOT IN (" : " IN (") + items + ")",
                        SqliteInList(name, items, negated)};
            }
            default: {
                std::string low = literal();
                std::string high = literal();
                if (!text && std::stoi(low) > std::stoi(high)) std::swap(low, high);
                const bool negated = Chance(25);
                return {name + (negated ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high,
                        SqliteBetween(name, low, high, text, negated)};
            }
        }
    }

    // A condition over the columns; the first one most of the time, as it is the one the SET writes.
    TCondition Condition(const std::string& table, const std::string& columns, int depth) {
        auto column = [&]() -> std::pair<std::string, char> {
            if (!extra_.empty() && Chance(25))
                return extra_[static_cast<size_t>(Pick(0, static_cast<int>(extra_.size()) - 1))];
            return {table, Chance(60)
                               ? columns[0]
                               : columns[static_cast<size_t>(Pick(0, static_cast<int>(columns.size()) - 1))]};
        };
        if (depth == 0 || Chance(45)) {
            const auto [owner, name] = column();
            return Leaf(owner, name);
        }
        if (Chance(15)) {
            const TCondition inner = Condition(table, columns, depth - 1);
            return {"NOT (" + inner.engine + ")", "(NOT " + inner.sqlite + ")"};
        }
        return Combine(Condition(table, columns, depth - 1), Chance(65) ? "AND" : "OR",
                       Condition(table, columns, depth - 1));
    }

    // Columns a join makes readable in the conditions besides the target's.
    std::vector<std::pair<std::string, char>> extra_;
    std::mt19937 random_;
};

// The SET list of an UPDATE of table: one or two assignments, the first on column first. With join J
// a value may read J.W (SQLite reads it through J's unique key); constantsOnly for joins that give a
// row more than once.
struct TSetList {
    std::string engine;
    std::string sqlite;
};

TSetList SetList(TChangeGenerator& g, const std::string& table, char first, bool joinJ, bool constantsOnly) {
    std::vector<char> columns = {first};
    if (g.Chance(30)) {
        const char other = "KSV"[g.Pick(0, 2)];
        if (other != first) columns.push_back(other);
    }
    const std::string w = "(SELECT J.W FROM J WHERE J.JK = " + table + ".K)";
    TSetList list;
    for (char column : columns) {
        std::string engine;
        std::string sqlite;
        if (column == 'K') {
            engine = sqlite = g.Chance(85) ? std::to_string(g.Pick(0, 7)) : "NULL";
        } else if (column == 'S') {
            engine = sqlite = g.Chance(85) ? g.Word() : "NULL";
        } else if (constantsOnly || g.Chance(20)) {
            engine = sqlite = std::to_string(g.Pick(0, 30));
        } else if (joinJ && g.Chance(50)) {
            const bool sum = g.Chance(50);
            engine = sum ? table + ".V + J.W" : "J.W";
            sqlite = sum ? table + ".V + " + w : w;
        } else {
            const int step = g.Pick(1, 6);
            const char* op = g.Chance(60) ? " + " : " - ";
            engine = sqlite = table + ".V" + op + std::to_string(step);
        }
        const std::string assignment = std::string(1, column) + " = ";
        list.engine += (list.engine.empty() ? "" : ", ") + assignment + engine;
        list.sqlite += (list.sqlite.empty() ? "" : ", ") + assignment + sqlite;
    }
    return list;
}

class TChangeDifferential {
public:
    explicit TChangeDifferential(uint32_t seed) : g_(seed) {}

    void CreateTables() {
        Both("CREATE TABLE T (ID INTEGER, K INTEGER, S VARCHAR(8), V INTEGER, PRIMARY KEY (ID))");
        for (const char* index :
             {"CREATE INDEX ByK ON T (K)", "CREATE INDEX ByS ON T (S)", "CREATE INDEX ByV ON T (V)"}) {
            Both(index);
        }
        Both("CREATE TABLE U (ID INTEGER, K INTEGER, S VARCHAR(8), V INTEGER)");
        Both("CREATE TABLE J (JK INTEGER, W INTEGER, PRIMARY KEY (JK))");
        Both("CREATE TABLE M (MK INTEGER, N INTEGER)");
        for (int key = 0; key < 8; ++key) {
            Both("INSERT INTO J VALUES (" + std::to_string(key) + ", " + std::to_string(g_.Pick(0, 20)) +
                 ")");
        }
        for (int row = 0; row < 12; ++row) {
            Both("INSERT INTO M VALUES (" + std::to_string(g_.Pick(0, 7)) + ", " +
                 std::to_string(g_.Pick(0, 5)) + ")");
        }
        for (int row = 0; row < 60; ++row) Both(InsertValues("T"));
        for (int row = 0; row < 40; ++row) Both(InsertValues("U"));
    }

    std::string InsertValues(const std::string& table) {
        const std::string k = g_.Chance(15) ? "NULL" : std::to_string(g_.Pick(0, 7));
        const std::string s = g_.Chance(15) ? "NULL" : g_.Word();
        return "INSERT INTO " + table + " (ID, K, S, V) VALUES (" + std::to_string(nextId_++) + ", " + k +
               ", " + s + ", " + std::to_string(g_.Pick(0, 30)) + ")";
    }

    TChange Generate() {
        g_.extra_.clear();
        const std::string table = g_.Chance(65) ? "T" : "U";
        const int kind = g_.Pick(0, 99);
        if (kind < 12 || Count(table) < 15) return Same(InsertValues(table));
        if (kind < 17) return InsertSelect(table);
        const bool deleting = kind < 42;
        const int join = g_.Pick(0, 99);
        if (join < 45) return Single(table, deleting);
        if (table == "T" && g_.Chance(30)) return SelfJoined(deleting);
        return Joined(table, deleting, join);
    }

    // A change of T through T joined to itself as X, one row away by ID (so each row of T has at most
    // one X), by JOIN or by a comma list, with values and conditions that read X.
    TChange SelfJoined(bool deleting) {
        const char first = "KSV"[g_.Pick(0, 2)];
        const std::string columns = std::string(1, first) + "KSV";
        const int step = g_.Pick(-2, 2);
        const std::string on =
            "X.ID = T.ID" +
            (step == 0 ? std::string() : (step > 0 ? " + " : " - ") + std::to_string(std::abs(step)));
        const bool comma = g_.Chance(40);
        const std::string from = comma ? "T, T X" : "T INNER JOIN T X ON " + on;
        g_.extra_ = {{"X", 'K'}, {"X", 'S'}, {"X", 'V'}};
        const TCondition where = g_.Condition("T", columns, 2);
        const std::string engineWhere = comma ? on + " AND " + where.engine : where.engine;
        const std::string sqliteWhere = on + " AND " + where.sqlite;
        const std::string tail = Tail(true);
        if (deleting) {
            return {"DELETE FROM " + from + " WHERE " + engineWhere + tail,
                    "DELETE FROM T WHERE rowid IN (SELECT T.rowid FROM T, T X WHERE " + sqliteWhere + ")",
                    true};
        }
        std::vector<char> targets = {first};
        if (g_.Chance(40)) {
            const char other = "KSV"[g_.Pick(0, 2)];
            if (other != first) targets.push_back(other);
        }
        std::string set;
        for (const char column : targets) {
            std::string value;
            if (column == 'K') {
                value = g_.Chance(70) ? "X.K" : std::to_string(g_.Pick(0, 7));
            } else if (column == 'S') {
                value = g_.Chance(70) ? "X.S" : g_.Word();
            } else {
                const int pick = g_.Pick(0, 2);
                value = pick == 0   ? "X.V + " + std::to_string(g_.Pick(1, 6))
                        : pick == 1 ? "X.V"
                                    : "X.V - T.V";
            }
            set += (set.empty() ? "" : ", ") + std::string(1, column) + " = " + value;
        }
        return {"UPDATE T SET " + set + " FROM " + from + " WHERE " + engineWhere + tail,
                "UPDATE T SET " + set + " FROM T AS X WHERE " + sqliteWhere, true};
    }

    // N (ID, Q, Body MEMO, Pic BLOB): rows 1 to rows, each with texts of its own in both BLOB columns,
    // some long enough to take several BLOB blocks. A BLOB column takes no text literal: its texts come
    // from the MEMO column.
    void CreateBlobTable(int rows) {
        Engine("CREATE TABLE N (ID INTEGER, Q INTEGER, Body MEMO, Pic BLOB, PRIMARY KEY (ID))");
        sqlite_.Execute("CREATE TABLE N (ID INTEGER PRIMARY KEY, Q INTEGER, Body TEXT, Pic BLOB)");
        for (int id = 1; id <= rows; ++id) {
            Both("INSERT INTO N (ID, Q, Body) VALUES (" + std::to_string(id) + ", " + std::to_string(id) +
                 ", " + BlobText() + ")");
        }
        for (int id = 1; id <= rows; ++id) Both(NewTexts(id));
    }

    // Gives row id's Pic the text of its Body, and its Body a new text.
    std::string NewTexts(int id) {
        return "UPDATE N SET Pic = Body, Body = " + BlobText() + " WHERE ID = " + std::to_string(id);
    }

    // A new text for a BLOB column, now and then NULL.
    std::string BlobText() {
        if (g_.Chance(8)) return "NULL";
        const std::string text = "t" + std::to_string(++blobTexts_) + g_.Word().substr(1);
        // The word keeps its closing quote.
        return "'" + (g_.Chance(25) ? std::string(static_cast<size_t>(g_.Pick(100, 1500)), 'x') : "") + text;
    }

    // An UPDATE of N through N joined to itself as X one row away, reading X's BLOB columns, or a
    // change of single rows that brings new texts in.
    TChange BlobChange() {
        if (g_.Chance(25)) return Same(NewTexts(g_.Pick(1, 12)));
        const int step = g_.Pick(-2, 2);
        const std::string on =
            "X.ID = N.ID" +
            (step == 0 ? std::string() : (step > 0 ? " + " : " - ") + std::to_string(std::abs(step)));
        const char* const values[] = {"Body = X.Body", "Pic = X.Pic", "Q = X.Q",
                                      "Pic = X.Body",  "Q = N.Q + 1", "Body = 'same'"};
        std::string set;
        for (const char* value : values) {
            if (g_.Chance(40)) set += (set.empty() ? "" : ", ") + std::string(value);
        }
        if (set.empty()) set = values[g_.Pick(0, 1)];
        std::string where = "N.ID > 0";
        if (g_.Chance(50)) {
            const char* const ops[] = {"<", ">", "<>", ">="};
            where = std::string(g_.Chance(50) ? "X.Q " : "N.Q ") + ops[g_.Pick(0, 3)] + " " +
                    std::to_string(g_.Pick(0, 12));
        }
        const bool comma = g_.Chance(40);
        const std::string engineFrom = comma ? "N, N X" : "N INNER JOIN N X ON " + on;
        const std::string engineWhere = comma ? on + " AND " + where : where;
        const std::string sqliteWhere = on + " AND " + where;
        return {"UPDATE N SET " + set + " FROM " + engineFrom + " WHERE " + engineWhere + Tail(true),
                "UPDATE N SET " + set + " FROM N AS X WHERE " + sqliteWhere, true};
    }

    // N's rows with the BLOB columns' texts; a NULL BLOB reads as empty (an UPDATE empties a BLOB it
    // sets to NULL).
    std::vector<std::string> EngineBlobRows() {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor("N");
        std::vector<uint8_t> record = cursor->CreateRecordBuffer();
        std::vector<std::string> lines;
        cursor->Navigation().GotoFirst();
        while (cursor->Navigation().GetNextRecord(record.data()) == 0) {
            lines.push_back(
                FieldText(*cursor, 1, record.data()) + "\t" + FieldText(*cursor, 2, record.data()) + "\t" +
                BlobContent(*cursor, 3, record.data()) + "\t" + BlobContent(*cursor, 4, record.data()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::vector<std::string> SqliteBlobRows() {
        std::vector<std::string> lines =
            sqlite_.Lines("SELECT ID, Q, coalesce(Body, ''), coalesce(CAST(Pic AS TEXT), '') FROM N");
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    static TChange Same(const std::string& text) { return {text, text, true}; }

    // A change of the target alone.
    TChange Single(const std::string& table, bool deleting) {
        const char first = "KSV"[g_.Pick(0, 2)];
        const std::string columns = std::string(1, first) + "KSV";
        const TCondition where = g_.Condition(table, columns, 2);
        const std::string tail = Tail(false);
        if (deleting) {
            return {"DELETE FROM " + table + " WHERE " + where.engine + tail,
                    "DELETE FROM " + table + " WHERE " + where.sqlite};
        }
        const TSetList set = SetList(g_, table, first, false, false);
        return {"UPDATE " + table + " SET " + set.engine + " WHERE " + where.engine + tail,
                "UPDATE " + table + " SET " + set.sqlite + " WHERE " + where.sqlite};
    }

    // A change through a join: J on its unique key by JOIN or by a comma list and the comparison in
    // WHERE, M with duplicates by JOIN, or the target beside M JOIN J.
    TChange Joined(const std::string& table, bool deleting, int join) {
        const char first = "KSV"[g_.Pick(0, 2)];
        const std::string columns = std::string(1, first) + "KSV";
        std::string from;
        std::string sqliteFrom;
        std::string joinWhere;
        bool unique = true;
        if (join < 60) {
            from = table + " INNER JOIN J ON " + table + ".K = J.JK";
            g_.extra_ = {{"J", 'W'}};
        } else if (join < 75) {
            from = table + ", J";
            joinWhere = table + ".K = J.JK";
            g_.extra_ = {{"J", 'W'}};
        } else if (join < 88) {
            from = table + " INNER JOIN M ON " + table + ".K = M.MK";
            g_.extra_ = {{"M", 'N'}};
            unique = false;
        } else {
            from = table + ", M INNER JOIN J ON M.MK = J.JK";
            g_.extra_ = {{"M", 'N'}, {"J", 'W'}};
            unique = false;
        }
        sqliteFrom = from;
        const TCondition where = g_.Condition(table, columns, 2);
        const std::string engineWhere = joinWhere.empty() ? where.engine : joinWhere + " AND " + where.engine;
        const std::string sqliteWhere = joinWhere.empty() ? where.sqlite : joinWhere + " AND " + where.sqlite;
        const std::string rows =
            " WHERE rowid IN (SELECT " + table + ".rowid FROM " + sqliteFrom + " WHERE " + sqliteWhere + ")";
        const std::string tail = Tail(true);
        if (deleting) {
            return {"DELETE FROM " + from + " WHERE " + engineWhere + tail, "DELETE FROM " + table + rows,
                    true};
        }
        const bool joinJ = unique && from.find(" J") != std::string::npos;
        const TSetList set = SetList(g_, table, first, joinJ, !unique);
        return {"UPDATE " + table + " SET " + set.engine + " FROM " + from + " WHERE " + engineWhere + tail,
                "UPDATE " + table + " SET " + set.sqlite + rows, unique};
    }

    // INSERT ... SELECT from the target into U, or into T itself with new IDs.
    TChange InsertSelect(const std::string& source) {
        const TCondition where = g_.Condition(source, "VKS", 1);
        if (Count("U") > 150) return Same(InsertValues("U"));
        // The IDs of T double with each copy into T: copies stop before they could overflow.
        if (source == "U" || g_.Chance(50) || nextId_ > 100000000) {
            const std::string select = "SELECT ID, K, S, V FROM " + source + " WHERE ";
            return {"INSERT INTO U (ID, K, S, V) " + select + where.engine + Tail(false),
                    "INSERT INTO U (ID, K, S, V) " + select + where.sqlite};
        }
        // New IDs past every one T holds, so that the primary key takes them.
        const std::string offset = std::to_string(nextId_);
        nextId_ += MaxId() + 1;
        const std::string select = "SELECT ID + " + offset + ", K, S, V FROM T WHERE ";
        return {"INSERT INTO T (ID, K, S, V) " + select + where.engine + Tail(false),
                "INSERT INTO T (ID, K, S, V) " + select + where.sqlite};
    }

    std::string Tail(bool joined) {
        std::string tail;
        if (g_.Chance(40)) tail += " COMMIT INTERVAL " + std::to_string(g_.Pick(1, 5));
        if (joined && g_.Chance(30)) tail += " NOJOINOPTIMIZE";
        return tail;
    }

    int Count(const std::string& table) {
        return std::stoi(sqlite_.Lines("SELECT COUNT(*) FROM " + table)[0]);
    }
    int MaxId() { return std::stoi(sqlite_.Lines("SELECT coalesce(max(ID), 0) FROM T")[0]); }

    // Runs the statement in the engine; the rows affected, or a failure with the engine's error.
    int32_t Engine(const std::string& text) {
        TPrepared prepared = db_.Prepare(text);
        if (!prepared.ok()) {
            ADD_FAILURE() << ErrorText(prepared);
            return -1;
        }
        try {
            prepared.statement->Execute(0, nullptr, nullptr, false);
        } catch (const EKORVELEngineError& error) {
            ADD_FAILURE() << error.what();
            return -1;
        }
        return prepared.statement->RowsAffected();
    }

    void Both(const std::string& text) {
        Engine(text);
        sqlite_.Execute(text);
    }

    std::vector<std::string> EngineRows(const std::string& table) {
        std::unique_ptr<TDataCursor> cursor = db_.OpenCursor(table);
        std::vector<std::string> lines = ResultLines(*cursor);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::vector<std::string> SqliteRows(const std::string& table) {
        std::vector<std::string> lines = sqlite_.Lines("SELECT ID, K, S, V FROM " + table);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    TSqlDatabase db_;
    TSqliteReference sqlite_;
    TChangeGenerator g_;
    int nextId_ = 1;
    int blobTexts_ = 0;
};

class ChangeDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(ChangeDifferentialTest, AfterEachGeneratedChangeBothHoldTheSameRows) {
    const uint32_t base = TestSeed();
    const uint32_t seed = base + static_cast<uint32_t>(GetParam());
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(base));
    TChangeDifferential run(seed);
    run.CreateTables();
    ASSERT_FALSE(::testing::Test::HasFailure());

    const int statements = Scaled(60);
    for (int n = 0; n < statements; ++n) {
        const TChange change = run.Generate();
        SCOPED_TRACE("statement " + std::to_string(n) + ": " + change.engine +
                     "\n  SQLite: " + change.sqlite);
        const int32_t affected = run.Engine(change.engine);
        ASSERT_FALSE(::testing::Test::HasFailure());
        run.sqlite_.Execute(change.sqlite);
        if (change.sameCount) {
            EXPECT_EQ(affected, sqlite3_changes(run.sqlite_.Handle()));
        }
        for (const char* table : {"T", "U"}) ASSERT_EQ(run.EngineRows(table), run.SqliteRows(table)) << table;
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, ChangeDifferentialTest, ::testing::Values(0, 1, 2, 3));

// MEMO and BLOB columns read through the other name are taken as they were when the row qualified,
// like every other column: each row takes its predecessor's old text, not the text the statement has
// just written there.
TEST(ChangeDifferentialBlobTest, SelfJoinedUpdatesReadBlobColumnsAsTheyWere) {
    const uint32_t base = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(base));
    TChangeDifferential run(base);
    run.CreateBlobTable(12);
    ASSERT_FALSE(::testing::Test::HasFailure());

    const int statements = Scaled(80);
    for (int n = 0; n < statements; ++n) {
        // The first statement is the plain shift by one row that every order of the walk must get right.
        const TChange change = n == 0 ? TChange{"UPDATE N SET Body = Prior.Body, Pic = Prior.Pic, Q = Prior.Q "
                                                "FROM N INNER JOIN N Prior ON Prior.ID = N.ID - 1",
                                                "UPDATE N SET Body = Prior.Body, Pic = Prior.Pic, Q = Prior.Q "
                                                "FROM N AS Prior WHERE Prior.ID = N.ID - 1",
                                                true}
                                      : run.BlobChange();
        SCOPED_TRACE("statement " + std::to_string(n) + ": " + change.engine +
                     "\n  SQLite: " + change.sqlite);
        const int32_t affected = run.Engine(change.engine);
        ASSERT_FALSE(::testing::Test::HasFailure());
        run.sqlite_.Execute(change.sqlite);
        EXPECT_EQ(affected, sqlite3_changes(run.sqlite_.Handle()));
        ASSERT_EQ(run.EngineBlobRows(), run.SqliteBlobRows());
    }
}

}  // namespace change_differential_test
}  // namespace testing_support
