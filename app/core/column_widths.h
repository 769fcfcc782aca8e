// How the columns of a list share a width, on paper and in the grid: every
// title whole, the numbers, amounts and dates their whole texts, and what is
// left to the text columns (names), whose texts are the ones that may be cut.
// Plain arithmetic on widths in any one unit (pixels, printer dots).
#pragma once

#include <vector>

namespace marketly {

struct TColumnSpace {
    int least = 0;    // never narrower: the whole title (in the grid, the column's own width)
    int content = 0;  // the widest text of the column with its padding
    int weight = 0;   // the column's part of the room left to the text columns
    bool text = false;
};

// The columns' widths sharing `total`, in order:
// - Where every column's whole content fits, the columns other than text
//   get their content and the text columns share the rest in proportion to
//   their weights, each at least its content (and its least). Without a
//   text column every column counts as one for this.
// - Where it does not, the other columns still get their content while the
//   titles of the text columns fit beside them; the text columns then share
//   the rest so that the shortest contents fit whole and the longer ones are
//   cut to one common width (never below a title). Where even that does not
//   fit, every column is shared out this way between its title and its
//   content.
// - Where the titles alone do not fit, the widths follow the titles' widths.
// The widths add up to `total` exactly (none is negative); an empty list
// gives an empty list.
std::vector<int> ShareColumnWidths(const std::vector<TColumnSpace>& columns, int total);

}  // namespace marketly
