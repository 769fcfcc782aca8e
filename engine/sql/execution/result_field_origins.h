// Where the columns of a SELECT's result come from: each plain column (a bare source column, RecordID
// included) names its source as "table.column", with the table's correlation name, and the folder of
// the source table's database; computed and aggregate columns come from no one field and name
// nothing. The dataset layer shows these as its fields' origins.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

class TDataCursor;
class TDataQuery;
class TResultField;

// Whether the result column is a plain one, which SetResultFieldOrigins gives an origin.
bool GetsResultFieldOrigin(const TResultField& field);

// The origin SetResultFieldOrigins gives a plain result column, in its parts: the column's table
// (its correlation name) and the source field's own name, which make its "table.column" name, and the
// folder of the source table's database. Views into the query and its source tables, which live as
// long as the query. Only for a column GetsResultFieldOrigin accepts.
struct TResultFieldOrigin {
    std::string_view Table;
    std::string_view Field;
    std::string_view Folder;

    // The "table.column" name, written into name.
    void AppendName(std::string& name) const;
    // Whether text is the "table.column" name.
    bool NameIs(std::string_view text) const;
};
TResultFieldOrigin ResultFieldOrigin(const TResultField& field);

// Gives each plain result column its origin on the cursor that shows the result, whose field n is
// the result column at position n. With tableFieldNumbers (a live result, whose fields lie over the
// source table's own) the column's source field number is recorded too; a canned result's cursor
// keeps its own table's field number there.
void SetResultFieldOrigins(const TDataQuery& query, TDataCursor& cursor, bool tableFieldNumbers);

}  // namespace korvel
