// The SQLite side of the SQL engine's differential tests: a connection holding the same rows as an
// engine table, queried into the same text lines (tests/tools/result_text.h), and the translation of
// the engine's condition rules into SQLite's, so that NULLs can stay in the generated data.
//
// The engine's rules that differ from SQL's: NULL = NULL is TRUE and a condition is never NULL (a
// comparison with NULL is FALSE, except that NULL >= NULL and NULL <= NULL hold); a NULL string
// compares as the empty text; LIKE is case-sensitive; NOT IN and NOT LIKE hold for NULL. Each helper
// below writes an SQLite expression that computes the engine's answer. Operands are SQL texts:
// columns, or literals that are not NULL.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/values/value_text.h"

namespace testing_support {

// =, <>, <, >, <=, >= between a column and a literal; text says the column is a string column.
inline std::string SqliteCompare(std::string_view op, const std::string& column, const std::string& literal,
                                 bool text) {
    if (op == "=") return column + " IS " + literal;
    if (op == "<>") return column + " IS NOT " + literal;
    if (text) return "(coalesce(" + column + ", '') " + std::string(op) + " " + literal + ")";
    return "coalesce(" + column + " " + std::string(op) + " " + literal + ", 0)";
}

// =, <>, <, >, <=, >= between two columns that are not strings: NULL = NULL holds, and so do
// NULL <= NULL and NULL >= NULL; any other comparison with NULL is false.
inline std::string SqliteColumnCompare(std::string_view op, const std::string& left,
                                       const std::string& right) {
    if (op == "=") return "(" + left + " IS " + right + ")";
    if (op == "<>") return "(" + left + " IS NOT " + right + ")";
    const std::string compare = "coalesce(" + left + " " + std::string(op) + " " + right + ", 0)";
    if (op == "<" || op == ">") return compare;
    return "(" + compare + " OR (" + left + " IS NULL AND " + right + " IS NULL))";
}

// subject op, op one of "IS NULL", "IS NOT NULL", "= NULL", "<> NULL", "<= NULL", ">= NULL", "< NULL" and
// "> NULL"; text says the subject is a string. = and <> test for NULL as IS and IS NOT do; a number
// orders against NULL only where both are NULL (>= and <=), while a string orders against it as
// against the empty text, which a NULL string equals.
inline std::string SqliteNullCompare(std::string_view op, const std::string& subject, bool text) {
    const std::string empty = "(coalesce(" + subject + ", '') = '')";
    if (op == "IS NULL" || op == "= NULL") return "(" + subject + " IS NULL)";
    if (op == "IS NOT NULL" || op == "<> NULL") return "(" + subject + " IS NOT NULL)";
    if (op == "<= NULL") return text ? empty : "(" + subject + " IS NULL)";
    if (op == ">= NULL") return text ? "1" : "(" + subject + " IS NULL)";
    if (op == "> NULL") return text ? "(NOT " + empty + ")" : "0";
    return "0";
}

inline std::string SqliteLike(const std::string& column, const std::string& pattern, bool negated) {
    const std::string match = "coalesce(" + column + " LIKE " + pattern + ", 0)";
    return negated ? "(NOT " + match + ")" : match;
}

// items: the list's literals joined by ", ".
inline std::string SqliteInList(const std::string& column, const std::string& items, bool negated) {
    const std::string found = "coalesce(" + column + " IN (" + items + "), 0)";
    return negated ? "(NOT " + found + ")" : found;
}

inline std::string SqliteBetween(const std::string& column, const std::string& low, const std::string& high,
                                 bool text, bool negated) {
    const std::string value = text ? "coalesce(" + column + ", '')" : column;
    const std::string inside = "coalesce(" + value + " BETWEEN " + low + " AND " + high + ", 0)";
    return negated ? "(NOT " + inside + ")" : inside;
}

// outer IN (SELECT column FROM table WHERE condition) by the engine's rules: some row of the table that
// passes the condition holds the outer value in the column, NULL matching NULL. The condition's columns
// are the sub-query's (the table is aliased Q inside); outer names a column of the outer table with its
// table name; an empty condition is none.
inline std::string SqliteInSubQuery(const std::string& outer, const std::string& table,
                                    const std::string& column, const std::string& condition, bool negated) {
    const std::string found = "EXISTS (SELECT 1 FROM " + table + " AS Q WHERE " +
                              (condition.empty() ? "" : condition + " AND ") + "Q." + column + " IS " +
                              outer + ")";
    return negated ? "(NOT " + found + ")" : found;
}

// An SQLite connection of its own, in memory, with case-sensitive LIKE.
class TSqliteReference {
public:
    TSqliteReference() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
        Execute("PRAGMA case_sensitive_like = ON");
    }
    ~TSqliteReference() { sqlite3_close(db_); }
    TSqliteReference(const TSqliteReference&) = delete;
    TSqliteReference& operator=(const TSqliteReference&) = delete;

    void Execute(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

    sqlite3* Handle() { return db_; }

    // The rows in the text lines of result_text.h: floats by the engine's float text, NULL as \N.
    std::vector<std::string> Lines(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        std::vector<std::string> lines;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) line += '\t';
                switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_NULL:
                        line += "\\N";
                        break;
                    case SQLITE_INTEGER:
                        line += std::to_string(sqlite3_column_int64(statement, i));
                        break;
                    case SQLITE_FLOAT:
                        line += korvel::FloatToSQLText(sqlite3_column_double(statement, i));
                        break;
                    default:
                        line += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                        break;
                }
            }
            lines.push_back(line);
        }
        sqlite3_finalize(statement);
        return lines;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace testing_support
