// How the data grid draws its cells: as the style draws an item of a view,
// with a shorter way for the common cell, a single line of text that fits
// its cell, which is laid out once instead of three times (the style sizes
// it, measures it for eliding and lays it out again to draw it). The cell
// looks the same either way: background, text colour, alignment, clipping
// and clipping are the style's. Any other cell (an icon, a check box,
// text that wraps or must be elided, the current cell with its focus
// frame, a cell being edited) is left to the style whole.
#pragma once

#include <QStyledItemDelegate>

namespace marketly {

class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace marketly
