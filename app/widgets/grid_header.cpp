#include "app/widgets/grid_header.h"

#include <QPainter>
#include <QPixmap>

#include "app/widgets/dataset_model.h"

namespace marketly {

TGridHeader::TGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

void TGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (model() == nullptr) return;
    const QVariant image = model()->headerData(logicalIndex, orientation(), TDataSetModel::kTitleImageRole);
    if (!image.canConvert<QPixmap>()) return;
    const QPixmap pixmap = image.value<QPixmap>();
    if (pixmap.isNull()) return;
    const QSize size = pixmap.deviceIndependentSize().toSize();
    const QPoint at(rect.right() - kImageMargin - size.width() + 1,
                    rect.top() + (rect.height() - size.height()) / 2);
    painter->drawPixmap(at, pixmap);
}

QSize TGridHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (model() == nullptr) return size;
    const QVariant image = model()->headerData(logicalIndex, orientation(), TDataSetModel::kTitleImageRole);
    if (image.canConvert<QPixmap>()) {
        const QSize imageSize = image.value<QPixmap>().deviceIndependentSize().toSize();
        size.rwidth() += imageSize.width() + 2 * kImageMargin;
        size.setHeight(std::max(size.height(), imageSize.height() + 2 * kImageMargin));
    }
    return size;
}

}  // namespace marketly
