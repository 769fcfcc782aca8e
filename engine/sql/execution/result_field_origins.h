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

// The origin SetResultFieldOrigins gives the plain result column: its "table.column" name, written
// into name, and the folder of its source table's database (a view that lives as long as that
// database), which the call answers. Only for a column GetsResultFieldOrigin accepts.
std::string_view ResultFieldOrigin(const TResultField& field, std::string& name);

// Gives each plain result column its origin on the cursor that shows the result, whose field n is
// the result column at position n. With tableFieldNumbers (a live result, whose fields lie over the
// source table's own) the column's source field number is recorded too; a canned result's cursor
// keeps its own table's field number there.
void SetResultFieldOrigins(const TDataQuery& query, TDataCursor& cursor, bool tableFieldNumbers);

}  // namespace korvel
