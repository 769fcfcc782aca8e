// Generated statements of every kind over the test tables: each prepares, and every prefix of it
// prepares or raises an engine error, leaving no parameter behind that the failed parse freed. Run
// under the sanitizers, this catches reads past the text, leaks and dangling references on every path
// by which a statement can be cut short.
//
// KORVEL_TEST_SEED replays a failure; SQL_PREFIX_STATEMENTS sets how many statements are generated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/sql/sql_tables.h"
#include "tests/tools/test_seed.h"

namespace {

using testing_support::TPrepared;
using testing_support::TSqlFixture;

// Builds random SQL text from one seeded generator, then has the engine prepare each statement
// whole and cut at each shorter length. Statement() draws a kind and hands over to a builder,
// which joins fixed fragments by further draws. The builders share nothing but random_, so a text
// depends on the seed and on the draws made before it. Fragments must stay valid against the test
// tables, because the test stops at the first whole statement that fails to prepare. Statements
// are prepared but not executed, so a drawn DROP TABLE does not take T away from later ones.
class TStatementGenerator {
public:
    explicit TStatementGenerator(uint32_t seed) : random_(seed) {}

    std::string Statement() {
        // Twelve equal slots: 0 to 2 go to Select(), a quarter of the draws, and the other kinds
        // get one slot each. A new kind needs its own case and a larger Pick(), or the default
        // takes its number.
        switch (Pick(12)) {
            case 0:
            case 1:
            case 2:
                return Select();
            case 3:
                return Grouped();
            case 4:
                return SetOperation();
            case 5:
                return Insert();
            case 6:
                return Update();
            case 7:
                return Delete();
            case 8:
                return CreateTable();
            case 9:
                return AlterTable();
            case 10:
                return IndexStatement();
            default:
                return TableOrTransactionStatement();
        }
    }

private:
    // Gives 0 to n - 1 and needs n of at least 1. The standard leaves the distribution's algorithm
    // to the library, so a seed replays the same text only with the same standard library.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Pick(100) gives 0 to 99, so Chance(30) holds for the 30 values 0 to 29.
    bool Chance(int percent) { return Pick(100) < percent; }
    // N is deduced from the array or braced list, so a word can be added without changing a count.
    // The returned pointer outlives a braced list because the words are string literals.
    template <size_t N>
    const char* OneOf(const char* const (&words)[N]) {
        return words[static_cast<size_t>(Pick(static_cast<int>(N)))];
    }

    // Blanks between tokens: mostly one space, sometimes a line break or a comment.
    std::string Gap() {
        // 17 of 20 draws give the plain blank. The line comment must keep its newline, or it would
        // swallow the rest of the statement.
        switch (Pick(20)) {
            case 0:
                return "\r\n  ";
            case 1:
                return " /* note */ ";
            case 2:
                return " -- note\n";
            default:
                return " ";
        }
    }
    std::string Number() { return std::to_string(Pick(50)); }

    // A condition over the columns of T (as t) and U (as u); a and b exist in both.
    std::string Condition(bool parameters, bool subQueries) {
        // The eight forms may name the alias t but not u, since not every caller joins U. Callers
        // must therefore give T the alias t.
        std::string condition;
        switch (Pick(8)) {
            case 0:
                condition = "t.a >" + Gap() + Number();
                break;
            case 1:
                condition = "b LIKE 'm%'";
                break;
            case 2:
                condition = "Qty BETWEEN 1 AND " + Number();
                break;
            case 3:
                condition = "t.a IN (1, 2," + Gap() + "3)";
                break;
            case 4:
                condition = parameters ? "Price <= ?" : "Price <= 2.5";
                break;
            case 5:
                // Puts a parameter inside a nested query, so a cut before the closing parenthesis
                // leaves it in an unfinished subtree. Without subqueries the slot falls back to a
                // plain null test.
                condition =
                    subQueries
                        ? "t.a IN (SELECT a FROM U WHERE z = " + std::string(parameters ? "?" : "1") + ")"
                        : "Name IS NOT NULL";
                break;
            case 6:
                condition = "NOT (UPPER(b) = 'X')";
                break;
            default:
                condition = "(t.ID = 1 OR t.ID <> 2)";
                break;
        }
        // Each condition has a 30 percent chance of another after it, so chains average about 1.4
        // conditions and have no fixed limit. Both flags are passed on, so a restriction holds for
        // the whole chain.
        if (Chance(30)) condition += Gap() + OneOf({"AND", "OR"}) + Gap() + Condition(parameters, subQueries);
        return condition;
    }

    std::string Options() {
        std::string options;
        // Each clause is drawn on its own, but they are appended in this fixed order. Each brings
        // its own leading blank, so the result can be empty or follow directly on the text.
        if (Chance(30)) options += " TOP " + Number();
        if (Chance(15)) options += " LOCALE CODE 0";
        if (Chance(10)) options += " ENCRYPTED WITH 'pw'";
        if (Chance(15)) options += " NOJOINOPTIMIZE";
        if (Chance(10)) options += " JOINOPTIMIZECOSTS";
        return options;
    }

    std::string Select() {
        std::string text = Chance(20) ? "SELECT DISTINCT " : "SELECT ";
        // Drawn once and kept, because the select list and the FROM clause must agree: u.x is
        // valid only when U is joined.
        const bool joined = Chance(50);
        std::vector<std::string> items;
        if (Chance(20)) items.push_back("*");
        if (Chance(20)) items.push_back("t.*");
        const char* const columns[] = {
            "t.a",      "b",       "Name AS Label",           "Price * Qty", "UPPER(Name) Shout", "t.ID",
            "RecordID", "'fixed'", "CAST(Qty AS VARCHAR(10))"};
        const int count = 1 + Pick(4);
        // One to four columns are drawn with repeats allowed, so the list is never empty even
        // without a star, and ORDER BY 1 below has an item to refer to.
        for (int i = 0; i < count; ++i) items.push_back(OneOf(columns));
        if (joined && Chance(50)) items.push_back("u.x");
        for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," + Gap() : "") + items[i];
        text += Gap() + "FROM" + Gap();
        if (!joined) {
            text += "T t";
        } else {
            const char* const joins[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN",
                                         "RIGHT OUTER JOIN"};
            // One draw decides both parentheses, which keeps them paired: "(T t LEFT JOIN U u ON
            // t.a = u.a)".
            const bool parenthesised = Chance(30);
            text += parenthesised ? "(T t " : "T t ";
            text += OneOf(joins) + Gap() + "U u ON t.a = u.a";
            if (parenthesised) text += ")";
            if (Chance(20)) text += ", T2";
        }
        if (Chance(60)) text += Gap() + "WHERE " + Condition(true, true);
        if (Chance(40))
            text += Gap() + "ORDER BY 1" + (Chance(50) ? " DESC" : "") + (Chance(20) ? " NOCASE" : "");
        return text + Options() + (Chance(20) ? ";" : "");
    }

    std::string Grouped() {
        // The first two items are fixed, so ORDER BY 2 below means the count whether or not the
        // average follows. The condition is asked for without parameters or subqueries.
        std::string text = "SELECT b, COUNT(*), SUM(Qty)" +
                           std::string(Chance(50) ? ", AVG(Price) * 2" : "") + " FROM T t" +
                           (Chance(40) ? " WHERE " + Condition(false, false) : "") + " GROUP BY b";
        if (Chance(50)) text += " HAVING COUNT(*) > " + Number() + (Chance(50) ? " AND SUM(Qty) < 100" : "");
        if (Chance(40)) text += " ORDER BY 2 DESC, b";
        return text;
    }

    std::string SetOperation() {
        const char* const operations[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT ALL", "UNION DISTINCT"};
        std::string text = "SELECT a, b FROM T t";
        // One or two branches follow the first query. Every branch selects two columns, as a set
        // operation needs the same number on both sides.
        const int branches = 1 + Pick(2);
        for (int i = 0; i < branches; ++i) {
            text += Gap() + OneOf(operations) + Gap() +
                    (Chance(30) ? "(SELECT a, x FROM U)" : "SELECT a, b FROM U");
        }
        if (Chance(50)) text += " ORDER BY 1";
        if (Chance(40)) text += " TOP " + Number();
        return text;
    }

    std::string Insert() {
        switch (Pick(3)) {
            case 0:
                // There is no column list here, so the six values must match T's columns in number
                // and order. A column added to T has to be added here too.
                return "INSERT INTO T VALUES (1, " + Number() + ", 'b', 'name', 1.5, ?)";
            case 1:
                return "INSERT INTO T (a, Name, Price) VALUES (" + Number() + ", ?, " + Number() + " * 2)";
            default:
                return std::string("INSERT INTO T") + (Chance(50) ? " EXCLUSIVE" : "") +
                       " (a, b) SELECT a, b FROM U WHERE z > " + Number() +
                       (Chance(50)   ? " COMMIT INTERVAL 100 FLUSH"
                        : Chance(50) ? " COMMIT FLUSH"
                                     : "");
        }
    }

    std::string Update() {
        std::string text = "UPDATE T t SET Qty = Qty + 1, Name =" + Gap() + "'x'";
        if (Chance(50)) text += " FROM T t LEFT JOIN U u ON t.a = u.a";
        // Parameters are allowed but subqueries are not, unlike in Delete(), which allows both.
        if (Chance(60)) text += " WHERE " + Condition(true, false);
        if (Chance(40)) text += " COMMIT INTERVAL " + Number();
        if (Chance(30)) text += " NOJOINOPTIMIZE";
        return text;
    }

    std::string Delete() {
        std::string text = "DELETE FROM T t";
        if (Chance(40)) text += " JOIN U u ON t.a = u.a";
        if (Chance(60)) text += " WHERE " + Condition(true, true);
        if (Chance(30)) text += " COMMIT FLUSH";
        if (Chance(20)) text += " JOINOPTIMIZECOSTS";
        return text;
    }

    std::string CreateTable() {
        const char* const types[] = {"INTEGER",   "VARCHAR(20)", "CHAR(4)",   "DECIMAL(10,2)", "FLOAT",
                                     "MONEY",     "DATE",        "TIMESTAMP", "BOOLEAN",       "MEMO",
                                     "BYTES(16)", "AUTOINC",     "LARGEINT",  "GUID",          "TIME"};
        std::string text = std::string("CREATE TABLE ") + (Chance(30) ? "IF NOT EXISTS " : "") + "New (";
        const int count = 1 + Pick(4);
        for (int i = 0; i < count; ++i) {
            // Columns are named C0 to C3 at most. C0 exists for any count, so the primary key and
            // the text index below can name it safely.
            text += (i > 0 ? ", " : "") + std::string("C") + std::to_string(i) + " " + OneOf(types);
            if (Chance(20)) text += " DESCRIPTION 'column'";
            if (Chance(20)) text += " NOT NULL";
            if (Chance(15)) text += " DEFAULT " + std::string(Chance(50) ? "-1" : "'0'");
            if (Chance(10)) text += " CHARCASE UPPER";
        }
        // The key is set off by a comma like a column, while the clauses after it follow with a
        // blank and stay inside the closing parenthesis.
        if (Chance(50))
            text += ", PRIMARY KEY (C0" + std::string(Chance(50) ? " DESC" : "") + ") COMPRESS FULL";
        if (Chance(20)) text += " TEXT INDEX (C0) STOP WORDS 'a the'";
        if (Chance(20)) text += " DESCRIPTION 'table'";
        if (Chance(20)) text += " INDEX PAGE SIZE 8192";
        if (Chance(20)) text += " USER MAJOR VERSION 2";
        return text + ")";
    }

    std::string AlterTable() {
        std::string text = "ALTER TABLE " + std::string(Chance(30) ? "IF EXISTS " : "") + "T";
        const char* const items[] = {"ADD COLUMN Extra INTEGER AT 2 DEFAULT 1",
                                     "REDEFINE Name Title VARCHAR(60)",
                                     "DROP COLUMN IF EXISTS Old",
                                     "ADD PRIMARY KEY (a)",
                                     "DROP PRIMARY KEY",
                                     "REDEFINE b NULLABLE"};
        // Each item at most once: a second REDEFINE of Name would name a column the first renamed.
        const int count = Pick(3);
        const int first = Pick(6);
        // Takes neighbouring items and wraps at the end: first 5 with count 2 gives items 5 and 0.
        // The 6 here and in the draw of first must equal the number of items.
        for (int i = 0; i < count; ++i) text += std::string(i > 0 ? ", " : " ") + items[(first + i) % 6];
        // With no items drawn this is the first clause and takes a blank instead of a comma. If it
        // is left out as well, the statement is just ALTER TABLE T.
        if (Chance(40)) text += std::string(count > 0 ? ", " : " ") + "DESCRIPTION 'x' NOBACKUP";
        return text;
    }

    std::string IndexStatement() {
        if (Chance(50)) {
            return std::string("CREATE ") + OneOf({"", "UNIQUE ", "NOCASE ", "UNIQUE NOCASE "}) +
                   "INDEX ByName ON T (Name" + (Chance(50) ? " DESC" : "") + ", a) COMPRESS " +
                   OneOf({"FULL", "DUPBYTE", "TRAILBYTE", "NONE"});
        }
        return std::string("DROP INDEX ") + (Chance(50) ? "IF EXISTS " : "") +
               (Chance(50) ? "T.ByName" : "T");
    }

    std::string TableOrTransactionStatement() {
        // Fixed texts, each with a 1 in 156 chance per statement (1/12 times 1/13), so a run of
        // 100 leaves many of them out.
        const char* const statements[] = {
            "EMPTY TABLE T",
            "OPTIMIZE TABLE T ON ByName NOBACKUP",
            "EXPORT TABLE T EXCLUSIVE TO [out.txt] DELIMITER #9 WITH HEADERS COLUMNS (a, b)",
            "IMPORT TABLE T FROM \"in.txt\" DELIMITER ';' DATE 'dd.mm.yyyy' DECIMAL ','",
            "VERIFY TABLE IF EXISTS T",
            "REPAIR TABLE T FORCEINDEXREBUILD",
            "UPGRADE TABLE T",
            "DROP TABLE IF EXISTS T",
            "RENAME TABLE T TO Archive",
            "START TRANSACTION WITH T, U",
            "ROLLBACK WORK",
            "COMMIT WORK FLUSH",
            "SELECT @@IDENTITY"};
        return OneOf(statements);
    }

    // Every draw advances this state, so adding or removing one draw changes the statements a
    // given seed produces from there on.
    std::mt19937 random_;
};

class StatementPrefixTest : public TSqlFixture {};

TEST_F(StatementPrefixTest, EveryPrefixOfAValidStatementPreparesOrRaisesAnEngineError) {
    const uint32_t seed = testing_support::TestSeed();
    // 100 statements by default; SQL_PREFIX_STATEMENTS or KORVEL_STRESS_SCALE for more.
    int count = testing_support::Scaled(100);
    // When set, this number replaces the scaled count altogether.
    if (const char* text = std::getenv("SQL_PREFIX_STATEMENTS")) count = std::atoi(text);
    TStatementGenerator generator(seed);
    for (int i = 0; i < count; ++i) {
        const std::string statement = generator.Statement();
        TPrepared whole = db_.Prepare(statement);
        ASSERT_TRUE(whole.ok()) << "seed " << seed << ": " << statement << "\n"
                                << testing_support::ErrorText(whole);
        // Runs from the empty text to one character short of the whole, which was prepared above.
        // A statement of 80 characters thus costs 81 calls of Prepare().
        for (size_t length = 0; length < statement.size(); ++length) {
            // A separate copy, so a read past the cut cannot quietly find the rest of the
            // statement.
            const std::string prefix = statement.substr(0, length);
            TPrepared prepared;
            try {
                // Engine errors come back inside the TPrepared, so a standard exception arriving
                // here fails the test. ok() is not checked, since a prefix may prepare or not.
                prepared = db_.Prepare(prefix);
            } catch (const std::exception& error) {
                FAIL() << "seed " << seed << ": " << prefix << "\nraised " << error.what();
            }
            // A failed parse takes back the parameters of the trees it freed; the rest are live nodes.
            for (const korvel::TExpToken* parameter : prepared.statement->Params()) {
                ASSERT_EQ(parameter->TokenClass, korvel::kTokenConstant) << "seed " << seed << ": " << prefix;
            }
        }
    }
}

}  // namespace
