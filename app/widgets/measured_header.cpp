#include "app/widgets/measured_header.h"

#include <QAbstractItemModel>

namespace marketly {

TMeasuredHeader::TMeasuredHeader(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
    setSectionsClickable(true);
    setHighlightSections(true);
}

QSize TMeasuredHeader::sectionSizeFromContents(int logicalIndex) const {
    const QAbstractItemModel* items = model();
    if (items == nullptr) return QHeaderView::sectionSizeFromContents(logicalIndex);
    const Qt::Orientation side = orientation();
    if (items->headerData(logicalIndex, side, Qt::SizeHintRole).isValid() ||
        items->headerData(logicalIndex, side, Qt::FontRole).isValid() ||
        items->headerData(logicalIndex, side, Qt::DecorationRole).isValid()) {
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    }
    // QHeaderView measures the title alone in the header's font, in the style, with room for a sort
    // indicator when one is shown: sizes measured with another of these are measured again.
    if (!(font() == font_) || font().resolveMask() != font_.resolveMask() || style() != style_ ||
        isSortIndicatorShown() != sortIndicator_) {
        sizes_.clear();
        font_ = font();
        style_ = style();
        sortIndicator_ = isSortIndicatorShown();
    }
    const QString title = items->headerData(logicalIndex, side, Qt::DisplayRole).toString();
    const auto found = sizes_.constFind(title);
    if (found != sizes_.constEnd()) return *found;
    return *sizes_.insert(title, QHeaderView::sectionSizeFromContents(logicalIndex));
}

}  // namespace marketly
