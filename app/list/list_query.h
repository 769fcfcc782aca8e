// The SQL text of a list query (the catalogue's, the shopping list's): one
// clause per line, the last line its ORDER BY, which the sort replaces. The
// filter adds its conditions before that line, so the ORDER BY stays last
// whatever the filter does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/components/query/korvel_query.h"

namespace marketly {

// The catalogue's query: every item with the names of its seven lookup rows.
std::string CatalogueSQL();
// The shopping list's query: the entries of the trip of the parameter TripID
// with the names of their seven lookup rows.
std::string ShopSQL();

// The text with its last line replaced; a text of one line is that line.
std::string WithLastLine(std::string_view sql, std::string_view line);
// The text after the last line break (without a carriage return ending it).
std::string LastLine(std::string_view sql);

// The text with the conditions (each a boolean SQL expression) added, all
// to hold: to its WHERE line when it has one, else as a WHERE line, in both
// cases before its last (ORDER BY) line. No conditions give the text as it
// is.
std::string WithConditions(std::string_view sql, const std::vector<std::string>& conditions);

// A list's text filtered: its design text (one clause a line, the last line
// an ORDER BY line) under the given ORDER BY line, with the filter's
// conditions (one SQL expression, empty for none) before that line. Built
// from the design text each time, so the conditions of an earlier filter
// never pile up.
std::string FilteredSQL(std::string_view designSql, std::string_view orderByLine,
                        const std::string& conditions);

// Gives the query a new text and reads its rows again when `open`. When the
// engine refuses the text its error passes, and the query is back on its old
// text, open when it was open (an error of that reopening is reported on its
// own through the exception handler).
void ReplaceQuerySQL(korvel::components::TKORVELQuery& query, const std::string& sql, bool open);

}  // namespace marketly
