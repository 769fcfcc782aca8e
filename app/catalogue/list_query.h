// The SQL text of a list query (the catalogue's, the shopping list's): one
// clause per line, the last line its ORDER BY, which the sort replaces. The
// filter adds its conditions before that line, so the ORDER BY stays last
// whatever the filter does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marketly {

// The catalogue's query: every item with the names of its seven lookup rows.
std::string CatalogueSQL();

// The text with its last line replaced.
std::string WithLastLine(std::string_view sql, std::string_view line);
std::string LastLine(std::string_view sql);

// The text with the conditions (each a boolean SQL expression) added, all
// to hold: to its WHERE line when it has one, else as a WHERE line, in both
// cases before its last (ORDER BY) line. No conditions give the text as it
// is.
std::string WithConditions(std::string_view sql, const std::vector<std::string>& conditions);

// A column title clicked on a sorted list: the first click sorts by the
// field ascending, a click on the field it is sorted by ascending turns it
// descending. The new ORDER BY line and the sort order to store.
struct TTitleSort {
    std::string OrderByLine;
    std::string SortString;
};
TTitleSort TitleSort(std::string_view lastLine, std::string_view field);

// The fields a list may be sorted by with a click on their title.
bool TitleSortable(std::string_view field);

// How a filter value matches a text column.
enum class TFilterMatch { Start, Anywhere, Exact };

// One field's condition as the filter dialog writes it. The value may join
// several with "or" or "and" (words of their own, any case), and "null"
// asks for an empty column. Texts match without regard to case; a number
// matches within 0.0001 and may start with <, <=, >, >= or =. Raises
// EConvertError for a numeric value that is no number.
std::string FilterCondition(std::string_view column, bool numeric, std::string_view value,
                            TFilterMatch match);

}  // namespace marketly
