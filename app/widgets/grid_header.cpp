#include "app/widgets/grid_header.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/widgets/dataset_model.h"

namespace marketly {

TGridHeader::TGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

QPixmap TGridHeader::TitleImage(int logicalIndex) const {
    if (model() == nullptr) return {};
    const QVariant image = model()->headerData(logicalIndex, orientation(), TDataSetModel::kTitleImageRole);
    return image.canConvert<QPixmap>() ? image.value<QPixmap>() : QPixmap();
}

QRect TGridHeader::ImageRect(const QRect& section, const QSize& image) {
    return QRect(QPoint(section.right() - kImageMargin - image.width() + 1,
                        section.top() + (section.height() - image.height()) / 2),
                 image);
}

QRect TGridHeader::TextSpace(const QRect& section, const QSize& image) {
    QRect space = section;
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
    option.rect = rect;
    return option;
}

QStyleOptionHeaderV2 TGridHeader::LabelOption(int logicalIndex, const QRect& rect, const QSize& image) const {
    QStyleOptionHeaderV2 label = SectionOption(logicalIndex, TextSpace(rect, image));
    label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &label, this);
    return label;
}

void TGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const QPixmap image = TitleImage(logicalIndex);
    if (image.isNull()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    const QSize imageSize = image.deviceIndependentSize().toSize();
    painter->save();
    // The frame and background span the section; the title gets the space left of the image, where
    // the style elides it as it would in a narrower section.
    const QStyleOptionHeaderV2 option = SectionOption(logicalIndex, rect);
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    QStyleOptionHeaderV2 label = LabelOption(logicalIndex, rect, imageSize);
    if (label.rect.isValid()) {
        if (label.textElideMode == Qt::ElideNone) label.textElideMode = Qt::ElideRight;
        label.text = label.fontMetrics.elidedText(label.text, label.textElideMode, label.rect.width());
        painter->setClipRect(label.rect, Qt::IntersectClip);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    }
    painter->restore();
    painter->drawPixmap(ImageRect(rect, imageSize).topLeft(), image);
}

QSize TGridHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    const QPixmap image = TitleImage(logicalIndex);
    if (!image.isNull()) {
        const QSize imageSize = image.deviceIndependentSize().toSize();
        size.rwidth() += imageSize.width() + 2 * kImageMargin;
        size.setHeight(std::max(size.height(), imageSize.height() + 2 * kImageMargin));
    }
    return size;
}

}  // namespace marketly
