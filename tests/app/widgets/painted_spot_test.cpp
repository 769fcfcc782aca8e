#include "app/widgets/painted_spot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <vector>

namespace marketly::test {
namespace {

// A spot of 40 by 7 pixels inside an image of one value, with at most one pixel of another value:
// the spot's pixels are uniform exactly when that pixel lies outside it, wherever it lies inside.
TEST(PaintedSpotTest, UniformPixelSeesAnyDifferingPixelOfTheSpot) {
    constexpr QRgb kGround = 0xff336699;
    const QRect rect(10, 5, 40, 7);
    struct TCase {
        const char* where;
        QPoint pixel;  // (-1, -1): none
        bool uniform;
    };
    const TCase cases[] = {
        {"none", {-1, -1}, true},
        {"top left", {10, 5}, false},
        {"end of the top line", {49, 5}, false},
        {"start of a middle line", {10, 8}, false},
        {"middle", {30, 9}, false},
        {"bottom right", {49, 11}, false},
        {"left of the spot", {9, 8}, true},
        {"right of the spot", {50, 8}, true},
        {"above the spot", {20, 4}, true},
        {"below the spot", {20, 12}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.where);
        QImage image(64, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(kGround);
        if (c.pixel.x() >= 0) image.setPixel(c.pixel, kGround ^ 0x00010000);
        QPainter painter(&image);
        const TPaintedSpot spot = TPaintedSpot::Of(painter, rect);
        ASSERT_TRUE(spot);
        const std::optional<QRgb> pixel = spot.UniformPixel();
        EXPECT_EQ(pixel.has_value(), c.uniform);
        if (pixel) {
            EXPECT_EQ(*pixel, kGround);
        }
    }
}

// A picture put back lands on the spot's very pixels, in each format a spot is found in and
// whatever the painter's offset, and nowhere else; of a rectangle cut by the image's edge, the spot
// is the part inside the image, and the picture of that part lands there alone.
TEST(PaintedSpotTest, RestorePutsThePictureOnTheSpotAlone) {
    constexpr QRgb kGround = 0xff336699;
    struct TCase {
        const char* name;
        QImage::Format format;
        QRect rect;     // in the painter's coordinates
        QPoint offset;  // the painter's translation
    };
    const TCase cases[] = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied, {10, 5, 40, 7}, {0, 0}},
        {"premultiplied, translated", QImage::Format_ARGB32_Premultiplied, {10, 5, 40, 7}, {7, 3}},
        {"RGB32, translated", QImage::Format_RGB32, {10, 5, 40, 7}, {7, 3}},
        {"ARGB32, translated", QImage::Format_ARGB32, {10, 5, 40, 7}, {-4, 6}},
        {"cut at the right and the bottom", QImage::Format_ARGB32_Premultiplied, {50, 15, 40, 7}, {0, 0}},
        {"cut at the left and the top", QImage::Format_RGB32, {10, 5, 40, 7}, {-14, -8}},
        {"cut at every side", QImage::Format_ARGB32, {-5, -2, 90, 30}, {0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(72, 20, c.format);
        image.fill(kGround);
        const QRect whole = c.rect.translated(c.offset);
        const QRect pixels = whole & image.rect();
        // The picture of the part: another value in each pixel, so that a shifted line or column shows.
        QImage picture(pixels.size(), c.format);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 5, y * 30, 200));
        }
        {
            QPainter painter(&image);
            painter.translate(c.offset);
            const TPaintedSpot spot = TPaintedSpot::Of(painter, c.rect);
            ASSERT_TRUE(spot);
            EXPECT_EQ(spot.pixels, pixels);
            EXPECT_EQ(spot.part, pixels.translated(-whole.topLeft()));
            spot.Restore(painter, c.rect.topLeft(), picture);
        }
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb expected =
                    pixels.contains(x, y) ? picture.pixel(x - pixels.left(), y - pixels.top()) : kGround;
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

// The pixels of another value than the ground within a spot are bounded by the smallest rectangle
// round them, whichever line and column they stand in, and pixels outside the spot do not count; the
// picture of that rectangle put back where it stood, into the spot filled with the ground again,
// gives the spot's pixels as they were, also where the painter is translated and the spot cut by the
// image's edge.
TEST(PaintedSpotTest, DifferingBoundsThePixelsOfAnotherValueAndTheirPictureGoesBackThere) {
    constexpr QRgb kGround = 0xff336699;
    struct TCase {
        const char* name;
        QRect rect;                 // in the painter's coordinates
        QPoint offset;              // the painter's translation
        std::vector<QPoint> inked;  // pixels of another value, in the image's pixels
        QRect bounds;               // what Differing gives
    };
    const TCase cases[] = {
        {"none", {10, 5, 40, 7}, {0, 0}, {}, {}},
        {"one in the middle", {10, 5, 40, 7}, {0, 0}, {{30, 8}}, {30, 8, 1, 1}},
        {"the corners", {10, 5, 40, 7}, {0, 0}, {{10, 5}, {49, 11}}, {10, 5, 40, 7}},
        {"a left column and a lower line",
         {10, 5, 40, 7},
         {0, 0},
         {{12, 6}, {20, 10}, {15, 7}},
         {12, 6, 9, 5}},
        {"a right end before a left start", {10, 5, 40, 7}, {0, 0}, {{45, 6}, {11, 9}}, {11, 6, 35, 4}},
        {"outside the spot only", {10, 5, 40, 7}, {0, 0}, {{9, 8}, {50, 8}, {20, 4}, {20, 12}}, {}},
        {"translated", {10, 5, 40, 7}, {7, 3}, {{20, 9}, {40, 12}}, {20, 9, 21, 4}},
        {"cut at the right and the bottom", {50, 15, 40, 7}, {0, 0}, {{60, 16}, {71, 19}}, {60, 16, 12, 4}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(72, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(kGround);
        int shade = 0;
        for (const QPoint& pixel : c.inked) image.setPixel(pixel, qRgb(shade += 40, 0, 0));
        const QImage before = image;
        QPainter painter(&image);
        painter.translate(c.offset);
        const TPaintedSpot spot = TPaintedSpot::Of(painter, c.rect);
        ASSERT_TRUE(spot);
        const QRect bounds = spot.Differing(kGround);
        EXPECT_EQ(bounds, c.bounds);
        if (bounds.isEmpty()) continue;
        const QImage picture = image.copy(bounds);
        painter.fillRect(c.rect, QColor::fromRgba(kGround));
        spot.Restore(painter, c.rect.topLeft(), picture, bounds.topLeft() - spot.pixels.topLeft());
        painter.end();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb expected = spot.pixels.contains(x, y) ? before.pixel(x, y) : kGround;
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

// Where the region being painted is of several pieces, a rectangle has as its spot the part of it
// within the one piece it meets, and none where it meets several or none.
TEST(PaintedSpotTest, ARegionOfSeveralPiecesGivesASpotWithinOnePiece) {
    const QRegion region = QRegion(0, 2, 72, 4) | QRegion(0, 12, 72, 4);
    struct TCase {
        const char* name;
        QRect rect;
        QRect pixels;  // empty: no spot
    };
    const TCase cases[] = {
        {"within the upper piece", {10, 2, 40, 4}, {10, 2, 40, 4}},
        {"cut by the lower piece", {10, 10, 40, 7}, {10, 12, 40, 4}},
        {"across both pieces", {10, 3, 40, 12}, {}},
        {"between the pieces", {10, 7, 40, 4}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(72, 20, QImage::Format_ARGB32_Premultiplied);
        image.paintEngine()->setSystemClip(region);
        QPainter painter(&image);
        const TPaintedSpot spot = TPaintedSpot::Of(painter, c.rect);
        EXPECT_EQ(static_cast<bool>(spot), !c.pixels.isEmpty());
        if (spot) {
            EXPECT_EQ(spot.pixels, c.pixels);
            EXPECT_EQ(spot.part, c.pixels.translated(-c.rect.topLeft()));
        }
    }
}

// A rectangle of which nothing is painted, wholly outside the image, has no spot.
TEST(PaintedSpotTest, NoSpotOutsideTheImage) {
    QImage image(72, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const QRect& rect : {QRect(72, 0, 10, 5), QRect(-10, 3, 10, 5), QRect(5, 20, 10, 5)}) {
        EXPECT_FALSE(TPaintedSpot::Of(painter, rect)) << rect.x() << "," << rect.y();
    }
}

}  // namespace
}  // namespace marketly::test
