// What the expression layer calls up into the layers above it. The SQL engine and the cursors sit
// above this layer and implement these interfaces; until they exist, tests stand in with fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

class TExpToken;
class TExpressionParser;

// A source table or cursor that a column node or a LASTAUTOINC call reads from. The expression layer
// only carries the reference; the layers above cast it back to their own type. An SQL source table
// answers the questions below through its cursor, a cursor itself. A source that cannot answer keeps the
// defaults, which are the answers of an expression without a source.
class IExpressionSource {
public:
    virtual ~IExpressionSource() = default;
    // TEXTSEARCH: whether the column value holds the words of the search text, the words cut by the
    // table's text-index parameters.
    virtual bool TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                            std::string_view searchText) {
        (void)fieldNumber, (void)columnName, (void)value, (void)searchText;
        return false;
    }
    // TEXTOCCURS: how often the words of the search text occur in the column value.
    virtual int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view value,
                               std::string_view searchText) {
        (void)fieldNumber, (void)columnName, (void)value, (void)searchText;
        return 0;
    }
    // LASTAUTOINC and IDENT_CURRENT: the table's autoinc counter.
    virtual int32_t GetAutoIncCounter() { return 0; }
    // The name of the source's table, which a column argument of a custom function carries in its
    // argument name; empty when the source cannot tell, and then the table name written with the
    // column stands.
    virtual std::string TableName() const { return {}; }
};

// A query whose text is being parsed (the SQL engine's TDataQuery).
class IExpressionQuery {
public:
    virtual ~IExpressionQuery() = default;
    // Parses a SELECT statement with the parser, from its current token (the SELECT keyword) up to the
    // first token that cannot continue the statement, which stays current. Errors are raised through
    // the parser's error operations.
    virtual void ParseStatement(TExpressionParser& parser) = 0;
    // The query's statement text, as the SQL engine kept it while parsing.
    virtual std::string SQLText() const = 0;
    // Runs this sub-query of an IN or NOT IN for the current outer row,
    // leaving its result showing only the rows that match the IN's first
    // argument; true when any row is left. Errors pass to the caller.
    virtual bool ExecuteSubQuery(TExpToken& inToken) = 0;
};

// The statement that owns a parser. A cursor compiling a filter has no such owner.
class IExpressionOwner {
public:
    virtual ~IExpressionOwner() = default;
    // Appends a "?" parameter node to the statement's parameter list, so that parameters are numbered
    // in order of appearance. The node belongs to the tree the parser returns; the list only refers
    // to it.
    virtual void AddParameter(TExpToken& node) = 0;
    // Removes the last count entries of the parameter list. The parser calls this when a parse fails:
    // the nodes it appended have then been freed with the partial tree, so the list must drop its
    // references without touching them.
    virtual void DropLastParameters(size_t count) = 0;
    // Creates the sub-query of an IN (SELECT ...): live-requested, sub-query role 2, limited to one
    // result column and ordered by it, and registered as a sub-query of enclosing, which owns it (also
    // when parsing it fails).
    virtual IExpressionQuery& CreateSubQuery(IExpressionQuery& enclosing) = 0;
};

}  // namespace korvel
