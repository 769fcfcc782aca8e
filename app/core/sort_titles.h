// Sorting a list by its column titles: what a click on a title does to the
// list's ORDER BY line and its stored sort order, and which image a title
// shows for the sort in force.
//
// Title images are numbered 0 to 22: 2 × (p − 1) marks a column sorted
// ascending at position p (1 to 11) of a sort order of several entries,
// 2 × (p − 1) + 1 descending; a one-column sort shows 0 (ascending) or 1
// (descending) on its column and 22 on every other sortable column.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace marketly {

// The fields a title click sorts by, in the order of the default sort.
extern const std::array<const char*, 11> kTitleSortFields;
bool IsTitleSortField(std::string_view fieldName);

struct TTitleSort {
    std::string orderByLine;
    std::string sortString;
};

// A click on the title of a sortable field: ascending on that field unless
// the list is sorted ascending on it alone (the line is exactly
// "ORDER BY <field> ASC"), then descending. The sort order becomes that one
// entry in double quotes.
TTitleSort TitleClickSort(std::string_view orderByLine, std::string_view fieldName);

// The image of a column's title, -1 for none. With a sort order of several
// entries, the last entry that holds the field's name decides (entries past
// the eleventh show none); otherwise the ORDER BY line decides, for the
// sortable fields only.
int TitleImageIndex(std::string_view sortString, std::string_view orderByLine, std::string_view fieldName);

// The image shown on sortable columns that the sort does not use.
inline constexpr int kUnsortedTitleImage = 22;

}  // namespace marketly
