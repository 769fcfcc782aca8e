// INSERT, UPDATE, DELETE and the table-defining, maintenance and transaction statements, prepared
// against the test tables: each text gives its query model or the exact error with line and column.
// Every statement kind appears at least once.
#include <gtest/gtest.h>

#include "tests/sql/sql_tables.h"

namespace {

using testing_support::TSqlFixture;

// Checks statements that change data, define or maintain tables, or control transactions, by
// pairing each SQL text with the one string it must give. The single test walks kStatementCases in
// order, hands each text to the fixture's Outcome and compares the string that comes back. That
// string is either a rendered model, which opens with the statement kind, or an error message,
// which closes with @line:column, so accepted and refused texts share one table and one
// comparison. New coverage is a new row, because the loop has no logic for particular statements.
// The rows run on one fixture object, so no row should rely on an earlier one.
struct TStatementCase {
    // The SQL as the parser receives it, after C++ has joined adjacent literals and resolved the
    // escapes, so a doubled backslash here is one character of SQL. Error columns count from 1 in
    // that resolved text: the EXPORT TABLE row with a quoted path is refused at 1:19, where the
    // opening quote stands.
    const char* text;
    // The complete expected string, in which spacing, letter case and punctuation all count. An
    // unexpected word is reported at its first character, and a text that ends too early at one
    // past its last: DELETE FROM T COMMIT has 20 characters and gives 1:21. Some errors point at
    // the item they concern instead of the offending value: for A VARCHAR(600) the position is
    // 1:17, the column name A, not the length.
    const char* outcome;
};

// A column in square brackets reads name:type/number. The number is the length for VARCHAR(40),
// giving 1/40, but the scale for DECIMAL(10,2), giving 8/2, and 0 for a type with neither, such as
// INTEGER with 6/0. Index compression words also become numbers: DUPBYTE 1, TRAILBYTE 2, FULL 3.
// An INSERT without a column list shows the table's own columns in set(...). When its value count
// differs, the error points at the last listed column, or at VALUES if there is no list: 1:19 for
// (a, b) with one value, 1:15 for two values and no list.
const TStatementCase kStatementCases[] = {
    // INSERT: a "*" field without column list, VALUES or a SELECT of role 1, COMMIT options.
    {"INSERT INTO T VALUES (1, 2, 'x', 'n', 1.5, 3)",
     "INSERT from(T) set(ID, a, b, Name, Price, Qty) values(1, 2, 'x', 'n', 1.5, 3)"},
    {"INSERT INTO T (a, b) SELECT a, b FROM U",
     "INSERT from(T) set(a, b) values(a, b) select{SELECT items(a, b) from(U)}"},
    {"INSERT INTO T SELECT * FROM U COMMIT INTERVAL 100 FLUSH",
     "INSERT from(T) set(ID, a, b, Name, Price, Qty) values(ID, a, b, x, y, z) interval 100 flush "
     "select{SELECT items(ID, a, b, x, y, z) select-all from(U)}"},
    // "(" before SELECT: the closing parenthesis is read when it is written.
    {"INSERT INTO T (SELECT * FROM U)",
     "INSERT from(T) set(ID, a, b, Name, Price, Qty) values(ID, a, b, x, y, z) select{SELECT items(ID, a, b, "
     "x, "
     "y, z) select-all from(U)}"},
    {"INSERT INTO T (a, b) VALUES (?, ?)", "INSERT from(T) set(a, b) values(?, ?)"},
    {"INSERT INTO T (a) VALUES (U.x)", "Invalid expression . found  in INSERT SQL statement @1:28"},
    {"INSERT T VALUES (1)", "Expected INTO but instead found T in INSERT SQL statement @1:8"},
    {"INSERT INTO T (a) 5", "Expected VALUES or SELECT but instead found 5 in INSERT SQL statement @1:19"},
    {"INSERT INTO T (a, b) VALUES (1)",
     "The number of columns must match match the number of values in INSERT SQL statement @1:19"},
    {"INSERT INTO T VALUES (1, 2)",
     "The number of columns must match match the number of values in INSERT SQL statement @1:15"},
    {"INSERT INTO T (a) VALUES (1, 2)",
     "The number of columns must match match the number of values in INSERT SQL statement @1:16"},
    {"INSERT INTO T (a) VALUES ('x')",
     "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
     "but "
     "instead found 'x' in INSERT SQL statement @1:27"},
    // UPDATE: its FROM names the table again; only its columns are assigned; the tail's fixed order.
    {"UPDATE T SET a = 1, Qty = T.a + 1 WHERE a > 0 COMMIT FLUSH NOJOINOPTIMIZE",
     "UPDATE from(T) set(a, Qty) values(1, T.a + 1) where nojoinoptimize flush"},
    {"UPDATE T AS X EXCLUSIVE SET a = U.a FROM T X LEFT JOIN U ON X.a = U.a WHERE U.b = 'q' "
     "JOINOPTIMIZECOSTS",
     "UPDATE from(T AS X EXCLUSIVE, U) joins(LEFT U) set(a) values(U.a) where joinoptimizecosts"},
    {"UPDATE T SET a = 1 FROM T2",
     "Expected UPDATE table name but instead found T2 in UPDATE SQL statement @1:25"},
    {"UPDATE T X SET a = 1 FROM T Y",
     "Expected UPDATE table correlation name but instead found Y in UPDATE SQL statement @1:29"},
    {"UPDATE T SET a = 1 NOJOINOPTIMIZE COMMIT FLUSH",
     "Expected end of statement but instead found COMMIT in UPDATE SQL statement @1:35"},
    {"UPDATE T SET U.a = 1 FROM T, U",
     "Only columns from the table being updated can be assigned a value in UPDATE SQL statement @1:14"},
    {"UPDATE T SET nope = 1", "Expected column name but instead found nope in UPDATE SQL statement @1:14"},
    {"UPDATE T SET a 1", "Expected = but instead found 1 in UPDATE SQL statement @1:16"},
    // DELETE: rows of the first table; COMMIT needs INTERVAL or FLUSH.
    {"DELETE FROM T JOIN U ON T.a = U.a WHERE U.b = 'x'", "DELETE from(T, U) joins(INNER U) where"},
    {"DELETE FROM T, U x COMMIT INTERVAL 5", "DELETE from(T, U AS x) joined interval 5"},
    {"DELETE FROM T COMMIT", "Missing INTERVAL and/or FLUSH in DELETE SQL statement @1:21"},
    {"DELETE FROM T WHERE a = ? COMMIT INTERVAL x",
     "Expected Integer but instead found x in DELETE SQL statement @1:43"},
    {"DELETE T", "Expected FROM but instead found T in DELETE SQL statement @1:8"},
    // DELETE tables record no position, so a duplicate is reported at line 0, column 0.
    {"DELETE FROM T, U, T", "Duplicate table or table correlation name T in DELETE SQL statement @0:0"},
    // CREATE TABLE: options inside the parentheses, in their order; INDEX after a "," is a column.
    {"CREATE TABLE T (ID INTEGER, Name VARCHAR(40) DESCRIPTION 'Item name' NOT NULL, PRIMARY KEY (ID) "
     "COMPRESS "
     "FULL DESCRIPTION 'Items' INDEX PAGE SIZE 8192)",
     "CREATE TABLE target(T) [ID:6/0] [Name:1/40 desc 'Item name' required] {primary (ID) compress 3} "
     "description 'Items' page 8192"},
    {"CREATE TABLE T (ID INTEGER, INDEX PAGE SIZE 8192)",
     "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement @1:35"},
    {"CREATE TABLE T (ID AUTOINC PRIMARY KEY, Code CHAR(8) UNIQUE)",
     "CREATE TABLE target(T) [ID:6/0] [Code:1/8] {primary (ID)} {Code unique (Code)}"},
    {"CREATE TABLE T (ID INTEGER) LOCALE CODE 0",
     "Expected end of statement but instead found LOCALE in CREATE TABLE SQL statement @1:29"},
    {"CREATE TABLE T (Flag BOOLEAN DEFAULT TRUE, Stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, Qty INTEGER MIN "
     "-5 "
     "MAX +5)",
     "CREATE TABLE target(T) [Flag:4/0 default TRUE] [Stamp:11/0 default CURRENT_TIMESTAMP] [Qty:6/0 min -5 "
     "max "
     "+5]"},
    {"CREATE TABLE IF NOT EXISTS T (Amount DECIMAL(10,2) NULLABLE CHARCASE UPPER COMPRESS 6, Raw BYTES(16), "
     "CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (Amount DESC, Raw) COMPRESS TRAILBYTE TEXT INDEX (Raw) STOP "
     "WORDS "
     "'a ' || 'the' SPACE CHARS ' ,' INCLUDE CHARS 'abc' BLOB BLOCK SIZE 1024 LOCALE CODE 0 ENCRYPTED WITH "
     "'secret' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 99)",
     "CREATE TABLE target(T) locale 0 encrypted 'secret' if-not-exists [Amount:8/2 nullable charcase 2 "
     "compress "
     "6] [Raw:9/16] {primary unique nocase (Amount DESC, Raw) compress 2} text{primary (Raw)} stop(a, the) "
     "space( ,) include(abc) block 1024 version 2.3 lastautoinc 99"},
    {"CREATE TABLE T (A CHAR(10) CHARCASE BIG)",
     "Expected UPPER, LOWER, or NOCHANGE but instead found BIG in CREATE TABLE SQL statement @1:37"},
    {"CREATE TABLE T (A INTEGER DEFAULT x)",
     "Expected default expression but instead found x in CREATE TABLE SQL statement @1:35"},
    {"CREATE TABLE T (A VARCHAR(600))",
     "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement "
     "@1:17"},
    {"CREATE VIEW T",
     "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement @1:8"},
    // CREATE INDEX with its leading words.
    {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ByName ON T (Name DESC)",
     "CREATE INDEX target(T) if-not-exists {ByName unique nocase (Name DESC)}"},
    {"CREATE INDEX ByQty ON T (Qty, a ASC) COMPRESS DUPBYTE",
     "CREATE INDEX target(T) {ByQty (Qty, a) compress 1}"},
    {"CREATE UNIQUE ByName ON T (Name)",
     "Expected INDEX but instead found ByName in CREATE UNIQUE SQL statement @1:15"},
    {"CREATE NOCASE INDEX ByName ON T (Name) COMPRESS SOME",
     "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE NOCASE SQL statement "
     "@1:49"},
    // ALTER TABLE: ADD, REDEFINE and DROP items, a "," before the options.
    {"ALTER TABLE T ADD COLUMN IF NOT EXISTS Qty INTEGER AT 3 DEFAULT 1, REDEFINE Name Title VARCHAR(60), "
     "DROP "
     "COLUMN b, NOBACKUP",
     "ALTER TABLE target(T) [add Qty:6/0 if-not-exists at 3 default 1] [redefine Name->Title:1/60] [drop "
     "b] "
     "nobackup"},
    {"ALTER TABLE IF EXISTS T DROP PRIMARY KEY, ADD PRIMARY KEY (a, b DESC) COMPRESS DUPBYTE",
     "ALTER TABLE target(T) if-exists {drop primary} {add primary (a, b DESC) compress 1}"},
    {"ALTER TABLE T REDEFINE COLUMN IF EXISTS Price MONEY NOT NULL, DROP IF EXISTS Gone",
     "ALTER TABLE target(T) [redefine Price:7/0 if-exists required] [drop Gone if-exists]"},
    {"ALTER TABLE T DESCRIPTION 'x'", "ALTER TABLE target(T) description 'x'"},
    {"ALTER TABLE T REDEFINE Name 5 VARCHAR(10)",
     "Expected column name but instead found 5 in ALTER TABLE SQL statement @1:29"},
    {"ALTER TABLE T ADD x", "Missing SQL data type in ALTER TABLE SQL statement @1:20"},
    {"ALTER TABLE T ADD y INTEGER AT z",
     "Expected Integer but instead found z in ALTER TABLE SQL statement @1:32"},
    {"ALTER T ADD x INTEGER", "Expected TABLE but instead found T in SQL statement @1:7"},
    // The statements that name one table.
    {"EMPTY TABLE IF EXISTS T", "EMPTY TABLE target(T) if-exists"},
    {"OPTIMIZE TABLE T ON ByName NOBACKUP", "OPTIMIZE TABLE target(T) index(ByName) nobackup"},
    {"OPTIMIZE TABLE T ON 'x'",
     "Expected index name but instead found 'x' in OPTIMIZE TABLE SQL statement @1:21"},
    {"EXPORT TABLE T TO [c:\\out.txt] DELIMITER #9 WITH HEADERS COLUMNS (A, B) DATE 'dd/mm/yyyy' DECIMAL ','",
     "EXPORT TABLE target(T) file(c:\\out.txt) delimiter #9 headers columns(A, B) date 'dd/mm/yyyy' decimal "
     "','"},
    {"EXPORT TABLE T TO 'c:\\out.txt'",
     "Expected file name but instead found 'c:\\out.txt' in EXPORT TABLE SQL statement @1:19"},
    {"IMPORT TABLE T EXCLUSIVE FROM data TIME 'hh:mm'",
     "IMPORT TABLE target(T) file(data) exclusive time 'hh:mm'"},
    {"IMPORT TABLE T EXCLUSIVE FROM data TIME 'hh:mm' DELIMITER ';'",
     "Expected end of statement but instead found DELIMITER in IMPORT TABLE SQL statement @1:49"},
    {"IMPORT TABLE T FROM data DELIMITER 12",
     "Expected NULL, String expression but instead found 12 in IMPORT TABLE SQL statement @1:36"},
    {"IMPORT TABLE T INTO data", "Expected FROM but instead found INTO in IMPORT TABLE SQL statement @1:16"},
    {"VERIFY TABLE T", "VERIFY TABLE target(T)"},
    {"REPAIR TABLE \"My Table\" FORCEINDEXREBUILD", "REPAIR TABLE target(My Table) forceindexrebuild"},
    {"UPGRADE TABLE Db\\T", "UPGRADE TABLE target(Db\\T)"},
    {"DROP TABLE IF EXISTS T", "DROP TABLE target(T) if-exists"},
    {"DROP VIEW T", "Expected TABLE or INDEX but instead found VIEW in SQL statement @1:6"},
    {"RENAME TABLE T TO T3", "RENAME TABLE target(T) new(T3)"},
    {"RENAME TABLE T AS T3", "Expected TO but instead found AS in RENAME TABLE SQL statement @1:16"},
    {"DROP INDEX T.ByName", "DROP INDEX target(T) index(ByName)"},
    {"DROP INDEX T", "DROP INDEX target(T)"},
    {"DROP INDEX IF EXISTS T.", "Missing index name in DROP INDEX SQL statement @1:24"},
    // Transactions.
    {"START TRANSACTION WITH T1, Db\\T2", "START TRANSACTION with(T1, Db\\T2)"},
    {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement @1:7"},
    {"ROLLBACK WORK", "ROLLBACK"},
    {"ROLLBACK; SELECT", "ROLLBACK"},
    {"COMMIT WORK FLUSH", "COMMIT flush"},
    {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement @1:14"},
};

// Adds nothing to the fixture but a suite name of its own. The SELECT tests use the same test name
// for their table loop, so the suite name is what tells the two apart in test output and in
// filters.
class ChangeAndTableStatementTest : public TSqlFixture {};

// Google Test builds a new fixture object for each TEST_F, not for each row, so the whole table
// shares one. Rows such as DROP TABLE IF EXISTS T stand ahead of others that name T, and the
// expected strings describe the parsed statement only, not any effect on the table. One wrong row
// fails this test as a whole.
TEST_F(ChangeAndTableStatementTest, EachTextGivesItsModelOrItsError) {
    // The bounds come from the array itself, so a row can be added or removed without a count to
    // keep in step.
    for (const TStatementCase& c : kStatementCases) {
        // EXPECT_EQ records a mismatch and lets the loop go on, so one run shows every row that
        // differs; an ASSERT would stop at the first. The SQL is streamed into the message because
        // all rows fail at this same source line and could not be told apart otherwise.
        EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
    }
}

}  // namespace
