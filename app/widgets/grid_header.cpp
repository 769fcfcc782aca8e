/*
 * Paints the sections of a horizontal header whose model may supply a pixmap for a column, and
 * sizes them so that text and pixmap fit side by side. Painting, measuring and the two public
 * rectangles start from TitleImage; where there is a pixmap, ImageRect, TextSpace and LabelOption
 * divide the section, so a title is reported where it is drawn. DrawSection hands a section
 * without a pixmap whose title fits to TMeasuredHeader, and draws the others itself: frame, label,
 * pixmap. This class keeps neither pixmap nor style options between calls.
 */
#include "app/widgets/grid_header.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/widgets/dataset_model.h"

namespace marketly {

TGridHeader::TGridHeader(QWidget* parent) : TMeasuredHeader(Qt::Horizontal, parent) {
    setHighlightSections(false);
}

QPixmap TGridHeader::TitleImage(int logicalIndex) const {
    if (model() == nullptr) return {};
    const QVariant image = model()->headerData(logicalIndex, orientation(), TDataSetModel::kTitleImageRole);
    return image.canConvert<QPixmap>() ? image.value<QPixmap>() : QPixmap();
}

// QRect::right() is the last pixel inside, hence the + 1: in a section from 0 to 99 a 16-pixel
// image starts at 99 - 2 - 16 + 1 = 82 and ends at 97, leaving 98 and 99 as margin.
QRect TGridHeader::ImageRect(const QRect& section, const QSize& image) {
    return QRect(QPoint(section.right() - kImageMargin - image.width() + 1,
                        section.top() + (section.height() - image.height()) / 2),
                 image);
}

QRect TGridHeader::TextSpace(const QRect& section, const QSize& image) {
    QRect space = section;
    // With the image at 82 the text ends at 79. In a section narrower than the image the right
    // edge falls left of the section and the rect is invalid, which DrawSection tests before it
    // draws a label.
    space.setRight(ImageRect(section, image).left() - kImageMargin - 1);
    return space;
}

QRect TGridHeader::TitleImageRect(int logicalIndex) const {
    const QPixmap image = TitleImage(logicalIndex);
    if (image.isNull() || isSectionHidden(logicalIndex)) return {};
    const QRect section(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    return ImageRect(section, image.deviceIndependentSize().toSize());
}

QRect TGridHeader::TitleTextRect(int logicalIndex) const {
    const QPixmap image = TitleImage(logicalIndex);
    if (image.isNull() || isSectionHidden(logicalIndex)) return {};
    const QRect section(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    return LabelOption(logicalIndex, section, image.deviceIndependentSize().toSize()).rect;
}

QStyleOptionHeaderV2 TGridHeader::SectionOption(int logicalIndex, const QRect& rect) const {
    QStyleOptionHeaderV2 option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logicalIndex);
    // Set last, since initStyleOption fills in the header's whole rect.
    option.rect = rect;
    return option;
}

QStyleOptionHeaderV2 TGridHeader::LabelOption(int logicalIndex, const QRect& rect, const QSize& image) const {
    QStyleOptionHeaderV2 label = SectionOption(logicalIndex, TextSpace(rect, image));
    label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &label, this);
    return label;
}

qint64 TGridHeader::SectionExtra(int logicalIndex) const { return TitleImage(logicalIndex).cacheKey(); }

void TGridHeader::DrawSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const QPixmap image = TitleImage(logicalIndex);
    const QSize imageSize = image.isNull() ? QSize(0, 0) : image.deviceIndependentSize().toSize();
    QStyleOptionHeaderV2 label =
        image.isNull() ? SectionOption(logicalIndex, rect) : LabelOption(logicalIndex, rect, imageSize);
    if (image.isNull()) label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &label, this);
    const bool fits = label.fontMetrics.horizontalAdvance(label.text) <= label.rect.width();
    if (image.isNull() && fits) {
        TMeasuredHeader::DrawSection(painter, rect, logicalIndex);
        return;
    }
    painter->save();
    // The frame and background span the section; the title gets the space left of the image.
    const QStyleOptionHeaderV2 option = SectionOption(logicalIndex, rect);
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    if (label.rect.isValid()) {
        if (!fits) {
            // A title cut keeps its first letters: elided at the right while a letter stays before
            // the ellipsis, else the first letters as far as they go, from the left edge.
            const QString elided =
                label.fontMetrics.elidedText(label.text, Qt::ElideRight, label.rect.width());
            label.text = elided.size() > 1 ? elided : label.text;
            label.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            label.textElideMode = Qt::ElideNone;
        }
        painter->setClipRect(label.rect, Qt::IntersectClip);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    }
    // The clip ends here: the image lies right of the label's rect and would be cut away by it.
    painter->restore();
    if (!image.isNull()) painter->drawPixmap(ImageRect(rect, imageSize).topLeft(), image);
}

QSize TGridHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize size = TMeasuredHeader::sectionSizeFromContents(logicalIndex);
    const QPixmap image = TitleImage(logicalIndex);
    if (!image.isNull()) {
        const QSize imageSize = image.deviceIndependentSize().toSize();
        // One margin on either side of the image: a 60-pixel title with a 16-pixel image asks for
        // 60 + 16 + 4 = 80.
        size.rwidth() += imageSize.width() + 2 * kImageMargin;
        size.setHeight(std::max(size.height(), imageSize.height() + 2 * kImageMargin));
    }
    return size;
}

}  // namespace marketly
