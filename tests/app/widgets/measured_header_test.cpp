#include "app/widgets/measured_header.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <functional>
#include <memory>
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

}  // namespace
}  // namespace marketly::test
