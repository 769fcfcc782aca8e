#include "app/widgets/title_images.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <string>
#include <utility>
#include <vector>

#include "app/core/sort_titles.h"
#include "app/widgets/data_grid.h"

namespace marketly {

namespace {

constexpr int kTitleImageWidth = 18;
constexpr int kTitleImageHeight = 12;

QPolygonF Arrow(bool up, qreal left, qreal width, qreal height) {
    if (up)
        return QPolygonF(
            {QPointF(left, height - 2), QPointF(left + width, height - 2), QPointF(left + width / 2, 2)});
    return QPolygonF({QPointF(left, 2), QPointF(left + width, 2), QPointF(left + width / 2, height - 2)});
}

QPixmap DrawTitleImage(int index) {
    QPixmap image(kTitleImageWidth, kTitleImageHeight);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (index == kUnsortedTitleImage) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(160, 160, 160));
        painter.drawPolygon(Arrow(true, 10, 7, 6));
        QPolygonF down = Arrow(false, 10, 7, 6);
        down.translate(0, 6);
        painter.drawPolygon(down);
        return image;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawPolygon(Arrow(index % 2 == 0, 10, 8, kTitleImageHeight));
    QFont font = QApplication::font();
    font.setPixelSize(9);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QRect(0, 0, 10, kTitleImageHeight), Qt::AlignCenter, QString::number(index / 2 + 1));
    return image;
}

// The image in the program's font, whose key is given: drawn once per font of the program and then
// kept, for a sort shows the same images again, and the grid passes over a title whose pixmap is the
// one it has.
QPixmap KeptTitleImage(int index, const QString& fontKey) {
    const QString key = QStringLiteral("marketly-title-image-%1-").arg(index) + fontKey;
    QPixmap image;
    if (QPixmapCache::find(key, &image)) return image;
    image = DrawTitleImage(index);
    QPixmapCache::insert(key, image);
    return image;
}

}  // namespace

QPixmap TitleImage(int index) { return KeptTitleImage(index, QApplication::font().key()); }

void ShowTitleImages(TDataGrid& grid, std::string_view sortString, std::string_view orderByLine) {
    std::vector<std::pair<std::string, QPixmap>> images;
    // The font's key is spelled out once for all the columns: it costs more than finding an image.
    const QString fontKey = QApplication::font().key();
    // Each image is found once for all the columns that show it (most show the unsorted one): the
    // cache's key is spelled out and looked up for each find.
    std::vector<std::pair<int, QPixmap>> found;
    const auto imageOf = [&](int index) {
        for (const auto& [kept, image] : found) {
            if (kept == index) return image;
        }
        found.emplace_back(index, KeptTitleImage(index, fontKey));
        return found.back().second;
    };
    for (int column = 0; column < grid.Model().columnCount(); ++column) {
        const platform::TField* field = grid.Model().ColumnField(column);
        if (field == nullptr) continue;
        const int image = TitleImageIndex(sortString, orderByLine, field->FieldName());
        images.emplace_back(field->FieldName(), image < 0 ? QPixmap() : imageOf(image));
    }
    grid.SetTitleImages(images);
}

}  // namespace marketly
