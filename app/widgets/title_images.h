// The sort marks on a list's column titles: the 23 title images (numbered
// as in app/core/sort_titles.h) and the one routine by which every sorted
// list (the main window's, the catalogue's) shows them after each sort.
#pragma once

#include <QPixmap>
#include <string_view>

namespace marketly {

class TDataGrid;

// 0 to 21: an arrow up (even numbers, ascending) or down (odd numbers,
// descending) with the sort position 1 to 11 beside it; 22: a faint
// two-way arrow for a sortable column the sort does not use.
QPixmap TitleImage(int index);

// Gives every column of the grid the title image of its field for the
// stored sort order and the query's ORDER BY line (TitleImageIndex); a
// column that has none loses the one it had.
void ShowTitleImages(TDataGrid& grid, std::string_view sortString, std::string_view orderByLine);

}  // namespace marketly
