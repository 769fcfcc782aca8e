// The images of the main window, drawn at run time: the 23 title images of
// the list's columns (see app/core/sort_titles.h for their numbers) and the
// glyphs of the toolbar's commands.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace marketly {

// 0 to 21: an arrow up (even numbers, ascending) or down (odd numbers,
// descending) with the sort position 1 to 11 beside it; 22: a faint
// two-way arrow for a sortable column the sort does not use.
QPixmap TitleImage(int index);

// The glyph of a command of the main window by its object name; a null
// icon for a command without one. The Filter command has two: plain, and
// marked while a filter is in force.
QIcon CommandIcon(const QString& objectName);
QIcon FilterIcon(bool active);

}  // namespace marketly
