// Test support for the SQL engine: a database in a fresh folder with the tables the statement tables
// of the tests name, statements prepared on it with their outcome (the query, or the engine error's
// code, message text, line and column), and a one-line description of a parsed and bound query that
// the tables of cases compare.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/sql/execution/result_table.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/values/field_types.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

// A field of a test table: name, type, declared size, subtype.
struct TSqlField {
    std::string name;
    uint8_t type = 0;
    // The shared test tables give a size to string columns only; the others leave it at 0.
    uint16_t size = 0;
    uint8_t subtype = korvel::kSubtypeNone;
};

// What Prepare (or Parse) gave: the statement, or the error.
struct TPrepared {
    // Set even when preparing failed, because Prepare creates the statement before anything can
    // throw an engine error.
    std::unique_ptr<korvel::TQueryStatement> statement;
    // 0 stands for success, and ok() looks at nothing else, so it relies on engine errors carrying
    // a nonzero code.
    uint16_t code = 0;
    std::string message;  // the engine error's message text
    int32_t line = 0;
    int32_t column = 0;

    bool ok() const { return code == 0; }
    // The statement lives on the heap, so the query stays where it is when the TPrepared is moved;
    // it goes when the TPrepared that owns the statement does.
    korvel::TDataQuery& query() const { return statement->Query(); }
};

// The error as a case row writes it: "message @line:column".
inline std::string ErrorText(const TPrepared& prepared) {
    return prepared.message + " @" + std::to_string(prepared.line) + ":" + std::to_string(prepared.column);
}

// Sets the result memory bound for its lifetime and puts the one before back: 0 makes every canned
// result a table of the private folder.
class TResultMemoryBound {
public:
    // The old bound is read in the initializer, before the body overwrites it. Nested objects are
    // destroyed in reverse order, so each puts back what it found.
    explicit TResultMemoryBound(size_t bytes) : before_(korvel::ResultMemoryBound()) {
        korvel::SetResultMemoryBound(bytes);
    }
    ~TResultMemoryBound() { korvel::SetResultMemoryBound(before_); }
    // A copy would put the old bound back a second time, possibly in the middle of the original's
    // lifetime.
    TResultMemoryBound(const TResultMemoryBound&) = delete;
    TResultMemoryBound& operator=(const TResultMemoryBound&) = delete;

private:
    size_t before_;
};

class TSqlDatabase : public TCursorDatabase {
public:
    // Creates the table through a cursor, with a primary index on the first field when asked.
    void CreateSqlTable(std::string_view name, const std::vector<TSqlField>& fields,
                        bool primaryOnFirst = false) {
        korvel::TCreateTableParams params;
        // Fields are numbered from 1 in the order of the list; the lookup tests count on this when
        // they expect k as number 3 of B.
        int16_t number = 1;
        for (const TSqlField& field : fields) {
            params.Fields.push_back(FieldDef(number++, field.name, field.type, field.size, field.subtype));
        }
        // The index in slot 0 has an empty name and covers field number 1, the first of the list.
        if (primaryOnFirst) params.Indexes[0] = IndexDef("", {1});
        korvel::TDataCursor cursor(Database());
        cursor.SetTableName(name);
        cursor.Options().Exclusive = true;
        // An engine error thrown here is not caught, unlike in Prepare, so a failed setup ends the
        // test instead of turning into an outcome to compare.
        cursor.CreateTable(params);
    }

    // Prepares (or, with parseOnly, parses) the text on a new statement of the database.
    TPrepared Prepare(std::string_view text, bool parseOnly = false, int32_t line = 1, int32_t column = 1,
                      bool requestLive = false, int32_t maxRowCount = -1) {
        TPrepared result;
        // Created outside the try block so that the result holds a statement on the error path
        // too.
        result.statement = std::make_unique<korvel::TQueryStatement>(Database());
        // Both options are set before the text is handed over, so they are already in place while
        // it is parsed and prepared.
        result.statement->SetRequestLive(requestLive);
        result.statement->SetMaxRowCount(maxRowCount);
        try {
            if (parseOnly) {
                result.statement->Parse(text, line, column);
            } else {
                result.statement->Prepare(text, line, column);
            }
        } catch (const korvel::EKORVELEngineError& error) {
            // The values are copied out because the exception object ends with this handler.
            // Exceptions of other types pass through and fail the test.
            result.code = error.ErrorCode();
            result.message = error.MessageText();
            result.line = error.Line();
            result.column = error.Column();
        }
        return result;
    }
};

// ---- Descriptions ----

inline void Append(std::string& text, std::string_view part) {
    // The blank goes in only between parts, so a description never starts with one and callers
    // need not track whether theirs is the first.
    if (!text.empty()) text += ' ';
    text += part;
}

inline std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    // {"a", "b"} gives "a, b" and an empty list gives an empty text, which leaves bare parentheses
    // in the callers that print them regardless.
    for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
    return text;
}

inline std::string TableText(const korvel::TSourceTable& table) {
    std::string text = table.Name;
    if (table.CorrelationName != table.Name) text += " AS " + table.CorrelationName;
    if (table.Exclusive) text += " EXCLUSIVE";
    return text;
}

inline std::string JoinKindText(uint8_t kind) {
    switch (kind) {
        case korvel::kJoinInner:
            return "INNER";
        case korvel::kJoinLeft:
            return "LEFT";
        case korvel::kJoinRight:
            return "RIGHT";
        default:
            return "NONE";
    }
}

inline std::string SetOperationName(uint8_t operation) {
    static const char* const kNames[] = {"",       "UNION",     "UNION ALL", "INTERSECT", "INTERSECT ALL",
                                         "EXCEPT", "EXCEPT ALL"};
    // The operation's value is the index, so the names must stay in the order of the set operation
    // constants, and the 7 must follow the length of the array. Index 0 is empty, for a query that
    // is no branch.
    return operation < 7 ? kNames[operation] : "?";
}

// The query in one line: the kind, then only what differs from a new query, in a fixed order.
// Result columns show their result names once bound (their source texts before), hidden ones with a
// "~" in front; string sizes and types of column definitions as type/size.
inline std::string Describe(const korvel::TDataQuery& q) {
    using namespace korvel;
    std::string text = TDataQuery::GetStatementName(q.Kind);
    if (q.Parenthesized) Append(text, "parenthesised");
    if (q.SelectIdentity) Append(text, "@@IDENTITY");
    if (q.Distinct) Append(text, "DISTINCT");
    if (!q.ResultFields.empty()) {
        std::vector<std::string> names;
        for (const auto& field : q.ResultFields) {
            // The result name wins once it is filled: "b AS Label" shows as "Label" after binding,
            // and a hidden item named ID as "~ID".
            names.push_back((field->Hidden ? "~" : "") +
                            (field->ResultName.empty() ? field->SourceText : field->ResultName));
        }
        Append(text, "items(" + JoinNames(names) + ")");
    }
    if (q.SelectAll) Append(text, "select-all");
    if (!q.TargetTableName.empty()) Append(text, "target(" + q.TargetTableName + ")");
    if (!q.SourceTables.empty()) {
        std::vector<std::string> names;
        for (const auto& table : q.SourceTables) names.push_back(TableText(*table));
        Append(text, "from(" + JoinNames(names) + ")");
    }
    if (!q.JoinExpressions.empty()) {
        std::vector<std::string> joins;
        for (const auto& join : q.JoinExpressions)
            joins.push_back(JoinKindText(join->Kind) + " " + join->Table->CorrelationName);
        Append(text, "joins(" + JoinNames(joins) + ")");
    } else if (q.Joins) {
        // Reached only when the query is marked as joined but its list of join expressions is
        // empty, so the two forms never appear together.
        Append(text, "joined");
    }
    if (!q.UpdateFields.empty()) {
        std::vector<std::string> names;
        for (const auto& field : q.UpdateFields) names.push_back(field->ColumnName);
        Append(text, "set(" + JoinNames(names) + ")");
    }
    if (!q.UpdateValues.empty()) {
        std::vector<std::string> values;
        for (const auto& value : q.UpdateValues) values.push_back(value->SourceText);
        Append(text, "values(" + JoinNames(values) + ")");
    }
    if (q.WhereClause) Append(text, "where");
    // The flag decides, not the list: a query marked as grouped with no fields shows "group()".
    if (q.GroupBy) {
        std::vector<std::string> items;
        for (const auto& item : q.GroupByFields) items.push_back(item->SourceText);
        Append(text, "group(" + JoinNames(items) + ")");
    }
    if (q.HavingClause) Append(text, "having");
    if (q.OrderBy) {
        std::vector<std::string> items;
        for (const auto& item : q.OrderByFields) {
            // A column number of 0 adds nothing; any other follows the source text, so item b with
            // number 2 reads "b=2".
            items.push_back(item->SourceText +
                            (item->ColumnNumber != 0 ? "=" + std::to_string(item->ColumnNumber) : ""));
        }
        Append(text, std::string(q.ImplicitOrderBy ? "implicit-" : "") + "order(" + JoinNames(items) + ")");
    }
    if (q.OrderByNoCase) Append(text, "nocase");
    // Only -1 means no limit, so a limit of 0 still shows as "top 0".
    if (q.Top != -1) Append(text, "top " + std::to_string(q.Top));
    // Where a Given flag exists it decides instead of the value, so a setting written out with its
    // default value still shows, here as "locale 0".
    if (q.LocaleGiven) Append(text, "locale " + std::to_string(q.LocaleId));
    // Three outcomes: nothing when the clause was not given, the password when encryption is on,
    // and "encrypted-off" when it was turned off explicitly.
    if (q.EncryptedGiven) Append(text, q.Encrypted ? "encrypted '" + q.Password + "'" : "encrypted-off");
    if (q.NoJoinOptimize) Append(text, "nojoinoptimize");
    if (q.JoinOptimizeCosts) Append(text, "joinoptimizecosts");
    if (q.CommitIntervalGiven) Append(text, "interval " + std::to_string(q.CommitInterval));
    if (q.Flush) Append(text, "flush");
    if (q.IfExists) Append(text, "if-exists");
    if (q.IfNotExists) Append(text, "if-not-exists");
    if (!q.NewTableName.empty()) Append(text, "new(" + q.NewTableName + ")");
    if (!q.IndexName.empty()) Append(text, "index(" + q.IndexName + ")");
    if (!q.FileName.empty()) Append(text, "file(" + q.FileName + ")");
    // Neither the unset delimiter nor a comma is shown. Others appear as their code, so that a tab
    // reads "delimiter #9"; the cast to an unsigned byte keeps codes above 127 from coming out
    // negative.
    if (q.Delimiter != '\0' && q.Delimiter != ',')
        Append(text, "delimiter #" + std::to_string(static_cast<uint8_t>(q.Delimiter)));
    if (q.ExportExclusive) Append(text, "exclusive");
    if (q.WithHeaders) Append(text, "headers");
    if (q.Columns) Append(text, "columns(" + JoinNames(*q.Columns) + ")");
    // These literals repeat the defaults of a new query that data_query_test.cpp checks; if a
    // default changes without them, every description gains the extra part.
    if (q.DateFormat != "yyyy-mm-dd") Append(text, "date '" + q.DateFormat + "'");
    if (q.TimeFormat != "hh:mm:ss.zzz ampm") Append(text, "time '" + q.TimeFormat + "'");
    // The std::string is needed: adding a char to a plain literal would move the pointer instead
    // of appending the character.
    if (q.DecimalSeparator != '.') Append(text, std::string("decimal '") + q.DecimalSeparator + "'");
    if (q.ForceIndexRebuild) Append(text, "forceindexrebuild");
    if (q.TransactionTables) Append(text, "with(" + JoinNames(*q.TransactionTables) + ")");
    for (const auto& field : q.CreateFields) {
        // At most one prefix is shown, and Add goes before Redefine and Redefine before Drop if
        // more than one is set.
        std::string column = field->Add ? "add " : field->Redefine ? "redefine " : field->Drop ? "drop " : "";
        column += field->ColumnName;
        if (!field->NewColumnName.empty()) column += "->" + field->NewColumnName;
        // Type 0 means that the definition names no type, and then the size is left out as well.
        if (field->Type != 0) column += ":" + std::to_string(field->Type) + "/" + std::to_string(field->Size);
        if (field->IfExists) column += " if-exists";
        if (field->IfNotExists) column += " if-not-exists";
        if (field->AtPosition != 0) column += " at " + std::to_string(field->AtPosition);
        if (field->DescriptionGiven) column += " desc '" + field->Description + "'";
        // Nullability has three states: "required", "nullable", or no word at all when the
        // definition does not mention it.
        if (field->RequiredGiven) column += field->Required ? " required" : " nullable";
        if (field->DefaultGiven) column += " default " + field->DefaultText;
        if (field->MinGiven) column += " min " + field->MinText;
        if (field->MaxGiven) column += " max " + field->MaxText;
        if (field->CharCaseGiven) column += " charcase " + std::to_string(field->CharCase);
        if (field->CompressionGiven) column += " compress " + std::to_string(field->Compression);
        Append(text, "[" + column + "]");
    }
    // Shared by the ordinary indexes and the text index, so both read alike; only the wrapping
    // added by the callers differs, "{...}" against "text{...}".
    auto indexText = [](const TCreateIndex& index) {
        std::string description = index.Add        ? "add "
                                  : index.Redefine ? "redefine "
                                  : index.Drop     ? "drop "
                                                   : "";
        // An index without a name is shown as the primary one, in line with CreateSqlTable, which
        // gives its primary index an empty name.
        description += index.IndexName.empty() ? "primary" : index.IndexName;
        if (index.Unique) description += " unique";
        if (index.NoCase) description += " nocase";
        std::vector<std::string> columns;
        for (const auto& field : index.Fields)
            columns.push_back(field->ColumnName + (field->Descending ? " DESC" : ""));
        if (!columns.empty()) description += " (" + JoinNames(columns) + ")";
        // Here the value decides, not a Given flag as for columns, so an explicit choice of no
        // compression cannot be told from none given.
        if (index.Compression != kIndexCompressNone)
            description += " compress " + std::to_string(index.Compression);
        return description;
    };
    for (const auto& index : q.CreateIndexes) Append(text, "{" + indexText(*index) + "}");
    if (q.TextIndex) Append(text, "text{" + indexText(*q.TextIndex) + "}");
    if (q.StopWordsGiven) Append(text, "stop(" + JoinNames(q.StopWords) + ")");
    if (q.SpaceCharsGiven) Append(text, "space(" + korvel::CharSetToString(q.SpaceChars) + ")");
    if (q.IncludeCharsGiven) Append(text, "include(" + korvel::CharSetToString(q.IncludeChars) + ")");
    if (q.DescriptionGiven) Append(text, "description '" + q.Description + "'");
    if (q.IndexPageSizeGiven) Append(text, "page " + std::to_string(q.IndexPageSize));
    if (q.BlobBlockSizeGiven) Append(text, "block " + std::to_string(q.BlobBlockSize));
    // One given part is enough to print both, the other with its current value: a major version of
    // 2 alone reads "version 2.0", a minor version of 3 alone "version 1.3".
    if (q.UserMajorVersionGiven || q.UserMinorVersionGiven) {
        Append(text,
               "version " + std::to_string(q.UserMajorVersion) + "." + std::to_string(q.UserMinorVersion));
    }
    if (q.LastAutoIncGiven) Append(text, "lastautoinc " + std::to_string(q.LastAutoInc));
    if (q.NoBackup) Append(text, "nobackup");
    for (const auto& sub : q.SubQueries) {
        // Describe calls itself with a fresh text, so nested queries appear in full inside their
        // braces. Any role other than kRoleInSubQuery is shown as "select{".
        Append(text, (sub->Role == kRoleInSubQuery ? "in{" : "select{") + Describe(*sub) + "}");
    }
    // The operation is read from the branch and not from the query that holds it, so each branch
    // carries its own, as in "UNION ALL{SELECT ...}".
    for (const auto& branch : q.SetQueries)
        Append(text, SetOperationName(branch->SetOperation) + "{" + Describe(*branch) + "}");
    return text;
}

}  // namespace testing_support
