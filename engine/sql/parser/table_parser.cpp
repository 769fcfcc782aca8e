// The table-defining, maintenance and transaction statements (kinds 5 to 20): target names, column and
// index definitions, table options, and the options of export, import, optimisation, repair and
// transactions.
#include <cstring>
#include <memory>

#include "engine/expr/expression_evaluator.h"
#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"

namespace korvel {

namespace {

// The words that end the column list of CREATE TABLE.
constexpr std::string_view kColumnListEndWords[] = {"CONSTRAINT",  "PRIMARY", "UNIQUE", "NOCASE",    "TEXT",
                                                    "DESCRIPTION", "BLOB",    "LOCALE", "ENCRYPTED", "USER"};
// The words after a REDEFINE column that are not its new name.
constexpr std::string_view kRedefineEndWords[] = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};
// The words that can open a primary-key item in CREATE TABLE or after ADD and REDEFINE. UNIQUE and
// NOCASE belong here because ParsePrimaryKey reads the index flags before PRIMARY. Each word is
// also in kColumnListEndWords; otherwise the column loop would take the item for another column.
constexpr std::string_view kPrimaryKeyStartWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};

// A String constant: the type set of DELIMITER and DECIMAL.
const TTypeSet kStringConstant{{kFieldTypeString}, {kSubtypeNone}};

}  // namespace

// ---- Existence clauses ----

bool TQueryParser::ParseIfExists() {
    // Without IF no token is consumed, so the caller goes on with the table name. Once IF is read
    // the clause is binding, and EXISTS must follow. ExpectKeyword checks the current token
    // without stepping past it, hence the NextToken after each one; ExpectToken does its own step.
    if (!parser_.IsKeyword("IF")) return false;
    parser_.NextToken();
    parser_.ExpectKeyword("EXISTS");
    parser_.NextToken();
    return true;
}

bool TQueryParser::ParseIfNotExists() {
    if (!parser_.IsKeyword("IF")) return false;
    parser_.NextToken();
    parser_.ExpectKeyword("NOT");
    parser_.NextToken();
    parser_.ExpectKeyword("EXISTS");
    parser_.NextToken();
    return true;
}

// ---- CREATE TABLE ----

void TQueryParser::ParseCreateTable(TDataQuery& query) {
    // The table options stand inside the parentheses, after the columns and the key. The comma
    // decides who owns a clause: in "(a INTEGER DESCRIPTION 'x')" the text describes column a,
    // while in "(a INTEGER, DESCRIPTION 'x')" the loop stops at DESCRIPTION and ParseTableOptions
    // gives it to the table.
    query.IfNotExists = ParseIfNotExists();
    query.TargetTableName = ParseTableName();
    parser_.ExpectToken('(');
    while (!parser_.IsTokenType(')') && !IsOneOf(kColumnListEndWords)) {
        query.CreateFields.push_back(std::make_unique<TCreateField>(query));
        // The reference is to the object the list owns through a unique_ptr, so it stays valid
        // when the list grows.
        TCreateField& field = *query.CreateFields.back();
        ParseColumnNameAndType(field, true);
        // A comma straight after the type means the column has no further clauses. Anything else
        // goes to ParseColumnDefinition, which may add an index to the query for a PRIMARY KEY or
        // UNIQUE column.
        if (!parser_.IsTokenType(',')) ParseColumnDefinition(query, field);
        if (!parser_.SkipToken(',')) break;
    }
    if (IsOneOf(kPrimaryKeyStartWords)) {
        query.CreateIndexes.push_back(std::make_unique<TCreateIndex>(query));
        ParsePrimaryKey(*query.CreateIndexes.back(), query);
    }
    ParseTableOptions(query, false);
    parser_.ExpectToken(')');
    ParseEndOfStatement();
}

void TQueryParser::ParsePrimaryKey(TCreateIndex& index, TDataQuery& query) {
    // Reads [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [COMPRESS kind]. The
    // position is taken before anything is consumed, so it points at the first word of the item,
    // and IndexName is left untouched.
    index.Line = parser_.TokenLine();
    index.Column = parser_.TokenColumn();
    if (parser_.IsKeyword("CONSTRAINT")) {
        parser_.NextToken();
        parser_.NextToken();  // the constraint's name, not kept
    }
    ParseIndexFlags(index);
    parser_.ExpectKeyword("PRIMARY");
    parser_.NextToken();
    parser_.ExpectKeyword("KEY");
    parser_.NextToken();
    ParseIndexColumns(query, index, false);
    ParseIndexCompression(index);
}

void TQueryParser::ParseColumnNameAndType(TCreateField& field, bool typeRequired) {
    // Called once for a column's name and, in REDEFINE, a second time for its new name. SourceText
    // is taken before the type is read, so it covers the name alone; a second call replaces it
    // with the text of the new name.
    parser_.MarkExpressionStart();
    std::unique_ptr<TExpToken> node = parser_.ParsePrimary(0);
    field.SourceText = ShortText(parser_.ExpressionSourceText());
    // A filled NameNode is the sole sign that this is the second call, so a field must come here
    // fresh the first time.
    const bool newName = field.NameNode != nullptr;
    verifier_.ExpectColumnName(*node);
    if (newName) {
        field.NewNameNode = std::move(node);
        field.NewColumnName = field.NewNameNode->ColumnName;
    } else {
        field.NameNode = std::move(node);
        field.ColumnName = field.NameNode->ColumnName;
    }
    // The type is stored on the first name's node even when it follows the new name. In "REDEFINE
    // a b INTEGER" the first call finds no type after a, and the second reads b as the new name
    // and puts INTEGER on the node of a.
    TExpToken& typeNode = *field.NameNode;
    // When the type is optional and missing, Type, SubType, Size and Scale keep what they had,
    // which lets REDEFINE and DROP name a column without restating its type.
    if (!parser_.ParseTypeName(typeNode, 0, !typeRequired)) return;
    verifier_.ResolveTypeSize(typeNode);
    field.Type = typeNode.Type;
    field.SubType = typeNode.SubType;
    switch (typeNode.Type) {
        case kFieldTypeString:
            // The resolved size of a string is one more than the column's Size, so 21 gives 20.
            // Zero is kept apart because 0 - 1 would become 65535 in a uint16_t.
            field.Size = static_cast<uint16_t>(typeNode.Size > 0 ? typeNode.Size - 1 : 0);
            break;
        case kFieldTypeBcd:
            // For BCD the number of decimals goes into both fields; the size resolved for the node
            // is not used.
            field.Size = typeNode.Scale;
            field.Scale = typeNode.Scale;
            break;
        case kFieldTypeBytes:
        case kFieldTypeVarBytes:
            field.Size = static_cast<uint16_t>(typeNode.Size);
            break;
        default:
            field.Size = 0;
            break;
    }
}

void TQueryParser::ParseColumnDefinition(TDataQuery& query, TCreateField& field) {
    // Each clause is optional but their order is fixed: DESCRIPTION, NOT NULL or NULLABLE, PRIMARY
    // KEY or UNIQUE, DEFAULT, MIN, MAX, CHARCASE, COMPRESS. A clause out of order is not consumed
    // here and stays the current token for the caller. The Given flags tell a clause that was
    // written from one left out, whatever its value.
    if (parser_.IsKeyword("DESCRIPTION")) {
        parser_.NextToken();
        field.Description = ShortText(parser_.TokenText());
        field.DescriptionGiven = true;
        parser_.NextToken();
    }
    if (parser_.IsKeyword("NOT")) {
        parser_.NextToken();
        parser_.ExpectKeyword("NULL");
        parser_.NextToken();
        field.Required = true;
        field.RequiredGiven = true;
    } else if (parser_.IsKeyword("NULLABLE")) {
        parser_.NextToken();
        field.Required = false;
        field.RequiredGiven = true;
    }
    // A constraint on the column becomes a one-column index in the same list that ParsePrimaryKey
    // fills. "Code INTEGER UNIQUE" gives a unique index named Code over Code; PRIMARY KEY sets
    // neither Unique nor a name. The index field carries the name as text, with no expression node
    // as ParseIndexColumn would store.
    if (parser_.IsKeyword("PRIMARY") || parser_.IsKeyword("UNIQUE")) {
        auto index = std::make_unique<TCreateIndex>(query);
        index->Line = parser_.TokenLine();
        index->Column = parser_.TokenColumn();
        if (parser_.IsKeyword("PRIMARY")) {
            parser_.NextToken();
            parser_.ExpectKeyword("KEY");
        } else {
            index->Unique = true;
            index->IndexName = field.ColumnName;
        }
        // Steps past KEY or UNIQUE: the PRIMARY branch has already moved on to KEY, while the
        // other branch has not moved at all.
        parser_.NextToken();
        auto column = std::make_unique<TCreateIndexField>(query);
        column->ColumnName = field.ColumnName;
        column->SourceText = field.ColumnName;
        index->Fields.push_back(std::move(column));
        query.CreateIndexes.push_back(std::move(index));
    }
    if (parser_.IsKeyword("DEFAULT")) {
        parser_.NextToken();
        field.DefaultText = ParseColumnValue(0);
        field.DefaultGiven = true;
    }
    if (parser_.IsKeyword("MIN") || parser_.IsKeyword("MINIMUM")) {
        parser_.NextToken();
        field.MinText = ParseColumnValue(1);
        field.MinGiven = true;
    }
    if (parser_.IsKeyword("MAX") || parser_.IsKeyword("MAXIMUM")) {
        parser_.NextToken();
        field.MaxText = ParseColumnValue(2);
        field.MaxGiven = true;
    }
    if (parser_.IsKeyword("CHARCASE")) {
        parser_.NextToken();
        if (parser_.IsKeyword("UPPER")) {
            field.CharCase = kCharCaseUpper;
        } else if (parser_.IsKeyword("LOWER")) {
            field.CharCase = kCharCaseLower;
        } else if (parser_.IsKeyword("NOCHANGE")) {
            field.CharCase = kCharCaseNoChange;
        } else {
            parser_.ErrorExpected("UPPER, LOWER, or NOCHANGE");
        }
        parser_.NextToken();
        field.CharCaseGiven = true;
    }
    if (parser_.IsKeyword("COMPRESS")) {
        parser_.NextToken();
        field.Compression = static_cast<uint8_t>(ParseInteger());
        field.CompressionGiven = true;
    }
}

std::string TQueryParser::ParseColumnValue(int kind) {
    // The value is kept as text and not evaluated. The sign is a token of its own and is joined to
    // what follows, so "- 5" becomes "-5". The kind (0 default, 1 minimum, 2 maximum) affects
    // nothing but the error message.
    std::string sign;
    if (parser_.IsTokenType('-') || parser_.IsTokenType('+')) {
        sign = parser_.RawTokenText();
        parser_.NextToken();
    }
    const bool word = parser_.IsKeyword("CURRENT_DATE") || parser_.IsKeyword("CURRENT_TIME") ||
                      parser_.IsKeyword("CURRENT_TIMESTAMP") || parser_.IsKeyword("CURRENT_GUID") ||
                      parser_.IsKeyword("TRUE") || parser_.IsKeyword("FALSE");
    if (!word && !parser_.IsStringToken() && !parser_.IsTokenType(kTokenInteger) &&
        !parser_.IsTokenType(kTokenFloat)) {
        parser_.ErrorExpected(kind == 0   ? "default expression"
                              : kind == 1 ? "minimum expression"
                                          : "maximum expression");
    }
    std::string text = sign + (parser_.IsStringToken() ? parser_.TokenText() : parser_.RawTokenText());
    parser_.NextToken();
    return ShortText(std::move(text));
}

// ---- Index definitions ----

void TQueryParser::ParseIndexFlags(TCreateIndex& index) {
    // The order is fixed, UNIQUE before NOCASE; in the reverse order UNIQUE stays unread and the
    // caller's next ExpectKeyword meets it. Flags are set here but not cleared, so values that
    // ParseCreateIndex copied in beforehand survive.
    if (parser_.IsKeyword("UNIQUE")) {
        index.Unique = true;
        parser_.NextToken();
    }
    if (parser_.IsKeyword("NOCASE")) {
        index.NoCase = true;
        parser_.NextToken();
    }
}

void TQueryParser::ParseIndexColumns(TDataQuery& query, TCreateIndex& index, bool emptyAllowed) {
    parser_.ExpectToken('(');
    // An empty list is accepted for the text index alone, whose Fields then stay empty. Elsewhere
    // at least one column is parsed, and a comma calls for another column after it.
    if (!emptyAllowed || !parser_.IsTokenType(')')) {
        do {
            ParseIndexColumn(query, index);
        } while (parser_.SkipToken(','));
    }
    parser_.ExpectToken(')');
}

void TQueryParser::ParseIndexColumn(TDataQuery& query, TCreateIndex& index) {
    auto column = std::make_unique<TCreateIndexField>(query);
    parser_.MarkExpressionStart();
    column->Column = parser_.ParsePrimary(0);
    // Ascending is what a column without a direction word gets, so ASC is consumed and leaves no
    // mark.
    if (parser_.IsKeyword("DESC") || parser_.IsKeyword("DESCENDING")) {
        column->Descending = true;
        parser_.NextToken();
    } else if (parser_.IsKeyword("ASC") || parser_.IsKeyword("ASCENDING")) {
        parser_.NextToken();
    }
    // Taken after the direction word, unlike the name-only text of ParseColumnNameAndType. The
    // node must pass ExpectColumnName before its ColumnName is used, since ParsePrimary can return
    // other kinds of expression.
    column->SourceText = ShortText(parser_.ExpressionSourceText());
    verifier_.ExpectColumnName(*column->Column);
    column->ColumnName = column->Column->ColumnName;
    index.Fields.push_back(std::move(column));
}

void TQueryParser::ParseIndexCompression(TCreateIndex& index) {
    // Without the clause Compression keeps its initial value; NONE sets it explicitly.
    if (!parser_.IsKeyword("COMPRESS")) return;
    parser_.NextToken();
    if (parser_.IsKeyword("FULL")) {
        index.Compression = kIndexCompressFull;
    } else if (parser_.IsKeyword("DUPBYTE")) {
        index.Compression = kIndexCompressDupByte;
    } else if (parser_.IsKeyword("TRAILBYTE")) {
        index.Compression = kIndexCompressTrailByte;
    } else if (parser_.IsKeyword("NONE")) {
        index.Compression = kIndexCompressNone;
    } else {
        parser_.ErrorExpected("FULL, DUPBYTE, TRAILBYTE, or NONE");
    }
    parser_.NextToken();
}

void TQueryParser::ParseCreateIndex(TDataQuery& query) {
    query.CreateIndexes.push_back(std::make_unique<TCreateIndex>(query));
    TCreateIndex& index = *query.CreateIndexes.back();
    // UNIQUE and NOCASE may have been consumed before this method is called, in which case the
    // query carries them. ParseIndexFlags then adds any still to be read.
    index.Unique = query.IndexUnique;
    index.NoCase = query.IndexNoCase;
    ParseIndexFlags(index);
    // With a flag present INDEX is still ahead and is read here. With neither flag, the caller
    // must already have stepped past INDEX, leaving IF or the index name as the current token.
    if (index.Unique || index.NoCase) {
        parser_.ExpectKeyword("INDEX");
        parser_.NextToken();
    }
    query.IfNotExists = ParseIfNotExists();
    if (!parser_.IsNameToken()) parser_.ErrorExpected("index name");
    index.IndexName = ShortText(parser_.TokenText());
    index.Line = parser_.TokenLine();
    index.Column = parser_.TokenColumn();
    parser_.NextToken();
    parser_.ExpectKeyword("ON");
    parser_.NextToken();
    query.TargetTableName = ParseTableName();
    ParseIndexColumns(query, index, false);
    ParseIndexCompression(index);
    ParseEndOfStatement();
}

// ---- Table options ----

void TQueryParser::ParseTableOptions(TDataQuery& query, bool alter) {
    // The options come in this fixed order, each optional; one out of order is left for the
    // caller, whose check for ')' or the end of the statement then meets it. NOBACKUP is read for
    // ALTER TABLE alone.
    if (parser_.IsKeyword("TEXT")) ParseTextIndex(query);
    if (parser_.IsKeyword("DESCRIPTION")) {
        parser_.NextToken();
        query.Description = ShortText(parser_.TokenText());
        query.DescriptionGiven = true;
        parser_.NextToken();
    }
    if (parser_.IsKeyword("INDEX")) {
        parser_.NextToken();
        parser_.ExpectKeyword("PAGE");
        parser_.NextToken();
        parser_.ExpectKeyword("SIZE");
        parser_.NextToken();
        query.IndexPageSize = ParseInteger();
        query.IndexPageSizeGiven = true;
    }
    if (parser_.IsKeyword("BLOB")) {
        parser_.NextToken();
        parser_.ExpectKeyword("BLOCK");
        parser_.NextToken();
        parser_.ExpectKeyword("SIZE");
        parser_.NextToken();
        query.BlobBlockSize = ParseInteger();
        query.BlobBlockSizeGiven = true;
    }
    if (parser_.IsKeyword("LOCALE")) ParseLocale(query);
    if (parser_.IsKeyword("ENCRYPTED")) ParseEncrypted(query);
    // Up to two versions, in either order: "USER MINOR VERSION 2 USER MAJOR VERSION 1" sets both.
    // If the same one is given twice the later value stands, and a third USER is left unread.
    for (int version = 0; version < 2 && parser_.IsKeyword("USER"); ++version) {
        parser_.NextToken();
        const bool major = parser_.IsKeyword("MAJOR");
        if (!major && !parser_.IsKeyword("MINOR")) parser_.ErrorExpected("MAJOR or MINOR");
        parser_.NextToken();
        parser_.ExpectKeyword("VERSION");
        parser_.NextToken();
        const auto value = static_cast<uint16_t>(ParseInteger());
        if (major) {
            query.UserMajorVersion = value;
            query.UserMajorVersionGiven = true;
        } else {
            query.UserMinorVersion = value;
            query.UserMinorVersionGiven = true;
        }
    }
    if (parser_.IsKeyword("LAST")) {
        parser_.NextToken();
        parser_.ExpectKeyword("AUTOINC");
        parser_.NextToken();
        query.LastAutoInc = ParseInteger();
        query.LastAutoIncGiven = true;
    }
    if (alter && parser_.IsKeyword("NOBACKUP")) {
        query.NoBackup = true;
        parser_.NextToken();
    }
}

void TQueryParser::ParseTextIndex(TDataQuery& query) {
    // Entered with TEXT as the current token. The text index is held in its own member, apart from
    // CreateIndexes, and its position is that of the opening parenthesis.
    parser_.NextToken();
    parser_.ExpectKeyword("INDEX");
    parser_.NextToken();
    query.TextIndex = std::make_unique<TCreateIndex>(query);
    query.TextIndex->Line = parser_.TokenLine();
    query.TextIndex->Column = parser_.TokenColumn();
    ParseIndexColumns(query, *query.TextIndex, true);
    if (parser_.IsKeyword("STOP")) {
        parser_.NextToken();
        parser_.ExpectKeyword("WORDS");
        parser_.NextToken();
        // One string holds all the stop words, separated by single spaces: 'a the of' gives three.
        query.StopWords = SplitString(ParseOptionText(), " ");
        query.StopWordsGiven = true;
    }
    if (parser_.IsKeyword("SPACE")) {
        parser_.NextToken();
        parser_.ExpectKeyword("CHARS");
        parser_.NextToken();
        query.SpaceChars = StringToCharSet(ParseOptionText());
        query.SpaceCharsGiven = true;
    }
    if (parser_.IsKeyword("INCLUDE")) {
        parser_.NextToken();
        parser_.ExpectKeyword("CHARS");
        parser_.NextToken();
        query.IncludeChars = StringToCharSet(ParseOptionText());
        query.IncludeCharsGiven = true;
    }
}

// A string expression at the level of + and ||, evaluated at once; its value as a short string.
std::string TQueryParser::ParseOptionText() {
    // ParseSum reads no further than + and ||, so a following option word such as SPACE or INCLUDE
    // is left for ParseTextIndex.
    std::unique_ptr<TExpToken> tree = parser_.ParseSum(0);
    TExpressionVerifier& verifier = verifier_;
    // An option has no table or row behind it, so the shared verifier is given no column resolver,
    // and it is not given the earlier one back afterwards. Verification and the type check must
    // come before EvaluateToken, because the result is read below as characters.
    verifier.SetColumnResolver(nullptr);
    verifier.VerifyExpression(*tree, false, false);
    verifier.CheckOperandTypes(
        *tree, TTypeSet({kFieldTypeString}, {kSubtypeNone, kSubtypeFixedChar, kSubtypeGuid}), false);
    EvaluateToken(*tree, nullptr, nullptr, nullptr, 0);
    if (tree->IsNull) return {};
    const auto* value = reinterpret_cast<const char*>(tree->Value());
    // The value may be shorter than its buffer, so the text ends at the first zero byte, or at the
    // buffer's end if there is none.
    return ShortText(std::string(value, strnlen(value, static_cast<size_t>(tree->BufferSize()))));
}

// ---- ALTER TABLE ----

void TQueryParser::ParseAlterTable(TDataQuery& query) {
    query.IfExists = ParseIfExists();
    query.TargetTableName = ParseTableName();
    // Every item needs its own verb, and there may be none at all, as when only a table option is
    // changed. In "ADD a INTEGER, DESCRIPTION 'x'" the comma ends the item, the loop stops at
    // DESCRIPTION, and the text goes to the table.
    while (IsOneOf({"ADD", "REDEFINE", "DROP"})) {
        ParseAlteration(query);
        if (!parser_.SkipToken(',')) break;
    }
    ParseTableOptions(query, true);
    ParseEndOfStatement();
}

void TQueryParser::ParseAlteration(TDataQuery& query) {
    // The verb must be noted before NextToken steps past it; all later choices here depend on
    // these three flags.
    const bool add = parser_.IsKeyword("ADD");
    const bool redefine = parser_.IsKeyword("REDEFINE");
    const bool drop = parser_.IsKeyword("DROP");
    parser_.NextToken();

    // A primary-key item.
    if ((!drop && IsOneOf(kPrimaryKeyStartWords)) || (drop && IsOneOf({"CONSTRAINT", "PRIMARY"}))) {
        query.CreateIndexes.push_back(std::make_unique<TCreateIndex>(query));
        TCreateIndex& index = *query.CreateIndexes.back();
        index.Add = add;
        index.Redefine = redefine;
        index.Drop = drop;
        if (!drop) {
            ParsePrimaryKey(index, query);
            return;
        }
        // Dropping a key needs no column list, so this reads the CONSTRAINT name and PRIMARY KEY
        // itself instead of calling ParsePrimaryKey, which demands columns.
        index.Line = parser_.TokenLine();
        index.Column = parser_.TokenColumn();
        if (parser_.IsKeyword("CONSTRAINT")) {
            parser_.NextToken();
            parser_.NextToken();
        }
        parser_.ExpectKeyword("PRIMARY");
        parser_.NextToken();
        parser_.ExpectKeyword("KEY");
        parser_.NextToken();
        return;
    }

    // A column item.
    query.CreateFields.push_back(std::make_unique<TCreateField>(query));
    TCreateField& field = *query.CreateFields.back();
    field.Add = add;
    field.Redefine = redefine;
    field.Drop = drop;
    if (parser_.IsKeyword("COLUMN")) parser_.NextToken();
    if (add) {
        field.IfNotExists = ParseIfNotExists();
        ParseColumnNameAndType(field, true);
    } else {
        field.IfExists = ParseIfExists();
        ParseColumnNameAndType(field, false);
    }
    // Whatever follows the old name, or its type, and is neither an end mark nor a clause word is
    // the new name. The word list keeps "REDEFINE a NOT NULL" from renaming a to NOT. It includes
    // table options too, since these may follow the last item without a comma.
    if (redefine && !parser_.IsTokenType(kTokenEnd) && !parser_.IsTokenType(';') &&
        !parser_.IsTokenType(',') && !IsOneOf(kRedefineEndWords)) {
        ParseColumnNameAndType(field, false);
    }
    // DROP is complete with the column's name. For the others a comma means no position and no
    // clauses.
    if (drop || parser_.IsTokenType(',')) return;
    // The position comes before the column's other clauses, as in "ADD b INTEGER AT 2 NOT NULL".
    if (parser_.IsKeyword("AT")) {
        parser_.NextToken();
        field.AtPosition = static_cast<uint16_t>(ParseInteger());
    }
    ParseColumnDefinition(query, field);
}

// ---- Statements that name one table ----

void TQueryParser::ParseSingleTable(TDataQuery& query) {
    // The statements share this start and differ in what follows the table name, so query.Kind
    // must be set before the call.
    query.IfExists = ParseIfExists();
    query.TargetTableName = ParseTableName();
    switch (query.Kind) {
        case kStatementOptimizeTable:
            if (parser_.IsKeyword("ON")) {
                parser_.NextToken();
                if (!parser_.IsNameToken()) parser_.ErrorExpected("index name");
                query.IndexName = ShortText(parser_.TokenText());
                parser_.NextToken();
            }
            if (parser_.IsKeyword("NOBACKUP")) {
                query.NoBackup = true;
                parser_.NextToken();
            }
            break;
        case kStatementRepairTable:
            if (parser_.IsKeyword("FORCEINDEXREBUILD")) {
                query.ForceIndexRebuild = true;
                parser_.NextToken();
            }
            break;
        case kStatementRenameTable:
            parser_.ExpectKeyword("TO");
            parser_.NextToken();
            query.NewTableName = ParseTableName();
            break;
        case kStatementDropIndex:
            // The index is written as table.index. Without the dot IndexName is left unset, and
            // the statement names just the table.
            if (parser_.SkipToken('.')) {
                if (!parser_.IsNameToken()) parser_.ErrorExpected("index name");
                query.IndexName = ShortText(parser_.TokenText());
                parser_.NextToken();
            }
            break;
        case kStatementExportTable:
        case kStatementImportTable: {
            if (parser_.IsKeyword("EXCLUSIVE")) {
                query.ExportExclusive = true;
                parser_.NextToken();
            }
            // Export and import share their syntax and fields; the word before the file name is
            // the one difference.
            const char* direction = query.Kind == kStatementExportTable ? "TO" : "FROM";
            parser_.ExpectKeyword(direction);
            parser_.NextToken();
            if (!parser_.IsNameToken()) parser_.ErrorExpected("file name");
            query.FileName = ShortText(parser_.TokenText());
            parser_.NextToken();
            ParseExportOptions(query);
            break;
        }
        default:  // EMPTY, VERIFY, UPGRADE and DROP TABLE: nothing more
            break;
    }
    ParseEndOfStatement();
}

void TQueryParser::ParseExportOptions(TDataQuery& query) {
    // The comma is set first, so it holds when DELIMITER is absent. The clauses follow in a fixed
    // order: DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME, DECIMAL.
    query.Delimiter = ',';
    if (parser_.IsKeyword("DELIMITER")) {
        parser_.NextToken();
        query.Delimiter = ParseDelimiterChar();
    }
    if (parser_.IsKeyword("WITH")) {
        parser_.NextToken();
        parser_.ExpectKeyword("HEADERS");
        parser_.NextToken();
        query.WithHeaders = true;
    }
    if (parser_.IsKeyword("COLUMNS")) {
        parser_.NextToken();
        // Columns stays without a value when there is no COLUMNS clause, which tells that case
        // from a given list. A list already present is added to, not replaced.
        if (!query.Columns) query.Columns.emplace();
        parser_.ExpectToken('(');
        do {
            if (!parser_.IsNameToken()) parser_.ErrorExpected("column name");
            query.Columns->push_back(ShortText(parser_.TokenText()));
            parser_.NextToken();
        } while (parser_.SkipToken(','));
        parser_.ExpectToken(')');
    }
    if (parser_.IsKeyword("DATE")) {
        parser_.NextToken();
        if (!parser_.IsStringToken()) parser_.ErrorExpected("date format string");
        query.DateFormat = ShortText(parser_.TokenText());
        parser_.NextToken();
    }
    if (parser_.IsKeyword("TIME")) {
        parser_.NextToken();
        if (!parser_.IsStringToken()) parser_.ErrorExpected("time format string");
        query.TimeFormat = ShortText(parser_.TokenText());
        parser_.NextToken();
    }
    if (parser_.IsKeyword("DECIMAL")) {
        parser_.NextToken();
        query.DecimalSeparator = ParseDelimiterChar();
    }
}

char TQueryParser::ParseDelimiterChar() {
    std::unique_ptr<TExpToken> node = parser_.ParsePrimary(0);
    // The node is read without being evaluated, so it must first be shown to be a string and a
    // constant. The first byte alone is kept: ';|' gives ';'.
    verifier_.CheckOperandTypes(*node, kStringConstant, false);
    verifier_.ExpectConstantValue(*node);
    return static_cast<char>(node->Value()[0]);
}

// ---- Transactions ----

void TQueryParser::ParseStartTransaction(TDataQuery& query) {
    if (parser_.IsKeyword("WITH")) {
        parser_.NextToken();
        // The list exists only if WITH was given, and it then holds at least one table, because
        // the loop reads a name before it looks for a comma.
        query.TransactionTables.emplace();
        do {
            query.TransactionTables->push_back(ParseTableName());
        } while (parser_.SkipToken(','));
    }
    ParseEndOfStatement();
}

void TQueryParser::ParseRollback(TDataQuery& query) {
    (void)query;
    // WORK is optional and leaves no trace in the query.
    if (parser_.IsKeyword("WORK")) parser_.NextToken();
    ParseEndOfStatement();
}

void TQueryParser::ParseCommit(TDataQuery& query) {
    if (parser_.IsKeyword("WORK")) parser_.NextToken();
    // FLUSH comes after WORK if both are given; in the other order WORK would be left for
    // ParseEndOfStatement.
    if (parser_.IsKeyword("FLUSH")) {
        query.Flush = true;
        parser_.NextToken();
    }
    ParseEndOfStatement();
}

}  // namespace korvel
