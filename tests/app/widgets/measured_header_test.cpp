#include "app/widgets/measured_header.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "differing_pixels.h"

namespace marketly::test {
namespace {

// Both kinds of header over one model, taken through the changes that alter a title's size: after
// each, every section measures as QHeaderView measures it. The headers are asked before and after
// each change, so that a size kept from before a change shows; each header's own size hint, which
// asks every section, is compared too.
TEST(MeasuredHeaderTest, SectionsMeasureAsQHeaderViewMeasuresThem) {
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation == Qt::Horizontal ? "horizontal" : "vertical");
        QStandardItemModel model(12, 6);
        const QStringList titles = {"Store", "Aisle", "Category", "Product", "Qty", "Per Unit"};
        for (int section = 0; section < 6; ++section)
            model.setHeaderData(section, Qt::Horizontal, titles[section]);
        std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
        ASSERT_NE(windows, nullptr);
        TMeasuredHeader measured(orientation);
        QHeaderView plain(orientation);
        QHeaderView* const headers[] = {&measured, &plain};
        for (QHeaderView* header : headers) header->setModel(&model);

        const std::vector<std::pair<const char*, std::function<void(QHeaderView&)>>> changes = {
            {"as made", [](QHeaderView&) {}},
            {"a longer title",
             [&](QHeaderView&) {
                 model.setHeaderData(2, orientation, QStringLiteral("Category of the product"));
             }},
            {"a larger font",
             [](QHeaderView& header) {
                 QFont font = header.font();
                 font.setPointSize(font.pointSize() + 5);
                 header.setFont(font);
             }},
            {"another family",
             [](QHeaderView& header) { header.setFont(QFont(QStringLiteral("Monospace"), 9)); }},
            {"the sort indicator shown", [](QHeaderView& header) { header.setSortIndicatorShown(true); }},
            {"the sort indicator hidden", [](QHeaderView& header) { header.setSortIndicatorShown(false); }},
            {"another style", [&](QHeaderView& header) { header.setStyle(windows.get()); }},
            {"a font of the section's own",
             [&](QHeaderView&) {
                 QFont font(QStringLiteral("Serif"), 20);
                 model.setHeaderData(1, orientation, font, Qt::FontRole);
             }},
            {"a decoration",
             [&](QHeaderView&) {
                 QPixmap image(16, 16);
                 image.fill(Qt::red);
                 model.setHeaderData(3, orientation, image, Qt::DecorationRole);
             }},
            {"a size hint",
             [&](QHeaderView&) { model.setHeaderData(4, orientation, QSize(91, 37), Qt::SizeHintRole); }},
            {"the title back",
             [&](QHeaderView&) { model.setHeaderData(2, orientation, QStringLiteral("Category")); }},
        };
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(name);
            for (int section = 0; section < measured.count(); ++section) measured.sectionSizeHint(section);
            change(measured);
            change(plain);
            for (int section = 0; section < measured.count(); ++section) {
                SCOPED_TRACE(section);
                EXPECT_EQ(measured.sectionSizeHint(section), plain.sectionSizeHint(section));
            }
            // The header's own size hint asks every section's contents.
            EXPECT_EQ(measured.sizeHint(), plain.sizeHint());
        }
    }
}

// Sections painted from the pictures the header keeps look exactly as QHeaderView draws them, also
// after each change of what a section's look follows from: both kinds of header stay open through
// the changes and are photographed after each, so that a picture kept from before a change shows.
TEST(MeasuredHeaderTest, SectionsLookAsQHeaderViewDrawsThem) {
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation == Qt::Horizontal ? "horizontal" : "vertical");
        QStandardItemModel model(8, 6);
        const QStringList titles = {"Store", "Aisle", "Category", "Product", "Qty", "Per Unit"};
        for (int section = 0; section < 6; ++section)
            model.setHeaderData(section, orientation, titles[section]);
        std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
        ASSERT_NE(windows, nullptr);
        TMeasuredHeader measured(orientation);
        QHeaderView plain(orientation);
        QHeaderView* const headers[] = {&measured, &plain};
        for (QHeaderView* header : headers) {
            header->setModel(&model);
            header->resize(orientation == Qt::Horizontal ? QSize(520, 28) : QSize(90, 200));
            header->show();
        }
        const std::vector<std::pair<const char*, std::function<void(QHeaderView&)>>> changes = {
            {"as made", [](QHeaderView&) {}},
            {"painted again", [](QHeaderView& header) { header.viewport()->update(); }},
            {"a title changed",
             [&](QHeaderView&) { model.setHeaderData(2, orientation, QStringLiteral("Aisle")); }},
            {"titles exchanged",
             [&](QHeaderView&) {
                 model.setHeaderData(0, orientation, QStringLiteral("Product"));
                 model.setHeaderData(3, orientation, QStringLiteral("Store"));
             }},
            {"a larger font",
             [](QHeaderView& header) {
                 QFont font = header.font();
                 font.setPointSize(font.pointSize() + 3);
                 header.setFont(font);
             }},
            {"a text colour",
             [](QHeaderView& header) {
                 QPalette palette = header.palette();
                 palette.setColor(QPalette::ButtonText, QColor(0, 128, 0));
                 header.setPalette(palette);
             }},
            {"a button colour",
             [](QHeaderView& header) {
                 QPalette palette = header.palette();
                 palette.setColor(QPalette::Button, QColor(255, 224, 160));
                 header.setPalette(palette);
             }},
            {"the sort indicator shown",
             [](QHeaderView& header) {
                 header.setSortIndicatorShown(true);
                 header.setSortIndicator(1, Qt::DescendingOrder);
             }},
            {"another style", [&](QHeaderView& header) { header.setStyle(windows.get()); }},
            {"a section resized",
             [](QHeaderView& header) { header.resizeSection(1, header.sectionSize(1) + 9); }},
            {"the first title back",
             [&](QHeaderView&) { model.setHeaderData(0, orientation, QStringLiteral("Store")); }},
            // The last sections cut by the header's end, in sizes first seen cut, then whole again.
            {"cut at the end",
             [&](QHeaderView& header) {
                 header.resize(orientation == Qt::Horizontal ? QSize(300, 28) : QSize(90, 90));
                 for (int section = 0; section < 6; ++section)
                     header.resizeSection(section, header.sectionSize(section) + 2);
             }},
            {"whole again",
             [&](QHeaderView& header) {
                 header.resize(orientation == Qt::Horizontal ? QSize(720, 28) : QSize(90, 300));
             }},
        };
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(name);
            QImage pictures[2];
            QImage rendered[2];
            for (int i = 0; i < 2; ++i) {
                change(*headers[i]);
                QApplication::processEvents();
                pictures[i] = headers[i]->grab().toImage();
                // Rendered into an image (a grab paints into a pixmap, where no picture is kept) twice:
                // the second time from the pictures the first kept.
                rendered[i] = QImage(headers[i]->size(), QImage::Format_ARGB32_Premultiplied);
                for (int time = 0; time < 2; ++time) {
                    rendered[i].fill(Qt::white);
                    headers[i]->render(&rendered[i]);
                }
            }
            ASSERT_EQ(pictures[0].size(), pictures[1].size());
            EXPECT_EQ(DifferingPixels(pictures[0], pictures[1]), 0);
            EXPECT_EQ(DifferingPixels(rendered[0], rendered[1]), 0);
        }
    }
}

// The rows' header of a table, noting the sections it paints, drawn or copied from a picture.
class TNotingHeader : public TMeasuredHeader {
public:
    using TMeasuredHeader::TMeasuredHeader;
    mutable std::set<int> painted;

protected:
    void DrawSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painted.insert(logicalIndex);
        TMeasuredHeader::DrawSection(painter, rect, logicalIndex);
    }
    qint64 SectionExtra(int logicalIndex) const override {
        painted.insert(logicalIndex);
        return 0;
    }
};

// A current row moved far down the rows shown paints again the rows' sections it left and came to,
// not those between, and they then look as the whole header painted anew: both through the view's
// own update and with the two sections rendered over the header's picture from before the move.
TEST(MeasuredHeaderTest, ACurrentRowMovedPaintsOnlyTheSectionsItLeftAndCameTo) {
    QStandardItemModel model(40, 3);
    QTableView view;
    auto* rows = new TNotingHeader(Qt::Vertical, &view);
    view.setVerticalHeader(rows);
    view.setModel(&model);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(18);
    view.resize(300, 500);
    view.setCurrentIndex(model.index(2, 0));
    view.show();
    QApplication::processEvents();
    QWidget& viewport = *rows->viewport();
    const auto rendered = [&](const QRegion& region, QImage image) {
        // The region's bounding rectangle goes where the target offset says: in its own place.
        viewport.render(&image, region.boundingRect().topLeft(), region);
        return image;
    };
    QImage blank(viewport.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    const QImage before = rendered(QRegion(viewport.rect()), blank);

    rows->painted.clear();
    view.setCurrentIndex(model.index(20, 0));
    QApplication::processEvents();
    EXPECT_EQ(rows->painted, (std::set<int>{2, 20}));

    const auto section = [&](int row) {
        return QRect(0, rows->sectionViewportPosition(row), viewport.width(), rows->sectionSize(row));
    };
    rows->painted.clear();
    const QImage moved = rendered(QRegion(section(2)) | section(20), before);
    EXPECT_EQ(rows->painted, (std::set<int>{2, 20}));
    const QImage whole = rendered(QRegion(viewport.rect()), blank);
    EXPECT_EQ(DifferingPixels(moved, whole), 0);
    EXPECT_GT(DifferingPixels(before, whole), 0);
}

}  // namespace
}  // namespace marketly::test
