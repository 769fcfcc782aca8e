/*
 * Sizes, paints and caches the sections of a header view. A size is looked up by the section's
 * title, and the whole store is dropped when the font, the style or the sort indicator differs
 * from the one it was filled with. Painting first splits a region of separate pieces into one base
 * paint per piece. Each section painted then looks for a picture under a key built from its look,
 * and only a miss goes through DrawSection, whose result is copied from the image and stored. Both
 * stores are mutable because measuring and painting are const.
 */
#include "app/widgets/measured_header.h"

#include <QAbstractItemModel>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionHeaderV2>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/widgets/painted_spot.h"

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
    // Kept sizes are found by title alone, so a section with its own font, icon or size hint must
    // stay out of them: another section with the same title would be given its size.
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

void TMeasuredHeader::paintEvent(QPaintEvent* event) {
    const QRegion& region = event->region();
    if (region.rectCount() < 2) {
        QHeaderView::paintEvent(event);
        return;
    }
    // The sections each piece meets, by visual index: pieces that share a section, or that reach
    // past the sections (where the header paints its empty area), are painted as one.
    const bool horizontal = orientation() == Qt::Horizontal;
    std::vector<std::pair<int, int>> spans;
    for (const QRect& piece : region) {
        const int first = visualIndexAt(horizontal ? piece.left() : piece.top());
        const int last = visualIndexAt(horizontal ? piece.right() : piece.bottom());
        if (first < 0 || last < 0) {
            QHeaderView::paintEvent(event);
            return;
        }
        // In a right-to-left layout the left edge meets the higher visual index, hence the min and
        // max.
        spans.emplace_back(std::min(first, last), std::max(first, last));
    }
    std::sort(spans.begin(), spans.end());
    // With the spans sorted by their start, comparing neighbours is enough. Spans (2,2) and (5,6)
    // are painted apart; (2,5) and (5,6) share section 5, which would be drawn twice, so the
    // region is painted as one.
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first <= spans[i - 1].second) {
            QHeaderView::paintEvent(event);
            return;
        }
    }
    for (const QRect& piece : region) {
        QPaintEvent part(piece);
        QHeaderView::paintEvent(&part);
    }
}

void TMeasuredHeader::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (highlightSections()) QHeaderView::selectionChanged(selected, deselected);
}

void TMeasuredHeader::DrawSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The qualified call is needed: a plain paintSection would enter the override below, which
    // calls DrawSection again without end.
    QHeaderView::paintSection(painter, rect, logicalIndex);
}

qint64 TMeasuredHeader::SectionExtra(int) const { return 0; }

void TMeasuredHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const TPaintedSpot spot = TPaintedSpot::Of(*painter, rect);
    // Read before anything is drawn, since the value under the section is part of the key. Over
    // mixed pixels no picture is kept, because it would carry that background along.
    const std::optional<QRgb> under = spot ? spot.UniformPixel() : std::nullopt;
    if (!under) {
        DrawSection(painter, rect, logicalIndex);
        return;
    }
    // The option QHeaderView draws the section with.
    QStyleOptionHeaderV2 option;
    // This fills the settings common to the header and must come before the call that adds those
    // of the section.
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logicalIndex);
    TSectionKey key{option.text,
                    rect.size(),
                    spot.part,
                    logicalIndex,
                    static_cast<int>(option.state),
                    static_cast<int>(option.position),
                    static_cast<int>(option.selectedPosition),
                    static_cast<int>(option.sortIndicator),
                    static_cast<int>(option.textAlignment.toInt()),
                    static_cast<int>(option.iconAlignment.toInt()),
                    option.icon.cacheKey(),
                    static_cast<int>(option.orientation),
                    static_cast<int>(option.direction),
                    option.palette.cacheKey(),
                    static_cast<int>(option.textElideMode),
                    option.isSectionDragTarget,
                    painter->font(),
                    SectionExtra(logicalIndex),
                    *under,
                    spot.image->format(),
                    static_cast<int>(painter->renderHints()),
                    style()};
    if (const QImage* picture = pictures_.object(key)) {
        spot.Restore(*painter, rect.topLeft(), *picture);
        return;
    }
    DrawSection(painter, rect, logicalIndex);
    auto* picture = new QImage(spot.Picture());
    // The cache takes ownership and may delete the picture at once, so it is not touched
    // afterwards. The cost is in bytes: a 100 by 25 section takes 10,000, so about 209 of them fit
    // in the limit.
    pictures_.insert(std::move(key), picture, picture->sizeInBytes());
}

}  // namespace marketly
